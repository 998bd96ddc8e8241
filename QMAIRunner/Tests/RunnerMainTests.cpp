// RunnerMain against the stand-in library: failure order, binding texts, cancellation, result line.
#include "RunnerMain.h"

#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
// Runs RunnerMain in this process against the stub library and checks the exit code, the exact
// result line, what the library received and whether a report was left. Each test gets its own
// temporary folder, a freshly reset stub and a layout with valid parameter files, which it then
// breaks or replaces as needed. Arguments are joined from the runner's own options and a tail that
// starts with the separator. The tables together fix the order of the stages: arguments, library
// loading, parameters, the library call, then routing.
class RunnerMainTest : public testing::Test
{
protected:
    RunnerMainTest() : Layout(MakeRunnerLayout(Temp.Dir())), OutputDir(Temp.Dir() / "out")
    {
        // The folder must exist before a run, because the report writer does not create it.
        std::filesystem::create_directories(OutputDir);
    }

    // The leading -- ends the runner's own options; what follows goes to the library. Threads
    // stays text so that a test can choose the value.
    std::vector<std::string> PbrTail(const std::string& Threads = "2") const
    {
        return {"--",   "--texture_img_path", "in.png", "--output_pbr_dir", OutputDir.string(), "--threads",
                Threads};
    }

    // Options must come before Tail, since anything behind the separator is no longer read as a
    // runner option.
    std::vector<std::string> Args(std::vector<std::string> Options,
                                  const std::vector<std::string>& Tail) const
    {
        Options.insert(Options.end(), Tail.begin(), Tail.end());
        return Options;
    }

    FRunOutput Run(const std::vector<std::string>& Arguments) const
    {
        return RunInProcess(Arguments, Layout.Environment);
    }

    // Message must already be in its printed form: line breaks are not replaced and long texts are
    // not cut here.
    static std::string Line(int Code, const std::string& Message)
    {
        return "\nQMAI_RESULT " + std::to_string(Code) + " " + Message + "\n";
    }

    // The loader's wording depends on the system, so the expected text comes from making the same
    // load fail here. Path must therefore not be loadable. dlerror has to be read straight after
    // the failed dlopen, before another loader call replaces its text.
    static std::string LoaderErrorFor(const std::string& Path)
    {
        EXPECT_EQ(dlopen(Path.c_str(), RTLD_NOW), nullptr);
        const char* Text = dlerror();
        return Text ? Text : "";
    }

    bool HasReport() const { return std::filesystem::exists(OutputDir / "qmai_route.json"); }

    // Members are built in this order. Layout and OutputDir are made from Temp, so Temp has to be
    // declared before them; it is also destroyed after them.
    FTempFolder Temp;
    FStubPbr Stub;
    FRunnerLayout Layout;
    std::filesystem::path OutputDir;
};
} // namespace

TEST_F(RunnerMainTest, EarlyFailuresNeverCallTheLibrary)
{
    const std::string StubPath = FStubPbr::Path();
    const std::string Missing = (Temp.Dir() / "missing.so").string();
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Args;
        int Code;
        std::string Message;
    };
    // Several cases contain more than one fault, so the expected text also fixes which check comes
    // first. The material type Wood is reported with code 1 although the ONNX Runtime path is
    // missing too, and with both preloads missing the ONNX Runtime one is named. The OpenCV case
    // passes the stub as ONNX Runtime just to have something that loads. A repeated option takes
    // its last value, even an empty one.
    const FCase Cases[] = {
        {"name without value",
         {"--dll_path", StubPath, "--material_type"},
         1,
         "参数错误：--material_type 缺少取值"},
        {"other capitals",
         {"--Material_type", "wood", "--dll_path", StubPath},
         1,
         "参数错误：未知参数 --Material_type"},
        {"material type Wood",
         {"--material_type", "Wood", "--ort_dll", Missing, "--dll_path", StubPath},
         1,
         "Invalid material_type"},
        {"no library path", {"--material_type", "wood"}, 1, "参数错误：缺少 --dll_path"},
        {"empty second library path",
         {"--dll_path", StubPath, "--dll_path", ""},
         1,
         "参数错误：缺少 --dll_path"},
        {"ONNX Runtime preload",
         {"--ort_dll", Missing, "--opencv_dll", Missing, "--dll_path", StubPath},
         4,
         "无法加载 ONNX Runtime：" + Missing + "（错误 " + LoaderErrorFor(Missing) + "）"},
        {"OpenCV preload",
         {"--ort_dll", StubPath, "--opencv_dll", Missing, "--dll_path", StubPath},
         4,
         "无法加载 OpenCV：" + Missing + "（错误 " + LoaderErrorFor(Missing) + "）"},
        {"library does not load",
         {"--dll_path", Missing},
         4,
         "无法加载 " + Missing + "（错误 " + LoaderErrorFor(Missing) + "）"},
        {"library without a search path",
         {"--dll_path", "libQMAINoSuchLibrary.so"},
         4,
         "无法加载 libQMAINoSuchLibrary.so（错误 " + LoaderErrorFor("libQMAINoSuchLibrary.so") + "）"},
        {"entry missing", {"--dll_path", QMAI_STUB_PBR_NO_CANCEL_PATH}, 4, "Orvantis.dll 缺少导出函数"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A name at the very end must stay last, so that case gets no pbr tail.
        const bool bNameLast = Case.Code == 1 && Case.Message.find("缺少取值") != std::string::npos;
        const FRunOutput Output = Run(bNameLast ? Case.Args : Args(Case.Args, PbrTail()));
        EXPECT_EQ(Output.ExitCode, Case.Code);
        EXPECT_EQ(Output.Stdout, Line(Case.Code, Case.Message));
    }
    // The stub is reset only when the fixture is built, so this one count covers the whole table.
    EXPECT_EQ(Stub.CallCount(), 0);
}

TEST_F(RunnerMainTest, ParameterAndLocationFailuresEndBeforePbr)
{
    const std::string Gate = (Layout.DataDir / "gate_params.json").string();
    struct FCase
    {
        const char* Name;
        std::function<void()> Prepare;
        std::string Material;
        int Code;
        std::string Message;
    };
    // The cases share this copy and the gate file, and each builds on the changes before it: the
    // file is removed, rewritten with an unknown version, then made valid again. The throwing
    // stone loader stays in place for the wood case, which must ignore it. The unknown program
    // path comes last because nothing restores it. Reordering the table changes what the cases
    // test.
    FRunnerEnvironment Environment = Layout.Environment;
    // The first two cases use other and stone, which shows that the wood parameters are loaded for
    // those materials as well.
    const FCase Cases[] = {
        {"missing gate file for other", [&] { std::filesystem::remove(Gate); }, "other", 4,
         "Wood parameters: Cannot open " + Gate},
        {"unknown gate version",
         [&] {
             WriteTextFile(
                 Gate, R"({"version":"M5b-r4","routing":{"blue_max":1,"fine_min":0,"persistence_max":1}})");
         },
         "stone", 4, "Wood parameters: Invalid gate_params.json"},
        {"stone parameters",
         [&]
         {
             // The gate file has to be valid again, or the run would stop at the wood parameters
             // before it reaches the stone loader.
             WriteTextFile(Gate, PermissiveGateJson);
             Environment.Stone.LoadParams = [](const std::filesystem::path&)
             { throw std::runtime_error("Cannot open x"); };
         },
         "stone", 4, "Stone parameters: Cannot open x"},
        {"stone parameters only for stone", [] {}, "wood", 3, "library ran"},
        {"own path unknown", [&] { Environment.LocateProgram = [] { return std::string(); }; }, "other", 4,
         "Cannot locate runner"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Prepare();
        // This text can appear only if the library was called, so it marks how far a run got.
        Stub.SetResult(3, "library ran");
        const FRunOutput Output = RunInProcess(
            Args({"--material_type", Case.Material, "--dll_path", FStubPbr::Path()}, PbrTail()), Environment);
        EXPECT_EQ(Output.ExitCode, Case.Code);
        EXPECT_EQ(Output.Stdout, Line(Case.Code, Case.Message));
    }
    // Only the wood request, whose stone loader is never used, reached the library.
    EXPECT_EQ(Stub.CallCount(), 1);
}

TEST_F(RunnerMainTest, PassesTheArgumentsAfterTheSeparator)
{
    // A failing library ends the run before routing, so these tails can leave out --threads and
    // --output_pbr_dir.
    Stub.SetResult(1, "必需 --texture_img_path 与 --output_pbr_dir");
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Tail;
        std::vector<std::string> Received;
    };
    // The library sees the fixed name QMAIRunner first, not the program path that RunInProcess
    // passes. Only the first -- separates: the second one in the last case is handed on, and so is
    // the empty value.
    const FCase Cases[] = {
        {"no separator", {}, {"QMAIRunner"}},
        {"final separator", {"--"}, {"QMAIRunner"}},
        {"arguments kept as given",
         {"--", "--texture_type", "", "--", "木材"},
         {"QMAIRunner", "--texture_type", "", "--", "木材"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FRunOutput Output = Run(Args({"--dll_path", FStubPbr::Path()}, Case.Tail));
        EXPECT_EQ(Output.ExitCode, 1);
        EXPECT_EQ(Output.Stdout, Line(1, "必需 --texture_img_path 与 --output_pbr_dir"));
        EXPECT_EQ(Stub.RecordedArguments(), Case.Received);
    }
}

TEST_F(RunnerMainTest, LibraryFailureKeepsItsCodeAndMessageOnOneLine)
{
    Stub.SetResult(5, "ONNX Runtime 错误: bad\r\nthing");
    const FRunOutput Output =
        Run(Args({"--material_type", "wood", "--dll_path", FStubPbr::Path()}, PbrTail()));
    EXPECT_EQ(Output.ExitCode, 5);
    // \r and \n each become one space, hence two spaces before thing. The line is written out
    // because the Line helper would keep the breaks.
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 5 ONNX Runtime 错误: bad  thing\n");
    EXPECT_FALSE(HasReport());
}

TEST_F(RunnerMainTest, DeeplyNestedParameterFilesFailAsLoadFailures)
{
    // 100,000 open brackets once ran OpenCV's JSON reader off the stack; 20,000 gave a parse
    // error quoting the rest of the file.
    const std::string Deep = "{\"routing\":" + std::string(100000, '[') + "}";
    struct FCase
    {
        const char* File;
        std::string Message;
    };
    const FCase Cases[] = {
        {"gate_params.json", "Wood parameters: Invalid gate_params.json"},
        {"p2_params.json", "Wood parameters: Invalid p2_params.json"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.File);
        // Each case gets a layout of its own in which both files start out valid. Only the named
        // file is then overwritten, so the gate case cannot spoil the p2 case.
        const FRunnerLayout Fresh = MakeRunnerLayout(Temp.Dir() / Case.File);
        WriteTextFile(Fresh.DataDir / Case.File, Deep);
        const FRunOutput Output =
            RunInProcess(Args({"--dll_path", FStubPbr::Path()}, PbrTail()), Fresh.Environment);
        EXPECT_EQ(Output.ExitCode, 4);
        EXPECT_EQ(Output.Stdout, Line(4, Case.Message));
    }
    EXPECT_EQ(Stub.CallCount(), 0);
}

TEST_F(RunnerMainTest, LongMessagesAreCutSoTheResultLineStaysWhole)
{
    // 20,000 bytes of a message, with multi-byte characters across the cut.
    std::string Message;
    // The repeated piece is four three-byte characters and a line break, 13 bytes. 78 pieces take
    // 1014 bytes and three more characters reach 1023; the next would end at 1026, past the limit
    // of 1024.
    while (Message.size() < 20000)
        Message += "解码失败\n";
    Stub.SetResult(3, Message);
    const FRunOutput Output = Run(Args({"--dll_path", FStubPbr::Path()}, PbrTail()));
    EXPECT_EQ(Output.ExitCode, 3);
    const std::string Prefix = "\nQMAI_RESULT 3 ";
    ASSERT_EQ(Output.Stdout.rfind(Prefix, 0), 0u);
    ASSERT_EQ(Output.Stdout.back(), '\n');
    const std::string Shown = Output.Stdout.substr(Prefix.size(), Output.Stdout.size() - Prefix.size() - 1);
    EXPECT_LE(Shown.size(), 1024u);
    // A UTF-8 character has at most four bytes, so keeping characters whole costs at most three
    // bytes and at least 1021 remain.
    EXPECT_GT(Shown.size(), 1020u);
    EXPECT_EQ(Shown.find('\n'), std::string::npos);
    // What is shown is the start of the message, with whole characters only.
    std::string Expected = Message.substr(0, Shown.size());
    for (char& C : Expected)
        C = C == '\n' ? ' ' : C;
    EXPECT_EQ(Shown, Expected);
    // In UTF-8 a byte of the form 10xxxxxx continues a character. The first byte left out must not
    // be one, or the cut would have split a character.
    EXPECT_NE(static_cast<unsigned char>(Message[Shown.size()]) & 0xC0, 0x80);
}

TEST_F(RunnerMainTest, SuccessPrintsTheEmptyMessageAndWritesTheReport)
{
    FTestCancelEvent Event;
    const FRunOutput Output =
        Run(Args({"--dll_path", FStubPbr::Path(), "--cancel_event", Event.EventName()}, PbrTail()));
    EXPECT_EQ(Output.ExitCode, 0);
    // The space after the code stays even when the message is empty, so a reader can split every
    // result line the same way.
    EXPECT_EQ(Output.Stdout, "\nQMAI_RESULT 0 \n");
    EXPECT_TRUE(HasReport());
    // The event exists but is not set; merely watching it must not send a cancel request.
    EXPECT_EQ(Stub.CancelRequestCount(), 0);
}

TEST_F(RunnerMainTest, UnknownCancelEventRunsWithoutCancellation)
{
    // No semaphore with this name is created. The run must go on to success without one, not fail
    // on the missing event.
    const FRunOutput Output =
        Run(Args({"--dll_path", FStubPbr::Path(), "--cancel_event", "Local\\QMAINoSuchEvent"}, PbrTail()));
    EXPECT_EQ(Output.ExitCode, 0);
    EXPECT_EQ(Output.Stdout, Line(0, ""));
}

TEST_F(RunnerMainTest, PresetCancelEventEndsWithoutCallingPbr)
{
    FTestCancelEvent Event;
    Event.Set();
    const FRunOutput Output =
        Run(Args({"--dll_path", FStubPbr::Path(), "--cancel_event", Event.EventName()}, PbrTail()));
    EXPECT_EQ(Output.ExitCode, 7);
    EXPECT_EQ(Output.Stdout, Line(7, "已取消"));
    EXPECT_EQ(Stub.CallCount(), 0);
    EXPECT_FALSE(HasReport());
    // The worker has to look at the event without using it up. Taking the count with a wait would
    // leave it at 0 here, and a later check in the same run would miss the cancellation.
    EXPECT_TRUE(Event.IsSet());
}

TEST_F(RunnerMainTest, EventSetDuringPbrReachesRequestCancel)
{
    FTestCancelEvent Event;
    Stub.SetBlockUntilCancel(true);
    // The hook sets the event once the library call has begun, so the check before the call has
    // already passed and the cancellation must reach the running library. The lambda captures
    // nothing, as a plain function pointer requires, and gets the event through Context.
    Stub.SetOnEnter([](void* Context) { static_cast<FTestCancelEvent*>(Context)->Set(); }, &Event);
    const FRunOutput Output =
        Run(Args({"--dll_path", FStubPbr::Path(), "--cancel_event", Event.EventName()}, PbrTail()));
    EXPECT_EQ(Output.ExitCode, 7);
    EXPECT_EQ(Output.Stdout, Line(7, "已取消"));
    // Only a lower bound is checked, so the worker may send the request more than once.
    EXPECT_GE(Stub.CancelRequestCount(), 1);
    EXPECT_FALSE(HasReport());
}

TEST_F(RunnerMainTest, RoutingArgumentFailuresGiveCodeSix)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Tail;
        std::string Message;
    };
    const std::string Out = OutputDir.string();
    // A --threads that stands as the value of --texture_type does not count as the option.
    // 99999999999 has digits but is larger than an int can hold, so it gets a different message
    // from many. Both number messages are fixed texts: what std::stoi throws in libstdc++ says
    // only stoi, so passing that on would fail here.
    const FCase Cases[] = {
        {"no threads", {"--", "--output_pbr_dir", Out}, "--threads"},
        {"threads only as a value",
         {"--", "--texture_type", "--threads", "--output_pbr_dir", Out},
         "--threads"},
        {"threads without digits",
         {"--", "--threads", "many", "--output_pbr_dir", Out},
         "invalid stoi argument"},
        {"threads out of range",
         {"--", "--threads", "99999999999", "--output_pbr_dir", Out},
         "stoi argument out of range"},
        {"no output folder", {"--", "--threads", "2"}, "--output_pbr_dir"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FRunOutput Output = Run(Args({"--dll_path", FStubPbr::Path()}, Case.Tail));
        EXPECT_EQ(Output.ExitCode, 6);
        EXPECT_EQ(Output.Stdout, Line(6, Case.Message));
        EXPECT_FALSE(HasReport());
    }
}

TEST_F(RunnerMainTest, WoodRouteFailuresMapToTheirCodes)
{
    const std::string Albedo = (OutputDir / "albedo.png").string();
    // No maps have been written yet, so the wood route fails on the missing albedo. Its path
    // appears twice in the message, once as the prefix and once in the error text itself.
    const FRunOutput Unreadable =
        Run(Args({"--material_type", "wood", "--dll_path", FStubPbr::Path()}, PbrTail()));
    EXPECT_EQ(Unreadable.ExitCode, 3);
    EXPECT_EQ(Unreadable.Stdout, Line(3, Albedo + ": Cannot open " + Albedo));

    // With the maps in place the same request gets past decoding, so the next failure can only
    // come from the dump.
    WriteLibraryMaps(OutputDir, MakeWoodGrain(64, 64));
    // The parent folder does not exist and the worker must not create it, so writing the dump
    // fails with code 6 and no report is left.
    const std::string Dump = (Temp.Dir() / "no-such-folder" / "dump.png").string();
    const FRunOutput DumpFails =
        Run(Args({"--material_type", "wood", "--dump_rgb", Dump, "--dll_path", FStubPbr::Path()}, PbrTail()));
    EXPECT_EQ(DumpFails.ExitCode, 6);
    EXPECT_EQ(DumpFails.Stdout, Line(6, "Cannot write " + Dump));
    EXPECT_FALSE(HasReport());
}

TEST_F(RunnerMainTest, StoneRouteRunsAfterTheWoodPassAndLateCancelWins)
{
    FTestCancelEvent Event;
    std::vector<std::string> Calls;
    FRunnerEnvironment Environment = Layout.Environment;
    // Both stone functions are replaced by recorders, so Calls shows their order and arguments
    // without real stone processing.
    Environment.Stone.LoadParams = [&](const std::filesystem::path& DataDir)
    { Calls.push_back("load " + DataDir.string()); };
    Environment.Stone.Route = [&](const std::filesystem::path& Out, const std::string& Dump, int Threads,
                                  double, const FCancelCheckFn& Check)
    {
        // Looking for the report file at this moment shows whether the wood pass had already
        // finished when the stone route began.
        Calls.push_back(
            "route " + Out.string() + " " + Dump + " " + std::to_string(Threads) +
            (std::filesystem::exists(Out / "qmai_route.json") ? " after report" : " before report"));
        // The event is still unset, so this check must return normally. If it threw, Set would not
        // be reached.
        Check();
        Event.Set(); // arrives after every route has finished
    };
    const FRunOutput Output =
        RunInProcess(Args({"--material_type", "stone", "--dump_rgb", "base", "--dll_path", FStubPbr::Path(),
                           "--cancel_event", Event.EventName()},
                          PbrTail("40")),
                     Environment);
    EXPECT_EQ(Output.ExitCode, 7);
    EXPECT_EQ(Output.Stdout, Line(7, "已取消"));
    // The tail asks for 40 threads but the stone route must receive 12, so the count is capped on
    // the way. The report may exist although the final code is 7: it was written before the
    // cancellation arrived.
    const std::vector<std::string> Expected = {"load " + Layout.DataDir.string(),
                                               "route " + OutputDir.string() + " base 12 after report"};
    EXPECT_EQ(Calls, Expected);
}
