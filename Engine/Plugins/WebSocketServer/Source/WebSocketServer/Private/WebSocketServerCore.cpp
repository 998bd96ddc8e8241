// Product code kept in the engine tree.
#include "WebSocketServerCore.h"

#include "Logging/LogMacros.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/Paths.h"
#include "String/StringUtils.h"
#include "WebSocketEndpoint.h"

#include <algorithm>
#include <charconv>

namespace
{
// Serves WebSocket clients from the core ticker. Start makes an endpoint whose handlers call back
// into the core, TickCore polls it, and the handlers turn connection references into numeric ids
// and broadcast the native events. ConnectionToId and IdToConnection mirror each other and change
// together in HandleOpen, HandleClose and Stop, so that sends can go to all connections or to one
// id. A listener may stop the server or destroy the core in the middle of a poll, so the tick
// keeps its own reference to the endpoint and reads the shared Alive flag before it touches the
// core again.
const char* const SettingsSection = "/Script/WebSocketServer.WebScoketServer";

// A whole decimal number of at least Min, else the default stays.
template <typename T> void ReadNumber(const FString& Filename, const char* Key, T Min, T& InOutValue)
{
    FString Text;
    if (!GConfig->GetString(SettingsSection, Key, Text, Filename))
        return;
    const std::string_view Trimmed = StringUtils::TrimStartAndEnd(Text);
    T Value = 0;
    const auto [End, Error] = std::from_chars(Trimmed.data(), Trimmed.data() + Trimmed.size(), Value);
    // The end check refuses trailing text: for "12kB" from_chars reads 12 without an error but
    // stops at the k, so the default stays. Empty text and a number too large for T come back as
    // errors.
    if (Error == std::errc() && End == Trimmed.data() + Trimmed.size() && Value >= Min)
        InOutValue = Value;
    else
        UE_LOG(LogTemp, Warning, "WebSocketServer setting %s=%s is not a number of at least %lld; using %lld",
               Key, Text.c_str(), static_cast<long long>(Min), static_cast<long long>(InOutValue));
}
} // namespace

FWebSocketServerSettings FWebSocketServerSettings::LoadFromProjectConfig()
{
    FWebSocketServerSettings Settings;
    const FString Filename = FPaths::ProjectConfigDir() + "DefaultGame.ini";
    GConfig->GetBool(SettingsSection, "ListenOnAllInterfaces", Settings.bListenOnAllInterfaces, Filename);
    FString Origins;
    if (GConfig->GetString(SettingsSection, "AllowedOrigins", Origins, Filename))
    {
        // A key that is present replaces the default origins, even when its value names none and
        // the list ends up empty.
        Settings.AllowedOrigins.clear();
        size_t Start = 0;
        // Comma is clamped to the size, so the last entry needs no comma after it. For "a,b" Start
        // goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
        while (Start <= Origins.size())
        {
            const size_t Comma = std::min(Origins.find(',', Start), Origins.size());
            const std::string_view Entry =
                StringUtils::TrimStartAndEnd(std::string_view(Origins).substr(Start, Comma - Start));
            if (!Entry.empty())
                Settings.AllowedOrigins.emplace_back(Entry);
            Start = Comma + 1;
        }
    }
    ReadNumber<int32>(Filename, "MaxConnections", 1, Settings.MaxConnections);
    ReadNumber<int64>(Filename, "MaxMessageBytes", 1, Settings.MaxMessageBytes);
    ReadNumber<int64>(Filename, "MaxQueuedOutputBytes", 1, Settings.MaxQueuedOutputBytes);
    return Settings;
}

FWebSocketServerCore::FWebSocketServerCore() : Alive(std::make_shared<bool>(true))
{
    // The lambda owns a share of the flag, so the flag outlives the core. TickCore gets a further
    // copy, which stays valid even if the lambda itself goes while it runs.
    TickHandle = FTSTicker::GetCoreTicker().AddTicker(
        [this, Token = Alive](float) { return TickCore(this, std::shared_ptr<bool>(Token)); }, 0.0f);
}

FWebSocketServerCore::~FWebSocketServerCore()
{
    // Stop detaches the endpoint, whose handlers point at this object. Clearing the flag
    // afterwards tells a tick still on the stack to leave the members alone.
    Stop();
    *Alive = false;
    FTSTicker::RemoveTicker(TickHandle);
}

bool FWebSocketServerCore::TickCore(FWebSocketServerCore* Core, const std::shared_ptr<bool>& Alive)
{
    if (!*Alive)
    {
        return false;
    }
    if (!Core->bIsAlive || !Core->Server)
    {
        // A stopped server keeps its ticker entry, so a later Start needs no new registration.
        return true;
    }
    // Held across the poll: a handler may stop the server or destroy the core, and the endpoint
    // must not go while its own poll runs.
    const std::shared_ptr<FWebSocketServerEndpoint> Running = Core->Server;
    Running->Poll();
    if (!*Alive)
    {
        // Stop skipped its own flush because this tick also held the endpoint; the closes it
        // queued go out here.
        Running->Flush();
        return false;
    }
    // Comparing with Running, not with null, also catches a listener that stopped the server and
    // started a new one within the poll.
    if (Core->Server != Running)
    {
        Running->Flush();
    }
    return true;
}

void FWebSocketServerCore::Start(int32 Port)
{
    Start(Port, FWebSocketServerSettings::LoadFromProjectConfig());
}

void FWebSocketServerCore::Start(int32 Port, const FWebSocketServerSettings& Settings)
{
    if (Server)
    {
        UE_LOG(LogTemp, Warning, "重复启动WebSocketServer!");
        return;
    }
    if (Port < 0 || Port > 65535)
    {
        // Only the low 16 bits would reach the socket; a port out of range is refused instead.
        UE_LOG(LogTemp, Error, "启动WebScoket服务失败,可能是端口%d已经被占用", Port);
        return;
    }
    std::string Error = "the endpoint could not be made";
    FWebSocketServerEndpoint::FHandlers Handlers;
    // The handlers hold a bare this, so the endpoint must be detached before the core goes; Stop
    // does that, and the destructor calls Stop.
    Handlers.OnOpen = [this](const std::shared_ptr<void>& Connection) { HandleOpen(Connection); };
    Handlers.OnMessage = [this](const std::shared_ptr<void>& Connection, const std::string& Payload)
    { HandleMessage(Connection, Payload); };
    Handlers.OnClose = [this](const std::shared_ptr<void>& Connection) { HandleClose(Connection); };
    FWebSocketServerEndpoint::FLimits Limits;
    Limits.bAllInterfaces = Settings.bListenOnAllInterfaces;
    Limits.AllowedOrigins.assign(Settings.AllowedOrigins.begin(), Settings.AllowedOrigins.end());
    // Settings filled in by code have not passed through ReadNumber. Raising them to 1 before the
    // cast keeps a negative limit from turning into a huge unsigned one.
    Limits.MaxConnections = static_cast<size_t>(std::max(Settings.MaxConnections, 1));
    Limits.MaxMessageBytes = static_cast<size_t>(std::max<int64>(Settings.MaxMessageBytes, 1));
    Limits.MaxQueuedOutputBytes = static_cast<size_t>(std::max<int64>(Settings.MaxQueuedOutputBytes, 1));
    Server = FWebSocketServerEndpoint::Create(std::move(Handlers), std::move(Limits));
    const bool bStarted = Server && Server->Listen(static_cast<uint16>(Port), Error);
    if (!bStarted)
    {
        // Lets go of an endpoint that could not listen; left in Server, it would make the next
        // Start look like a repeat.
        Stop();
        bIsAlive = false;
        UE_LOG(LogTemp, Error, "启动WebScoket服务失败,可能是端口%d已经被占用", Port);
        return;
    }
    bIsAlive = true;
}

void FWebSocketServerCore::Stop()
{
    if (!Server)
    {
        return;
    }
    // Server is emptied first, so a nested Stop returns at once and Send does nothing from here
    // on.
    const std::shared_ptr<FWebSocketServerEndpoint> Stopping = std::move(Server);
    Server.reset();
    // Must come before the closes: with no handler called, HandleClose cannot erase from
    // ConnectionToId while the loop below walks it.
    Stopping->Detach();
    if (Stopping->IsListening())
    {
        Stopping->StopListening();
        for (const auto& [Connection, Id] : ConnectionToId)
        {
            Stopping->Close(Connection, 1001, "");
        }
    }
    ConnectionToId.clear();
    IdToConnection.clear();
    bIsAlive = false;
    UE_LOG(LogTemp, Warning, "退出WebSocket!");
    // Inside a poll the running tick still holds the endpoint and lets it go after the poll;
    // otherwise the queued closes go out now, before the endpoint does.
    if (Stopping.use_count() == 1)
    {
        Stopping->Flush();
    }
}

int32 FWebSocketServerCore::GetListenPort() const
{
    return Server ? Server->LocalPort() : 0;
}

void FWebSocketServerCore::HandleOpen(const std::shared_ptr<void>& Connection)
{
    // Stop does not reset the counter, so numbering carries on across a restart.
    const uint32 Id = NextConnectionId;
    ConnectionToId[Connection] = Id;
    IdToConnection[Id] = Connection;
    // Both maps already hold the connection, so a listener can answer it by id from within the
    // event.
    OnNativeOpen.Broadcast(Id);
    ++NextConnectionId;
}

void FWebSocketServerCore::HandleMessage(const std::shared_ptr<void>& Connection, const std::string& Payload)
{
    // The text ends at the first zero byte; without one, find gives npos and substr takes the
    // whole payload.
    const FString Text = Payload.substr(0, Payload.find('\0'));
    const auto Found = ConnectionToId.find(Connection);
    if (Found == ConnectionToId.end())
    {
        return;
    }
    // Copied out of the map because the event passes it by reference, and a listener that calls
    // Stop clears the map.
    const uint32 Id = Found->second;
    OnNativeMessage.Broadcast(Id, Text);
}

void FWebSocketServerCore::HandleClose(const std::shared_ptr<void>& Connection)
{
    const auto Found = ConnectionToId.find(Connection);
    if (Found == ConnectionToId.end())
    {
        return;
    }
    const uint32 Id = Found->second;
    ConnectionToId.erase(Found);
    IdToConnection.erase(Id);
    // The entries are gone by now, so a broadcast made by a listener no longer includes this
    // connection.
    OnNativeClose.Broadcast(Id);
}

void FWebSocketServerCore::Send(const std::shared_ptr<void>& Connection, const std::string& Payload,
                                bool bBinary)
{
    // A refused send (a connection whose close has begun) skips that connection only.
    if (Server)
    {
        Server->Send(Connection, Payload, bBinary);
    }
}

void FWebSocketServerCore::Broadcast(const FString& Msg)
{
    for (const auto& [Connection, Id] : ConnectionToId)
    {
        Send(Connection, Msg, false);
    }
}

void FWebSocketServerCore::BroadcastBinary(const std::vector<uint8>& Array)
{
    // Built from the range, so zero bytes are kept, and built once for the whole loop.
    const std::string Payload(Array.begin(), Array.end());
    for (const auto& [Connection, Id] : ConnectionToId)
    {
        Send(Connection, Payload, true);
    }
}

void FWebSocketServerCore::BroadcastOfId(const uint32& Id, const FString& Msg)
{
    const auto Found = IdToConnection.find(Id);
    // An id that is unknown or already closed is passed over silently.
    if (Found != IdToConnection.end())
    {
        Send(Found->second, Msg, false);
    }
}

void FWebSocketServerCore::BroadcastBinaryOfId(const uint32& Id, const std::vector<uint8>& Array)
{
    const auto Found = IdToConnection.find(Id);
    if (Found != IdToConnection.end())
    {
        Send(Found->second, std::string(Array.begin(), Array.end()), true);
    }
}
