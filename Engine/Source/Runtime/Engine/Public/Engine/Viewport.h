// FViewport: the headless render surface of the game viewport; it has a size and nothing to show.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include <memory>
#include <mutex>
#include <vector>

class UGameViewportClient;

// The last frame drawn into a viewport: written by the renderer from its rendering thread, read
// through FViewport::ReadPixels. Any thread.
class FViewportFrame
{
public:
    // Keeps a frame of FrameSize; a pixel count that does not match keeps nothing.
    void Set(FIntPoint FrameSize, std::vector<FColor> Pixels);
    // False, OutPixels empty, unless the kept frame has ExpectedSize.
    bool Get(FIntPoint ExpectedSize, std::vector<FColor>& OutPixels) const;

private:
    mutable std::mutex Mutex;
    FIntPoint Size = FIntPoint(0, 0);
    std::vector<FColor> Pixels;
};

class FViewport
{
public:
    // The viewport and an unused tag (zero), fired after every size change of any viewport.
    DECLARE_MULTICAST_DELEGATE_TwoParams(FOnViewportResized, FViewport*, uint32);
    static FOnViewportResized ViewportResizedEvent;

    FViewport(UGameViewportClient* InClient, FIntPoint InSize) : Client(InClient), Size(InSize) {}

    FIntPoint GetSizeXY() const { return Size; }
    // Negative sizes count as zero. Fires ViewportResizedEvent when the size changed.
    void Resize(int32 SizeX, int32 SizeY);
    UGameViewportClient* GetClient() const { return Client; }
    // Frames drawn into this viewport so far.
    uint64 GetDrawCount() const { return DrawCount; }
    void NoteDrawn() { ++DrawCount; }
    // The last frame drawn, after the render commands enqueued so far have run: GetSizeXY()
    // pixels, row by row from the top-left. False, OutPixels empty, when none was drawn at the
    // current size.
    bool ReadPixels(std::vector<FColor>& OutPixels) const;
    // Where the renderer keeps the frames it draws; shared, so a pending draw outlives the viewport.
    const std::shared_ptr<FViewportFrame>& GetFrame() const { return Frame; }

private:
    UGameViewportClient* Client;
    FIntPoint Size;
    uint64 DrawCount = 0;
    std::shared_ptr<FViewportFrame> Frame = std::make_shared<FViewportFrame>();
};
