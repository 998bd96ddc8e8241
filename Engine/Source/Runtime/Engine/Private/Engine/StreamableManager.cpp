/*
 * Loads assets by soft path, at once or in the background, and holds the shared UAssetManager
 * instance. A background request puts a handle in Pending, and a task reads the file's bytes into
 * the handle's FRead unless the object is already in memory. Tick collects finished reads, creates
 * the objects from the bytes and runs the delegates, so the task itself touches no objects. The
 * ticker is registered on demand and ends once Pending is empty.
 */
#include "Engine/StreamableManager.h"

#include "Engine/AssetManager.h"
#include "Engine/AssetPackage.h"

#include "Async/Async.h"
#include "HAL/PlatformFileManager.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <atomic>

VELMORA_REGISTER_CLASS(UAssetManager, "Engine") {}

namespace
{
UAssetManager*& AssetManagerSingleton()
{
    static UAssetManager* Instance = nullptr;
    return Instance;
}
} // namespace

UAssetManager& UAssetManager::Get()
{
    UAssetManager*& Instance = AssetManagerSingleton();
    if (!Instance)
    {
        Instance = NewObject<UAssetManager>(GetTransientPackage(), "AssetManager");
        // Rooting keeps the garbage collector from freeing the manager, which would leave the
        // static pointer dangling.
        Instance->AddToRoot();
    }
    return *Instance;
}

bool UAssetManager::IsInitialized()
{
    return AssetManagerSingleton() != nullptr;
}

// The worker's half of a request: the bytes it read, handed over once bDone is set.
struct FStreamableHandle::FRead
{
    FString Filename;
    std::vector<uint8> Bytes;
    bool bOk = false;
    std::atomic<bool> bDone{false};
};

// Canceling neither stops the read nor takes the handle out of Pending: Tick still loads the asset
// and sets bCompleted, but finds no bound delegate to run.
void FStreamableHandle::CancelHandle()
{
    bCanceled = true;
    Delegate.Unbind();
}

UObject* FStreamableHandle::GetLoadedAsset() const
{
    return bCompleted ? Target.ResolveObject() : nullptr;
}

FStreamableManager::FStreamableManager() = default;

FStreamableManager::~FStreamableManager()
{
    if (TickHandle.IsValid())
        FTSTicker::RemoveTicker(TickHandle);
}

std::shared_ptr<FStreamableHandle> FStreamableManager::RequestAsyncLoad(const FSoftObjectPath& TargetToStream,
                                                                        FStreamableDelegate DelegateToCall,
                                                                        int32 Priority,
                                                                        bool bManageActiveHandle,
                                                                        bool bStartStalled)
{
    (void)Priority;
    (void)bManageActiveHandle;
    (void)bStartStalled;
    if (TargetToStream.IsNull())
        return nullptr;
    auto Handle = std::make_shared<FStreamableHandle>();
    Handle->Target = TargetToStream;
    Handle->Delegate = std::move(DelegateToCall);
    Handle->Read = std::make_shared<FStreamableHandle::FRead>();
    if (!TargetToStream.ResolveObject())
    {
        // The layer current now is the one the request was made under.
        std::shared_ptr<FStreamableHandle::FRead> Read = Handle->Read;
        Read->Filename = AssetPackage::ObjectPathToFilename(TargetToStream.ToString());
        IPlatformFile* Layer = &FPlatformFileManager::Get().GetPlatformFile();
        Async(EAsyncExecution::TaskGraph,
              [Read, Layer]()
              {
                  if (!Read->Filename.empty())
                  {
                      if (std::unique_ptr<IFileHandle> File = Layer->OpenRead(Read->Filename.c_str()))
                      {
                          const int64 Size = File->Size();
                          // Sizes up to 2147483647 bytes are read; a negative or larger one leaves
                          // bOk false, while an empty file counts as a successful read.
                          if (Size >= 0 && Size <= 0x7FFFFFFF)
                          {
                              Read->Bytes.resize(static_cast<size_t>(Size));
                              Read->bOk = Size == 0 || File->Read(Read->Bytes.data(), Size);
                          }
                      }
                  }
                  // The release pairs with the acquire in Tick, so a Tick that sees true also sees
                  // Bytes and bOk. A failed read sets it too, or the request would stay pending
                  // forever.
                  Read->bDone.store(true, std::memory_order_release);
              });
    }
    else
    {
        // No read is needed, but the delegate still waits for Tick instead of running inside this
        // call.
        Handle->Read->bDone = true;
    }
    Pending.push_back(Handle);
    if (!TickHandle.IsValid())
        TickHandle =
            FTSTicker::GetCoreTicker().AddTicker([this](float DeltaTime) { return Tick(DeltaTime); });
    return Handle;
}

bool FStreamableManager::Tick(float DeltaTime)
{
    (void)DeltaTime;
    // Finished handles leave Pending before their delegates run, because a delegate may call
    // RequestAsyncLoad, and that push_back would invalidate the iterator.
    std::vector<std::shared_ptr<FStreamableHandle>> Done;
    for (auto It = Pending.begin(); It != Pending.end();)
    {
        if ((*It)->Read->bDone.load(std::memory_order_acquire))
        {
            Done.push_back(*It);
            It = Pending.erase(It);
        }
        else
        {
            ++It;
        }
    }
    for (const std::shared_ptr<FStreamableHandle>& Handle : Done)
    {
        if (!Handle->Target.ResolveObject() && Handle->Read->bOk)
            AssetPackage::LoadFromBytes(nullptr, Handle->Target.ToString(), Handle->Read->Bytes);
        Handle->Read.reset();
        Handle->bCompleted = true;
        FStreamableDelegate Delegate = std::move(Handle->Delegate);
        Handle->Delegate.Unbind();
        if (Delegate.IsBound())
            Delegate.Execute();
    }
    if (Pending.empty())
    {
        // Returning false ends this ticker, and the cleared handle tells the next request to
        // register a new one.
        TickHandle.Reset();
        return false;
    }
    return true;
}

UObject* FStreamableManager::LoadSynchronous(const FSoftObjectPath& Target, bool bManageActiveHandle)
{
    (void)bManageActiveHandle;
    if (UObject* Loaded = Target.ResolveObject())
        return Loaded;
    return Target.TryLoad();
}
