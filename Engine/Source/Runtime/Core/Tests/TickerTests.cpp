/*
 * Checks the delegate ticker: when delegates fire, in what order, and how they may be added or
 * removed while a tick is running. The tests mostly use a local FTSTicker and drive it with
 * explicit Tick calls, so time is whatever delta they pass in. A delegate stays registered while
 * it returns true and its handle has not been removed. Removal behaves differently by caller:
 * inside the ticking thread it returns at once, while from another thread it waits for the running
 * delegate to finish.
 */
#include "Containers/Ticker.h"
#include "HAL/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Ticks with a fixed step and returns the 1-based tick numbers on which the delegate fired.
std::vector<int> FiringTicks(float Delay, float Step, int Ticks, int FireLimit = 1000)
{
    // A local ticker holds no delegates but the one added here.
    FTSTicker Ticker;
    std::vector<int> Fired;
    int Tick = 0;
    Ticker.AddTicker(
        [&](float)
        {
            // Tick is captured by reference, so the delegate records the loop's current number,
            // not the zero it had at registration.
            Fired.push_back(Tick);
            // False on the last allowed call removes the delegate. With a limit of 2, the first
            // call sees 1 < 2 and stays; the second sees 2 < 2 and goes.
            return static_cast<int>(Fired.size()) < FireLimit;
        },
        Delay);
    for (Tick = 1; Tick <= Ticks; ++Tick)
        Ticker.Tick(Step);
    return Fired;
}
} // namespace

TEST(TSTicker, DelayTable)
{
    struct FCase
    {
        const char* Name;
        float Delay;
        float Step;
        int Ticks;
        int FireLimit;
        // With delay 0.5 and step 0.25 the time reaches 0.5 on tick 2, then starts over, giving 2,
        // 4, 6. With delay 0.125 a step covers two delays, yet the delegate fires just once per
        // tick. With delay 1.0, three steps reach only 0.75.
        std::vector<int> Expected;
    };
    // Steps are binary fractions so the accumulated time is exact.
    const FCase Cases[] = {
        {"no delay fires every tick", 0.0f, 0.25f, 4, 1000, {1, 2, 3, 4}},
        {"delay of two steps", 0.5f, 0.25f, 6, 1000, {2, 4, 6}},
        {"delay shorter than a step", 0.125f, 0.25f, 3, 1000, {1, 2, 3}},
        {"delay not yet reached", 1.0f, 0.25f, 3, 1000, {}},
        {"false return removes", 0.0f, 0.25f, 5, 2, {1, 2}},
        {"one shot after a delay", 0.75f, 0.25f, 8, 1, {3}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FiringTicks(Case.Delay, Case.Step, Case.Ticks, Case.FireLimit), Case.Expected);
    }
}

TEST(TSTicker, DelegatesGetTheFrameDeltaInRegistrationOrder)
{
    FTSTicker Ticker;
    std::vector<std::pair<int, float>> Calls;
    Ticker.AddTicker(
        [&](float Delta)
        {
            Calls.emplace_back(1, Delta);
            return true;
        });
    Ticker.AddTicker("second", 0.0f,
                     [&](float Delta)
                     {
                         Calls.emplace_back(2, Delta);
                         return true;
                     });
    Ticker.Tick(0.5f);
    // Both get the full 0.5 passed to Tick, in the order they were added, whichever AddTicker
    // overload was used.
    const std::vector<std::pair<int, float>> Expected = {{1, 0.5f}, {2, 0.5f}};
    EXPECT_EQ(Calls, Expected);
}

TEST(TSTicker, RemovalFromInsideDelegates)
{
    FTSTicker Ticker;
    int SelfCalls = 0;
    int VictimCalls = 0;
    int KillerCalls = 0;
    // The handles are declared before the delegates and captured by reference, because their
    // values exist only once AddTicker has returned.
    FTSTicker::FDelegateHandle SelfHandle;
    FTSTicker::FDelegateHandle VictimHandle;
    SelfHandle = Ticker.AddTicker(
        [&](float)
        {
            ++SelfCalls;
            // This call must not wait for the running delegate, since it is itself that delegate
            // and would wait forever.
            FTSTicker::RemoveTicker(SelfHandle);
            return true; // removal wins over asking to stay
        });
    // Registered before the victim on purpose, so its removal takes effect before the victim's
    // turn in the same pass.
    Ticker.AddTicker(
        [&](float)
        {
            ++KillerCalls;
            FTSTicker::RemoveTicker(VictimHandle);
            return true;
        });
    VictimHandle = Ticker.AddTicker(
        [&](float)
        {
            ++VictimCalls;
            return true;
        });

    Ticker.Tick(0.1f);
    Ticker.Tick(0.1f);
    EXPECT_EQ(SelfCalls, 1);
    EXPECT_EQ(KillerCalls, 2);
    EXPECT_EQ(VictimCalls, 0); // removed earlier in the same pass, before its turn
    // Removal also has to leave the stored handles invalid, including the one cleared by its own
    // delegate.
    EXPECT_FALSE(SelfHandle.IsValid());
    EXPECT_FALSE(VictimHandle.IsValid());
}

TEST(TSTicker, DelegateAddedDuringTickFiresFromTheNextTick)
{
    FTSTicker Ticker;
    int InnerCalls = 0;
    bool bAdded = false;
    Ticker.AddTicker(
        [&](float)
        {
            if (!bAdded)
            {
                // Set so that the second tick does not add another inner delegate, which would
                // blur the count.
                bAdded = true;
                Ticker.AddTicker(
                    [&](float)
                    {
                        ++InnerCalls;
                        return true;
                    });
            }
            return true;
        });
    Ticker.Tick(0.1f);
    EXPECT_EQ(InnerCalls, 0);
    Ticker.Tick(0.1f);
    EXPECT_EQ(InnerCalls, 1);
}

TEST(TSTicker, RemovalReleasesTheCapturesAndIsSafeTwice)
{
    FTSTicker Ticker;
    auto Captured = std::make_shared<int>(7);
    std::weak_ptr<int> Watch = Captured;
    FTSTicker::FDelegateHandle Handle = Ticker.AddTicker([Captured](float) { return *Captured == 7; });
    // From here the delegate's capture is the sole owner of the value, so Watch expires exactly
    // when the ticker lets go of the delegate.
    Captured.reset();
    Ticker.Tick(0.1f);
    FTSTicker::RemoveTicker(Handle);
    // The second removal goes through the same handle, which no longer names a registered
    // delegate, and must do nothing.
    FTSTicker::RemoveTicker(Handle);
    // The tick before the expiry check means the captures may be released at removal or by the
    // next tick.
    Ticker.Tick(0.1f);
    EXPECT_TRUE(Watch.expired());
    // A default handle was never registered; removing it must also be harmless.
    FTSTicker::RemoveTicker(FTSTicker::FDelegateHandle());
}

TEST(TSTicker, RemovalFromAnotherThreadWaitsForTheRunningDelegate)
{
    FTSTicker Ticker;
    // The events fix the order of the three threads: Started shows the delegate is running,
    // Proceed lets it finish, and RemoveReturned shows that the removal is over.
    FEventRef Started(EEventMode::ManualReset);
    FEventRef Proceed(EEventMode::ManualReset);
    FEventRef RemoveReturned(EEventMode::ManualReset);
    std::atomic<bool> bDelegateReturned{false};
    std::atomic<int> Calls{0};
    FTSTicker::FDelegateHandle Handle = Ticker.AddTicker(
        [&](float)
        {
            ++Calls;
            Started->Trigger();
            Proceed->Wait(10000);
            bDelegateReturned = true;
            return true;
        });

    std::thread TickThread([&] { Ticker.Tick(0.1f); });
    // Without this wait the removal could run before the delegate starts and would have nothing to
    // wait for.
    ASSERT_TRUE(Started->Wait(10000));
    std::thread Remover(
        [&]
        {
            FTSTicker::RemoveTicker(Handle);
            // The flag is set just before the delegate returns, so seeing it here proves that
            // RemoveTicker did not come back early.
            EXPECT_TRUE(bDelegateReturned.load());
            RemoveReturned->Trigger();
        });
    // The remover must still be blocked while the delegate runs.
    EXPECT_FALSE(RemoveReturned->Wait(50));
    Proceed->Trigger();
    EXPECT_TRUE(RemoveReturned->Wait(10000));
    Remover.join();
    // Both threads are joined before ticking again, so this last pass runs alone.
    TickThread.join();
    Ticker.Tick(0.1f);
    // The delegate returned true, yet the removal made during its call still stands, so the extra
    // tick adds nothing.
    EXPECT_EQ(Calls.load(), 1);
}

TEST(TSTicker, CoreTickerIsOneInstance)
{
    EXPECT_EQ(&FTSTicker::GetCoreTicker(), &FTSTicker::GetCoreTicker());
    int Calls = 0;
    FTSTicker::FDelegateHandle Handle = FTSTicker::GetCoreTicker().AddTicker(
        [&](float)
        {
            ++Calls;
            return true;
        });
    FTSTicker::GetCoreTicker().Tick(0.016f);
    // The core ticker outlives this test, while the delegate refers to the local Calls. It must be
    // removed before the test returns.
    FTSTicker::GetCoreTicker().RemoveTicker(Handle);
    FTSTicker::GetCoreTicker().Tick(0.016f);
    EXPECT_EQ(Calls, 1);
}
