/*
 * Checks which file the search under a project's folder accepts as crash reporter and the command
 * line built from it: empty while nothing qualifies, otherwise the chosen path, an info switch and
 * the save folder.
 */
#include "CrashReporterLookup.h"

#include "VelmoraTestObjects.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace
{
namespace fs = std::filesystem;

void MakeExecutable(const FString& Path, bool bExecutable)
{
    // Replaces the whole permission set, so passing false also takes away an execute bit the file
    // had.
    fs::permissions(Path,
                    bExecutable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write));
}

TEST(CrashReporterLookupTest, FindsTheFirstExecutableReporter)
{
    FTempProject Project{"VelmoraGameTest"};
    const FString Saved = Project.GetRoot() + "/Saved";
    EXPECT_EQ(BuildCrashReporterCommandLine(Project.GetRoot(), Saved), "") << "none there";

    MakeExecutable(Project.Write("Tools/VelquinCrashReporter.txt", ""), false);
    fs::create_directories(Project.GetRoot() + "/Tools/VelquinCrashReporterData");
    EXPECT_EQ(BuildCrashReporterCommandLine(Project.GetRoot(), Saved), "")
        << "a file without the execute bit and a folder do not count";

    // A lower-case name one folder down matches; the file added to Tools/a afterwards takes
    // precedence.
    const FString Deep = Project.Write("Tools/b/velquincrashreporter", "");
    MakeExecutable(Deep, true);
    EXPECT_EQ(BuildCrashReporterCommandLine(Project.GetRoot(), Saved), Deep + " -info -dir=" + Saved);

    const FString First = Project.Write("Tools/a/MyVelquinCrashReporter-x64", "");
    MakeExecutable(First, true);
    EXPECT_EQ(BuildCrashReporterCommandLine(Project.GetRoot(), Saved), First + " -info -dir=" + Saved)
        << "walked in name order";
}
} // namespace
