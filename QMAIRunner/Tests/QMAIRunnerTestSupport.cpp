// Test fixtures of the worker; see the header.
#include "QMAIRunnerTestSupport.h"

#include "StubPbrControl.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace QMAIRunner;

// Gives the worker's tests a controllable library, a named semaphore, parameter files, images and
// two ways to run the worker. FStubPbr steers the library through its exported C functions; its
// settings reach runs in this process, while a child process loads its own copy. Both kinds of run
// collect output through a pipe that ReadAll drains to end of file, so this process must close its
// write end or reading never finishes. Setup failures are thrown as std::runtime_error.
extern char** environ;

namespace QMAITest
{
namespace
{
// Numbers the semaphores within this process; the process id in the name keeps parallel test
// processes apart.
std::atomic<int> GCounter{0};

// dlsym returns an untyped address, so nothing checks FFn against the real function. The type
// given at each call must match the stub's own declaration.
template <typename FFn> FFn Bind(void* Module, const char* Name)
{
    void* Symbol = dlsym(Module, Name);
    if (!Symbol)
        throw std::runtime_error(std::string("stub entry missing: ") + Name);
    return reinterpret_cast<FFn>(Symbol);
}

// Returns once every write end of the pipe is closed, or when a read fails; in both cases it hands
// back what has arrived so far.
std::string ReadAll(int Fd)
{
    std::string Output;
    char Buffer[4096];
    ssize_t Count;
    while ((Count = ::read(Fd, Buffer, sizeof(Buffer))) > 0)
        Output.append(Buffer, static_cast<size_t>(Count));
    return Output;
}
} // namespace

const char* const DefaultGateJson =
    R"({"version":"M5b-r3","routing":{"blue_max":0.2,"fine_min":0.004,"persistence_max":0.6}})";
// Holds the same eight values as SetTestRefinementConstants, here as file content. Change both
// together, or tests that read the file and code that fills the struct will refine differently.
const char* const DefaultP2Json = R"({"T":0.18,"c":2.5,"k":0.35,"flip_skew":0.5,"flip_tile_share":0.75,)"
                                  R"("a_max":64,"along_step":1.5,"tilt_tolerance":0.002})";
const char* const PermissiveGateJson =
    R"({"version":"M5a-r1","routing":{"blue_max":1,"fine_min":0,"persistence_max":1e9}})";

// RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test. The handle is
// never closed, so the library and its state outlive this object.
FStubPbr::FStubPbr() : Module(dlopen(QMAI_STUB_PBR_PATH, RTLD_NOW | RTLD_LOCAL))
{
    if (!Module)
        throw std::runtime_error(std::string("cannot load stub: ") + dlerror());
    // Because the state survives from one FStubPbr to the next, results, hooks and counts of an
    // earlier test would otherwise carry over.
    Bind<void (*)()>(Module, "stub_pbr_reset")();
}

std::string FStubPbr::Path()
{
    return QMAI_STUB_PBR_PATH;
}

void FStubPbr::SetResult(int Code, const std::string& Message) const
{
    Bind<void (*)(int, const char*)>(Module, "stub_pbr_set_result")(Code, Message.c_str());
}

void FStubPbr::SetMapsDir(const std::filesystem::path& Dir) const
{
    Bind<void (*)(const char*)>(Module, "stub_pbr_set_maps_dir")(Dir.c_str());
}

void FStubPbr::SetBlockUntilCancel(bool bEnabled) const
{
    Bind<void (*)(int)>(Module, "stub_pbr_set_block_until_cancel")(bEnabled ? 1 : 0);
}

// Hook is a plain function pointer, so a lambda passed here cannot capture. Its state travels
// through Context, which must stay alive until the run has ended.
void FStubPbr::SetOnEnter(void (*Hook)(void*), void* Context) const
{
    Bind<void (*)(void (*)(void*), void*)>(Module, "stub_pbr_set_on_enter")(Hook, Context);
}

int FStubPbr::CallCount() const
{
    return Bind<int (*)()>(Module, "stub_pbr_call_count")();
}

int FStubPbr::CancelRequestCount() const
{
    return Bind<int (*)()>(Module, "stub_pbr_cancel_request_count")();
}

std::vector<std::string> FStubPbr::RecordedArguments() const
{
    const int Count = Bind<int (*)()>(Module, "stub_pbr_recorded_argc")();
    const auto Arg = Bind<const char* (*)(int)>(Module, "stub_pbr_recorded_arg");
    std::vector<std::string> Arguments;
    // Each argument is copied into a std::string, so the list stays valid when the stub records
    // another call.
    for (int Index = 0; Index < Count; ++Index)
        Arguments.push_back(Arg(Index));
    return Arguments;
}

// Process 4242 with the counter at 0 gets the name Local\QMAITest_4242_0.
FTestCancelEvent::FTestCancelEvent()
    : Name("Local\\QMAITest_" + std::to_string(::getpid()) + "_" + std::to_string(GCounter++))
{
    const std::string PosixName = CancelEventPosixName(Name);
    // A process that died earlier with the same id may have left this name behind, and O_EXCL
    // would then make sem_open fail. The semaphore starts at 0, which means not set.
    sem_unlink(PosixName.c_str());
    sem_t* Handle = sem_open(PosixName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (Handle == SEM_FAILED)
        throw std::runtime_error("cannot create test semaphore " + PosixName);
    Semaphore = Handle;
}

FTestCancelEvent::~FTestCancelEvent()
{
    sem_close(static_cast<sem_t*>(Semaphore));
    // Closing only releases this process's handle. The name stays in the system until it is
    // unlinked.
    sem_unlink(CancelEventPosixName(Name).c_str());
}

// Each call raises the count by one, and any count above 0 reads as set.
void FTestCancelEvent::Set() const
{
    sem_post(static_cast<sem_t*>(Semaphore));
}

bool FTestCancelEvent::IsSet() const
{
    int Value = 0;
    sem_getvalue(static_cast<sem_t*>(Semaphore), &Value);
    return Value > 0;
}

// Creates missing folders and replaces old content. Binary mode keeps line endings such as \r\n
// byte for byte.
void WriteTextFile(const std::filesystem::path& Path, const std::string& Text)
{
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream Stream(Path, std::ios::binary | std::ios::trunc);
    Stream << Text;
    if (!Stream)
        throw std::runtime_error("cannot write " + Path.string());
}

// A file that cannot be opened gives an empty string, not an exception, so a test sees it as a
// failed comparison.
std::string ReadTextFile(const std::filesystem::path& Path)
{
    std::ifstream Stream(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
}

// An empty GateJson or P2Json leaves that file out of the data folder.
FRunnerLayout MakeRunnerLayout(const std::filesystem::path& Root, const std::string& GateJson,
                               const std::string& P2Json)
{
    FRunnerLayout Layout;
    Layout.DataDir = Root / "Runner" / "data";
    std::filesystem::create_directories(Layout.DataDir);
    if (!GateJson.empty())
        WriteTextFile(Layout.DataDir / "gate_params.json", GateJson);
    if (!P2Json.empty())
        WriteTextFile(Layout.DataDir / "p2_params.json", P2Json);
    // The runner finds its data folder from this path, so data must stay beside the Linux folder.
    // No file needs to exist at the path itself.
    const std::string Program = (Root / "Runner" / "Linux" / "QMAIRunner").string();
    Layout.Environment.LocateProgram = [Program] { return Program; };
    return Layout;
}

FRunOutput RunInProcess(const std::vector<std::string>& Args, FRunnerEnvironment Environment)
{
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        throw std::runtime_error("pipe failed");
    std::string Captured;
    // The reader drains the pipe concurrently so a long line can never block the writer.
    std::thread Reader([&] { Captured = ReadAll(Pipe[0]); });
    // Environment was passed by value, so the caller's descriptor stays as it was.
    Environment.OutputFd = Pipe[1];
    std::vector<std::string> Full = {"/unused/QMAIRunner"};
    Full.insert(Full.end(), Args.begin(), Args.end());
    FRunOutput Output;
    Output.ExitCode = RunnerMain(Full, Environment);
    ::close(Pipe[1]);
    // The write end has to be closed before this join, or the reader never sees end of file and
    // the join hangs. Captured belongs to the reader until the join returns.
    Reader.join();
    ::close(Pipe[0]);
    Output.Stdout = Captured;
    return Output;
}

FRunOutput RunChildProcess(const std::string& Program, const std::vector<std::string>& Args,
                           const std::vector<std::string>& ExtraEnvironment)
{
    int Pipe[2];
    // O_CLOEXEC closes both original pipe ends in the child. The copy that dup2 places on standard
    // output does not inherit the flag and stays open.
    if (::pipe2(Pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    std::vector<std::string> Argv = {Program};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    // The pointers are taken only once Argv is complete, because a later insertion could move the
    // strings and leave them dangling. posix_spawn also needs the closing null pointer.
    std::vector<char*> ArgvPointers;
    for (std::string& Arg : Argv)
        ArgvPointers.push_back(Arg.data());
    ArgvPointers.push_back(nullptr);
    std::vector<std::string> Env;
    for (char** Entry = environ; *Entry; ++Entry)
        Env.emplace_back(*Entry);
    Env.insert(Env.end(), ExtraEnvironment.begin(), ExtraEnvironment.end());
    std::vector<char*> EnvPointers;
    for (std::string& Entry : Env)
        EnvPointers.push_back(Entry.data());
    EnvPointers.push_back(nullptr);
    pid_t Child = 0;
    const int SpawnError =
        posix_spawn(&Child, Program.c_str(), &Actions, nullptr, ArgvPointers.data(), EnvPointers.data());
    posix_spawn_file_actions_destroy(&Actions);
    ::close(Pipe[1]);
    if (SpawnError != 0)
    {
        ::close(Pipe[0]);
        throw std::runtime_error("cannot start " + Program);
    }
    FRunOutput Output;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // calling waitpid first could deadlock.
    Output.Stdout = ReadAll(Pipe[0]);
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    // A child ended by a signal has no exit code and reports -1, which a normal exit, 0 to 255,
    // cannot produce.
    Output.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Output;
}

void WritePng(const std::filesystem::path& Path, const cv::Mat& RgbOrGray)
{
    // A fresh matrix: converting into a copy of the header would swap the caller's pixels.
    cv::Mat Stored;
    // imwrite expects B, G, R order. A single-channel image needs no swap, so Stored then just
    // shares its pixels.
    if (RgbOrGray.channels() == 3)
        cv::cvtColor(RgbOrGray, Stored, cv::COLOR_RGB2BGR);
    else
        Stored = RgbOrGray;
    std::filesystem::create_directories(Path.parent_path());
    if (!cv::imwrite(Path.string(), Stored))
        throw std::runtime_error("cannot write " + Path.string());
}

void WriteLibraryMaps(const std::filesystem::path& Dir, const cv::Mat& Albedo)
{
    WritePng(Dir / "albedo.png", Albedo);
    // In R, G, B order this is a normal pointing straight out of the surface: 128 maps to about 0
    // and 255 to 1.
    WritePng(Dir / "normal.png", cv::Mat(Albedo.size(), CV_8UC3, cv::Scalar(128, 128, 255)));
    WritePng(Dir / "roughness.png", cv::Mat(Albedo.size(), CV_8UC1, cv::Scalar(180)));
    WritePng(Dir / "height.png", cv::Mat(Albedo.size(), CV_16UC1, cv::Scalar(30000)));
    WriteTextFile(Dir / "pbr_info.json", "{}\r\n");
}
} // namespace QMAITest
