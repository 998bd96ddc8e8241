/*
 * Checks that console variable pins made through FRenderCaptureEnv give back both the value and
 * the set-by priority that stood before the first pin. The tests pin variables registered here,
 * restore them and read the outcome back through the console manager; one test uses unregistered
 * names instead. The variables live for the whole process, so the fixture clears what a test may
 * have left on them before the next one runs.
 */
#include "RenderCaptureEnv.h"

#include "HAL/ConsoleAutoObjects.h"
#include "HAL/IConsoleManager.h"
#include "LogText.h"

#include <gtest/gtest.h>

namespace
{
TAutoConsoleVariable<int32> CVarPinInt("renderexporttest.pin.int", 3, "Pinned by the tests.");
TAutoConsoleVariable<float> CVarPinFloat("renderexporttest.pin.float", 0.25f, "Pinned by the tests.");

IConsoleVariable& Var(const char* Name)
{
    return *IConsoleManager::Get().FindConsoleVariable(Name);
}
uint32 SetBy(const char* Name)
{
    return uint32(Var(Name).GetFlags()) & uint32(ECVF_SetByMask);
}

class RenderCaptureEnvTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (const char* Name : {"renderexporttest.pin.int", "renderexporttest.pin.float"})
        {
            // Unset drops the value held at one priority and lets the one below show again, which
            // ends at the constructor values 3 and 0.25.
            Var(Name).Unset(ECVF_SetByConsole);
            Var(Name).Unset(ECVF_SetByCode);
            Var(Name).Unset(ECVF_SetByScalability);
        }
    }
};
} // namespace

TEST_F(RenderCaptureEnvTest, PinningTwiceRestoresTheValueBeforeTheFirstPin)
{
    FRenderCaptureEnv Env;
    Env.SetCVarInt("renderexporttest.pin.int", 7);
    EXPECT_EQ(CVarPinInt.GetValueOnGameThread(), 7);
    EXPECT_EQ(SetBy("renderexporttest.pin.int"), uint32(ECVF_SetByConsole));
    Env.SetCVarInt("renderexporttest.pin.int", 9);
    Env.SetCVarFloat("renderexporttest.pin.float", 2.0f);
    ASSERT_EQ(Env.GetIntPins().size(), 2u);
    // The second pin records 7, set by the first pin, and not 3. Restoring therefore has to finish
    // with the first pin's record to arrive at 3.
    EXPECT_EQ(Env.GetIntPins()[1].OldValue, 7);
    Env.RestoreAll();
    EXPECT_EQ(CVarPinInt.GetValueOnGameThread(), 3);
    EXPECT_EQ(CVarPinFloat.GetValueOnGameThread(), 0.25f);
    // The priority must fall back too: a 3 left at console priority would block later sets from
    // lower priorities.
    EXPECT_EQ(SetBy("renderexporttest.pin.int"), uint32(ECVF_SetByConstructor));
    EXPECT_TRUE(Env.IsEmpty());
    Env.RestoreAll(); // an empty set does nothing
    EXPECT_EQ(CVarPinInt.GetValueOnGameThread(), 3);
}

TEST_F(RenderCaptureEnvTest, AConsoleValueComesBackAtConsolePriority)
{
    // Pins use console priority as well, so the 11 replaces this 5 in the same layer, and
    // restoring has to write the 5 back.
    Var("renderexporttest.pin.int").Set(5, ECVF_SetByConsole);
    FRenderCaptureEnv Env;
    Env.SetCVarInt("renderexporttest.pin.int", 11);
    Env.RestoreAll();
    EXPECT_EQ(CVarPinInt.GetValueOnGameThread(), 5);
    EXPECT_EQ(SetBy("renderexporttest.pin.int"), uint32(ECVF_SetByConsole));
}

TEST_F(RenderCaptureEnvTest, ALowerPriorityValueThatShowsAgainIsNotSetAgain)
{
    // Scalability ranks below console, so the 4 stays underneath the pinned 8 and reappears once
    // the pin is unset, without an explicit set.
    Var("renderexporttest.pin.int").Set(4, ECVF_SetByScalability);
    FRenderCaptureEnv Env;
    Env.SetCVarInt("renderexporttest.pin.int", 8);
    FScopedLogCapture Log;
    Env.RestoreAll();
    EXPECT_EQ(CVarPinInt.GetValueOnGameThread(), 4);
    EXPECT_EQ(SetBy("renderexporttest.pin.int"), uint32(ECVF_SetByScalability));
    EXPECT_FALSE(LogHas(Log, "needed an explicit re-set"));
}

TEST_F(RenderCaptureEnvTest, MissingVariablesWarnOrAreSkippedSilently)
{
    FRenderCaptureEnv Env;
    FScopedLogCapture Log;
    Env.SetCVarInt("renderexporttest.absent", 1);
    Env.SetCVarFloat("renderexporttest.absent", 1.0f);
    // A name of its own lets the log check tell this call's silence from the two warnings above.
    Env.SetCVarIntIfPresent("renderexporttest.absent2", 1);
    EXPECT_TRUE(LogHas(Log, "SetCVarInt: cvar 'renderexporttest.absent' not found."));
    EXPECT_TRUE(LogHas(Log, "SetCVarFloat: cvar 'renderexporttest.absent' not found."));
    EXPECT_FALSE(LogHas(Log, "absent2"));
    EXPECT_TRUE(Env.IsEmpty());
}
