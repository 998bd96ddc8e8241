// FViewport: the headless render surface of the game viewport; it has a size and nothing to show.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include <vector>

class UGameViewportClient;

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
    // The last frame drawn: GetSizeXY() pixels, row by row from the top-left. False, OutPixels
    // empty, when none was drawn at the current size.
    bool ReadPixels(std::vector<FColor>& OutPixels) const;
    // Keeps a drawn frame of FrameSize; a pixel count that does not match keeps nothing.
    void SetFrame(FIntPoint FrameSize, std::vector<FColor> Pixels);

private:
    UGameViewportClient* Client;
    FIntPoint Size;
    uint64 DrawCount = 0;
    FIntPoint FrameSize = FIntPoint(0, 0);
    std::vector<FColor> FramePixels;
};
