/*
 * Defines the storage for the engine-wide and world event delegates, which are static members
 * shared by the whole process.
 */
#include "Misc/CoreDelegates.h"

#include "Engine/WorldDelegates.h"

FCoreDelegates::FSimpleMulticastDelegate FCoreDelegates::OnPostEngineInit;
FCoreDelegates::FSimpleMulticastDelegate FCoreDelegates::OnEnginePreExit;
FCoreDelegates::FSimpleMulticastDelegate FCoreDelegates::OnPreExit;
FCoreDelegates::FSimpleMulticastDelegate FCoreDelegates::ApplicationHasReactivatedDelegate;
FCoreDelegates::FSimpleMulticastDelegate FCoreDelegates::ApplicationWillDeactivateDelegate;
FCoreDelegates::FSimpleMulticastDelegate FCoreDelegates::OnHandleSystemError;

// The delegate is built on the first call, so code that binds to it during static initialisation
// finds it constructed, whatever order the source files are initialised in.
FCoreDelegates::FPakEncryptionKeyDelegate& FCoreDelegates::GetPakEncryptionKeyDelegate()
{
    static FPakEncryptionKeyDelegate Delegate;
    return Delegate;
}

FWorldDelegates::FWorldCleanupEvent FWorldDelegates::OnWorldCleanup;
FWorldDelegates::FPreLoadMapEvent FWorldDelegates::PreLoadMap;
FWorldDelegates::FPostLoadMapEvent FWorldDelegates::PostLoadMapWithWorld;
