/*
 * Checks that a job attached to a process by its id ends that process when the job is destroyed or
 * when the program holding it dies, and that attaching yields null for ids without a living
 * process. The job is given just the id, while the FChildProcess of the test stays the parent, so
 * the test still reaps the child after the kill.
 */
#include "OCCProcessJob.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace
{
constexpr int EndTimeoutMs = 10000;

TEST(OCCProcessJobTest, RefusesIdsThatNameNoProcess)
{
    FChildProcess Gone;
    ASSERT_TRUE(Gone.IsValid());
    const int GonePid = Gone.GetPid();
    ::kill(GonePid, SIGKILL);
    // A killed child keeps its id as a zombie until it is reaped; after this the id names no
    // process.
    ASSERT_TRUE(Gone.ReapKilled());
    for (const int32 Id : {0, -5, GonePid})
    {
        SCOPED_TRACE(Id);
        EXPECT_EQ(FOCCProcessJob::Attach(Id), nullptr);
    }
}

TEST(OCCProcessJobTest, ClosingTheJobKillsTheProcess)
{
    FChildProcess Child;
    ASSERT_TRUE(Child.IsValid());
    std::unique_ptr<FOCCProcessJob> Job = FOCCProcessJob::Attach(Child.GetPid());
    ASSERT_NE(Job, nullptr);
    EXPECT_EQ(Job->GetProcessId(), Child.GetPid());
    // Attaching alone must leave the process running, or the check after the reset would prove
    // nothing.
    EXPECT_FALSE(Child.HasEnded(0));
    Job.reset();
    EXPECT_TRUE(Child.HasEnded(EndTimeoutMs));
    EXPECT_TRUE(Child.ReapKilled());
}

// The program's death is what the watcher is for: a forked copy of this test attaches the child
// and then dies without running any destructor.
TEST(OCCProcessJobTest, TheProcessDiesWithTheProgram)
{
    FChildProcess Child;
    ASSERT_TRUE(Child.IsValid());
    const pid_t Owner = ::fork();
    ASSERT_GE(Owner, 0);
    if (Owner == 0)
    {
        std::unique_ptr<FOCCProcessJob> Job = FOCCProcessJob::Attach(Child.GetPid());
        // Read before release() empties the pointer. With release() and _exit no destructor runs,
        // so it is the death of this copy that must end the child.
        const bool bAttached = Job != nullptr;
        (void)Job.release();
        ::_exit(bAttached ? 0 : 1);
    }
    int OwnerStatus = 0;
    // Once the owner is reaped its death is certain, and its exit code tells whether the attach
    // worked.
    ASSERT_EQ(::waitpid(Owner, &OwnerStatus, 0), Owner);
    ASSERT_TRUE(WIFEXITED(OwnerStatus) && WEXITSTATUS(OwnerStatus) == 0) << "the copy attached the child";
    EXPECT_TRUE(Child.HasEnded(EndTimeoutMs));
    EXPECT_TRUE(Child.ReapKilled());
}
} // namespace
