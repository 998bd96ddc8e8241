/*
 * Tests FFileHelper: decoding text with and without byte order marks, loading and saving raw
 * bytes, replacing a file atomically, and creating a file only if nothing is there. The atomic
 * write is checked for what it leaves on disk after success, after a write error and after a crash
 * just before the rename. The last two need a child process, because they change process limits or
 * exit midway; the parent then inspects the same folder.
 */
#include "Misc/FileHelper.h"

#include "HAL/PosixFileOps.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Takes ints so that character literals and values above 0x7F can be mixed in one list without
// narrowing errors.
std::vector<uint8> Bytes(std::initializer_list<int> Values)
{
    std::vector<uint8> Out;
    for (int Value : Values)
        Out.push_back(static_cast<uint8>(Value));
    return Out;
}

std::vector<std::string> FolderEntries(const std::string& Folder)
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names.push_back(Entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make comparisons with
    // literal lists reliable.
    std::sort(Names.begin(), Names.end());
    return Names;
}
// Runs in a death-test child; exits 0 when the failed write left only the old file behind.
[[noreturn]] void WriteUnderFileSizeLimit(const FTempFolder& Temp, const FString& Path)
{
    // By default SIGXFSZ kills the process when it exceeds the file-size limit. Ignored, it lets
    // the write fail with EFBIG, which the code under test can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit is 4096 bytes while the data is 1 << 20 = 1048576 bytes, so the failure comes from
    // the size of the data and not from opening the file.
    const rlimit Limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &Limit);
    const std::vector<uint8> Large(1 << 20, 0xAB);
    const FFileResult Result = FFileHelper::WriteFileAtomically(Path.c_str(), Large);
    // The verdict is worked out in the child and passed on as the exit code: the write failed with
    // EFBIG, the old content is intact and no second file is in the folder.
    const bool bAsExpected = !Result && Result.ErrorCode == EFBIG && Temp.Read("big.bin") == "old" &&
                             FolderEntries(Temp.Path()) == std::vector<std::string>{"big.bin"};
    std::_Exit(bAsExpected ? 0 : 1);
}

[[noreturn]] void CrashBeforeRename(const FString& Path)
{
    // The hook ends the process with 7 between the finished temporary file and the rename. Code 0
    // below is reached only if the hook did not run, so the parent can tell the two apart.
    PosixFileOps::SetBeforeRenameHook([](const char*) { std::_Exit(7); });
    FFileHelper::SaveStringToFile("new", Path.c_str());
    std::_Exit(0);
}
} // namespace

TEST(FileHelper, LoadFileToStringHandlesByteOrderMarks)
{
    struct FCase
    {
        const char* Name;
        std::vector<uint8> Content;
        bool bLoads;
        // Compared only when bLoads is true; the failing cases do not say what the output string
        // holds.
        const char* Text;
    };
    // "hé" followed by U+1F600, which UTF-16 stores as the surrogate pair D83D DE00.
    const char* Expected = "h\xC3\xA9\xF0\x9F\x98\x80";
    // U+1F600 splits like this: 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, give D83D
    // and its lower ten bits, 0x200, give DE00. Little-endian stores that as 3D D8 00 DE,
    // big-endian as D8 3D DE 00. The failing cases break a pair, or leave 3 bytes after the mark,
    // which is not a whole number of 16-bit units.
    const FCase Cases[] = {
        {"empty file", {}, true, ""},
        {"plain UTF-8", Bytes({'h', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), true, Expected},
        {"UTF-8 mark dropped", Bytes({0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), true,
         Expected},
        {"only a UTF-8 mark", Bytes({0xEF, 0xBB, 0xBF}), true, ""},
        {"UTF-16 LE", Bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}), true, Expected},
        {"UTF-16 BE", Bytes({0xFE, 0xFF, 0, 'h', 0, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}), true, Expected},
        {"UTF-16 odd byte count", Bytes({0xFF, 0xFE, 'h', 0, 'i'}), false, ""},
        {"UTF-16 lone high surrogate", Bytes({0xFF, 0xFE, 0x3D, 0xD8, 'h', 0}), false, ""},
        {"UTF-16 lone low surrogate", Bytes({0xFF, 0xFE, 0x00, 0xDE}), false, ""},
        {"UTF-16 high surrogate at the end", Bytes({0xFE, 0xFF, 0xD8, 0x3D}), false, ""},
    };
    FTempFolder Temp("VelmoraCoreTest");
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FString Path = Temp.Path("text.txt");
        ASSERT_TRUE(FFileHelper::SaveArrayToFile(Case.Content, Path.c_str()));
        // The starting text shows that a successful load replaces the string: for the empty file
        // it must end up empty.
        FString Loaded = "untouched";
        EXPECT_EQ(FFileHelper::LoadFileToString(Loaded, Path.c_str()), Case.bLoads);
        if (Case.bLoads)
        {
            EXPECT_EQ(Loaded, Case.Text);
        }
    }
}

TEST(FileHelper, SaveStringToFileWritesUtf8WithOptionalMark)
{
    FTempFolder Temp("VelmoraCoreTest");
    const FString Text = "材质 ok";
    const FString Plain = Temp.Path("plain.txt"), Marked = Temp.Path("marked.txt");
    ASSERT_TRUE(FFileHelper::SaveStringToFile(Text, Plain.c_str()));
    ASSERT_TRUE(
        FFileHelper::SaveStringToFile(Text, Marked.c_str(), FFileHelper::EEncodingOptions::ForceUTF8));
    // Without the option no mark is written, even though the text is not plain ASCII.
    EXPECT_EQ(Temp.Read("plain.txt"), Text);
    EXPECT_EQ(Temp.Read("marked.txt"), "\xEF\xBB\xBF" + Text);
    FString Loaded;
    ASSERT_TRUE(FFileHelper::LoadFileToString(Loaded, Marked.c_str()));
    EXPECT_EQ(Loaded, Text);
}

TEST(FileHelper, LoadFileToArrayReadsBinaryAndRefusesWhatIsNotAFile)
{
    FTempFolder Temp("VelmoraCoreTest");
    // Zero bytes and values above 0x7F would expose any treatment of the data as text or as a
    // null-terminated string.
    const std::vector<uint8> Data = Bytes({0, 1, 0xFF, 0, 0x80});
    const FString Path = Temp.Path("data.bin");
    ASSERT_TRUE(FFileHelper::SaveArrayToFile(Data, Path.c_str()));
    std::vector<uint8> Loaded;
    ASSERT_TRUE(FFileHelper::LoadFileToArray(Loaded, Path.c_str()));
    EXPECT_EQ(Loaded, Data);

    // A missing file, a folder and an empty path must each fail and leave the caller's array as it
    // was.
    for (const FString& Bad : {Temp.Path("missing.bin"), Temp.Path(), FString()})
    {
        SCOPED_TRACE(Bad);
        std::vector<uint8> Untouched = Bytes({7});
        EXPECT_FALSE(FFileHelper::LoadFileToArray(Untouched, Bad.c_str()));
        EXPECT_EQ(Untouched, Bytes({7}));
    }
}

TEST(FileHelper, AtomicWriteReplacesAndLeavesNoTemporaryFile)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("out.json", "old");
    ::chmod(Temp.Path("out.json").c_str(), 0640);
    const FString Path = Temp.Path("out.json");
    const std::string New = "new content";
    const FFileResult Result = FFileHelper::WriteFileAtomically(
        Path.c_str(), std::span(reinterpret_cast<const uint8*>(New.data()), New.size()));
    ASSERT_TRUE(Result) << Result.Message;
    EXPECT_EQ(Temp.Read("out.json"), New);
    // A leftover temporary file would show up as a second entry.
    EXPECT_EQ(FolderEntries(Temp.Path()), std::vector<std::string>{"out.json"});
    struct stat Info;
    ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits. A rename
    // puts a new file in place, so the old 0640 has to be carried over to it.
    EXPECT_EQ(Info.st_mode & 0777, 0640u) << "replacing keeps the file's permissions";
}

TEST(FileHelper, AtomicWriteIntoAMissingFolderFailsWithAClearMessage)
{
    FTempFolder Temp("VelmoraCoreTest");
    const FString Path = Temp.Path("no/such/folder/out.bin");
    const FFileResult Result = FFileHelper::WriteFileAtomically(Path.c_str(), Bytes({1}));
    EXPECT_FALSE(Result);
    // The atomic write does not create parent folders: it reports ENOENT, names the full path in
    // the message and leaves the temp folder empty.
    EXPECT_EQ(Result.ErrorCode, ENOENT);
    EXPECT_NE(Result.Message.find(Path), FString::npos) << Result.Message;
    EXPECT_TRUE(FolderEntries(Temp.Path()).empty());
    EXPECT_FALSE(FFileHelper::SaveStringToFile("x", ""));
}

TEST(FileHelperDeathTest, FailedWriteKeepsTheOldFileAndRemovesTheTemporary)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("big.bin", "old");
    const FString Path = Temp.Path("big.bin");
    // In a child: a file-size limit makes the write fail part-way, as a full disk would.
    EXPECT_EXIT(WriteUnderFileSizeLimit(Temp, Path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Temp.Read("big.bin"), "old");
}

TEST(FileHelperDeathTest, CrashBeforeRenameLeavesTheOldFile)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("scene.json", "old");
    const FString Path = Temp.Path("scene.json");
    EXPECT_EXIT(CrashBeforeRename(Path), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(Temp.Read("scene.json"), "old");
    // The crashed writer's complete temporary file stays beside the target, under its own name.
    const std::vector<std::string> Entries = FolderEntries(Temp.Path());
    ASSERT_EQ(Entries.size(), 2u);
    // The target's name is a prefix of the temporary's name, so it sorts first and the two indexes
    // are fixed.
    EXPECT_EQ(Entries[0], "scene.json");
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the temporary name is left open.
    EXPECT_EQ(Entries[1].rfind("scene.json.tmp-", 0), 0u) << Entries[1];
    EXPECT_EQ(Temp.Read(Entries[1]), "new");
}

TEST(FileHelper, CreateFileExclusiveRefusesAnythingAlreadyThere)
{
    FTempFolder Temp("VelmoraCoreTest");
    const FString Path = Temp.Path("lock");
    ASSERT_TRUE(FFileHelper::CreateFileExclusive(Path.c_str(), Bytes({'1'})));
    EXPECT_EQ(Temp.Read("lock"), "1");

    std::filesystem::create_directory(Temp.Path("folder"));
    // The link points to a path that does not exist. An ordinary create would follow it and make
    // that file, whereas an exclusive create has to fail on the link itself.
    std::filesystem::create_symlink(Temp.Path("target-missing"), Temp.Path("dangling"));
    for (const char* Name : {"lock", "folder", "dangling"})
    {
        SCOPED_TRACE(Name);
        const FFileResult Result = FFileHelper::CreateFileExclusive(Temp.Path(Name).c_str(), Bytes({'2'}));
        EXPECT_FALSE(Result);
        EXPECT_EQ(Result.ErrorCode, EEXIST);
    }
    EXPECT_EQ(Temp.Read("lock"), "1");
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("target-missing"))) << "a link is never followed";
}
