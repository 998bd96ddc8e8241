/*
 * Gives scripts blocking and background loads by object path. AsyncLoad remembers the path, then
 * raises OnLoadedEvent through Loaded, either before it returns or from the streaming completion;
 * GetObject resolves the remembered path again instead of keeping a pointer. The other loads
 * return their object directly and leave that path and the event alone.
 */
#include "ObjectLoader.h"

#include "Engine/AssetManager.h"

#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/SoftObjectPath.h"
#include "UObject/WeakObjectPtr.h"

VELMORA_REGISTER_CLASS(UObjectLoader, "PakPlugin")
{
    Class.Property("OnLoadedEvent", &UObjectLoader::OnLoadedEvent);
    Class.Function("AsyncLoad", &UObjectLoader::AsyncLoad, {"ObjectPath"});
    Class.Function("GetObject", &UObjectLoader::GetObject);
    Class.Function("Loaded", &UObjectLoader::Loaded, EFunctionFlags::Private);
    Class.Function("LoadObjectX", &UObjectLoader::LoadObjectX, {"Path"});
    Class.Function("StaticLoadObjectX", &UObjectLoader::StaticLoadObjectX, {"Path", "FilePath"});
    Class.Function("SyncLoad", &UObjectLoader::SyncLoad, {"ObjectPath"});
}

void UObjectLoader::AsyncLoad(FString ObjectPath)
{
    // Set before any branch, because Loaded can run inside this call and its handler may ask
    // GetObject for the result.
    LastObjectPath = ObjectPath;
    const FSoftObjectPath Path(ObjectPath);
    if (Path.ResolveObject())
    {
        Loaded();
        return;
    }
    // The completion holds the loader weakly: a loader collected meanwhile just misses its event.
    TWeakObjectPtr<UObjectLoader> Self(this);
    FStreamableDelegate Completion;
    Completion.BindLambda(
        [Self]()
        {
            if (UObjectLoader* Loader = Self.Get())
                Loader->Loaded();
        });
    std::shared_ptr<FStreamableHandle> Handle =
        UAssetManager::GetStreamableManager().RequestAsyncLoad(Path, std::move(Completion), 0, false, false);
    // No handle means no request to wait for, so the event is raised here and the listener still
    // gets its answer.
    if (!Handle)
        Loaded();
}

// Overlapping loads share one path, so this answers for the latest AsyncLoad, whichever completion
// is running.
UObject* UObjectLoader::GetObject()
{
    return FSoftObjectPath(LastObjectPath).ResolveObject();
}

void UObjectLoader::Loaded()
{
    if (OnLoadedEvent.IsBound())
        OnLoadedEvent.Execute();
}

UObject* UObjectLoader::LoadObjectX(FString Path)
{
    return StaticLoadObject(UObject::StaticClass(), nullptr, Path, FString());
}

UObject* UObjectLoader::StaticLoadObjectX(FString Path, FString FilePath)
{
    return StaticLoadObject(UObject::StaticClass(), nullptr, Path, FilePath);
}

UObject* UObjectLoader::SyncLoad(FString ObjectPath)
{
    return UAssetManager::GetStreamableManager().LoadSynchronous(FSoftObjectPath(ObjectPath), false);
}
