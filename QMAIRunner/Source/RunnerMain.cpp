// RunnerMain: the order of the worker's steps and the mapping of every failure to its code.
#include "RunnerMain.h"

#include "OrvantisBinding.h"
#include "ResultLine.h"
#include "RunnerErrors.h"
#include "RunnerOptions.h"
#include "StageTimings.h"
#include "WoodParams.h"
#include "WoodRoute.h"

#include <memory>
#include <unistd.h>

namespace QMAIRunner
{
namespace
{
// Runs one generation from command line to exit code. RunSteps parses the options, loads the
// parameters, binds the library, calls pbr under a cancel watch and then lets RunRoutes work on
// the output folder. Each failure travels up as an exception, and RunnerMain turns it into the
// single result line; only success writes that line from RunSteps. The parameters load before the
// library is bound, so a bad data folder ends the run before the pbr call.
std::shared_ptr<const FWoodParams> LoadParamsStep(const std::filesystem::path& DataDir,
                                                  const std::string& MaterialType, const FStoneRouting& Stone)
{
    std::shared_ptr<const FWoodParams> Wood;
    try
    {
        try
        {
            Wood = LoadWoodParams(DataDir);
        }
        catch (const std::exception& Error)
        {
            // The prefix tells which parameter set failed. LoadError is itself a standard
            // exception, so the outer handler catches it and gives it code 4.
            throw LoadError(std::string("Wood parameters: ") + Error.what());
        }
        if (MaterialType == "stone" && Stone.LoadParams)
        {
            try
            {
                Stone.LoadParams(DataDir);
            }
            catch (const std::exception& Error)
            {
                throw LoadError(std::string("Stone parameters: ") + Error.what());
            }
        }
    }
    catch (const std::exception& Error)
    {
        throw FRunnerExit(4, Error.what());
    }
    return Wood;
}

struct FPbrCall
{
    int Code = 0;
    std::string Message;
    double Seconds = 0;
};

// Argv only borrows the characters of PbrArguments, so that list must stay alive and unchanged
// until Pbr returns.
FPbrCall CallPbr(const FOrvantisEntries& Entries, const std::vector<std::string>& PbrArguments,
                 const FCancelEvent* Event)
{
    std::vector<const char*> Argv;
    for (const std::string& Argument : PbrArguments)
        Argv.push_back(Argument.c_str());

    FPbrCall Call;
    FCancelWatchScope Watch(Event, Entries.RequestCancel);
    const auto Start = std::chrono::steady_clock::now();
    Call.Code = Entries.Pbr(static_cast<int>(Argv.size()), Argv.data());
    // The text is copied into the call record, with a null pointer read as an empty message.
    const char* Message = Entries.LastError();
    Call.Message = Message ? Message : "";
    // Taken before the watch stops, so the time covers Pbr and LastError but not the stopping.
    Call.Seconds = SecondsSince(Start);
    Watch.Stop();
    return Call;
}

void RunRoutes(const FParsedCommandLine& CommandLine, const FWoodParams& Wood, const FStoneRouting& Stone,
               double LibrarySeconds, const FCancelEvent* Event)
{
    const FRunnerOptions& Options = CommandLine.Options;
    const FCancelCheckFn Check = [Event] { CancelCheck(Event); };
    // A missing or malformed "--threads" throws here, after pbr has already finished, and RunSteps
    // reports it with code 6.
    int Threads = RoutingThreadCount(CommandLine.PbrArguments);
    std::filesystem::path OutputDir = FindPbrOption(CommandLine.PbrArguments, "--output_pbr_dir");
    const bool bStone = Options.MaterialType == "stone" && Stone.Route;
    // The wood route runs for every material type; its report is provisional only when a stone
    // route follows.
    RouteWood(OutputDir, Wood, Options.DumpPath, Options.MaterialType, Threads, LibrarySeconds, Check,
              bStone ? EWoodReportForm::Provisional : EWoodReportForm::Final);
    if (bStone)
    {
        Threads = RoutingThreadCount(CommandLine.PbrArguments);
        OutputDir = FindPbrOption(CommandLine.PbrArguments, "--output_pbr_dir");
        Stone.Route(OutputDir, Options.DumpPath, Threads, LibrarySeconds, Check);
    }
    // A cancellation that arrives after the routes finished still ends the run as cancelled.
    CancelCheck(Event);
}

int RunSteps(const std::vector<std::string>& Args, const FRunnerEnvironment& Env)
{
    const FParsedCommandLine CommandLine = ParseRunnerCommandLine(Args);
    const FRunnerOptions& Options = CommandLine.Options;
    if (!IsKnownMaterialType(Options.MaterialType))
        throw FRunnerExit(1, "Invalid material_type");
    if (Options.LibraryPath.empty())
        throw FRunnerExit(1, "参数错误：缺少 --dll_path");
    if (!Options.OrtLibraryPath.empty())
        PreloadLibrary(Options.OrtLibraryPath, "ONNX Runtime");
    if (!Options.OpenCvLibraryPath.empty())
        PreloadLibrary(Options.OpenCvLibraryPath, "OpenCV");

    const std::string ProgramPath = Env.LocateProgram ? Env.LocateProgram() : std::string();
    if (ProgramPath.empty())
        throw FRunnerExit(4, "Cannot locate runner");
    // Two steps up from the program file, then "data": /opt/app/bin/QMAIRunner gives
    // /opt/app/data.
    const std::filesystem::path DataDir =
        std::filesystem::path(ProgramPath).parent_path().parent_path() / "data";
    const auto WoodParams = LoadParamsStep(DataDir, Options.MaterialType, Env.Stone);

    const FOrvantisEntries Entries = BindOrvantis(Options.LibraryPath);

    // Without an event name the pointer stays null, and that null is what the watch and the cancel
    // checks receive.
    const std::unique_ptr<FCancelEvent> Event =
        Options.CancelEventName.empty() ? nullptr : FCancelEvent::Open(Options.CancelEventName);
    // A cancellation that is already set ends the run before the expensive library call.
    if (Event && Event->IsSet())
        throw FRunnerExit(7, "已取消");

    const FPbrCall Call = CallPbr(Entries, CommandLine.PbrArguments, Event.get());
    // The library's own nonzero code and message become those of the worker.
    if (Call.Code != 0)
        throw FRunnerExit(Call.Code, Call.Message);

    try
    {
        RunRoutes(CommandLine, *WoodParams, Env.Stone, Call.Seconds, Event.get());
    }
    catch (const Cancelled&)
    {
        // Cancelled is no standard exception, so without this handler it would also pass both
        // handlers in RunnerMain.
        throw FRunnerExit(7, "已取消");
    }
    catch (const ReadError& Error)
    {
        // ReadError and LoadError derive from std::exception, so their handlers must stand before
        // the general one or both would end as code 6.
        throw FRunnerExit(3, Error.what());
    }
    catch (const LoadError& Error)
    {
        throw FRunnerExit(4, Error.what());
    }
    catch (const std::exception& Error)
    {
        throw FRunnerExit(6, Error.what());
    }
    return WriteResultLine(Env.OutputFd, 0, Call.Message);
}
} // namespace

std::string FRunnerEnvironment::ReadOwnProgramPath()
{
    std::string Buffer(32768, '\0');
    const ssize_t Length = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as unknown. RunSteps turns the empty result into code 4.
    if (Length <= 0 || static_cast<size_t>(Length) >= Buffer.size())
        return {};
    Buffer.resize(static_cast<size_t>(Length));
    return Buffer;
}

int RunnerMain(const std::vector<std::string>& Args, const FRunnerEnvironment& Env)
{
    try
    {
        return RunSteps(Args, Env);
    }
    catch (const FRunnerExit& Exit)
    {
        // This handler must come first; the general one below would replace the chosen code with
        // 5.
        return WriteResultLine(Env.OutputFd, Exit.Code, Exit.what());
    }
    catch (const std::exception& Error)
    {
        return WriteResultLine(Env.OutputFd, 5, Error.what());
    }
}
} // namespace QMAIRunner
