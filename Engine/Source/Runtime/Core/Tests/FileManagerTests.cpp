/*
 * Tests file operations at three levels: the platform file on top of the stack, reached through
 * Disk(); IFileManager, which adds options such as replacing and creating folders; and
 * FPlatformFileManager, which stacks platform files in layers. Each test works in its own
 * FTempFolder and checks the result with std::filesystem or by reading files back.
 * FCountingPlatformFile forwards to the layer below and counts calls, which shows whether a
 * request passed through it. The active layer is shared by the whole process, so a test that
 * changes it must put the physical one back.
 */
#include "HAL/FileManager.h"

#include "HAL/PlatformFileManager.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace
{
// Asks for the layer on each call instead of caching it, so it follows any change of the active
// layer.
IPlatformFile& Disk()
{
    return FPlatformFileManager::Get().GetPlatformFile();
}

std::set<std::string> Walk(const std::string& Folder)
{
    std::set<std::string> Seen;
    IFileManager::Get().IterateDirectoryRecursively(
        Folder.c_str(),
        [&](const char* Path, bool bIsDirectory)
        {
            // Cuts off Folder and the slash after it: with Folder "/t/a" (4 characters),
            // "/t/a/b/two.txt" loses 5 characters and becomes "b/two.txt". Folder must therefore
            // be given without a trailing slash. Directories get a "/" at the end so that the
            // expected sets can tell them from files.
            Seen.insert(std::string(Path).substr(Folder.size() + 1) + (bIsDirectory ? "/" : ""));
            // Returning true keeps the walk going; false would stop it.
            return true;
        });
    return Seen;
}
} // namespace

TEST(PlatformFile, MoveFileNeverReplacesWhatIsAtTheTarget)
{
    enum class ETarget
    {
        Nothing,
        File,
        EmptyFolder,
        Folder
    };
    const std::pair<const char*, ETarget> Cases[] = {{"nothing there", ETarget::Nothing},
                                                     {"existing file", ETarget::File},
                                                     {"existing empty folder", ETarget::EmptyFolder},
                                                     {"existing folder", ETarget::Folder}};
    for (const auto& [Name, Target] : Cases)
    {
        SCOPED_TRACE(Name);
        // Created inside the loop, so each case starts with an empty folder and nothing carries
        // over from the one before.
        FTempFolder Temp("VelmoraCoreTest");
        Temp.Write("src.temp", "downloaded");
        if (Target == ETarget::File)
            Temp.Write("final.uimp", "old");
        if (Target == ETarget::EmptyFolder)
            std::filesystem::create_directory(Temp.Path("final.uimp"));
        if (Target == ETarget::Folder)
            Temp.Write("final.uimp/inner", "kept");

        // The destination comes first and the source second, here and in Move and Copy.
        const bool bMoved = Disk().MoveFile(Temp.Path("final.uimp").c_str(), Temp.Path("src.temp").c_str());
        EXPECT_EQ(bMoved, Target == ETarget::Nothing);
        if (bMoved)
        {
            EXPECT_EQ(Temp.Read("final.uimp"), "downloaded");
            EXPECT_FALSE(std::filesystem::exists(Temp.Path("src.temp")));
            continue;
        }
        EXPECT_EQ(Temp.Read("src.temp"), "downloaded");
        // Checks both directions: a regular file is at the target exactly when the case put one
        // there, so neither kind of folder was swapped for the source file.
        EXPECT_EQ(Target == ETarget::File, std::filesystem::is_regular_file(Temp.Path("final.uimp")));
        if (Target == ETarget::File)
        {
            EXPECT_EQ(Temp.Read("final.uimp"), "old");
        }
        if (Target == ETarget::Folder)
        {
            EXPECT_EQ(Temp.Read("final.uimp/inner"), "kept");
        }
        // Reached only for occupied targets, because the free one left through continue. With its
        // last argument false, Move must refuse them just as MoveFile does.
        EXPECT_FALSE(
            IFileManager::Get().Move(Temp.Path("final.uimp").c_str(), Temp.Path("src.temp").c_str(), false));
    }
}

TEST(FileManager, MoveReplacesAndCreatesTheTargetFolder)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("a.txt", "A");
    Temp.Write("b.txt", "B");
    // With the last argument left out, Move replaces the existing b.txt, unlike the call with
    // false in the test above.
    ASSERT_TRUE(IFileManager::Get().Move(Temp.Path("b.txt").c_str(), Temp.Path("a.txt").c_str()));
    EXPECT_EQ(Temp.Read("b.txt"), "A");
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("a.txt")));
    // Neither x nor x/y exists yet, so Move has to create both before it can place the file.
    ASSERT_TRUE(IFileManager::Get().Move(Temp.Path("x/y/b.txt").c_str(), Temp.Path("b.txt").c_str()));
    EXPECT_EQ(Temp.Read("x/y/b.txt"), "A");
    EXPECT_FALSE(IFileManager::Get().Move(Temp.Path("c.txt").c_str(), Temp.Path("missing.txt").c_str()));
}

TEST(FileManager, CopyHonoursReplaceAndLeavesNoTemporary)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("src", "source");
    Temp.Write("dst", "old");
    IFileManager& Files = IFileManager::Get();
    // The third argument is the permission to replace: false fails on an existing target, but
    // still allows the copy to "new" below, where nothing is in the way.
    EXPECT_EQ(Files.Copy(Temp.Path("dst").c_str(), Temp.Path("src").c_str(), false), COPY_Fail);
    EXPECT_EQ(Temp.Read("dst"), "old");
    EXPECT_EQ(Files.Copy(Temp.Path("dst").c_str(), Temp.Path("src").c_str()), COPY_OK);
    EXPECT_EQ(Temp.Read("dst"), "source");
    EXPECT_EQ(Files.Copy(Temp.Path("new").c_str(), Temp.Path("src").c_str(), false), COPY_OK);
    EXPECT_EQ(Files.Copy(Temp.Path("other").c_str(), Temp.Path("missing").c_str()), COPY_Fail);
    // The source here is the temp folder itself; Copy handles files only.
    EXPECT_EQ(Files.Copy(Temp.Path("other").c_str(), Temp.Path().c_str()), COPY_Fail);
    // Neither failed copy to "other" left a file behind, and no temporary name remains.
    EXPECT_EQ(Walk(Temp.Path()), (std::set<std::string>{"dst", "new", "src"}));
}

TEST(FileManager, SizeExistenceAndDeleteTable)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("five.bin", "12345");
    Temp.Write("empty.bin", "");
    std::filesystem::create_directory(Temp.Path("folder"));
    struct FCase
    {
        const char* Name;
        // -1 stands for "no such file", which covers folders too, so that 0 can mean a file that
        // exists but is empty.
        int64 Size;
        bool bFile;
        bool bDirectory;
    };
    const FCase Cases[] = {{"five.bin", 5, true, false},
                           {"empty.bin", 0, true, false},
                           {"folder", -1, false, true},
                           {"missing", -1, false, false}};
    IFileManager& Files = IFileManager::Get();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FString Path = Temp.Path(Case.Name);
        EXPECT_EQ(Files.FileSize(Path.c_str()), Case.Size);
        EXPECT_EQ(Files.FileExists(Path.c_str()), Case.bFile);
        EXPECT_EQ(Files.DirectoryExists(Path.c_str()), Case.bDirectory);
    }
    // Deleting something that is already gone counts as success, unless the second argument
    // demands that it existed.
    EXPECT_TRUE(Files.Delete(Temp.Path("missing").c_str()));
    EXPECT_FALSE(Files.Delete(Temp.Path("missing").c_str(), true));
    // DeleteFile must not remove a folder, not even an empty one.
    EXPECT_FALSE(Disk().DeleteFile(Temp.Path("folder").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(Temp.Path("folder")));
    EXPECT_TRUE(Files.Delete(Temp.Path("five.bin").c_str(), true));
    EXPECT_EQ(Files.FileSize(Temp.Path("five.bin").c_str()), -1);
}

TEST(FileManager, FolderTreeCreateIterateDelete)
{
    FTempFolder Temp("VelmoraCoreTest");
    IFileManager& Files = IFileManager::Get();
    // Without the tree flag the missing parents a and a/b make this fail; with it, the next call
    // creates all three levels and accepts the trailing slash.
    EXPECT_FALSE(Files.MakeDirectory(Temp.Path("a/b/c").c_str()));
    ASSERT_TRUE(Files.MakeDirectory(Temp.Path("a/b/c/").c_str(), true));
    EXPECT_TRUE(Files.MakeDirectory(Temp.Path("a/b/c").c_str(), true)) << "an existing tree is fine";
    Temp.Write("a/one.txt", "1");
    Temp.Write("a/b/two.txt", "2");
    Temp.Write("a/b/c/three.txt", "3");
    EXPECT_EQ(Walk(Temp.Path("a")),
              (std::set<std::string>{"b/", "one.txt", "b/two.txt", "b/c/", "b/c/three.txt"}));

    int32 Visits = 0;
    EXPECT_FALSE(Files.IterateDirectoryRecursively(Temp.Path("a").c_str(),
                                                   [&](const char*, bool)
                                                   {
                                                       ++Visits;
                                                       return false;
                                                   }));
    // The tree under a holds five entries, but the visitor's first false ends the whole walk and
    // also becomes its return value.
    EXPECT_EQ(Visits, 1);
    EXPECT_FALSE(
        Files.IterateDirectory(Temp.Path("missing").c_str(), [](const char*, bool) { return true; }));

    // The second argument demands that the folder exists and the third allows its contents to be
    // deleted. With neither, a full folder is refused and a missing one is accepted.
    EXPECT_FALSE(Files.DeleteDirectory(Temp.Path("a").c_str())) << "not empty";
    EXPECT_TRUE(Files.DeleteDirectory(Temp.Path("missing").c_str()));
    EXPECT_FALSE(Files.DeleteDirectory(Temp.Path("missing").c_str(), true));
    ASSERT_TRUE(Files.DeleteDirectory(Temp.Path("a").c_str(), true, true));
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("a")));
}

TEST(FileManager, TreeDeleteDoesNotFollowLinks)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("outside/keep.txt", "keep");
    Temp.Write("tree/file.txt", "x");
    std::filesystem::create_directory_symlink(Temp.Path("outside"), Temp.Path("tree/link"));
    // The link is listed without a "/", so it was reported as a non-directory, and keep.txt behind
    // it was not visited.
    EXPECT_EQ(Walk(Temp.Path("tree")), (std::set<std::string>{"file.txt", "link"}));
    // The delete has to remove the link as an entry. Descending through it would destroy
    // outside/keep.txt.
    ASSERT_TRUE(IFileManager::Get().DeleteDirectory(Temp.Path("tree").c_str(), true, true));
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("tree")));
    EXPECT_EQ(Temp.Read("outside/keep.txt"), "keep");
}

TEST(FileManager, FindFilesByExtensionTable)
{
    FTempFolder Temp("VelmoraCoreTest");
    // The odd names are there to be left out: b.PNG differs in case, sub/d.png lies one level
    // down, and folder.png, made below, is a folder with a matching name.
    for (const char* Name : {"a.png", "b.PNG", "c.jpg", "noext", "sub/d.png"})
        Temp.Write(Name, "");
    std::filesystem::create_directory(Temp.Path("folder.png"));
    // "png", ".png" and "*.png" mean the same filter, and matching is case-sensitive. An empty
    // extension or "*" selects the files directly in the folder, with or without an extension.
    const std::pair<const char*, std::vector<FString>> Cases[] = {
        {"png", {"a.png"}},
        {".png", {"a.png"}},
        {"*.png", {"a.png"}},
        {"", {"a.png", "b.PNG", "c.jpg", "noext"}},
        {"*", {"a.png", "b.PNG", "c.jpg", "noext"}},
        {"gif", {}},
    };
    for (const auto& [Extension, Expected] : Cases)
    {
        SCOPED_TRACE(Extension);
        std::vector<FString> Found;
        IFileManager::Get().FindFiles(Found, Temp.Path().c_str(), Extension);
        // Sorted because the test does not rely on the order in which the folder is read.
        std::sort(Found.begin(), Found.end());
        EXPECT_EQ(Found, Expected);
    }
    std::vector<FString> All;
    IFileManager::Get().FindFiles(All, Temp.Path().c_str());
    EXPECT_EQ(All.size(), 4u);
}

TEST(FileManager, TimeStampRoundTrip)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("f", "x");
    const FString Path = Temp.Path("f");
    // The extra 250 microseconds would be lost if either direction rounded to whole seconds.
    const FFileTimePoint When =
        FFileTimePoint(std::chrono::seconds(1700000000)) + std::chrono::microseconds(250);
    ASSERT_TRUE(IFileManager::Get().SetTimeStamp(Path.c_str(), When));
    EXPECT_EQ(IFileManager::Get().GetTimeStamp(Path.c_str()), When);
    // A missing file gives the smallest time point, so callers can compare times without a
    // separate error value.
    EXPECT_EQ(IFileManager::Get().GetTimeStamp(Temp.Path("missing").c_str()), FFileTimePoint::min());
    EXPECT_FALSE(IFileManager::Get().SetTimeStamp(Temp.Path("missing").c_str(), When));
}

TEST(PlatformFile, HandlesWriteAppendReadAndCreateExclusively)
{
    FTempFolder Temp("VelmoraCoreTest");
    const FString Path = Temp.Path("h.bin");
    const uint8 Hello[] = {'h', 'e', 'l', 'l', 'o'};
    {
        // The handle lives in its own scope so that it is closed before the file is opened again
        // below.
        std::unique_ptr<IFileHandle> Out = Disk().OpenWrite(Path.c_str());
        ASSERT_TRUE(Out);
        ASSERT_TRUE(Out->Write(Hello, 5));
        EXPECT_EQ(Out->Tell(), 5);
    }
    {
        // true selects appending: 5 bytes "hello" plus 2 bytes "he" give the 7 bytes read back
        // later.
        std::unique_ptr<IFileHandle> Out = Disk().OpenWrite(Path.c_str(), true);
        ASSERT_TRUE(Out && Out->Write(Hello, 2));
    }
    std::unique_ptr<IFileHandle> In = Disk().OpenRead(Path.c_str());
    ASSERT_TRUE(In);
    EXPECT_EQ(In->Size(), 7);
    uint8 Read[7] = {};
    ASSERT_TRUE(In->Read(Read, 7));
    EXPECT_EQ(std::string(Read, Read + 7), "hellohe");
    // The previous read left the position at 7, the end of the file, so even one more byte is an
    // error and not a short read.
    EXPECT_FALSE(In->Read(Read, 1)) << "reading past the end fails";
    ASSERT_TRUE(In->Seek(1));
    ASSERT_TRUE(In->Read(Read, 2));
    EXPECT_EQ(std::string(Read, Read + 2), "el");
    // Counts back from the end: 7 - 1 = 6.
    ASSERT_TRUE(In->SeekFromEnd(-1));
    EXPECT_EQ(In->Tell(), 6);

    {
        // Opening for writing without the append flag empties the file, even if nothing is written
        // to it.
        std::unique_ptr<IFileHandle> Truncated = Disk().OpenWrite(Path.c_str());
        ASSERT_TRUE(Truncated);
    }
    EXPECT_EQ(Disk().FileSize(Path.c_str()), 0);

    // The file exists, though now empty, and that alone is enough to refuse an exclusive open; the
    // new name on the next line succeeds.
    EXPECT_FALSE(Disk().OpenWriteExclusive(Path.c_str()));
    EXPECT_TRUE(Disk().OpenWriteExclusive(Temp.Path("fresh").c_str()));
    EXPECT_FALSE(Disk().OpenRead(Temp.Path("missing").c_str()));
    // A folder cannot be opened as a file, neither for reading nor for writing.
    EXPECT_FALSE(Disk().OpenRead(Temp.Path().c_str()));
    EXPECT_FALSE(Disk().OpenWrite(Temp.Path().c_str()));
}

namespace
{
// A layer that forwards to the one below and counts what passes through it.
class FCountingPlatformFile final : public IPlatformFile
{
public:
    // Keeps the pointer and not a copy of the text, so the name must outlive the layer; the tests
    // pass string literals.
    explicit FCountingPlatformFile(const char* InName) : Name(InName) {}
    // Counts forwarded file operations only; setting up the layer or asking for its name leaves it
    // unchanged.
    int32 Calls = 0;
    int32 Activations = 0;

    // Must succeed before any file operation, because the forwarding methods use Lower without a
    // null check. A null Inner is reported as failure.
    bool Initialize(IPlatformFile* Inner, const char*) override
    {
        Lower = Inner;
        return Inner != nullptr;
    }
    // Lets a test see how often the manager announced that this layer became the active one.
    void InitializeAfterSetActive() override { ++Activations; }
    IPlatformFile* GetLowerLevel() override { return Lower; }
    void SetLowerLevel(IPlatformFile* NewLower) override { Lower = NewLower; }
    const char* GetName() const override { return Name; }

    // The comma operator raises Calls first and then returns the lower layer's result; the other
    // forwarding methods work the same way. Copying and whole-tree operations are not overridden,
    // so they run the base class versions.
    bool FileExists(const char* F) override { return ++Calls, Lower->FileExists(F); }
    int64 FileSize(const char* F) override { return ++Calls, Lower->FileSize(F); }
    bool DeleteFile(const char* F) override { return ++Calls, Lower->DeleteFile(F); }
    bool MoveFile(const char* To, const char* From) override { return ++Calls, Lower->MoveFile(To, From); }
    bool MoveFileReplace(const char* To, const char* From) override
    {
        return ++Calls, Lower->MoveFileReplace(To, From);
    }
    FFileTimePoint GetTimeStamp(const char* F) override { return ++Calls, Lower->GetTimeStamp(F); }
    bool SetTimeStamp(const char* F, FFileTimePoint T) override { return ++Calls, Lower->SetTimeStamp(F, T); }
    std::unique_ptr<IFileHandle> OpenRead(const char* F) override { return ++Calls, Lower->OpenRead(F); }
    std::unique_ptr<IFileHandle> OpenWrite(const char* F, bool bAppend, bool bAllowRead) override
    {
        return ++Calls, Lower->OpenWrite(F, bAppend, bAllowRead);
    }
    std::unique_ptr<IFileHandle> OpenWriteExclusive(const char* F) override
    {
        return ++Calls, Lower->OpenWriteExclusive(F);
    }
    bool DirectoryExists(const char* D) override { return ++Calls, Lower->DirectoryExists(D); }
    bool CreateDirectory(const char* D) override { return ++Calls, Lower->CreateDirectory(D); }
    bool DeleteDirectory(const char* D) override { return ++Calls, Lower->DeleteDirectory(D); }
    bool IterateDirectory(const char* D, const FDirectoryVisitorFunc& V) override
    {
        return ++Calls, Lower->IterateDirectory(D, V);
    }

private:
    const char* Name;
    // Not owned: the layer below must stay alive for as long as this one forwards to it.
    IPlatformFile* Lower = nullptr;
};

// Puts the physical layer back even when an assertion ends the test early.
struct FRestorePhysicalLayer
{
    ~FRestorePhysicalLayer()
    {
        FPlatformFileManager::Get().SetPlatformFile(FPlatformFileManager::GetPhysicalPlatformFile());
    }
};
} // namespace

TEST(PlatformFileManager, StacksLayersAndFindsThemByName)
{
    // Declared first and so destroyed last, whichever way the test returns. Without it, later
    // tests would run on top of the counting layer.
    FRestorePhysicalLayer Restore;
    FPlatformFileManager& Manager = FPlatformFileManager::Get();
    IPlatformFile& Physical = FPlatformFileManager::GetPhysicalPlatformFile();
    EXPECT_EQ(&Manager.GetPlatformFile(), &Physical);
    // FindPlatformFile searches the layers that are stacked at the moment, while GetPlatformFile
    // with a name also returns layers that are merely registered.
    EXPECT_EQ(Manager.FindPlatformFile("PhysicalFile"), &Physical);
    EXPECT_EQ(Manager.GetPlatformFile("NoSuchLayer"), nullptr);

    auto Owned = std::make_unique<FCountingPlatformFile>("CountingTestLayer");
    // Ownership moves to the manager below, so this plain pointer is kept for the checks that
    // follow.
    FCountingPlatformFile* Layer = Owned.get();
    Manager.RegisterPlatformFile(std::move(Owned));
    ASSERT_EQ(Manager.GetPlatformFile("CountingTestLayer"), Layer);
    EXPECT_EQ(Manager.FindPlatformFile("CountingTestLayer"), nullptr) << "registered is not stacked";
    EXPECT_EQ(Layer->GetLowerLevel(), nullptr);

    // The layer is connected to the current top before it is made active; in the opposite order
    // the first file call would forward to a null Lower.
    ASSERT_TRUE(Layer->Initialize(&Manager.GetPlatformFile(), ""));
    Manager.SetPlatformFile(*Layer);
    EXPECT_EQ(Layer->Activations, 1);
    EXPECT_EQ(&Manager.GetPlatformFile(), Layer);
    // Physical is no longer on top, so the search has to go down through the counting layer to
    // find it.
    EXPECT_EQ(Manager.FindPlatformFile("PhysicalFile"), &Physical);

    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("f.txt", "abc");
    EXPECT_EQ(IFileManager::Get().FileSize(Temp.Path("f.txt").c_str()), 3);
    ASSERT_TRUE(IFileManager::Get().MakeDirectory(Temp.Path("p/q").c_str(), true));
    // One size query plus the creation of two folder levels makes at least 3. The bound is open
    // upwards because extra existence checks are allowed.
    EXPECT_GE(Layer->Calls, 3) << "file manager calls reach the current layer";

    // Layer is still read after it has left the stack, which relies on the manager keeping
    // registered layers alive.
    Manager.SetPlatformFile(Physical);
    const int32 CallsBefore = Layer->Calls;
    EXPECT_TRUE(IFileManager::Get().FileExists(Temp.Path("f.txt").c_str()));
    // An unchanged count shows that the request went straight to the physical layer.
    EXPECT_EQ(Layer->Calls, CallsBefore);
}

TEST(PlatformFile, LayerDefaultsCopyAndDeleteThroughThePrimitives)
{
    // Used directly as a local object and never registered or made active, so the process-wide
    // stack stays as it is.
    FCountingPlatformFile Layer("DefaultsTestLayer");
    ASSERT_TRUE(Layer.Initialize(&FPlatformFileManager::GetPhysicalPlatformFile(), ""));
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("src", "source");
    Temp.Write("dst", "old");
    // CopyFile is inherited from IPlatformFile, and with false it must refuse the existing dst
    // without touching its content.
    EXPECT_FALSE(Layer.CopyFile(Temp.Path("dst").c_str(), Temp.Path("src").c_str(), false));
    EXPECT_EQ(Temp.Read("dst"), "old");
    ASSERT_TRUE(Layer.CopyFile(Temp.Path("dst").c_str(), Temp.Path("src").c_str(), true));
    EXPECT_EQ(Temp.Read("dst"), "source");
    EXPECT_FALSE(Layer.CopyFile(Temp.Path("other").c_str(), Temp.Path("missing").c_str()));
    // No temporary file and no partial "other" remains after the copies.
    EXPECT_EQ(Walk(Temp.Path()), (std::set<std::string>{"dst", "src"}));

    ASSERT_TRUE(Layer.CreateDirectoryTree(Temp.Path("t/u/v").c_str()));
    Temp.Write("t/u/file", "x");
    // Taken after the tree was created, so any rise is due to the recursive delete alone. It shows
    // that the inherited method goes through this layer's own operations and does not bypass them.
    const int32 CallsBefore = Layer.Calls;
    ASSERT_TRUE(Layer.DeleteDirectoryRecursively(Temp.Path("t").c_str()));
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("t")));
    EXPECT_GT(Layer.Calls, CallsBefore);
}
