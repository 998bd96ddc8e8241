// Binding of ONNX Runtime in a fresh process: load failures, version checks, and binding again
// after shutdown. Each case runs the probe program, because a runtime once loaded stays in a process.
#include "DataFolderFixture.h"

#include <cstdio>
#include <gtest/gtest.h>

using namespace OrvantisTest;

namespace
{
// Lines holds the probe's output without line ends. It stays empty when the process could not be
// started, so a check on the number of lines also catches that case.
struct FProbeResult
{
    std::vector<std::string> Lines;
};

// Single quotes stop the shell from splitting a path at spaces or expanding it. Text must not
// contain a single quote itself, which would end the quoting early.
std::string Quote(const std::string& Text)
{
    return "'" + Text + "'";
}

FProbeResult RunProbe(const std::string& OrtPath, bool bShutdown, const FTempFolder& Temp)
{
    FLibraryFolder Folder(Temp.Dir());
    Folder.ConfigJson = "{\"threads\": 2, \"ort_dll_path\": \"" + OrtPath +
                        "\", \"opencv_dll_path\": \"" ORVANTIS_OPENCV_LIBRARY "\"}";
    Folder.Write();
    const FLoadedLibrary Copy(Folder); // places libOrvantis.so in the library folder
    WriteBytes(Temp.Dir() / "in.png", EncodeImage(".png", MakeColourImage(4, 4)));
    const std::string Command = Quote(ORVANTIS_LOAD_PROBE) + " " +
                                Quote((Folder.LibraryDir / "libOrvantis.so").string()) + " " +
                                Quote((Temp.Dir() / "in.png").string()) + " " +
                                Quote((Temp.Dir() / "out").string()) + (bShutdown ? " --shutdown" : "");
    FProbeResult Result;
    // popen goes through the shell, which is why every argument above is quoted. Only standard
    // output is captured.
    FILE* Pipe = ::popen(Command.c_str(), "r");
    if (Pipe == nullptr)
    {
        return Result;
    }
    char Line[4096];
    // fgets stops after 4095 characters, so a longer output line would arrive as several entries.
    while (std::fgets(Line, sizeof(Line), Pipe) != nullptr)
    {
        std::string Text(Line);
        if (!Text.empty() && Text.back() == '\n')
        {
            Text.pop_back();
        }
        Result.Lines.push_back(Text);
    }
    // pclose waits for the probe to exit. Zero is expected in the refusal cases too: the probe
    // reports a refused runtime through its lines, not through its exit status.
    EXPECT_EQ(::pclose(Pipe), 0);
    return Result;
}
} // namespace

TEST(OnnxRuntimeBinding, RefusesRuntimesThatCannotBeUsed)
{
    struct FCase
    {
        const char* Name;
        std::string Path;
        std::string MessagePrefix;
    };
    const std::string Missing = "/nonexistent/libonnxruntime.so.1.20.1";
    // The missing path is expected twice, once after the colon and once at the start of the
    // loader's own error text.
    const FCase Cases[] = {
        {"missing file", Missing, "无法加载 ONNX Runtime: " + Missing + "（错误 " + Missing},
        {"another version", ORVANTIS_FAKE_ORT_OLD,
         "ONNX Runtime 版本不是 1.20.x（实际 1.19.2，实际加载的是 " ORVANTIS_FAKE_ORT_OLD "）"},
        {"no entry", ORVANTIS_FAKE_ORT_NO_ENTRY,
         "ONNX Runtime 版本不是 1.20.x（实际 未知，实际加载的是 " ORVANTIS_FAKE_ORT_NO_ENTRY "）"},
        {"no API 20", ORVANTIS_FAKE_ORT_NO_API, "ONNX Runtime 不提供 API 版本 20"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FTempFolder Temp;
        const FProbeResult Result = RunProbe(Case.Path, false, Temp);
        ASSERT_EQ(Result.Lines.size(), 2u);
        EXPECT_EQ(Result.Lines[0], "4");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the rest of the message is free.
        EXPECT_EQ(Result.Lines[1].rfind(Case.MessagePrefix, 0), 0u) << Result.Lines[1];
        // A refused runtime must leave no output folder behind.
        EXPECT_FALSE(std::filesystem::exists(Temp.Dir() / "out"));
    }
}

TEST(OnnxRuntimeBinding, ShutdownReleasesTheRuntimeAndTheNextCallBindsItAgain)
{
    const FTempFolder Temp;
    const FProbeResult Result = RunProbe(ORVANTIS_ORT_LIBRARY, true, Temp);
    // Empty strings are real entries: an empty message still prints its newline, which fgets
    // returns.
    EXPECT_EQ(Result.Lines, (std::vector<std::string>{"0", "", "0", "0", ""}));
    EXPECT_EQ(ListFolder(Temp.Dir() / "out2").size(), 5u);
}
