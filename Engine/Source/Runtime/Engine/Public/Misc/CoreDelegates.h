// Process-wide engine events: start-up finished, exit, application activation and critical
// errors. Broadcast on the game thread; bind and unbind there.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"

struct FCoreDelegates
{
    DECLARE_MULTICAST_DELEGATE(FSimpleMulticastDelegate);

    // After the engine, its game instance and the modules of the last loading phase started.
    static FSimpleMulticastDelegate OnPostEngineInit;
    // When the engine loop starts shutting down, before the game instance shuts down.
    static FSimpleMulticastDelegate OnEnginePreExit;
    // After the engine shut down, before the modules do.
    static FSimpleMulticastDelegate OnPreExit;
    // The application became the active one again, or is about to stop being it.
    static FSimpleMulticastDelegate ApplicationHasReactivatedDelegate;
    static FSimpleMulticastDelegate ApplicationWillDeactivateDelegate;
    // When the engine handles a critical error, before it stops.
    static FSimpleMulticastDelegate OnHandleSystemError;

    // Asked by the pak layer for the AES-256 key of encrypted paks: fills the 32-byte buffer and
    // returns true, or returns false when there is no key. Any thread the pak layer mounts on.
    DECLARE_DELEGATE_RetVal_OneParam(bool, FPakEncryptionKeyDelegate, uint8*);
    static FPakEncryptionKeyDelegate& GetPakEncryptionKeyDelegate();
};
