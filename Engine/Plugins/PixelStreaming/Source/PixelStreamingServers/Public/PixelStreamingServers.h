// The servers module of the pixel-streaming stand-in: a local signalling server run as a child
// process (the "PixelStreamingSignallingServer" program staged beside the main program). Game thread.
#pragma once
#include "CoreTypes.h"
#include <memory>

namespace UE::PixelStreamingServers
{
struct FLaunchArgs
{
    // Arguments of the server, separated by spaces ("--HttpPort=80 --StreamerPort=8888").
    FString ProcessArgs;
    // Wait up to ReadyTimeoutSeconds for the status page to answer before Launch returns.
    bool bPollUntilReady = true;
    double ReadyTimeoutSeconds = 10.0;
};

class IServer
{
public:
    virtual ~IServer() = default;
    // Starts the server; false when it is running already or could not start.
    virtual bool Launch(const FLaunchArgs& Args) = 0;
    // Running and answering on its HTTP port.
    virtual bool IsReady() = 0;
    // Kills the server and waits for it; nothing when it does not run.
    virtual void Stop() = 0;
    // The server's process id, 0 when it does not run.
    virtual int32 GetProcessId() const = 0;
};

std::shared_ptr<IServer> MakeSignallingServer();

// The program the servers run: the override, else PixelStreamingSignallingServer beside the
// executable.
FString GetServerBinary();
void SetServerBinaryOverride(const FString& Path);
} // namespace UE::PixelStreamingServers
