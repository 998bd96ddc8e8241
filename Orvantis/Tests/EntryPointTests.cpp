// The exported entries: symbol table, call state, busy and cancel, last error, shutdown.
#include "DataFolderFixture.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace OrvantisTest;

namespace
{
// Drives the exported functions of a freshly loaded library copy and checks return codes, error
// text and output folders. Most tests start from this struct, which writes a complete data folder,
// loads the library and stores a small input image; Args then builds a valid command for a chosen
// output name. The results seen here are 0 for success, 1 for bad arguments, 4 for an unreadable
// data file, 7 for a cancelled call and 8 while another call is running.
struct FEntrySandbox
{
    FEntrySandbox() : Folder(Temp.Dir())
    {
        Folder.Write();
        Library = std::make_unique<FLoadedLibrary>(Folder);
        Input = Temp.Dir() / "in.png";
        WriteBytes(Input, EncodeImage(".png", MakeColourImage(16, 16)));
    }
    std::vector<std::string> Args(const std::string& OutName) const
    {
        return {"--texture_img_path", Input.string(), "--output_pbr_dir", (Temp.Dir() / OutName).string()};
    }
    // Declared first because Folder is built from its path; destruction runs in reverse, so the
    // library is closed before Temp goes.
    FTempFolder Temp;
    FLibraryFolder Folder;
    std::unique_ptr<FLoadedLibrary> Library;
    std::filesystem::path Input;
};
} // namespace

TEST(Exports, AreExactlyTheFourEntryFunctions)
{
    const std::string Command = std::string(ORVANTIS_NM) + " -D --defined-only '" ORVANTIS_LIBRARY_FILE "'";
    FILE* Pipe = ::popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::vector<std::string> Names;
    char Line[512];
    while (std::fgets(Line, sizeof(Line), Pipe) != nullptr)
    {
        std::string Text(Line);
        // Trailing blanks must go first, or rfind below would find one of them instead of the
        // space before the name. A line ending in " T pbr" and a newline yields "pbr".
        while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
        {
            Text.pop_back();
        }
        Names.push_back(Text.substr(Text.rfind(' ') + 1));
    }
    // A non-zero status means the tool itself failed, which would make the list meaningless.
    EXPECT_EQ(::pclose(Pipe), 0);
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names,
              (std::vector<std::string>{"pbr", "pbr_last_error", "pbr_request_cancel", "pbr_shutdown"}));
}

TEST(PbrEntry, LastErrorFollowsEachCall)
{
    const FEntrySandbox Sandbox;
    const FLoadedLibrary& Lib = *Sandbox.Library;
    EXPECT_EQ(Lib.LastError(), "");
    // Calls the pointer directly, because the Pbr wrapper always supplies element 0 and cannot
    // pass a null array.
    EXPECT_EQ(Lib.PbrFn(0, nullptr), 1);
    EXPECT_EQ(Lib.LastError(), "缺少参数");
    EXPECT_EQ(Lib.Pbr({}), 1);
    EXPECT_EQ(Lib.LastError(), "必需 --texture_img_path 与 --output_pbr_dir");
    ASSERT_EQ(Lib.Pbr(Sandbox.Args("ok")), 0) << Lib.LastError();
    EXPECT_EQ(Lib.LastError(), "");
}

TEST(PbrEntry, ArgumentsAreCheckedBeforeTheDataFolder)
{
    FTempFolder Temp;
    // Loading still works, since FLoadedLibrary creates the directory it copies into.
    const FLibraryFolder Folder(Temp.Dir()); // never written: no data folder at all
    const FLoadedLibrary Lib(Folder);
    EXPECT_EQ(Lib.Pbr({"--threads"}), 1);
    EXPECT_EQ(Lib.LastError(), "参数缺少取值: --threads");
    // With the arguments in order the call gets as far as config.json, and the code changes from 1
    // to 4.
    EXPECT_EQ(Lib.Pbr({"--texture_img_path", "a", "--output_pbr_dir", "b"}), 4);
    EXPECT_EQ(Lib.LastError(), "缺少或无法读取: " + (Folder.DataDir / "config.json").string());
}

TEST(PbrEntry, SecondCallWhileRunningIsBusyAndCancelStopsTheFirst)
{
    const FEntrySandbox Sandbox;
    const FLoadedLibrary& Lib = *Sandbox.Library;
    // The first call blocks on a named pipe that stands in for its first debug dump, so the
    // test knows it is mid-run without waiting on time.
    const std::filesystem::path Dumps = Sandbox.Temp.Dir() / "dumps";
    std::filesystem::create_directories(Dumps);
    // The pipe has to exist before the call starts, under the exact name of the dump, so that
    // opening it for writing waits for a reader.
    ASSERT_EQ(::mkfifo((Dumps / "small_rgb_u8.bin").c_str(), 0600), 0);
    ::setenv("ORVANTIS_DEBUG_DUMP", Dumps.c_str(), 1);

    int FirstResult = -1;
    std::thread First([&] { FirstResult = Lib.Pbr(Sandbox.Args("first")); });
    // Opening the reading end returns once the running call opened the pipe for writing.
    const int Reader = ::open((Dumps / "small_rgb_u8.bin").c_str(), O_RDONLY);
    ASSERT_GE(Reader, 0);

    EXPECT_EQ(Lib.Pbr(Sandbox.Args("second")), 8);
    EXPECT_EQ(Lib.LastError(), ""); // the running call's text is left alone
    EXPECT_EQ(Lib.Shutdown(), 8);
    Lib.RequestCancel();

    char Buffer[4096];
    size_t Drained = 0;
    // Reads until the writer closes its end, when read returns 0; an error also ends the loop.
    for (ssize_t Got = 0; (Got = ::read(Reader, Buffer, sizeof(Buffer))) > 0;)
    {
        Drained += static_cast<size_t>(Got);
    }
    ::close(Reader);
    // FirstResult is written by the other thread and may be read only after the join.
    First.join();
    ::unsetenv("ORVANTIS_DEBUG_DUMP");

    // 16 rows of 16 pixels with 3 bytes each, 768 in total: the dump was written whole despite the
    // cancel request.
    EXPECT_EQ(Drained, 16u * 16u * 3u);
    EXPECT_EQ(FirstResult, 7);
    EXPECT_EQ(Lib.LastError(), "已取消");
    EXPECT_FALSE(std::filesystem::exists(Sandbox.Temp.Dir() / "first"));
    EXPECT_FALSE(std::filesystem::exists(Sandbox.Temp.Dir() / "second"));

    // The cancel flag is cleared: the next call runs to the end.
    ASSERT_EQ(Lib.Pbr(Sandbox.Args("third")), 0) << Lib.LastError();
}

TEST(PbrEntry, CancelRequestWhileIdleIsLost)
{
    const FEntrySandbox Sandbox;
    Sandbox.Library->RequestCancel();
    EXPECT_EQ(Sandbox.Library->Pbr(Sandbox.Args("out")), 0) << Sandbox.Library->LastError();
}

TEST(PbrShutdown, ReleasesTheRuntimeAndLaterCallsBindItAgain)
{
    const FEntrySandbox Sandbox;
    const FLoadedLibrary& Lib = *Sandbox.Library;
    EXPECT_EQ(Lib.Shutdown(), 0); // before any call
    ASSERT_EQ(Lib.Pbr(Sandbox.Args("a")), 0) << Lib.LastError();
    // Leaves an error text behind, so the empty text after the shutdown shows that it was cleared.
    EXPECT_EQ(Lib.Pbr({}), 1);
    EXPECT_EQ(Lib.Shutdown(), 0);
    EXPECT_EQ(Lib.LastError(), "");
    // Succeeds only if the shutdown left a state from which the runtime can be bound and the
    // session built anew.
    ASSERT_EQ(Lib.Pbr(Sandbox.Args("b")), 0) << Lib.LastError();
    EXPECT_EQ(ListFolder(Sandbox.Temp.Dir() / "b").size(), 5u);
    EXPECT_EQ(Lib.Shutdown(), 0);
}
