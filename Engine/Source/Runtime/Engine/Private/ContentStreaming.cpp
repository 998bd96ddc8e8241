#include "ContentStreaming.h"

#include "Engine/Texture2D.h"

#include "RenderingThread.h"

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
    std::shared_ptr<FTextureStreamingState> State = Texture->GetStreamingStateShared();
    const int32 Target =
        std::min(Texture->GetNumNonOptionalMips(), Texture->GetNumMips() - Texture->GetCachedLODBias());
    State->PendingRequests.fetch_add(1);
    ENQUEUE_RENDER_COMMAND(StreamInMip)
    (
        [State, Target]()
        {
            const int32 Resident = State->NumResidentMips.load();
            if (Resident < Target)
                State->NumResidentMips.store(Resident + 1);
            State->PendingRequests.fetch_sub(1);
        });
}
