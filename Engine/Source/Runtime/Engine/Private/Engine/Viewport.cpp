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

bool FViewport::ReadPixels(std::vector<FColor>& OutPixels) const
{
    OutPixels.clear();
    if (FramePixels.empty() || FrameSize != Size)
    {
        return false;
    }
    OutPixels = FramePixels;
    return true;
}

void FViewport::SetFrame(FIntPoint InFrameSize, std::vector<FColor> Pixels)
{
    const bool bMatches = InFrameSize.X > 0 && InFrameSize.Y > 0 &&
                          Pixels.size() == static_cast<size_t>(InFrameSize.X) * InFrameSize.Y;
    FrameSize = bMatches ? InFrameSize : FIntPoint(0, 0);
    FramePixels = bMatches ? std::move(Pixels) : std::vector<FColor>();
}
