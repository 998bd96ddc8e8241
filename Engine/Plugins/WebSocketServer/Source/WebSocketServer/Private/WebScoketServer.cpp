// Product code kept in the engine tree.
#include "WebScoketServer.h"

#include "UObject/ReflectionBuilder.h"

// Makes the class known to reflection under these names. The strings are separate from the C++
// names, so a renamed method or event must be changed here too.
VELMORA_REGISTER_CLASS(UWebScoketServer, "WebSocketServer")
{
    Class.Property("OnMessageEvent", &UWebScoketServer::OnMessageEvent, EPropertyFlags::Assignable)
        .Property("OnConnectEvent", &UWebScoketServer::OnConnectEvent, EPropertyFlags::Assignable)
        .Property("OnConnectCloseEvent", &UWebScoketServer::OnConnectCloseEvent, EPropertyFlags::Assignable);
    const EFunctionFlags Flags = EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::Final;
    Class.Function("Start", &UWebScoketServer::Start, {"Port"}, Flags);
    Class.Function("Stop", &UWebScoketServer::Stop, Flags);
    // The one function here that changes nothing, hence the extra Const flag.
    Class.Function("GetIsAlive", &UWebScoketServer::GetIsAlive, Flags | EFunctionFlags::Const);
    Class.Function("Broadcast", &UWebScoketServer::Broadcast, {"Msg"}, Flags);
    Class.Function("BroadcastBinary", &UWebScoketServer::BroadcastBinary, {"Array"}, Flags);
    Class.Function("BroadcastOfId", &UWebScoketServer::BroadcastOfId, {"Id", "Msg"}, Flags);
    Class.Function("BroadcastBinaryOfId", &UWebScoketServer::BroadcastBinaryOfId, {"Id", "Array"}, Flags);
}

// Connects the native events of Core to the assignable ones. The lambdas hold a plain pointer to
// this object, so Core must not raise events once it is gone.
UWebScoketServer::UWebScoketServer()
{
    Core.OnNativeOpen.AddLambda([this](const uint32& Id) { OnConnectEvent.Broadcast(Id); });
    Core.OnNativeMessage.AddLambda([this](const uint32& Id, const FString& Msg)
                                   { OnMessageEvent.Broadcast(Id, Msg); });
    Core.OnNativeClose.AddLambda([this](const uint32& Id) { OnConnectCloseEvent.Broadcast(Id); });
}

void UWebScoketServer::BeginDestroy()
{
    // Core is stopped before the base class begins its own teardown, while the events that the
    // lambdas use still exist.
    Core.Stop();
    Super::BeginDestroy();
}

// Nothing is returned, so a caller that needs the outcome has to ask GetIsAlive.
void UWebScoketServer::Start(int32 Port)
{
    Core.Start(Port);
}

void UWebScoketServer::Stop()
{
    Core.Stop();
}

bool UWebScoketServer::GetIsAlive() const
{
    return Core.GetIsAlive();
}

void UWebScoketServer::Broadcast(FString Msg)
{
    Core.Broadcast(Msg);
}

void UWebScoketServer::BroadcastBinary(const std::vector<uint8>& Array)
{
    Core.BroadcastBinary(Array);
}

void UWebScoketServer::BroadcastOfId(const uint32& Id, FString Msg)
{
    // Id goes to Core as given; clients' ids reach users through OnConnectEvent.
    Core.BroadcastOfId(Id, Msg);
}

void UWebScoketServer::BroadcastBinaryOfId(const uint32& Id, const std::vector<uint8>& Array)
{
    Core.BroadcastBinaryOfId(Id, Array);
}
