// Product code kept in the engine tree.
// UWebScoketServer: the scripts' WebSocket server. Events fire on the game thread inside the
// core-ticker tick. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "WebSocketServerCore.h"

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnWebSocketMessageEvent, const uint32&, Id, FString, Msg);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnWebSocketConnectEvent, const uint32&, HdlId);

class UWebScoketServer : public UObject
{
    VELMORA_CLASS(UWebScoketServer, UObject)

    UWebScoketServer();

    void Start(int32 Port);
    void Stop();
    bool GetIsAlive() const;
    void Broadcast(FString Msg);
    void BroadcastBinary(const std::vector<uint8>& Array);
    void BroadcastOfId(const uint32& Id, FString Msg);
    void BroadcastBinaryOfId(const uint32& Id, const std::vector<uint8>& Array);

    FOnWebSocketMessageEvent OnMessageEvent;
    FOnWebSocketConnectEvent OnConnectEvent;
    FOnWebSocketConnectEvent OnConnectCloseEvent;

    FWebSocketServerCore& GetCore() { return Core; }

protected:
    void BeginDestroy() override;

private:
    FWebSocketServerCore Core;
};
