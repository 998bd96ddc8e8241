/*
 * Tests FEvent in its two modes, mostly with short or zero timeouts so that a blocked wait shows
 * up as false. An auto-reset event lets one wait through per trigger, while a manual-reset event
 * stays open until Reset. The last test checks that FEventPool reuses events by mode and clears
 * their state.
 */
#include "HAL/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Event, AutoResetReleasesOneWaiterPerTrigger)
{
    FEventRef Event(EEventMode::AutoReset);
    FEventRef Released(EEventMode::AutoReset);
    std::atomic<int> Woken{0};
    std::vector<std::thread> Waiters;
    for (int Index = 0; Index < 2; ++Index)
        Waiters.emplace_back(
            [&]
            {
                // The long timeout is only a guard against hanging. Either thread may win, and a
                // trigger that comes before both waits is kept for one of them.
                if (Event->Wait(10000))
                {
                    // Counted before Released is triggered, so the main thread sees the new value
                    // once its wait succeeds.
                    ++Woken;
                    Released->Trigger();
                }
            });

    Event->Trigger();
    ASSERT_TRUE(Released->Wait(10000));
    // The second waiter stays blocked: the trigger was consumed by the first.
    EXPECT_FALSE(Released->Wait(50));
    EXPECT_EQ(Woken.load(), 1);
    Event->Trigger();
    ASSERT_TRUE(Released->Wait(10000));
    for (std::thread& Waiter : Waiters)
        Waiter.join();
    EXPECT_EQ(Woken.load(), 2);
}

TEST(Event, AutoResetTriggerBeforeWaitIsKeptForOneWait)
{
    // Created without a mode, the event acts as auto-reset: the first wait uses up the trigger and
    // the second finds nothing.
    FEventRef Event;
    Event->Trigger();
    EXPECT_TRUE(Event->Wait(0));
    EXPECT_FALSE(Event->Wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    FEventRef Event(EEventMode::ManualReset);
    EXPECT_FALSE(Event->Wait(0));
    Event->Trigger();
    EXPECT_TRUE(Event->Wait(0));
    EXPECT_TRUE(Event->Wait(10));
    bool bOtherSaw = false;
    // The temporary thread is joined in the same statement, so the plain bool can be read
    // afterwards without a race.
    std::thread([&] { bOtherSaw = Event->Wait(10000); }).join();
    EXPECT_TRUE(bOtherSaw);
    Event->Reset();
    EXPECT_FALSE(Event->Wait(0));
}

TEST(Event, TimedWaitTimesOut)
{
    FEventRef Event(EEventMode::ManualReset);
    EXPECT_FALSE(Event->Wait(20));
}

TEST(EventPool, ReturnedEventsComeBackResetAndKeepTheirMode)
{
    FEvent* Manual = FEventPool::Get(true);
    ASSERT_NE(Manual, nullptr);
    EXPECT_TRUE(Manual->IsManualReset());
    Manual->Trigger();
    FEventPool::Return(Manual);

    FEvent* Auto = FEventPool::Get(false);
    EXPECT_FALSE(Auto->IsManualReset());
    FEvent* Again = FEventPool::Get(true);
    // The pool must pass over the auto-reset event in use and hand back the returned manual one,
    // with its earlier trigger cleared.
    EXPECT_EQ(Again, Manual); // reused, not leaked
    EXPECT_FALSE(Again->Wait(0));
    FEventPool::Return(Again);
    FEventPool::Return(Auto);
    FEventPool::Return(nullptr);
}
