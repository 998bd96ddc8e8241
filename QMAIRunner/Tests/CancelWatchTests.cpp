// Cancel event name mapping, set/test/wait semantics and the watcher protocol.
#include "CancelWatch.h"

#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace QMAIRunner;

using namespace QMAITest;

// Checks cancel event names, opening, state and the watcher, mostly on events that an
// FTestCancelEvent creates and the code under test opens by name. The watcher tests share
// GRequests and GStopAfterRequest, because CountRequest is a plain function without state of its
// own, so each of them resets the count first.
TEST(CancelWatch, PosixNameTable)
{
    EXPECT_EQ(CancelEventPosixName("Local\\X"), "/Local_X");
    EXPECT_EQ(CancelEventPosixName("Local\\QMAI_Cancel_12_3"), "/Local_QMAI_Cancel_12_3");
    EXPECT_EQ(CancelEventPosixName("Plain"), "/Plain");
    EXPECT_EQ(CancelEventPosixName("a\\b\\c"), "/a_b_c");
}

TEST(CancelWatch, OpenOnlyExistingEvents)
{
    FTestCancelEvent Created;
    EXPECT_NE(FCancelEvent::Open(Created.EventName()), nullptr);
    EXPECT_EQ(FCancelEvent::Open(Created.EventName() + "_absent"), nullptr);
    EXPECT_EQ(FCancelEvent::Open("Local\\bad/name"), nullptr);
}

TEST(CancelWatch, TestsAndWaitsLeaveASetEventSet)
{
    FTestCancelEvent Created;
    const auto Event = FCancelEvent::Open(Created.EventName());
    ASSERT_NE(Event, nullptr);
    EXPECT_FALSE(Event->IsSet());
    EXPECT_FALSE(Event->WaitFor(std::chrono::milliseconds(1)));
    EXPECT_NO_THROW(CancelCheck(Event.get()));

    Created.Set();
    EXPECT_TRUE(Event->IsSet());
    // Asked twice because the first test must not reset the event.
    EXPECT_TRUE(Event->IsSet());
    EXPECT_TRUE(Event->WaitFor(std::chrono::milliseconds(50)));
    EXPECT_TRUE(Created.IsSet());
    EXPECT_THROW(CancelCheck(Event.get()), QMAIRunner::Cancelled);
    // A null event means there is nothing to cancel, even while Created is still set.
    EXPECT_NO_THROW(CancelCheck(nullptr));
}

namespace
{
std::atomic<int> GRequests{0};
// Points at a local of the test that sets it, so that test clears it before returning.
std::atomic<bool>* GStopAfterRequest = nullptr;
void CountRequest()
{
    if (++GRequests == 3 && GStopAfterRequest)
        GStopAfterRequest->store(true);
}
} // namespace

TEST(CancelWatch, WatcherRepeatsRequestsUntilStopped)
{
    FTestCancelEvent Created;
    const auto Event = FCancelEvent::Open(Created.EventName());
    ASSERT_NE(Event, nullptr);
    Created.Set();
    std::atomic<bool> Stop{false};
    // A count left at 3 or above would step past the == 3 test in CountRequest, and the watcher
    // would never be told to stop.
    GRequests = 0;
    GStopAfterRequest = &Stop;
    // The third request sets the stop flag, so the watcher ends on its own.
    CancelWatcher(Stop, *Event, CountRequest);
    GStopAfterRequest = nullptr;
    EXPECT_EQ(GRequests.load(), 3);
    EXPECT_TRUE(Created.IsSet());
}

TEST(CancelWatch, WatcherWithoutSignalNeverRequests)
{
    FTestCancelEvent Created;
    const auto Event = FCancelEvent::Open(Created.EventName());
    ASSERT_NE(Event, nullptr);
    GRequests = 0;
    {
        FCancelWatchScope Scope(Event.get(), CountRequest);
        Scope.Stop();
    }
    EXPECT_EQ(GRequests.load(), 0);
    // Without an event no thread starts and stopping returns at once.
    FCancelWatchScope Idle(nullptr, CountRequest);
    // GStopAfterRequest is null here, so a stray request would only raise the count checked next.
    Idle.Stop();
    EXPECT_EQ(GRequests.load(), 0);
}
