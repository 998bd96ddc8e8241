// Starting QMAIRunner: its named cancel event, the child in the generator's job, and its output.
#include "QMAIGenerationWorker.h"

#include "CancelWatch.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include <filesystem>

// The worker's helpers live in its own namespace (declared here too for trees that predate it).
namespace QMAIRunner
{
}

// Process 4242 with counter 1 gives "Local\QMAI_Cancel_4242_1". The runner receives this form,
// while the semaphore is created under the name CancelEventPosixName derives from it.
FString MakeQMAICancelEventName(uint32 ProcessId, uint32 Counter)
{
    return "Local\\QMAI_Cancel_" + std::to_string(ProcessId) + "_" + std::to_string(Counter);
}

// Reads the paths from State without locking, so the caller holds the mutex. The "--" separates
// the runner's own options from the PBR arguments behind it.
std::vector<FString> BuildQMAIRunnerArguments(const FQMAIGeneratorState& State, const FString& MaterialType,
                                              const FString& CancelEventName,
                                              const std::vector<FString>& PbrArguments)
{
    std::vector<FString> Arguments = {State.RunnerPath,  "--ort_dll",      State.OnnxRuntimePath,
                                      "--opencv_dll",    State.OpenCVPath, "--dll_path",
                                      State.LibraryPath, "--cancel_event", CancelEventName,
                                      "--material_type", MaterialType,     "--"};
    Arguments.insert(Arguments.end(), PbrArguments.begin(), PbrArguments.end());
    return Arguments;
}

// Follows the Windows command line rules, where backslashes are special only before a quote.
// C:\a\b passes unchanged, and an empty argument becomes "" so that it is not lost.
FString QuoteCommandLineArgument(const FString& Argument)
{
    if (!Argument.empty() && Argument.find_first_of(" \t\"") == FString::npos)
        return Argument;
    FString Quoted = "\"";
    size_t Backslashes = 0;
    for (char C : Argument)
    {
        if (C == '\\')
        {
            ++Backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n + 1: doubled to stay literal, plus one to escape
        // the quote. One backslash and a quote thus give three backslashes and the quote.
        if (C == '"')
            Quoted.append(2 * Backslashes + 1, '\\');
        else
            Quoted.append(Backslashes, '\\');
        Backslashes = 0;
        Quoted.push_back(C);
    }
    // Trailing backslashes are doubled, or the last would escape the closing quote.
    Quoted.append(2 * Backslashes, '\\');
    Quoted.push_back('"');
    return Quoted;
}

// The event is created before the child starts, so its name exists when the runner looks for it,
// and it lives until the child has ended.
FQMAILaunchRecord LaunchQMAIRunner(FQMAIGeneratorState& State, const FString& MaterialType,
                                   const std::vector<FString>& PbrArguments)
{
    FQMAILaunchRecord Record;
    const FString EventName = MakeQMAICancelEventName(FPlatformProcess::GetCurrentProcessId(),
                                                      FQMAIProcessCounters::NextCancelEvent());
    int32 EventErrno = 0;
    using namespace QMAIRunner;
    // The worker maps the event name to its semaphore name with the same function.
    std::unique_ptr<FPlatformNamedEvent> Event =
        FPlatformNamedEvent::Create(CancelEventPosixName(EventName), EventErrno);
    if (!Event)
    {
        Record.ErrorText = "CreateEvent " + std::to_string(EventErrno);
        return Record;
    }
    FPlatformChildProcessParams Params;
    {
        // Storing the pointer and testing the flag under one lock leaves no gap: an earlier cancel
        // is seen in the flag, a later one finds the event.
        std::lock_guard Lock(State.Mutex);
        State.CancelEvent = Event.get();
        if (State.bCancelRequested.load())
            Event->Set();
        Params.Program = State.RunnerPath;
        Params.Arguments = BuildQMAIRunnerArguments(State, MaterialType, EventName, PbrArguments);
        Params.Job = State.Job;
    }
    Params.WorkingDirectory = std::filesystem::path(Params.Program).parent_path().string();

    FString LaunchError;
    std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, LaunchError);
    if (Child)
    {
        Record.bStarted = true;
        // Only the tail is kept: the result line comes last, after whatever the runtimes logged.
        Record.Output = Child->ReadOutputUntilClosed(QMAIMaxChildOutputBytes);
        // Comes after the read, since a child blocked on a full output pipe would not exit.
        Record.ExitCode = Child->Wait();
    }
    else
    {
        Record.ErrorText = LaunchError;
    }
    {
        // The pointer must be cleared before Event is destroyed at return, also when the launch
        // failed; a later cancel would otherwise use a dead event.
        std::lock_guard Lock(State.Mutex);
        State.CancelEvent = nullptr;
    }
    return Record;
}
