/*
 * Checks the path helpers: splitting names, changing extensions, collapsing, joining, normalizing,
 * resolving and comparing paths, and the standard project folders. Most tests are tables of
 * literal inputs and expected strings that never touch the disk. Functions that edit their
 * argument get a fresh FString copy per row, so the table stays constant. The project folder is
 * process-wide state, and the test that changes it ends by setting it to empty. Only the existence
 * test writes a file, inside a temporary folder.
 */
#include "Misc/Paths.h"

#include "HAL/PlatformProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

TEST(Paths, FileNamePartsTable)
{
    struct FCase
    {
        const char* Path;
        const char* Clean;
        const char* Base;
        const char* Extension;
        const char* ExtensionWithDot;
    };
    // The last dot after the last separator splits the name, so "b.tar.gz" has base "b.tar" and
    // the dot in "dir.d" does not count. A leading dot counts as a split too, which leaves
    // ".bashrc" with an empty base. For "trailing." the extension is empty, but asking for the dot
    // still returns it.
    const FCase Cases[] = {
        {"", "", "", "", ""},
        {"a/b.txt", "b.txt", "b", "txt", ".txt"},
        {"a/b/", "", "", "", ""},
        {"a\\b.tar.gz", "b.tar.gz", "b.tar", "gz", ".gz"},
        {".bashrc", ".bashrc", "", "bashrc", ".bashrc"},
        {"dir.d/file", "file", "file", "", ""},
        {"noext", "noext", "noext", "", ""},
        {"/abs/trailing.", "trailing.", "trailing", "", "."},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        EXPECT_EQ(FPaths::GetCleanFilename(Case.Path), Case.Clean);
        EXPECT_EQ(FPaths::GetBaseFilename(Case.Path), Case.Base);
        EXPECT_EQ(FPaths::GetExtension(Case.Path), Case.Extension);
        EXPECT_EQ(FPaths::GetExtension(Case.Path, true), Case.ExtensionWithDot);
    }
    // Passing false keeps the folder part and removes just the extension.
    EXPECT_EQ(FPaths::GetBaseFilename("a/b/c.txt", false), "a/b/c");
}

TEST(Paths, GetPathTable)
{
    // A trailing separator is dropped as if an empty file name followed it, so "a/b/" gives "a/b".
    // For "/c.txt" the root slash stays, because an empty result would turn an absolute path into
    // a relative one.
    const std::pair<const char*, const char*> Cases[] = {{"a/b/c.txt", "a/b"}, {"c.txt", ""}, {"/c.txt", "/"},
                                                         {"a/b/", "a/b"},      {"a\\b", "a"}, {"", ""}};
    for (const auto& [Path, Expected] : Cases)
    {
        SCOPED_TRACE(Path);
        EXPECT_EQ(FPaths::GetPath(Path), Expected);
    }
}

TEST(Paths, ChangeAndSetExtensionTable)
{
    struct FCase
    {
        const char* Path;
        const char* NewExtension;
        const char* Changed;
        const char* Set;
    };
    // The two functions differ when the path has no extension: ChangeExtension leaves "a/b" alone,
    // while SetExtension makes it "a/b.png". The new extension may come with or without its dot,
    // and an empty one removes the old dot too.
    const FCase Cases[] = {
        {"a/b.txt", "png", "a/b.png", "a/b.png"},
        {"a/b.txt", ".png", "a/b.png", "a/b.png"},
        {"a/b", "png", "a/b", "a/b.png"},
        {"dir.d/file", "png", "dir.d/file", "dir.d/file.png"},
        {"a/b.txt", "", "a/b", "a/b"},
        {"a/b.tar.gz", "zip", "a/b.tar.zip", "a/b.tar.zip"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string(Case.Path) + " -> " + Case.NewExtension);
        EXPECT_EQ(FPaths::ChangeExtension(Case.Path, Case.NewExtension), Case.Changed);
        EXPECT_EQ(FPaths::SetExtension(Case.Path, Case.NewExtension), Case.Set);
    }
}

TEST(Paths, CollapseRelativeDirectoriesTable)
{
    struct FCase
    {
        const char* Path;
        const char* Expected;
        bool bCollapsed;
    };
    // Each ".." removes the component before it, so "/a/b/../../c/" becomes "/c/". In "a/../../b"
    // the first ".." uses up "a" and the second finds nothing left, so the call returns false and
    // the path keeps its original text. A trailing ".." leaves a folder with its slash, as in
    // "a/".
    const FCase Cases[] = {
        {"", "", true},
        {"/", "/", true},
        {"a/./b", "a/b", true},
        {"./a", "a", true},
        {"a/b/../c", "a/c", true},
        {"/a/b/../../c/", "/c/", true},
        {"a/b/..", "a/", true},
        {"a\\b\\..\\c", "a/c", true},
        {"a//b", "a/b", true},
        {"/a/../b/./c.txt", "/b/c.txt", true},
        {"../a", "../a", false},
        {"a/../../b", "a/../../b", false},
        {"/a/../..", "/a/../..", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        FString Path = Case.Path;
        EXPECT_EQ(FPaths::CollapseRelativeDirectories(Path), Case.bCollapsed);
        EXPECT_EQ(Path, Case.Expected);
    }
}

TEST(Paths, CombineTable)
{
    // The next four lines cover every mix of slashes at the joint, and one slash comes out each
    // time. A leading slash on the second part does not restart the path at the root.
    EXPECT_EQ(FPaths::Combine("a", "b"), "a/b");
    EXPECT_EQ(FPaths::Combine("a/", "b"), "a/b");
    EXPECT_EQ(FPaths::Combine("a", "/b"), "a/b");
    EXPECT_EQ(FPaths::Combine("a/", "/b"), "a/b");
    // An empty part adds no separator, so the result gains no stray slash at either end.
    EXPECT_EQ(FPaths::Combine("", "b"), "b");
    EXPECT_EQ(FPaths::Combine("a", ""), "a");
    EXPECT_EQ(FPaths::Combine("/root", "mid", "leaf.txt"), "/root/mid/leaf.txt");
    const FString Content = "/p/Content/";
    EXPECT_EQ(FPaths::Combine(Content, FString("Models/x.glb")), "/p/Content/Models/x.glb");
}

TEST(Paths, NormalizeTable)
{
    struct FCase
    {
        const char* Path;
        const char* Filename;
        const char* Directory;
    };
    // NormalizeFilename turns backslashes into slashes and leaves repeated ones alone.
    // NormalizeDirectoryName also strips trailing slashes, even several, but keeps a lone "/"
    // because that is the root.
    const FCase Cases[] = {
        {"a\\b\\", "a/b/", "a/b"}, {"/", "/", "/"}, {"", "", ""}, {"a/b//", "a/b//", "a/b"}, {"x", "x", "x"}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        FString File = Case.Path;
        FPaths::NormalizeFilename(File);
        EXPECT_EQ(File, Case.Filename);
        // Starts again from the table's text, so the directory check does not see what
        // NormalizeFilename changed.
        FString Dir = Case.Path;
        FPaths::NormalizeDirectoryName(Dir);
        EXPECT_EQ(Dir, Case.Directory);
    }
}

TEST(Paths, IsRelativeTable)
{
    // A leading separator of either kind makes a path absolute; the empty path counts as relative.
    const std::pair<const char*, bool> Cases[] = {{"", true},     {"a/b", true}, {"./a", true},
                                                  {"../a", true}, {"/a", false}, {"\\a", false}};
    for (const auto& [Path, bRelative] : Cases)
    {
        SCOPED_TRACE(Path);
        EXPECT_EQ(FPaths::IsRelative(Path), bRelative);
    }
}

TEST(Paths, ConvertRelativePathToFullUsesTheBaseFolder)
{
    const FString Base = FPaths::BaseDir();
    // Base already ends with a slash, so the file name is appended directly.
    EXPECT_EQ(FPaths::ConvertRelativePathToFull("x/../y.txt"), Base + "y.txt");
    EXPECT_EQ(FPaths::ConvertRelativePathToFull("sub\\f.txt"), Base + "sub/f.txt");
    // An absolute path ignores the base folder but is still collapsed.
    EXPECT_EQ(FPaths::ConvertRelativePathToFull("/tmp/./a/../b"), "/tmp/b");
    // With two arguments the first replaces the base folder, and its trailing slash is optional.
    EXPECT_EQ(FPaths::ConvertRelativePathToFull("/base/dir", "../f"), "/base/f");
    EXPECT_EQ(FPaths::ConvertRelativePathToFull("/base/dir/", "g/./h"), "/base/dir/g/h");
}

TEST(Paths, MakePathRelativeToTable)
{
    struct FCase
    {
        const char* Path;
        const char* RelativeTo;
        const char* Expected;
    };
    // Whatever follows the last slash of RelativeTo counts as a file name and is dropped, so
    // "/a/d/e.txt" and "/a/d/" give the same answer. From "/a/b/" to "/x/y" nothing is shared, so
    // two steps up come before "x/y".
    const FCase Cases[] = {
        {"/a/b/c.txt", "/a/d/", "../b/c.txt"}, {"/a/b/c.txt", "/a/d/e.txt", "../b/c.txt"},
        {"/a/b/c.txt", "/a/b/", "c.txt"},      {"/x/y", "/a/b/", "../../x/y"},
        {"/a/b/sub/", "/a/", "b/sub/"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string(Case.Path) + " from " + Case.RelativeTo);
        FString Path = Case.Path;
        ASSERT_TRUE(FPaths::MakePathRelativeTo(Path, Case.RelativeTo));
        EXPECT_EQ(Path, Case.Expected);
    }
}

TEST(Paths, IsUnderDirectoryComparesWholeComponents)
{
    // "/a/bc" begins with the text "/a/b" but is a different folder. A folder counts as being
    // under itself, and ".." is resolved first, which turns "/a/b/../c" into "/a/c" and puts it
    // outside.
    const std::tuple<const char*, const char*, bool> Cases[] = {
        {"/a/b/c", "/a/b", true},     {"/a/b", "/a/b/", true}, {"/a/bc", "/a/b", false},
        {"/a/b/../c", "/a/b", false}, {"/a", "/a/b", false},   {"/a/b/./c", "/a/b/", true},
    };
    for (const auto& [Path, Directory, bUnder] : Cases)
    {
        SCOPED_TRACE(std::string(Path) + " under " + Directory);
        EXPECT_EQ(FPaths::IsUnderDirectory(Path, Directory), bUnder);
    }
}

TEST(Paths, WellKnownFoldersFollowTheProjectFolder)
{
    FTempFolder Temp("VelmoraCoreTest");
    const FString Base = FPaths::BaseDir();
    ASSERT_FALSE(Base.empty());
    EXPECT_EQ(Base.back(), '/');
    // Ties the base folder to the folder that holds the running executable.
    EXPECT_EQ(Base + FPlatformProcess::ExecutableName(), FPlatformProcess::ExecutablePath());
    EXPECT_EQ(FPaths::EngineDir(), FPaths::RootDir() + "Engine/");
    EXPECT_EQ(FPaths::EnginePluginsDir(), FPaths::RootDir() + "Engine/Plugins/");
    EXPECT_EQ(FPaths::LaunchDir(), FPlatformProcess::GetCurrentWorkingDirectory() + "/");

    // Passed without a trailing slash; the getters below must add one.
    FPaths::SetProjectDir(Temp.Path("Proj"));
    const FString Project = Temp.Path("Proj") + "/";
    EXPECT_EQ(FPaths::ProjectDir(), Project);
    EXPECT_EQ(FPaths::ProjectContentDir(), Project + "Content/");
    EXPECT_EQ(FPaths::ProjectSavedDir(), Project + "Saved/");
    EXPECT_EQ(FPaths::ProjectLogDir(), Project + "Saved/Logs/");
    EXPECT_EQ(FPaths::ProjectConfigDir(), Project + "Config/");
    EXPECT_EQ(FPaths::ProjectPluginsDir(), Project + "Plugins/");

    // A relative project folder is resolved against the base folder, not the working directory,
    // and is collapsed on the way.
    FPaths::SetProjectDir("Samples/../Demo");
    EXPECT_EQ(FPaths::ProjectDir(), Base + "Demo/");

    // An empty value makes the base folder the project folder, so no temporary path stays set
    // after this test.
    FPaths::SetProjectDir("");
    EXPECT_EQ(FPaths::ProjectDir(), Base);
}

TEST(Paths, ExistenceTests)
{
    FTempFolder Temp("VelmoraCoreTest");
    Temp.Write("file.txt", "x");
    // The paths are built at run time, so the table owns them as std::string; a pointer into a
    // temporary would dangle.
    const std::tuple<std::string, bool, bool> Cases[] = {
        {Temp.Path("file.txt"), true, false},
        {Temp.Path(), false, true},
        {Temp.Path("missing"), false, false},
        {"", false, false},
    };
    for (const auto& [Path, bFile, bDirectory] : Cases)
    {
        SCOPED_TRACE(Path);
        EXPECT_EQ(FPaths::FileExists(Path), bFile);
        EXPECT_EQ(FPaths::DirectoryExists(Path), bDirectory);
    }
}
