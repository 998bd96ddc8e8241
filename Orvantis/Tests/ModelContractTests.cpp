// The model's contract, its digest check, session reuse per thread count, and the runtime
// version texts.
#include "DataFolderFixture.h"
#include "RuntimeBinding.h"

#include <gtest/gtest.h>

using namespace OrvantisTest;

namespace
{
// Member order carries the lifetimes here: Temp is built first because Folder needs its path, and
// destruction runs in reverse, so Library is released before the folders it was loaded from.
struct FModelSandbox
{
    explicit FModelSandbox(const std::string& Variant) : Folder(Temp.Dir())
    {
        // The variant has to be set before Write(), which takes no argument and so can only pick
        // it up from the member.
        Folder.ModelVariant = Variant;
        Folder.Write();
        // Held by pointer so that loading can wait until the constructor body has written the data
        // folder.
        Library = std::make_unique<FLoadedLibrary>(Folder);
        Input = Temp.Dir() / "in.png";
        WriteBytes(Input, EncodeImage(".png", MakeColourImage(6, 9)));
    }
    // Returns the library's result code. A test that runs twice in one sandbox passes its own
    // OutName, so that one call's output cannot be mistaken for another's.
    int Run(const std::string& Threads, const std::string& OutName = "out") const
    {
        return Library->Pbr({"--texture_img_path", Input.string(), "--output_pbr_dir",
                             (Temp.Dir() / OutName).string(), "--threads", Threads});
    }
    FTempFolder Temp;
    FLibraryFolder Folder;
    std::unique_ptr<FLoadedLibrary> Library;
    std::filesystem::path Input;
};
} // namespace

TEST(ModelContract, EachBreachGivesItsCodeAndMessage)
{
    struct FCase
    {
        const char* Variant;
        int Code;
        const char* Message;
    };
    // Breaches in the declared inputs, outputs or metadata give 4, while those found in the output
    // itself give 5. A missing multiple counts as 1, which conflicts with the padding to 32 just
    // as "16" does.
    const FCase Cases[] = {
        {"good", 0, ""},
        {"no_category", 0, ""},
        {"multiple_032", 0, ""},
        {"no_metadata", 4,
         "g.onnx 的填充倍数（元数据 multiple）是 未登记（参考实现按 1 处理），本 DLL 按 32 "
         "填充，两者不一致，不能使用这个模型"},
        {"multiple_16", 4,
         "g.onnx 的填充倍数（元数据 multiple）是 \"16\"，本 DLL 按 32 填充，两者不一致，不能使用这个模型"},
        {"extra_input", 4, "g.onnx 有未知输入 mask"},
        {"misnamed_output", 4, "g.onnx 缺少 maps 输出"},
        {"float16_output", 5, "模型输出 maps 的形状或类型不符合约定"},
        {"four_planes", 5, "模型输出 maps 的形状或类型不符合约定"},
        {"nan_output", 5, "模型输出含非有限值"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Variant);
        const FModelSandbox Sandbox(Case.Variant);
        EXPECT_EQ(Sandbox.Run("2"), Case.Code);
        EXPECT_EQ(Sandbox.Library->LastError(), Case.Message);
        // The output folder exists exactly when the call succeeded, so a refused call must not
        // leave even an empty one.
        EXPECT_EQ(std::filesystem::exists(Sandbox.Temp.Dir() / "out"), Case.Code == 0);
    }
}

TEST(ModelContract, MissingOrMismatchedModelFileIsRefused)
{
    struct FCase
    {
        const char* Name;
        // Runs after the sandbox has loaded the library, so the damage has to be noticed by the
        // call itself, not at load time.
        std::function<void(const FLibraryFolder&)> Break;
        const char* Message;
    };
    const FCase Cases[] = {
        {"missing", [](const FLibraryFolder& F) { std::filesystem::remove(F.DataDir / "g.onnx"); },
         "缺少模型文件 data/g.onnx"},
        {"a folder",
         [](const FLibraryFolder& F)
         {
             // A folder of the same name proves that the check wants a file: mere existence of the
             // path would pass here.
             std::filesystem::remove(F.DataDir / "g.onnx");
             std::filesystem::create_directory(F.DataDir / "g.onnx");
         },
         "缺少模型文件 data/g.onnx"},
        {"other bytes",
         [](const FLibraryFolder& F) { WriteBytes(F.DataDir / "g.onnx", std::string("not a model")); },
         "data/g.onnx 的 sha256 与 version.json 不一致"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FModelSandbox Sandbox("good");
        // Only g.onnx is touched, so version.json still holds the digest of the good model.
        Case.Break(Sandbox.Folder);
        EXPECT_EQ(Sandbox.Run("2"), 4);
        EXPECT_EQ(Sandbox.Library->LastError(), Case.Message);
    }
}

TEST(ModelContract, ModelThatMatchesItsDigestButIsNotAModelFailsToLoad)
{
    FModelSandbox Sandbox("good");
    const std::string Junk = "not a model";
    WriteBytes(Sandbox.Folder.DataDir / "g.onnx", Junk);
    // Recording the junk's own digest lets it through the digest check, so the failure has to come
    // from loading the model.
    WriteBytes(Sandbox.Folder.DataDir / "version.json", "{\"g_onnx_sha256\": \"" + Sha256Of(Junk) + "\"}");
    EXPECT_EQ(Sandbox.Run("2"), 4);
    // rfind with position 0 matches only at the start, which pins the prefix and leaves the rest
    // of the message open.
    EXPECT_EQ(Sandbox.Library->LastError().rfind("模型加载失败: ", 0), 0u) << Sandbox.Library->LastError();
}

TEST(ModelSession, IsReusedForTheSameThreadCountAndRebuiltForAnother)
{
    const FModelSandbox Sandbox("good");
    ASSERT_EQ(Sandbox.Run("2", "a"), 0) << Sandbox.Library->LastError();
    // Replaced between calls: unnoticed while the session is reused, caught when it is rebuilt.
    WriteBytes(Sandbox.Folder.DataDir / "g.onnx", ReadBytes(TestModel("nan_output")));
    EXPECT_EQ(Sandbox.Run("2", "b"), 0) << Sandbox.Library->LastError();
    // Three threads cannot use the session built for two, so the model file is read again and its
    // changed digest is caught.
    EXPECT_EQ(Sandbox.Run("3", "c"), 4);
    EXPECT_EQ(Sandbox.Library->LastError(), "data/g.onnx 的 sha256 与 version.json 不一致");
    // The failed rebuild keeps no session: the same count tries again.
    EXPECT_EQ(Sandbox.Run("2", "d"), 4);
}

TEST(RuntimeVersions, AcceptOnly120AndNameWhatWasLoaded)
{
    // The accepted prefix includes the second dot: "1.20." passes and "1.20" does not. It must
    // also stand at the very start, which rules out "11.20.1".
    const std::pair<const char*, bool> Versions[] = {{"1.20.1", true}, {"1.20.0", true},  {"1.20.", true},
                                                     {"1.20", false},  {"1.2.0", false},  {"1.19.2", false},
                                                     {"", false},      {"11.20.1", false}};
    for (const auto& [Version, bAccepted] : Versions)
    {
        EXPECT_EQ(Orvantis::IsAcceptedOrtVersion(Version), bAccepted) << Version;
    }
    EXPECT_EQ(Orvantis::OrtVersionMessage("1.19.2", "/x/libonnxruntime.so.1"),
              "ONNX Runtime 版本不是 1.20.x（实际 1.19.2，实际加载的是 /x/libonnxruntime.so.1）");
    // An empty version and an empty path are each replaced by a text for unknown, so the message
    // has no gaps.
    EXPECT_EQ(Orvantis::OrtVersionMessage("", ""),
              "ONNX Runtime 版本不是 1.20.x（实际 未知，实际加载的是 未知路径）");
    EXPECT_EQ(Orvantis::OpenCvVersionMessage("4.6.0", 4, 5, 4), "OpenCV 版本不是 4.6.0（实际 4.5.4）");
}
