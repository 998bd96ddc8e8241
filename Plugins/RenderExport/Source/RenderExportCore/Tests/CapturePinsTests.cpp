// Console-variable pins of a whole capture: the isolation pins first, the session pins inside it,
// and both unwind in the opposite order back to the user's values and priorities, whatever the
// outcome.
#include "CaptureEngineFixture.h"
#include "CaptureViewportState.h"
#include "RenderCaptureViewportGuard.h"

#include <filesystem>

namespace
{
uint32 SetBy(const char* Name)
{
    return uint32(IConsoleManager::Get().FindConsoleVariable(Name)->GetFlags()) & uint32(ECVF_SetByMask);
}
int32 Value(const char* Name)
{
    return IConsoleManager::Get().FindConsoleVariable(Name)->GetInt();
}

enum class EOutcome
{
    Success,
    Failure,
    Abort
};
} // namespace

TEST_F(CaptureEngineTest, PinsNestIsolationThenSessionAndComeBackAfterEveryOutcome)
{
    IConsoleVariable* DlssEnable = IConsoleManager::Get().FindConsoleVariable("r.NGX.DLSS.Enable");
    IConsoleVariable* Upscaler = IConsoleManager::Get().FindConsoleVariable("r.TemporalAA.Upscaler");
    ASSERT_NE(DlssEnable, nullptr);
    ASSERT_NE(Upscaler, nullptr);
    for (const EOutcome Outcome : {EOutcome::Success, EOutcome::Failure, EOutcome::Abort})
    {
        SCOPED_TRACE(int32(Outcome));
        // The user's values: one at console priority, one at a lower priority.
        DlssEnable->Set(1, ECVF_SetByConsole);
        Upscaler->Set(1, ECVF_SetByScalability);
        const FString Path = Project.Path("pins.png");
        if (Outcome == EOutcome::Failure)
            std::filesystem::create_directories(Path); // publishing onto a folder fails
        URenderCaptureSession* Session =
            Still({24, 16}, {2, 1}, ERenderOutputFormat::PNG, Path, ERenderCaptureTech::RayTracing, 2);
        ASSERT_NE(Session, nullptr);

        // While rendering: the ray-tracing recipe over the isolation (which pinned both to 0).
        TickPastCooldown(Session);
        ASSERT_NE(Session->GetState(), ERenderCaptureState::Done);
        EXPECT_EQ(Value("r.NGX.DLSS.Enable"), 1);
        EXPECT_EQ(Value("r.TemporalAA.Upscaler"), 1);
        EXPECT_EQ(SetBy("r.TemporalAA.Upscaler"), uint32(ECVF_SetByConsole));
        // A change at a lower priority has no effect during the capture.
        Upscaler->Set(7, ECVF_SetByScalability);
        EXPECT_EQ(Value("r.TemporalAA.Upscaler"), 1);

        // Between the session's restore and the end of the isolation, the isolation's values show.
        bool bSawIsolationValues = false;
        auto Completion = std::make_shared<int32>(0);
        Session->OnCaptureCompletedNative.AddLambda([Completion](ERenderCaptureResult, const FString&)
                                                    { ++*Completion; });
        if (Outcome == EOutcome::Abort)
        {
            for (int32 Frame = 0; Frame < 3; ++Frame)
                Loop.Tick();
            World()->CleanupWorld();
        }
        for (int32 Frame = 0; Frame < 500 && *Completion == 0; ++Frame)
        {
            Loop.Tick();
            // The isolation brings upscaling back after its first native viewport frame.
            if (Session->IsEnvironmentRestored() && Session->GetViewportGuard() &&
                !Session->GetViewportGuard()->IsReleased() &&
                Session->GetViewportGuard()->State->Phase == ECaptureViewportPhase::NativeViewport)
            {
                bSawIsolationValues = true;
                EXPECT_EQ(Value("r.NGX.DLSS.Enable"), 0);
                EXPECT_EQ(Value("r.TemporalAA.Upscaler"), 0);
            }
        }
        ASSERT_EQ(*Completion, 1);
        EXPECT_EQ(Session->GetResult(), Outcome == EOutcome::Success ? ERenderCaptureResult::Success
                                                                     : ERenderCaptureResult::Failed);
        // An abort releases the isolation at once; the others restore the viewport in stages.
        EXPECT_EQ(bSawIsolationValues, Outcome != EOutcome::Abort);

        EXPECT_EQ(Value("r.NGX.DLSS.Enable"), 1);
        EXPECT_EQ(SetBy("r.NGX.DLSS.Enable"), uint32(ECVF_SetByConsole));
        // The value and priority from before the capture; the lower-priority change made during it never
        // takes effect.
        EXPECT_EQ(Value("r.TemporalAA.Upscaler"), 1);
        EXPECT_EQ(SetBy("r.TemporalAA.Upscaler"), uint32(ECVF_SetByScalability));
        EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());

        DlssEnable->Unset(ECVF_SetByConsole);
        Upscaler->Unset(ECVF_SetByScalability);
        std::filesystem::remove_all(Path);
        if (Outcome == EOutcome::Abort)
        {
            // The world is gone; the next case needs a fresh engine.
            break;
        }
    }
}
