/*
 * Tracks the viewport size, announces changes, and hands finished frames to readers through a
 * mutex-guarded FViewportFrame.
 */
#include "Engine/Viewport.h"

#include "RenderingThread.h"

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
    // Lets queued rendering commands finish first, so a frame they deliver is included.
    FlushRenderingCommands();
    return Frame->Get(Size, OutPixels);
}

void FViewportFrame::Set(FIntPoint FrameSize, std::vector<FColor> InPixels)
{
    // A pixel count that does not fit the size stores an empty frame, which makes Get fail.
    const bool bMatches = FrameSize.X > 0 && FrameSize.Y > 0 &&
                          InPixels.size() == static_cast<size_t>(FrameSize.X) * FrameSize.Y;
    std::lock_guard Lock(Mutex);
    Size = bMatches ? FrameSize : FIntPoint(0, 0);
    Pixels = bMatches ? std::move(InPixels) : std::vector<FColor>();
}

bool FViewportFrame::Get(FIntPoint ExpectedSize, std::vector<FColor>& OutPixels) const
{
    std::lock_guard Lock(Mutex);
    // After a resize, the old frame is refused until one of the new size arrives.
    if (Pixels.empty() || Size != ExpectedSize)
    {
        OutPixels.clear();
        return false;
    }
    OutPixels = Pixels;
    return true;
}
