/*
 * Streams texture mips in, one per request. Each request is a render command that updates a shared
 * atomic state, so the calling code need not wait unless it calls BlockTillAllRequestsFinished.
 */
#include "ContentStreaming.h"

#include "Engine/Texture2D.h"

#include "RenderingThread.h"
#include "UObject/UObjectIterator.h"

#include <algorithm>

IStreamingManager& IStreamingManager::Get()
{
    static IStreamingManager Manager;
    return Manager;
}

void FRenderAssetStreamingManager::UpdateIndividualRenderAsset(UTexture2D* Texture)
{
    if (!Texture || Texture->IsFullyStreamedIn())
        return;
    ++NumRequests;
    // The command holds its own shared reference, so the state survives even if the texture is
    // destroyed first.
    std::shared_ptr<FTextureStreamingState> State = Texture->GetStreamingStateShared();
    // With 10 mips, 8 of them non-optional, and a bias of 3, the target is 7.
    const int32 Target =
        std::min(Texture->GetNumNonOptionalMips(), Texture->GetNumMips() - Texture->GetCachedLODBias());
    // Counted before queuing, so the command's decrement cannot come first.
    State->PendingRequests.fetch_add(1);
    ENQUEUE_RENDER_COMMAND(StreamInMip)
    (
        [State, Target]()
        {
            // Read when the command runs, so queued requests build on each other and surplus ones
            // stop at the target.
            const int32 Resident = State->NumResidentMips.load();
            if (Resident < Target)
                State->NumResidentMips.store(Resident + 1);
            State->PendingRequests.fetch_sub(1);
        });
}

void FRenderAssetStreamingManager::UpdateResourceStreaming(float /*DeltaTime*/, bool bProcessEverything)
{
    std::vector<UTexture2D*> Streamed;
    for (TObjectIterator<UTexture2D> It; It; ++It)
        if (!It->IsFullyStreamedIn())
            Streamed.push_back(*It);
    for (UTexture2D* Texture : Streamed)
    {
        const int32 Target =
            std::min(Texture->GetNumNonOptionalMips(), Texture->GetNumMips() - Texture->GetCachedLODBias());
        // Target 7 with 4 resident issues three requests at once; otherwise each call asks for
        // one.
        const int32 Missing = bProcessEverything ? std::max(Target - Texture->GetNumResidentMips(), 1) : 1;
        for (int32 Request = 0; Request < Missing; ++Request)
            UpdateIndividualRenderAsset(Texture);
    }
}

void FRenderAssetStreamingManager::BlockTillAllRequestsFinished()
{
    // Every request is a render command queued before this call.
    FlushRenderingCommands();
}
