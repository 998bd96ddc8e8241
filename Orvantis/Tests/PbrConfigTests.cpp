// Configuration values and the integrity checks of the data files, in their order.
#include "DataFolderFixture.h"
#include "Failure.h"
#include "PbrConfig.h"

#include <functional>
#include <gtest/gtest.h>

using namespace Orvantis;
using namespace OrvantisTest;

namespace
{
// Outcome of one load as plain data, so that a test can compare code and message without catching
// exceptions itself. When the load throws, Config keeps its default-constructed values and says
// nothing about the files.
struct FLoadResult
{
    bool bLoaded = false;
    ResultCode Code = ResultCode::Success;
    std::string Message;
    PbrConfig Config;
};

// Calls LoadPbrConfig on the data folder and turns a thrown Failure into fields. Other exception
// types pass through and fail the running test. It reads what is on disk, so the folder must be
// written first; strings changed in the fixture after that have no effect here.
FLoadResult Load(const FLibraryFolder& Folder)
{
    FLoadResult Result;
    try
    {
        Result.Config = LoadPbrConfig(Folder.DataDir);
        // Comes after the assignment, so it stays false whenever the load throws.
        Result.bLoaded = true;
    }
    catch (const Failure& Error)
    {
        Result.Code = Error.GetCode();
        Result.Message = Error.what();
    }
    return Result;
}

// Builds a config.json text that has both runtime paths, with Members spliced in before the
// closing brace. Members must be empty or begin with a comma, as in `, "threads": 0`; otherwise
// the result is not valid JSON.
std::string Config(const std::string& Members)
{
    return "{\"ort_dll_path\": \"/o.so\", \"opencv_dll_path\": \"/c.so\"" + Members + "}";
}
} // namespace

// Accepted folders: the parsed values are checked together with the digests. The expected digests
// are taken from the very strings given to the fixture, so they cover the text of the files and
// not a parsed form of it.
TEST(LoadPbrConfig, ReadsValuesAndDigests)
{
    struct FCase
    {
        const char* Name;
        std::string ConfigJson;
        std::string CalibrationJson;
        int32_t Threads;
        int32_t HeightBits;
        bool bGn;
        bool bGh;
    };
    // A quoted "3" is a string and leaves threads at 8, while the number 8.9 is cut to 8. An
    // "enabled" given as a plain string switches nothing on; in an array, "q_r" is passed over and
    // "g_h" beside it still counts.
    const FCase Cases[] = {
        {"defaults", Config(""), R"({"global": {"g_n": 1, "g_h": 4}})", 8, 8, false, false},
        {"string threads keeps default", Config(R"(, "threads": "3", "height_bits": 16)"),
         R"({"enabled": "g_n", "global": {"g_n": 2, "g_h": 1}})", 8, 16, false, false},
        {"fraction truncated", Config(R"(, "threads": 8.9, "normal": "GL")"),
         R"({"enabled": ["g_h", "q_r"], "global": {"g_n": 1, "g_h": 1}})", 8, 8, false, true},
        {"unknown members ignored", Config(R"(, "threads": 64, "extra": [1])"),
         R"({"enabled": ["g_n", "g_h"], "global": {"g_n": 1.5, "g_h": 2}})", 64, 8, true, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTempFolder Temp;
        FLibraryFolder Folder(Temp.Dir());
        Folder.ConfigJson = Case.ConfigJson;
        Folder.CalibrationJson = Case.CalibrationJson;
        // 255 is the highest c_star accepted; the refusal test below uses 255.5 for the other side
        // of the limit.
        Folder.ThresholdsJson = R"({"c_star": 255, "m_star": 0.5})";
        Folder.Write();
        const FLoadResult Result = Load(Folder);
        // Stops here on failure, because the checks below would otherwise compare a default Config
        // and bury the real message.
        ASSERT_TRUE(Result.bLoaded) << Result.Message;
        EXPECT_EQ(Result.Config.threads, Case.Threads);
        EXPECT_EQ(Result.Config.height_bits, Case.HeightBits);
        EXPECT_EQ(Result.Config.g_n_enabled, Case.bGn);
        EXPECT_EQ(Result.Config.g_h_enabled, Case.bGh);
        EXPECT_EQ(Result.Config.ort_dll_path, "/o.so");
        EXPECT_EQ(Result.Config.calibration_sha256, Sha256Of(Case.CalibrationJson));
        EXPECT_EQ(Result.Config.design_thresholds_sha256, Sha256Of(Folder.ThresholdsJson));
        EXPECT_EQ(Result.Config.model_version, "test-1");
        EXPECT_EQ(Result.Config.c_star, 255.0);
        EXPECT_EQ(Result.Config.m_star, 0.5);
    }
}

// Compares the exact code and message for each broken folder. Cases with two defects at once fix
// the order of the checks: the message must belong to the check that runs first.
TEST(LoadPbrConfig, RefusesEachBrokenFileWithItsMessageInCheckOrder)
{
    struct FCase
    {
        const char* Name;
        // Runs before the loop writes the folder, so it usually just edits the strings. It may
        // also call Write itself and then change the files on disk.
        std::function<void(FLibraryFolder&)> Break;
        std::string Message; // "<data>" and "<lib>" stand for the folders
        // The default fits all cases but the invalid UTF-8 path, which names BadArguments.
        ResultCode Code = ResultCode::LoadFailure;
    };
    // One message covers three settings, so a case using it shows that the file was refused but
    // not for which of the three.
    const std::string Bad = "config.json 的 threads / normal / height_bits 取值非法";
    // JSON positions count from 0: an empty text fails at 0, and "{" fails at 1, just past the
    // brace. 1e12 is beyond a 32-bit int (at most 2147483647) and must be refused, not wrapped.
    // Digests of 63 and 65 characters enclose the required 64. A gain of nan or inf gets the same
    // range message as 0.99.
    const FCase Cases[] = {
        {"config empty", [](FLibraryFolder& F) { F.ConfigJson = ""; },
         "<data>/config.json: JSON 格式错误，位置 0"},
        {"config malformed", [](FLibraryFolder& F) { F.ConfigJson = "{"; },
         "<data>/config.json: JSON 格式错误，位置 1"},
        {"threads 0 although arguments may override",
         [](FLibraryFolder& F) { F.ConfigJson = Config(R"(, "threads": 0)"); }, Bad},
        {"threads too large for int",
         [](FLibraryFolder& F) { F.ConfigJson = Config(R"(, "threads": 1e12)"); }, Bad},
        {"normal", [](FLibraryFolder& F) { F.ConfigJson = Config(R"(, "normal": "dx")"); }, Bad},
        {"height bits", [](FLibraryFolder& F) { F.ConfigJson = Config(R"(, "height_bits": 12)"); }, Bad},
        {"value check before paths", [](FLibraryFolder& F) { F.ConfigJson = R"({"threads": 0})"; }, Bad},
        {"runtime path missing", [](FLibraryFolder& F) { F.ConfigJson = R"({"ort_dll_path": "/o.so"})"; },
         "config.json 缺少 ort_dll_path 或 opencv_dll_path"},
        {"runtime path not UTF-8",
         [](FLibraryFolder& F)
         { F.ConfigJson = "{\"ort_dll_path\": \"/o\xFF\", \"opencv_dll_path\": \"/c\"}"; },
         "参数不是合法的 UTF-8", ResultCode::BadArguments},
        {"model digest 63 characters",
         [](FLibraryFolder& F) { F.VersionJson = "{\"g_onnx_sha256\": \"" + std::string(63, 'a') + "\"}"; },
         "version.json 缺少 g.onnx sha256"},
        {"model digest 65 characters",
         [](FLibraryFolder& F) { F.VersionJson = "{\"g_onnx_sha256\": \"" + std::string(65, 'a') + "\"}"; },
         "version.json 缺少 g.onnx sha256"},
        {"calibration empty", [](FLibraryFolder& F) { F.CalibrationJson = ""; },
         "<data>/calibration.json: JSON 格式错误，位置 0"},
        {"enabled holds a number",
         [](FLibraryFolder& F)
         { F.CalibrationJson = R"({"enabled": ["g_n", 1], "global": {"g_n": 1, "g_h": 1}})"; },
         "calibration.json 的 enabled 含非法值"},
        {"enabled holds another name",
         [](FLibraryFolder& F)
         { F.CalibrationJson = R"({"enabled": ["ao"], "global": {"g_n": 1, "g_h": 1}})"; },
         "calibration.json 含未知部件: ao"},
        {"global missing", [](FLibraryFolder& F) { F.CalibrationJson = R"({"global": 1})"; },
         "calibration.json 缺少 global 参数"},
        {"gain below 1",
         [](FLibraryFolder& F) { F.CalibrationJson = R"({"global": {"g_n": 0.99, "g_h": 1}})"; },
         "calibration.json 的 global.g_n 不在 [1,4]"},
        {"gain NaN", [](FLibraryFolder& F) { F.CalibrationJson = R"({"global": {"g_n": 1, "g_h": nan}})"; },
         "calibration.json 的 global.g_h 不在 [1,4]"},
        {"gain infinite",
         [](FLibraryFolder& F) { F.CalibrationJson = R"({"global": {"g_n": 1, "g_h": inf}})"; },
         "calibration.json 的 global.g_h 不在 [1,4]"},
        {"disabled gain still required",
         [](FLibraryFolder& F) { F.CalibrationJson = R"({"global": {"g_n": 1}})"; },
         "calibration.json 的 global.g_h 不在 [1,4]"},
        {"meta empty", [](FLibraryFolder& F) { F.MetaJson = ""; }, "<lib>/meta.json: JSON 格式错误，位置 0"},
        {"meta without files", [](FLibraryFolder& F) { F.MetaJson = R"({"file": {}})"; },
         "meta.json 缺少 files"},
        {"meta without calibration", [](FLibraryFolder& F) { F.MetaJson = R"({"files": {}})"; },
         "meta.json 缺少 data/calibration.json"},
        {"calibration digest in upper case",
         [](FLibraryFolder& F)
         {
             // The right digest with its letters in upper case: the expected mismatch shows that
             // digests are compared with case.
             std::string Digest = Sha256Of(F.CalibrationJson);
             for (char& Ch : Digest)
             {
                 // The cast to unsigned char is needed because std::toupper is undefined for
                 // negative char values.
                 Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
             }
             // An entry for the calibration alone is enough, since its mismatch is reported before
             // the thresholds entry is looked for.
             F.MetaJson = "{\"files\": {\"data/calibration.json\": {\"sha256\": \"" + Digest + "\"}}}";
         },
         "data/calibration.json 的 sha256 与 meta.json 不一致"},
        {"calibration digest differs from version.json",
         [](FLibraryFolder& F) {
             // The model digest keeps 64 characters so that the version.json length check passes
             // and the load gets as far as comparing the calibration digest.
             F.VersionJson =
                 "{\"g_onnx_sha256\": \"" + std::string(64, 'a') + "\", \"calibration_sha256\": \"x\"}";
         },
         "data/calibration.json 的 sha256 与 version.json 不一致"},
        {"thresholds missing",
         [](FLibraryFolder& F)
         {
             // The file has to exist before it can be removed, so this case writes the folder
             // itself; the loop then skips its own Write, which would bring the file back.
             F.Write();
             std::filesystem::remove(F.DataDir / "design_thresholds.json");
         },
         "无法读取文件: <data>/design_thresholds.json"},
        {"meta without thresholds",
         [](FLibraryFolder& F)
         {
             // The calibration digest is correct here, so the load passes that check and reaches
             // the absent thresholds entry.
             F.MetaJson = "{\"files\": {\"data/calibration.json\": {\"sha256\": \"" +
                          Sha256Of(F.CalibrationJson) + "\"}}}";
         },
         "meta.json missing data/design_thresholds.json"},
        {"thresholds digest differs",
         [](FLibraryFolder& F)
         {
             // Both entries are present and the calibration one matches; the other holds the
             // digest of "x", which is well formed but belongs to different text.
             F.MetaJson = "{\"files\": {\"data/calibration.json\": {\"sha256\": \"" +
                          Sha256Of(F.CalibrationJson) +
                          "\"}, \"data/design_thresholds.json\": {\"sha256\": \"" + Sha256Of("x") + "\"}}}";
         },
         "design_thresholds.json sha256 differs from meta.json"},
        // The digest is checked before the thresholds file is parsed.
        {"thresholds malformed", [](FLibraryFolder& F) { F.ThresholdsJson = "{"; },
         "<data>/design_thresholds.json: JSON 格式错误，位置 1"},
        {"threshold above 255",
         [](FLibraryFolder& F) { F.ThresholdsJson = R"({"c_star": 255.5, "m_star": 1})"; },
         "invalid design threshold: c_star"},
        {"threshold below 0",
         [](FLibraryFolder& F) { F.ThresholdsJson = R"({"c_star": 1, "m_star": -0.5})"; },
         "invalid design threshold: m_star"},
        {"threshold not a number",
         [](FLibraryFolder& F) { F.ThresholdsJson = R"({"c_star": "1", "m_star": 1})"; },
         "invalid design threshold: c_star"},
        {"config checked before version",
         [](FLibraryFolder& F)
         {
             // Both files are bad, and the expected message is the one for config.json, which
             // proves it is judged first.
             F.ConfigJson = Config(R"(, "threads": 0)");
             F.VersionJson = "{}";
         },
         Bad},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTempFolder Temp;
        FLibraryFolder Folder(Temp.Dir());
        // Set before Break runs, so that a case replacing ConfigJson keeps its own text and the
        // others start from a valid one.
        Folder.ConfigJson = Config("");
        Case.Break(Folder);
        // g.onnx on disk is the sign that Break has already written the folder. A second Write
        // would undo what it did to the files.
        if (!std::filesystem::exists(Folder.DataDir / "g.onnx"))
        {
            Folder.Write();
        }
        std::string Expected = Case.Message;
        // Fills in this run's temporary paths. The tokens are made std::string explicitly because
        // Token.size() is used below; a bare literal would become a const char*.
        for (const auto& [Token, Path] : {std::pair{std::string("<data>"), Folder.DataDir},
                                          std::pair{std::string("<lib>"), Folder.LibraryDir}})
        {
            // Replaces the first occurrence, which is enough as no expected message holds a token
            // twice.
            const size_t At = Expected.find(Token);
            if (At != std::string::npos)
            {
                Expected.replace(At, Token.size(), Path.string());
            }
        }
        const FLoadResult Result = Load(Folder);
        EXPECT_FALSE(Result.bLoaded);
        EXPECT_EQ(Result.Code, Case.Code);
        EXPECT_EQ(Result.Message, Expected);
    }
}

// Takes the files away in the reverse of the order in which they are read, without repairing the
// folder in between. Each new message therefore also proves that the file just removed is read
// before those already gone.
TEST(LoadPbrConfig, MissingJsonFilesAndMisplacedManifestNameTheirPaths)
{
    FTempFolder Temp;
    FLibraryFolder Folder(Temp.Dir());
    Folder.Write();
    // Moving the manifest rather than deleting it shows that a meta.json in the data folder is not
    // accepted in place of one beside the library.
    std::filesystem::rename(Folder.LibraryDir / "meta.json", Folder.DataDir / "meta.json");
    EXPECT_EQ(Load(Folder).Message, "缺少或无法读取: " + (Folder.LibraryDir / "meta.json").string());

    // meta.json is still out of place, yet calibration.json is the one reported.
    std::filesystem::remove(Folder.DataDir / "calibration.json");
    EXPECT_EQ(Load(Folder).Message, "缺少或无法读取: " + (Folder.DataDir / "calibration.json").string());

    std::filesystem::remove(Folder.DataDir / "config.json");
    EXPECT_EQ(Load(Folder).Message, "缺少或无法读取: " + (Folder.DataDir / "config.json").string());
}

// On Linux /proc/self/exe is a link to the running program. Both sides go through canonical, so
// links and relative parts in either path cannot make equal folders look different.
TEST(GetLibraryFolder, IsTheFolderOfTheFileHoldingTheCode)
{
    // Linked statically here, so the code lives in the test program itself.
    EXPECT_EQ(std::filesystem::canonical(GetLibraryFolder()),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}
