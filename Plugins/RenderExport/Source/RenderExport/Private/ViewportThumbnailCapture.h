// Viewport thumbnails: a grey texture returned at once, filled with the centred square of the next
// drawn frame. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include <vector>

class UObject;
class UTexture2D;
class UWorld;

UTexture2D* StartViewportThumbnail(UObject* WorldContextObject, int32 Width, int32 Height);
// Engine pre-exit: no job outlives the engine, and none starts afterwards.
void CancelAllThumbnails();
// Module start: thumbnails may run again.
void ResetThumbnailShutdown();
// World cleanup: ends the jobs of that world (and of worlds already gone).
void EndThumbnailJobsOfWorld(UWorld* World);
int32 GetPendingThumbnailJobCount();
// Writes width x height BGRA8 pixels into mip 0 and refreshes the resource; false when anything does
// not fit.
bool UpdateTextureFromPixels(UTexture2D* Texture, const std::vector<FColor>& Pixels);
