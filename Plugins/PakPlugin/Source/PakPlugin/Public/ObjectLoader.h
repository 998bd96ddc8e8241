// UObjectLoader: loads objects by path for the scripts, synchronously or in the background with a
// completion event. Loads use whatever platform-file layer is current. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"

DECLARE_DYNAMIC_DELEGATE(FOnAsyncPakLoadedEvent);

class UObjectLoader : public UObject
{
    VELMORA_CLASS(UObjectLoader, UObject)

    // Fires OnLoadedEvent when done: at once when the object is in memory already, else on a later
    // frame. It fires for a failed load too; GetObject then returns null.
    void AsyncLoad(FString ObjectPath);
    // The object of the last AsyncLoad when it is in memory and not garbage; never loads.
    UObject* GetObject();
    static UObject* LoadObjectX(FString Path);
    static UObject* StaticLoadObjectX(FString Path, FString FilePath);
    static UObject* SyncLoad(FString ObjectPath);

    FOnAsyncPakLoadedEvent OnLoadedEvent;

private:
    friend class TClassBuilder<UObjectLoader>;
    void Loaded();
    FString LastObjectPath;
};
