// The shared test folders themselves: every module's tests rely on them being fresh, private and
// gone afterwards.
#include "TempFolder.h"
#include "TempProject.h"

#include "Misc/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

// The inner scope destroys both folders before the last check, so Root is a copy that outlives
// them.
TEST(TempFolder, IsFreshPrivateAndRemovedWithItsContent)
{
    std::string Root;
    {
        // Both folders ask for the same name, so differing paths prove that something beyond the
        // given prefix makes each one unique.
        const FTempFolder First("VelmoraTempFolderTest");
        const FTempFolder Second("VelmoraTempFolderTest");
        Root = First.Path();
        EXPECT_NE(First.Path(), Second.Path());
        EXPECT_TRUE(std::filesystem::is_empty(Root));
        struct stat Info = {};
        ASSERT_EQ(::stat(Root.c_str(), &Info), 0);
        // The mask drops the file type bits from st_mode. What remains must be 0700: full access
        // for the owner and none for group or others.
        EXPECT_EQ(Info.st_mode & 0777, 0700u);

        // The explicit length of 3 keeps the embedded zero byte; without it the string would end
        // after "x". Write also has to create a and a/b, since the folder starts empty.
        const std::string Written = First.Write("a/b/c.txt", std::string("x\0y", 3));
        EXPECT_EQ(Written, Root + "/a/b/c.txt");
        EXPECT_EQ(First.Read("a/b/c.txt"), std::string("x\0y", 3));
        // A missing file reads as an empty string, so a caller cannot tell it from an empty file.
        EXPECT_EQ(First.Read("missing.txt"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(Root));
}

TEST(TempProject, IsTheProjectFolderOnlyWhileItLivesAndWhenAsked)
{
    std::string Root;
    {
        const FTempProject Project("VelmoraTempProjectTest");
        Root = Project.GetRoot();
        EXPECT_TRUE(std::filesystem::is_directory(Project.GetScriptRoot()));
        EXPECT_EQ(FPaths::ConvertRelativePathToFull(FPaths::ProjectDir()),
                  FPaths::ConvertRelativePathToFull(Root + "/"));
        EXPECT_EQ(Project.WriteScript("ui/Main.js", "main"), Root + "/Content/JavaScript/ui/Main.js");
        EXPECT_EQ(Project.Write("Saved/x.json", "{}"), Root + "/Saved/x.json");
    }
    EXPECT_FALSE(std::filesystem::exists(Root));
    // Taken after the first project is gone, so it is the baseline that LeaveAlone must keep both
    // during and after the second project's life.
    const FString Unset = FPaths::ProjectDir();
    {
        const FTempProject Project("VelmoraTempProjectTest", ETempProjectDir::LeaveAlone);
        EXPECT_EQ(FPaths::ProjectDir(), Unset);
    }
    EXPECT_EQ(FPaths::ProjectDir(), Unset);
}
