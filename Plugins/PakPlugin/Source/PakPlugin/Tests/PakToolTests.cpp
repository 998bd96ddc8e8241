// PakTool: create, list and extract round trips, and refusals with a clear message.
#include "PakPluginTestSupport.h"

#include "TempFolder.h"

#include <filesystem>

TEST(PakTool, CreateListAndExtractRoundTrip)
{
    FTempFolder Folder("PakToolTest");
    // One file at the top and one in a subfolder check that relative paths survive. The second is
    // 10000 equal bytes, which gives -compress something to shrink.
    Folder.Write("in/a.txt", "alpha");
    Folder.Write("in/Sub/b.bin", std::string(10000, 'b'));
    const std::string Key = TestKeyText(4);
    std::string Output;
    ASSERT_EQ(
        RunPakTool({"create", Folder.Path("t.pak"), Folder.Path("in"), "-compress", "-key=" + Key}, &Output),
        0)
        << Output;

    ASSERT_EQ(RunPakTool({"list", Folder.Path("t.pak"), "-key=" + Key}, &Output), 0) << Output;
    // The name is followed by the size of the original content: 5 for "alpha", and 10000 below
    // even though that file is compressed.
    EXPECT_NE(Output.find("a.txt 5 "), std::string::npos) << Output;
    EXPECT_NE(Output.find("Sub/b.bin 10000 "), std::string::npos) << Output;
    EXPECT_NE(Output.find(" ze"), std::string::npos) << Output;
    // The listing must not echo the key it was given.
    EXPECT_EQ(Output.find(Key), std::string::npos);

    // The out folder is new, so what is read back below can only come from the pak.
    ASSERT_EQ(RunPakTool({"extract", Folder.Path("t.pak"), Folder.Path("out"), "-key=" + Key}, &Output), 0)
        << Output;
    EXPECT_EQ(Folder.Read("out/a.txt"), "alpha");
    EXPECT_EQ(Folder.Read("out/Sub/b.bin"), std::string(10000, 'b'));
}

TEST(PakTool, RefusesBadKeysAndDamagedPaks)
{
    FTempFolder Folder("PakToolBad");
    Folder.Write("in/a.txt", "alpha");
    std::string Output;
    // Code 2 goes with unusable arguments and 1 with files or folders that cannot be found. The
    // short key keeps 20 of the 44 Base64 characters that 32 bytes need.
    const struct
    {
        const char* Name;
        std::vector<std::string> Args;
        int Code;
        const char* Message;
    } Cases[] = {
        {"short key",
         {"create", Folder.Path("x.pak"), Folder.Path("in"), "-key=" + TestKeyText(1).substr(0, 20)},
         2,
         "the key must be standard Base64 of exactly 32 bytes"},
        {"missing folder", {"create", Folder.Path("x.pak"), Folder.Path("none")}, 1, "no folder"},
        {"missing pak", {"list", Folder.Path("none.pak")}, 1, "cannot open"},
        {"unknown command", {"frobnicate", "a", "b"}, 2, "usage:"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(RunPakTool(Case.Args, &Output), Case.Code);
        EXPECT_NE(Output.find(Case.Message), std::string::npos) << Output;
    }
    // Two of the cases run create with this name; a refusal must not leave a pak behind.
    EXPECT_FALSE(std::filesystem::exists(Folder.Path("x.pak")));

    // The same pak is listed with another key first, then cut short and listed with its own key.
    ASSERT_EQ(RunPakTool({"create", Folder.Path("e.pak"), Folder.Path("in"), "-key=" + TestKeyText(1)}), 0);
    EXPECT_EQ(RunPakTool({"list", Folder.Path("e.pak"), "-key=" + TestKeyText(2)}, &Output), 1);
    EXPECT_NE(Output.find("wrong key"), std::string::npos) << Output;
    // Only the first 30 bytes are kept. As the key is right this time, the message must speak of
    // opening the file and not of the key.
    Folder.Write("cut.pak", Folder.Read("e.pak").substr(0, 30));
    EXPECT_EQ(RunPakTool({"list", Folder.Path("cut.pak"), "-key=" + TestKeyText(1)}, &Output), 1);
    EXPECT_NE(Output.find("cannot open"), std::string::npos) << Output;
}
