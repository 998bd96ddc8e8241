// Product code kept in the engine tree.
// The WebSocket server proper: a plain (unencrypted) endpoint, on the loopback address unless the
// project configuration opens it to every interface, polled once per core-ticker frame on the game
// thread, so every handler and event runs there. Game thread.
#pragma once
#include "Containers/Ticker.h"
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class FWebSocketServerEndpoint;

// Who may reach the server and what each connection may cost. Start reads them from the project
// configuration, "Config/DefaultGame.ini", section [/Script/WebSocketServer.WebScoketServer]
// (keys as the fields without the b; see the plugin's README); a key left out keeps its default.
struct FWebSocketServerSettings
{
    // Other hosts on the machine's networks reach the server only when this is set.
    bool bListenOnAllInterfaces = false;
    // Browser pages may connect only from these origins ("scheme://host", any port; "*" for any).
    // Native clients send no Origin and are always let in. The key is a comma-separated list.
    std::vector<FString> AllowedOrigins = {"http://localhost", "http://127.0.0.1"};
    // Handshakes past this many open connections are refused (HTTP 503).
    int32 MaxConnections = 16;
    // A larger incoming message closes its connection with 1009.
    int64 MaxMessageBytes = int64(4) << 20;
    // A send that would queue more than this for one connection closes it with 1008.
    int64 MaxQueuedOutputBytes = int64(16) << 20;

    static FWebSocketServerSettings LoadFromProjectConfig();
};

class FWebSocketServerCore
{
public:
    DECLARE_MULTICAST_DELEGATE_TwoParams(FOnNativeMessage, const uint32&, const FString&);
    DECLARE_MULTICAST_DELEGATE_OneParam(FOnNativeOpen, const uint32&);
    DECLARE_MULTICAST_DELEGATE_OneParam(FOnNativeClose, const uint32&);

    // Registers with the core ticker; the destructor stops the server and unregisters.
    FWebSocketServerCore();
    ~FWebSocketServerCore();
    FWebSocketServerCore(const FWebSocketServerCore&) = delete;
    FWebSocketServerCore& operator=(const FWebSocketServerCore&) = delete;

    // Listens on Port (0..65535; 0 lets the system choose) with the project's settings.
    void Start(int32 Port);
    void Start(int32 Port, const FWebSocketServerSettings& Settings);
    // Closes every connection with 1001 and stops listening; no close events follow. Called from
    // inside an event, the endpoint itself goes once the running poll has returned.
    void Stop();
    bool GetIsAlive() const { return bIsAlive; }
    void Broadcast(const FString& Msg);
    void BroadcastBinary(const std::vector<uint8>& Array);
    void BroadcastOfId(const uint32& Id, const FString& Msg);
    void BroadcastBinaryOfId(const uint32& Id, const std::vector<uint8>& Array);
    // The port the server listens on, or 0 while stopped (for a Start on port 0).
    int32 GetListenPort() const;

    FOnNativeMessage OnNativeMessage;
    FOnNativeOpen OnNativeOpen;
    FOnNativeClose OnNativeClose;

private:
    friend class FWebSocketServerEndpoint;
    static bool TickCore(FWebSocketServerCore* Core, const std::shared_ptr<bool>& Alive);
    void HandleOpen(const std::shared_ptr<void>& Connection);
    void HandleMessage(const std::shared_ptr<void>& Connection, const std::string& Payload);
    void HandleClose(const std::shared_ptr<void>& Connection);
    void Send(const std::shared_ptr<void>& Connection, const std::string& Payload, bool bBinary);

    uint32 NextConnectionId = 0;
    bool bIsAlive = false;
    std::shared_ptr<FWebSocketServerEndpoint> Server;
    std::unordered_map<uint32, std::shared_ptr<void>> IdToConnection;
    // Ordered by the connection object's address.
    std::map<std::shared_ptr<void>, uint32> ConnectionToId;

    FTSTicker::FDelegateHandle TickHandle;
    // False once destroyed; the tick reads it after a poll that may have destroyed this object.
    std::shared_ptr<bool> Alive;
};
