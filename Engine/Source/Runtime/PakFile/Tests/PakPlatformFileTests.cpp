// The "PakFile" platform-file layer: mounts, shadowing by order, fall-through to the disk, and
// failures that leave earlier mounts working.
#include "IPlatformFilePak.h"
#include "PakTestSupport.h"
#include "PakWriter.h"

#include "HAL/PlatformFileManager.h"
#include "Logging/LogCapture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// A file that does not open, a failed read and an empty file all give an empty vector, so tests
// that use it compare with content that is not empty.
std::vector<uint8> ReadThrough(IPlatformFile& Layer, const std::string& Path)
{
    std::unique_ptr<IFileHandle> Handle = Layer.OpenRead(Path.c_str());
    if (!Handle)
        return {};
    std::vector<uint8> Bytes(static_cast<std::size_t>(Handle->Size()));
    // Read is skipped for an empty file, where there is no buffer to fill.
    if (!Bytes.empty() && !Handle->Read(Bytes.data(), static_cast<int64>(Bytes.size())))
        return {};
    return Bytes;
}

// Looks for Part anywhere in a captured line, so tests do not depend on the full wording.
bool LogHas(const FScopedLogCapture& Log, const std::string& Part)
{
    for (const FCapturedLogLine& Line : Log.GetLines())
        if (Line.Text.find(Part) != FString::npos)
            return true;
    return false;
}

std::vector<uint8> Text(const std::string& S)
{
    return std::vector<uint8>(S.begin(), S.end());
}

// Each test gets its own folder and its own layer, separate from the registered one, so mounts do
// not carry over. Layer is declared after Folder and is therefore destroyed first, before the
// folder that holds its paks.
struct FPakLayerTest : testing::Test
{
    FTempFolder Folder{"PakLayer"};
    FPakPlatformFile Layer;
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs on a layer that was
        // not initialised.
        ASSERT_TRUE(Layer.Initialize(&FPlatformFileManager::GetPhysicalPlatformFile(), ""));
    }

    // Returns the path even when a step failed, since ASSERT cannot be used in a function with a
    // result; the test is then already marked as failed.
    std::string MakePak(const std::string& Name,
                        const std::vector<std::pair<std::string, std::string>>& Files,
                        FPakWriteOptions Options = {})
    {
        FPakWriter Writer(Options);
        for (const auto& [Path, Content] : Files)
            EXPECT_TRUE(Writer.AddFile(Path, Text(Content)));
        const std::string Path = Folder.Path(Name);
        EXPECT_TRUE(Writer.Write(Path));
        return Path;
    }
};
} // namespace

TEST(PakPlatformFile, IsRegisteredUnderItsName)
{
    // Nothing here registers the layer: finding it shows that linking the module is enough.
    IPlatformFile* Found = FPlatformFileManager::Get().GetPlatformFile("PakFile");
    ASSERT_NE(Found, nullptr);
    EXPECT_STREQ(Found->GetName(), "PakFile");
    EXPECT_NE(dynamic_cast<FPakPlatformFile*>(Found), nullptr);
}

TEST_F(FPakLayerTest, ReadsUnderTheMountPointComeFromThePakAndOthersFromTheDisk)
{
    const std::string Mount = Folder.Path("Game/Content/");
    const std::string Pak = MakePak("a.pak", {{"Textures/T.txt", "from pak"}});
    // This file lies in the mounted folder but not in the pak, so the layer has to fall through to
    // the disk for it.
    Folder.Write("Game/Content/Disk.txt", "from disk");
    ASSERT_TRUE(Layer.Mount(Pak.c_str(), 1, Mount.c_str()));
    EXPECT_EQ(ReadThrough(Layer, Mount + "Textures/T.txt"), Text("from pak"));
    EXPECT_TRUE(Layer.FileExists((Mount + "Textures/T.txt").c_str()));
    // "from pak" has 8 characters, and Text adds no terminating zero.
    EXPECT_EQ(Layer.FileSize((Mount + "Textures/T.txt").c_str()), 8);
    // Textures was never created on disk; it exists only as the leading part of an entry's path.
    EXPECT_TRUE(Layer.DirectoryExists((Mount + "Textures").c_str()));
    EXPECT_EQ(ReadThrough(Layer, Mount + "Disk.txt"), Text("from disk"));
    EXPECT_FALSE(Layer.FileExists((Mount + "Textures/None.txt").c_str()));
    // Outside the mount point the entry's own path means nothing.
    EXPECT_FALSE(Layer.FileExists("Textures/T.txt"));
    // A request that climbs out of the mount point and back is not served from the pak.
    EXPECT_FALSE(Layer.FileExists((Mount + "../Content/Textures/T.txt").c_str()) &&
                 ReadThrough(Layer, Mount + "../Content/Textures/T.txt") == Text("from pak"));

    std::vector<std::string> Listed;
    // The listing merges the pak's folders with the files on disk and gives full paths, not bare
    // names. Returning true keeps the iteration going.
    ASSERT_TRUE(Layer.IterateDirectory(Mount.c_str(),
                                       [&](const char* Name, bool)
                                       {
                                           Listed.emplace_back(Name);
                                           return true;
                                       }));
    EXPECT_NE(std::find(Listed.begin(), Listed.end(), Mount + "Textures"), Listed.end());
    EXPECT_NE(std::find(Listed.begin(), Listed.end(), Mount + "Disk.txt"), Listed.end());
}

TEST_F(FPakLayerTest, HigherOrderShadowsLowerWhateverTheMountOrder)
{
    const std::string Mount = Folder.Path("M/");
    const std::string Low = MakePak("low.pak", {{"same.txt", "low"}, {"low-only.txt", "L"}});
    const std::string High = MakePak("high.pak", {{"same.txt", "high"}});
    // The higher order is mounted first on purpose: if the latest mount won, same.txt would read
    // "low".
    ASSERT_TRUE(Layer.Mount(High.c_str(), 5, Mount.c_str()));
    ASSERT_TRUE(Layer.Mount(Low.c_str(), 1, Mount.c_str()));
    EXPECT_EQ(ReadThrough(Layer, Mount + "same.txt"), Text("high"));
    // Shadowing works per file, so a name missing from the higher pak is still found in the lower
    // one.
    EXPECT_EQ(ReadThrough(Layer, Mount + "low-only.txt"), Text("L"));
    // Unmount takes the same pak path as Mount. The lower pak's copy was only hidden and shows
    // again.
    EXPECT_TRUE(Layer.Unmount(High.c_str()));
    EXPECT_EQ(ReadThrough(Layer, Mount + "same.txt"), Text("low"));
}

TEST_F(FPakLayerTest, EncryptedAndCompressedPaksReadWithTheDelegatesKey)
{
    const std::string Mount = Folder.Path("E/");
    FPakWriteOptions Options;
    Options.bCompress = true;
    Options.Key = MakeTestKey(1);
    const std::string Pak = MakePak("e.pak", {{"secret.txt", std::string(5000, 'q')}}, Options);
    {
        // The key holders share one static key and one delegate, and each destructor unbinds that
        // delegate. They must therefore follow one another and not overlap, which is why each
        // failing case has its own block.
        FScopedPakKey Wrong(MakeTestKey(2));
        FScopedLogCapture Log;
        EXPECT_FALSE(Layer.Mount(Pak.c_str(), 1, Mount.c_str()));
        EXPECT_TRUE(LogHas(Log, "wrong key"));
    }
    {
        // The delegate is bound here but returns false, which is the case of a game that has no
        // key to offer.
        FScopedPakKey None(std::nullopt);
        EXPECT_FALSE(Layer.Mount(Pak.c_str(), 1, Mount.c_str()));
    }
    // Stays in scope to the end of the test, so the key is there for the mount and for the read.
    FScopedPakKey Right(MakeTestKey(1));
    ASSERT_TRUE(Layer.Mount(Pak.c_str(), 1, Mount.c_str()));
    EXPECT_EQ(ReadThrough(Layer, Mount + "secret.txt"), Text(std::string(5000, 'q')));
}

TEST_F(FPakLayerTest, AFailedMountLogsOneLineAndLeavesEarlierMountsWorking)
{
    const std::string Mount = Folder.Path("M/");
    const std::string Good = MakePak("good.pak", {{"a.txt", "A"}});
    ASSERT_TRUE(Layer.Mount(Good.c_str(), 1, Mount.c_str()));
    Folder.Write("bad.pak", "VPAK this is not a pak at all, just text long enough to have a footer......"
                            "...........................................................................");
    const std::string Key = "0123456789abcdef0123456789abcdef";
    {
        FScopedLogCapture Log;
        // Order 9 lies above the good pak's 1, so anything a failed mount left behind would be
        // asked first and would disturb the last read.
        EXPECT_FALSE(Layer.Mount(Folder.Path("bad.pak").c_str(), 9, Mount.c_str()));
        EXPECT_FALSE(Layer.Mount(Folder.Path("missing.pak").c_str(), 9, Mount.c_str()));
        const auto Lines = Log.GetLines();
        // Two failed mounts, one line each: more would flood the log and fewer would hide a
        // failure.
        ASSERT_EQ(Lines.size(), 2u);
        for (const auto& Line : Lines)
            EXPECT_EQ(Line.Text.find(Key), FString::npos);
    }
    EXPECT_EQ(Layer.GetNumMountedPaks(), 1);
    EXPECT_EQ(ReadThrough(Layer, Mount + "a.txt"), Text("A"));
}

TEST_F(FPakLayerTest, ACorruptEntryFailsThatReadOnly)
{
    const std::string Mount = Folder.Path("C/");
    const std::string Pak = MakePak("c.pak", {{"one.txt", "first entry"}, {"two.txt", "second entry"}});
    std::string Bytes = Folder.Read("c.pak");
    // The pak is written without compression or key, so this hits the stored text itself: the
    // third letter of "first entry" becomes '#'.
    Bytes[PakFormat::HeaderSize + 2] = '#'; // inside the first entry
    std::filesystem::remove(Pak);
    Folder.Write("c.pak", Bytes);
    // Mounting succeeds because the index is untouched.
    ASSERT_TRUE(Layer.Mount(Pak.c_str(), 1, Mount.c_str()));
    FScopedLogCapture Log;
    // The entry's hash is checked while opening, so the caller gets no handle at all instead of
    // one whose reads fail later.
    EXPECT_EQ(Layer.OpenRead((Mount + "one.txt").c_str()), nullptr);
    EXPECT_TRUE(LogHas(Log, "entry hash mismatch"));
    EXPECT_EQ(ReadThrough(Layer, Mount + "two.txt"), Text("second entry"));
}

TEST_F(FPakLayerTest, WritesGoToTheLowerLayer)
{
    const std::string Mount = Folder.Path("W/");
    ASSERT_TRUE(Layer.Mount(MakePak("w.pak", {{"x.txt", "X"}}).c_str(), 1, Mount.c_str()));
    EXPECT_EQ(Layer.GetLowerLevel(), &FPlatformFileManager::GetPhysicalPlatformFile());
    // Mounting creates no folder on disk, and the lower layer needs a real one to put the new file
    // in.
    ASSERT_TRUE(Layer.CreateDirectory(Mount.c_str()));
    std::unique_ptr<IFileHandle> Out = Layer.OpenWrite((Mount + "new.txt").c_str());
    ASSERT_TRUE(Out);
    const uint8 Bytes[2] = {'h', 'i'};
    ASSERT_TRUE(Out->Write(Bytes, 2));
    // Closes the file before it is read back, so that no written bytes are still held by the
    // handle.
    Out.reset();
    // Reads from the disk folder and not through the layer, which proves where the bytes went.
    EXPECT_EQ(Folder.Read("W/new.txt"), "hi");
}
