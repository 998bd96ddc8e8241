#include "Engine/Viewport.h"

#include <algorithm>

FViewport::FOnViewportResized FViewport::ViewportResizedEvent;

void FViewport::Resize(int32 SizeX, int32 SizeY)
{
    const FIntPoint NewSize(std::max(SizeX, 0), std::max(SizeY, 0));
    if (NewSize == Size)
    {
        return;
    }
    Size = NewSize;
    ViewportResizedEvent.Broadcast(this, 0);
}
