// Temporary names that carry their writer's process id: a killed run's leftovers go, the work of
// live processes and files of other names stay.
#include "HAL/ProcessTemporaries.h"

#include "KilledChild.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace
{
FString WithTag(FString Name, const FString& Tag)
{
    Name.replace(Name.find("<tag>"), 5, Tag);
    return Name;
}

// A child that writes the given names, tagged with its own tag in place of "<tag>", and is then
// killed; returns its tag.
FString TagOfKilledWriter(const FTempFolder& Folder, const std::vector<FString>& Names)
{
    std::string Tag;
    EXPECT_TRUE(RunInKilledChild(
        [&]
        {
            const FString Own = ProcessTemporaries::MakeTag();
            for (const FString& Name : Names)
                std::ofstream(Folder.Path(WithTag(Name, Own))) << "partial";
            return Own;
        },
        &Tag));
    return Tag;
}
} // namespace

TEST(ProcessTemporaries, TagsNameTheProcessAndDiffer)
{
    const FString A = ProcessTemporaries::MakeTag(), B = ProcessTemporaries::MakeTag();
    EXPECT_NE(A, B);
    EXPECT_EQ(A.rfind(std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_EQ(A.size(), std::to_string(::getpid()).size() + 1 + 32);
}

TEST(ProcessTemporaries, AKilledWritersTemporariesGoAndEverythingElseStays)
{
    FTempFolder Folder("ProcessTemporaries");
    const std::vector<FString> KilledNames = {"still.png.<tag>.tmp", "movie.<tag>.partial.mp4",
                                              "big.bin.temp.<tag>.owner"};
    Folder.Write("big.bin.temp", "half a download");
    const FString Dead = TagOfKilledWriter(Folder, KilledNames);
    ASSERT_FALSE(Dead.empty());
    const FString Mine = ProcessTemporaries::MakeTag();
    // Process 1 is always alive; its tag stands for another running instance.
    const FString Other = "1-0123456789ABCDEF0123456789ABCDEF";
    const std::vector<FString> Kept = {
        WithTag("still.png.<tag>.tmp", Mine),
        WithTag("movie.<tag>.partial.mp4", Other),
        WithTag("own.bin.temp.<tag>.owner", Mine),
        "own.bin.temp",
        "still.png.0123456789ABCDEF0123456789ABCDEF.tmp", // no process id: not provably ours
        "notes.tmp",
        "x.12-34.tmp",
        "cover.webp",
        WithTag("<tag>", Dead),
        WithTag("still.png.<tag>.tmp.bak", Dead)};
    for (const FString& Name : Kept)
        Folder.Write(Name, "keep");
    std::filesystem::create_directories(Folder.Path("sub/deeper"));
    Folder.Write("sub/deeper/" + WithTag("frame.png.<tag>.tmp", Dead), "partial");

    EXPECT_EQ(ProcessTemporaries::RemoveStale(Folder.Path()), 4);
    for (const FString& Name : KilledNames)
        EXPECT_FALSE(std::filesystem::exists(Folder.Path(WithTag(Name, Dead)))) << Name;
    EXPECT_FALSE(std::filesystem::exists(Folder.Path("big.bin.temp")));
    for (const FString& Name : Kept)
        EXPECT_TRUE(std::filesystem::exists(Folder.Path(Name))) << Name;
    EXPECT_TRUE(std::filesystem::exists(Folder.Path("sub/deeper/" + WithTag("frame.png.<tag>.tmp", Dead))))
        << "RemoveStale stays in its folder";

    EXPECT_EQ(ProcessTemporaries::RemoveStaleUnder(Folder.Path(), 1), 0) << "two levels down";
    EXPECT_EQ(ProcessTemporaries::RemoveStaleUnder(Folder.Path(), 2), 1);
    EXPECT_EQ(ProcessTemporaries::RemoveStale(Folder.Path("missing")), 0);
}
