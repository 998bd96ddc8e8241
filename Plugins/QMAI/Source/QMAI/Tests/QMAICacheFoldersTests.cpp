/*
 * Checks the cache folder helpers on real files below a temporary folder: tree removal, whole-file
 * reads and replacing writes, run numbering, publishing by move and the start-up sweep. The tests
 * build a small tree, call a helper and then look at the disk as well as at the returned value,
 * because a wrong deletion or overwrite can hide behind a good result. The sweep test also needs
 * real process ids and real named semaphores, since what may be removed depends on whether the
 * process in a name still runs.
 */
#include "QMAICacheFolders.h"

#include "QMAITestLayout.h"
#include "TempFolder.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <semaphore.h>

namespace fs = std::filesystem;

namespace
{
class QMAICacheFolders : public testing::Test
{
protected:
    FTempFolder Temp{"qmai-cache"};
    // Initialised from Temp, so it has to stay declared after it.
    const fs::path Root = Temp.Dir();
};

// A process id no running process has: a child that has been waited for.
uint32 DeadProcessId()
{
    FPlatformChildProcessParams Params;
    Params.Program = "/bin/true";
    FString Error;
    // Wait reaps the child, which frees its id; until the system hands that number out again, no
    // process answers to it.
    std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, Error);
    // A failed launch gives 0. The sweep test expects names with process id 0 to survive, so it
    // then fails rather than passing by accident.
    const uint32 Pid = Child ? static_cast<uint32>(Child->GetPid()) : 0;
    if (Child)
        Child->Wait();
    return Pid;
}
} // namespace

TEST_F(QMAICacheFolders, RemoveFolderTreeNeverFollowsLinks)
{
    WriteFile(Root / "outside/keep.txt", "keep");
    WriteFile(Root / "tree/a/b/file.txt", "x");
    // One link to a folder and one to a file, both leading out of the tree; keep.txt read back
    // afterwards shows that neither was followed.
    fs::create_directory_symlink(Root / "outside", Root / "tree/a/link-to-outside");
    fs::create_symlink(Root / "outside/keep.txt", Root / "tree/file-link");
    EXPECT_TRUE(RemoveFolderTree((Root / "tree").string()));
    EXPECT_FALSE(fs::exists(Root / "tree"));
    EXPECT_EQ(ReadFile(Root / "outside/keep.txt"), "keep");

    // A link given as the folder is removed itself, never its target's contents.
    fs::create_directory_symlink(Root / "outside", Root / "link.tmp");
    EXPECT_TRUE(RemoveFolderTree((Root / "link.tmp").string()));
    // is_symlink looks at the link itself. exists would follow it to the target, which is still
    // there while the link remains.
    EXPECT_FALSE(fs::is_symlink(Root / "link.tmp"));
    EXPECT_EQ(ReadFile(Root / "outside/keep.txt"), "keep");
    // A folder that is already gone counts as removed.
    EXPECT_TRUE(RemoveFolderTree((Root / "never-existed").string()));
}

TEST_F(QMAICacheFolders, WholeFileReadsAndReplacingWrites)
{
    std::vector<uint8> Bytes;
    EXPECT_FALSE(ReadWholeFile((Root / "missing").string(), Bytes));
    WriteFile(Root / "empty", "");
    // The stale byte shows that reading an empty file clears the vector instead of leaving or
    // extending it.
    Bytes = {1};
    EXPECT_TRUE(ReadWholeFile((Root / "empty").string(), Bytes));
    EXPECT_TRUE(Bytes.empty());

    const std::string Target = (Root / "deep/folder/out.bin").string();
    // The first write has to create deep/folder. The second is shorter than the first, so a
    // leftover third byte would show in the comparison.
    EXPECT_TRUE(WriteFileReplacing(Target, {1, 2, 3}));
    EXPECT_TRUE(WriteFileReplacing(Target, {4, 5}));
    ASSERT_TRUE(ReadWholeFile(Target, Bytes));
    EXPECT_EQ(Bytes, (std::vector<uint8>{4, 5}));
    EXPECT_FALSE(fs::exists(Target + ".tmp"));

    // A folder in the way of the move: the old content stays and no ".tmp" is left.
    fs::create_directories(Root / "blocked/inner");
    EXPECT_FALSE(WriteFileReplacing((Root / "blocked").string(), {1}));
    EXPECT_TRUE(fs::is_directory(Root / "blocked/inner"));
    EXPECT_FALSE(fs::exists(Root / "blocked.tmp"));
}

TEST_F(QMAICacheFolders, NextRunNumberTable)
{
    struct FCase
    {
        // Also the name of the key folder below Root, which keeps the cases apart.
        const char* Name;
        std::vector<std::string> Folders;
        std::vector<std::string> Files;
        bool bOk;
        // Compared only when bOk is true; the 0 in the failing rows is a filler.
        uint64 Number;
    };
    // The next number is the highest numeric folder plus one. In "mixed", 1, 2 and 007 count as 1,
    // 2 and 7, "x" and "4712-0.tmp" are no numbers and 9 is a file, so 8 follows. At the top,
    // ...613 still gives ...614, but ...614 is refused although ...615 would fit in 64 bits. A
    // longer number has to fail too, not wrap or be skipped.
    const FCase Cases[] = {
        {"empty", {}, {}, true, 1},
        {"mixed", {"1", "2", "007", "x", "4712-0.tmp"}, {"9"}, true, 8},
        {"limit minus 3", {"18446744073709551613"}, {}, true, 18446744073709551614ULL},
        {"limit minus 2", {"3", "18446744073709551614"}, {}, false, 0},
        {"beyond 64 bits", {"99999999999999999999999"}, {}, false, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const fs::path Key = Root / Case.Name;
        fs::create_directories(Key);
        for (const std::string& Folder : Case.Folders)
            fs::create_directory(Key / Folder);
        for (const std::string& File : Case.Files)
            WriteFile(Key / File, "x");
        const FQMAIRunNumber Next = FindNextRunNumber(Key.string());
        EXPECT_EQ(Next.bOk, Case.bOk);
        if (Case.bOk)
            EXPECT_EQ(Next.Number, Case.Number);
        else
            EXPECT_EQ(Next.Error, "缓存序号超限");
    }
    // A missing key folder is an error, not run 1, so the folder must exist before a number is
    // asked for.
    const FQMAIRunNumber Missing = FindNextRunNumber((Root / "no-such-key").string());
    EXPECT_FALSE(Missing.bOk);
    EXPECT_FALSE(Missing.Error.empty());
}

TEST_F(QMAICacheFolders, PublishNeverReplacesAnExistingEmptyFolder)
{
    WriteFile(Root / "key/1-0.tmp/normal.png", "n");
    // A POSIX rename replaces an empty target folder without complaint, so an empty one is the
    // case that a plain rename would get wrong.
    fs::create_directory(Root / "key/1");
    FString Error;
    EXPECT_EQ(PublishWorkFolder((Root / "key/1-0.tmp").string(), (Root / "key/1").string(), Error),
              EQMAIPublish::TargetExists);
    // TargetExists leaves the work folder whole, which lets the next call publish the same folder
    // under number 2.
    EXPECT_TRUE(fs::exists(Root / "key/1-0.tmp/normal.png"));
    EXPECT_TRUE(fs::is_empty(Root / "key/1"));
    EXPECT_EQ(PublishWorkFolder((Root / "key/1-0.tmp").string(), (Root / "key/2").string(), Error),
              EQMAIPublish::Moved);
    EXPECT_TRUE(fs::exists(Root / "key/2/normal.png"));
    // A missing source is reported as Failed, so a caller that reacts to TargetExists by trying
    // the next number does not loop on it.
    EXPECT_EQ(PublishWorkFolder((Root / "key/gone.tmp").string(), (Root / "key/3").string(), Error),
              EQMAIPublish::Failed);
    EXPECT_FALSE(Error.empty());
}

TEST_F(QMAICacheFolders, StartupCleanupRemovesOnlyWhatDeadProcessesLeft)
{
    const std::string Dead = std::to_string(DeadProcessId());
    const std::string Self = std::to_string(FPlatformProcess::GetCurrentProcessId());
    const fs::path Key = Root / "somekey";
    // Only the first name qualifies: "12-x" has no numeric counter, "-3" no process id, "0-1" the
    // id 0, and the last two belong to this process and to process 1, which are both running.
    for (const std::string& Name : {Dead + "-2", std::string("12-x"), std::string("-3"), std::string("0-1"),
                                    Self + "-4", std::string("1-5")})
        WriteFile(Key / (Name + ".tmp") / "albedo.png", "a");
    fs::create_directory(Key / "1");
    WriteFile(Key / (Dead + "-9.tmp.txt"), "not a folder");
    // Directly under the root, a ".tmp" folder goes with its contents although its name holds no
    // process id. In _input only the plain file a.tmp goes; folder.tmp stays.
    WriteFile(Root / "old.tmp/inside/file", "x");
    WriteFile(Root / "_input/a.tmp", "x");
    WriteFile(Root / "_input/b.png", "x");
    fs::create_directory(Root / "_input/folder.tmp");

    // A cancel event of the dead process outlives it; one of ours stays.
    int32 Errno = 0;
    const FString DeadEvent = "/Local_QMAI_Cancel_" + Dead + "_1";
    const FString OwnEvent = "/Local_QMAI_Cancel_" + Self + "_999";
    // Clears a leftover of the same name, on which O_EXCL below would fail.
    FPlatformNamedEvent::Unlink(DeadEvent);
    // Closed but not unlinked, the way a crashed process leaves it.
    sem_t* Stale = ::sem_open(DeadEvent.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(Stale, SEM_FAILED);
    ::sem_close(Stale);
    std::unique_ptr<FPlatformNamedEvent> Own = FPlatformNamedEvent::Create(OwnEvent, Errno);
    ASSERT_TRUE(Own) << Errno;

    // Counts the dead process's work folder, old.tmp and _input/a.tmp; the removed event is not
    // part of the number.
    EXPECT_EQ(CleanupStaleWorkFolders(Root.string()), 3);
    std::vector<std::string> Expected = {"-3.tmp",   "0-1.tmp",      "1", "1-5.tmp", Dead + "-9.tmp.txt",
                                         "12-x.tmp", Self + "-4.tmp"};
    // The dead and own ids differ from run to run, so the order of the names cannot be written
    // down in advance.
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(FQMAITestLayout::List(Key), Expected);
    EXPECT_FALSE(fs::exists(Root / "old.tmp"));
    EXPECT_EQ(FQMAITestLayout::List(Root / "_input"), (std::vector<std::string>{"b.png", "folder.tmp"}));
    EXPECT_TRUE(FPlatformNamedEvent::FindByPrefix(DeadEvent).empty());
    EXPECT_EQ(FPlatformNamedEvent::FindByPrefix(OwnEvent).size(), 1u);

    EXPECT_EQ(CleanupStaleWorkFolders((Root / "missing").string()), 0);
}
