/*
 * Runs the signalling server as a child process and reports when it answers over HTTP. Launch
 * starts the program inside a job, gives its output and its reaping to a thread, and can poll
 * until the status page replies. That thread shares an exit flag with the object, so IsReady need
 * not try the network once the process has ended. Stop has to end the job before it joins the
 * thread, since the thread returns only after the child's output closes.
 */
#include "HAL/RunnableThread.h"
#include "PixelStreamingServers.h"

#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformTime.h"
#include "Logging/LogMacros.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "String/StringUtils.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

DEFINE_LOG_CATEGORY_STATIC(LogPixelStreamingServers, Log, All);

IMPLEMENT_MODULE(FDefaultModuleImpl, PixelStreamingServers);

namespace UE::PixelStreamingServers
{
namespace
{
FString& BinaryOverride()
{
    // Built on first use, so it does not depend on the order in which statics of other files are
    // set up.
    static FString Override;
    return Override;
}

// Takes the first argument that has the name and a readable number: "--HttpPort=80" gives 80. The
// result is 0 when there is none, and IsReady then stays false.
int32 ReadPort(const std::vector<FString>& Arguments, const char* Name)
{
    const FString Prefix = FString("--") + Name + "=";
    for (const FString& Argument : Arguments)
    {
        int32 Port = 0;
        if (StringUtils::StartsWith(Argument, Prefix, ESearchCase::CaseSensitive) &&
            StringUtils::TryParseInt32(Argument.substr(Prefix.size()), Port))
        {
            return Port;
        }
    }
    return 0;
}

// A GET of the status page answers with a 200 line.
bool StatusPageAnswers(int32 Port)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
    {
        return false;
    }
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bAnswered = false;
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0)
    {
        const char Request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Zero-filled and read one byte short, so the text stays terminated; the 12 characters
        // compared below fit.
        char Reply[16] = {};
        pollfd Wait{Fd, POLLIN, 0};
        // The steps stop at the first failure. The poll limits the wait for a silent server to one
        // second, and MSG_NOSIGNAL turns a closed connection into an error instead of a signal.
        bAnswered = ::send(Fd, Request, sizeof(Request) - 1, MSG_NOSIGNAL) > 0 &&
                    ::poll(&Wait, 1, 1000) > 0 && ::recv(Fd, Reply, sizeof(Reply) - 1, 0) > 0 &&
                    StringUtils::StartsWith(Reply, "HTTP/1.1 200");
    }
    ::close(Fd);
    return bAnswered;
}

class FSignallingServer final : public IServer
{
public:
    // Destroying a thread that is still joinable would end the whole program, so the reaper is
    // joined here at the latest.
    ~FSignallingServer() override { Stop(); }

    bool Launch(const FLaunchArgs& Args) override
    {
        // Child stays set until Stop, even when the process has ended by itself, so a new launch
        // needs a Stop first.
        if (Child)
        {
            return false;
        }
        FPlatformChildProcessParams Params;
        Params.Program = GetServerBinary();
        // By convention the first argument is the program itself.
        Params.Arguments = {Params.Program};
        for (FString& Argument : StringUtils::ParseIntoArray(Args.ProcessArgs, " "))
        {
            Params.Arguments.push_back(std::move(Argument));
        }
        HttpPort = ReadPort(Params.Arguments, "HttpPort");
        Job = std::make_shared<FPlatformProcessJob>();
        Params.Job = Job;
        // Launched from the game thread, which outlives the server; Stop or the job's end kills it.
        Params.bKillWhenParentThreadEnds = false;
        FString Error;
        std::shared_ptr<FPlatformChildProcess> Started = FPlatformChildProcess::Launch(Params, Error);
        if (!Started)
        {
            UE_LOG(LogPixelStreamingServers, Error, "Cannot start the signalling server %s: %s",
                   Params.Program, Error);
            Job.reset();
            return false;
        }
        Child = Started;
        Pid = static_cast<int32>(Started->GetPid());
        // A new flag for each launch, owned jointly with the thread, which therefore never touches
        // this object.
        auto Exited = std::make_shared<std::atomic<bool>>(false);
        bExited = Exited;
        UE_LOG(LogPixelStreamingServers, Log, "Signalling server %s started (pid %d) with %s", Params.Program,
               Pid, Args.ProcessArgs);
        // Drains the server's output into the log and reaps it when it ends.
        Reaper = StartNamedThread("SignallingReap",
                                  [Started, Exited]
                                  {
                                      // Output is read to its end before waiting, since a child
                                      // blocked on a full pipe would never exit.
                                      const FString Output = Started->ReadOutputUntilClosed(4096);
                                      const uint32 ExitCode = Started->Wait();
                                      Exited->store(true);
                                      UE_LOG(LogPixelStreamingServers, Log,
                                             "Signalling server ended (%u): %s", ExitCode, Output);
                                  });
        if (Args.bPollUntilReady)
        {
            const double Deadline = FPlatformTime::Seconds() + Args.ReadyTimeoutSeconds;
            // Also ends when the process exits, so a server that cannot bind its ports does not
            // use up the whole timeout.
            while (!IsReady() && FPlatformTime::Seconds() < Deadline && !Exited->load())
            {
                // Polling no descriptors is just a sleep of 20 ms between attempts.
                pollfd None{-1, 0, 0};
                ::poll(&None, 0, 20);
            }
        }
        // True means started, even when the timeout passed without an answer; callers that need
        // the page must ask IsReady.
        return true;
    }

    bool IsReady() override
    {
        // Liveness comes from the reaper: the server is reaped by this object alone.
        return Child && HttpPort > 0 && !bExited->load() && StatusPageAnswers(HttpPort);
    }

    void Stop() override
    {
        if (!Child)
        {
            return;
        }
        // Ending the processes closes their output and lets the reaper finish; joining first would
        // wait for as long as the server runs.
        Job->Terminate();
        if (Reaper.joinable())
        {
            Reaper.join();
        }
        Child.reset();
        Job.reset();
        UE_LOG(LogPixelStreamingServers, Log, "Signalling server stopped (pid %d)", Pid);
        Pid = 0;
    }

    int32 GetProcessId() const override { return Pid; }

private:
    std::shared_ptr<FPlatformProcessJob> Job;
    std::shared_ptr<FPlatformChildProcess> Child;
    std::thread Reaper;
    std::shared_ptr<std::atomic<bool>> bExited = std::make_shared<std::atomic<bool>>(true);
    int32 HttpPort = 0;
    int32 Pid = 0;
};
} // namespace

std::shared_ptr<IServer> MakeSignallingServer()
{
    return std::make_shared<FSignallingServer>();
}

FString GetServerBinary()
{
    return BinaryOverride().empty() ? FPaths::BaseDir() + "PixelStreamingSignallingServer" : BinaryOverride();
}

void SetServerBinaryOverride(const FString& Path)
{
    BinaryOverride() = Path;
}
} // namespace UE::PixelStreamingServers
