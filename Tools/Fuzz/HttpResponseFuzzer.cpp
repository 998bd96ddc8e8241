// libFuzzer target: HTTP responses. An in-process server on 127.0.0.1 answers each request with the
// input's bytes (after the first) and closes; the first byte picks the client: the HTTP module's
// request or URequest's Get. Each request must end in exactly one completion within the limits
// (short low-speed limit here); a crash, a missing or second completion, a hang or an allocation
// beyond the limit is a finding.
#include "FuzzSupport.h"

#include "Async/TaskGraphInterfaces.h"
#include "HAL/IConsoleManager.h"
#include "HttpModule.h"
#include "Logging/LogCapture.h"
#include "Request.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace
{
// Accepts one connection per armed response, reads the request head, writes the response, closes.
class FOneShotServer
{
public:
    // Address leaves the port at 0, so bind picks a free one and getsockname writes it back into
    // Address. The socket already listens when the thread starts, so a client may connect as soon
    // as the constructor returns.
    FOneShotServer()
    {
        Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof(Address);
        if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 ||
            ::listen(Listener, 16) != 0 ||
            ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            FuzzFinding("the local server could not listen");
        Port = ntohs(Address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    // Replaces the bytes sent to connections answered from now on. Serving does not use them up,
    // so a client that follows a redirect back here gets the same bytes again.
    void Arm(std::string Bytes)
    {
        std::lock_guard Lock(Mutex);
        Response = std::move(Bytes);
    }
    int GetPort() const { return Port; }

private:
    void Serve()
    {
        for (;;)
        {
            const int Client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (Client < 0)
                continue;
            std::string Head;
            char Buffer[4096];
            pollfd Wait{Client, POLLIN, 0};
            // Stops at the blank line that ends the request head, after one second without data,
            // or when the peer closes. The search covers all of Head because the four-byte ending
            // may be split between two reads.
            while (Head.find("\r\n\r\n") == std::string::npos && ::poll(&Wait, 1, 1000) > 0)
            {
                const ssize_t Read = ::recv(Client, Buffer, sizeof(Buffer), 0);
                if (Read <= 0)
                    break;
                Head.append(Buffer, size_t(Read));
            }
            std::string Bytes;
            {
                // The copy is taken under the lock and sent after it is released, so a slow client
                // cannot hold up Arm.
                std::lock_guard Lock(Mutex);
                Bytes = Response;
            }
            ::send(Client, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
            ::shutdown(Client, SHUT_RDWR);
            ::close(Client);
        }
    }

    int Listener = -1;
    int Port = 0;
    std::mutex Mutex;
    std::string Response;
};

// Runs game-thread tasks on the calling thread until a completion is counted, or returns false
// after 20 seconds. The three extra rounds give a second completion the chance to raise the count,
// which the caller then compares with 1.
bool PumpUntil(const std::atomic<int32>& Calls)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Calls.load() == 0)
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        ProcessGameThreadTasks();
        ::poll(nullptr, 0, 1);
    }
    // Late duplicates would show here.
    for (int I = 0; I < 3; ++I)
        ProcessGameThreadTasks();
    return true;
}

FOneShotServer& Server()
{
    static FOneShotServer Instance;
    return Instance;
}

// Must run before the first request so that the limits apply to it. Both variables have to be
// registered by then, as the lookups are used directly.
bool Configure()
{
    IConsoleManager::Get()
        .FindConsoleVariable("Http.LowSpeedTimeSeconds")
        ->Set(FString("2"), ECVF_SetByConsole);
    IConsoleManager::Get()
        .FindConsoleVariable("Http.MaxInMemoryBodyMB")
        ->Set(FString("4"), ECVF_SetByConsole);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    static const bool bConfigured = Configure();
    (void)bConfigured;
    const FScopedLogCapture Quiet;
    // The first byte only selects the client. A one-byte input therefore arms an empty response,
    // and the connection closes without an answer.
    Server().Arm(std::string(reinterpret_cast<const char*>(Data + 1), Size - 1));
    const FString Url = "http://127.0.0.1:" + std::to_string(Server().GetPort()) + "/fuzz";
    // The completion lambdas hold a reference to this local, so the function must not return while
    // a completion is outstanding. A time-out ends in FuzzFinding, which aborts instead of
    // returning.
    std::atomic<int32> Calls{0};
    // An even first byte takes the HTTP module and an odd one URequest, so 0 and 1 are enough to
    // reach both.
    if (Data[0] % 2 == 0)
    {
        FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
        Request->SetURL(Url);
        Request->OnProcessRequestComplete().BindLambda([&Calls](FHttpRequestPtr, FHttpResponsePtr, bool)
                                                       { ++Calls; });
        if (!Request->ProcessRequest())
            FuzzFinding("the request did not start");
        if (!PumpUntil(Calls) || Calls.load() != 1)
            FuzzFinding("the HTTP module's request did not complete exactly once");
    }
    else
    {
        URequest* Request = NewObject<URequest>();
        Request->TransferLimits.LowSpeedTimeSeconds = 2;
        Request->DownloadedEvent.BindLambda([&Calls]() { ++Calls; });
        Request->Url = Url;
        Request->Get();
        if (!PumpUntil(Calls) || Calls.load() != 1)
            FuzzFinding("URequest Get did not complete exactly once");
        Request->MarkAsGarbage();
        static int32 Runs = 0;
        // Runs counts the URequest inputs alone, so a collection follows every 256th of those, not
        // every 256th input.
        if (++Runs % 256 == 0)
            CollectGarbage();
    }
    return 0;
}
