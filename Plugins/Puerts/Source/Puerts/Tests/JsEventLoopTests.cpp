// Each environment's event loop advances only when the frame loop pumps it.
#include "JsEnv.h"
#include "JsEnvRegistry.h"
#include "JsTestSupport.h"
#include "Tickable.h"

#include <chrono>

#include <gtest/gtest.h>

namespace puerts::Tests
{
// Runs short scripts in fresh environments and reads the captured log to learn which callbacks
// have fired. Start carries a module through its microtasks, while timers and immediates wait
// until a pump turns the loop, either through PumpUntilLogged or through the frame loop's tickable
// objects. Environments share the process-wide FJsEnvRegistry, so its count is expected to follow
// their construction and destruction. A log capture has to exist before the output it is meant to
// see.
TEST(JsEnvEventLoop, TimersAndTheirPromisesRunOnlyWhenPumped)
{
    FTempProject Project;
    Project.WriteScript(
        "Main.js", "setTimeout(() => console.log('timer'), 0);\n"
                   "setImmediate(() => console.log('immediate'));\n"
                   "new Promise((resolve) => setTimeout(resolve, 0)).then(() => console.log('settled'));\n"
                   "Promise.resolve().then(() => console.log('microtask'));\n"
                   "process.nextTick(() => console.log('tick'));\n"
                   "console.log('module done');");
    FScopedLogCapture Capture;
    FJsEnv Env;
    Env.Start("Main");
    // Like node after a main module: nextTick and microtasks run when Start returns, the loop does not.
    EXPECT_TRUE(Capture.Contains("module done"));
    EXPECT_TRUE(Capture.Contains("tick"));
    EXPECT_TRUE(Capture.Contains("microtask"));
    // These absences mean something only before the first pump, so no pumping call may be placed
    // above them.
    EXPECT_FALSE(Capture.Contains("immediate"));
    EXPECT_FALSE(Capture.Contains("timer"));
    EXPECT_FALSE(Capture.Contains("settled"));

    EXPECT_TRUE(PumpUntilLogged(Capture, "timer"));
    EXPECT_TRUE(PumpUntilLogged(Capture, "settled"));
    // No pump of its own is needed: a loop turn that runs due timers also reaches the immediates,
    // so waiting for the timers has already covered this one.
    EXPECT_TRUE(Capture.Contains("immediate"));
}

TEST(JsEnvEventLoop, EveryLiveEnvironmentIsPumpedAndADestroyedOneIsNot)
{
    FTempProject Project;
    Project.WriteScript("A.js", "setInterval(() => console.log('A beat'), 0);");
    Project.WriteScript("B.js", "setInterval(() => console.log('B beat'), 0);");
    FScopedLogCapture Capture;
    FJsEnv A;
    auto B = std::make_unique<FJsEnv>();
    // The count is process-wide, so it also fails if an earlier test left an environment alive.
    EXPECT_EQ(FJsEnvRegistry::Num(), 2);
    A.Start("A");
    B->Start("B");
    EXPECT_TRUE(PumpUntilLogged(Capture, "A beat"));
    EXPECT_TRUE(PumpUntilLogged(Capture, "B beat"));

    B.reset();
    EXPECT_EQ(FJsEnvRegistry::Num(), 1);
    // The first capture already holds beats from B, so a fresh one is needed to show that none
    // come after the reset.
    FScopedLogCapture AfterReset;
    // Waiting for A first proves that the loop was pumped; without it, B's silence would prove
    // nothing.
    EXPECT_TRUE(PumpUntilLogged(AfterReset, "A beat"));
    EXPECT_FALSE(AfterReset.Contains("B beat"));
}

TEST(JsEnvEventLoop, TheFrameLoopsTickableObjectsPumpWhileAnEnvironmentLives)
{
    FTempProject Project;
    Project.WriteScript("Main.js", "setTimeout(() => console.log('frame timer'), 0);");
    FScopedLogCapture Capture;
    {
        FJsEnv Env;
        Env.Start("Main");
        // Paused frames too: the script user interface keeps running while the game is paused.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The deadline turns a timer that does not fire into a failed expectation instead of a
        // hang.
        while (!Capture.Contains("frame timer") && std::chrono::steady_clock::now() < Deadline)
            FTickableGameObject::TickObjects(0.016f, true);
        EXPECT_TRUE(Capture.Contains("frame timer"));
    }
    EXPECT_EQ(FJsEnvRegistry::Num(), 0);
    FTickableGameObject::TickObjects(0.016f, false);
}

TEST(JsEnvEventLoop, LowMemoryNotificationCollectsUnreachableObjects)
{
    FTempProject Project;
    Project.WriteScript("Main.js",
                        "const ref = new WeakRef({ payload: new Array(1000).fill(7) });\n"
                        "setTimeout(() => console.log('collected', ref.deref() === undefined), 0);");
    FScopedLogCapture Capture;
    FJsEnv Env;
    Env.Start("Main");
    // Must come after Start, because a WeakRef keeps its target alive until the job that created
    // it ends, and before pumping, because the timer reads the reference and would log "collected
    // false".
    Env.LowMemoryNotification();
    EXPECT_TRUE(PumpUntilLogged(Capture, "collected true")) << "the object survived a full collection";
}
} // namespace puerts::Tests
