// The activation channel: a UNIX-domain packet socket that carries one 4-byte message per connection.
// Every descriptor is close-on-exec, so child processes never keep the channel or the lock alive.
#pragma once
#include "CoreTypes.h"

// The message a second copy sends: a little-endian 32-bit 1.
inline constexpr uint32 ActivationMessageValue = 1;
inline constexpr int32 ActivationMessageSize = 4;

// True when Size bytes at Data are exactly the activation message.
bool IsActivationMessage(const uint8* Data, int64 Size);

// Binds and listens at Path, removing a socket file left there by a copy that died: the caller holds
// the lock, so no live listener can own it. Returns the socket or -1 with an errno value.
int32 CreateActivationListener(const FString& Path, int32& OutError);

// One non-blocking connection attempt; with bSendMessage the activation message is written (its
// result is not checked). Returns whether the connection was made.
bool ConnectToActivationSocket(const FString& Path, bool bSendMessage);

// Reads one connection's message: true only for a peer of this user that delivers exactly the
// activation message within TimeoutMs. Returns false at once when StopEvent becomes readable, so a
// peer that connects and never writes cannot hold up the listener or its shut-down.
bool ReceiveActivationMessage(int32 ClientSocket, int32 StopEvent, int32 TimeoutMs);
