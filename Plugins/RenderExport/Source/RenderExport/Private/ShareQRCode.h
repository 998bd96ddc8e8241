// The share link as a QR code (error correction Q, byte mode, 8 pixels per module, 4-module quiet zone)
// with the application's icon in the centre of small symbols. Game thread; no state.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include <vector>

class UTexture2D;

struct FShareQrImage
{
    FIntPoint Size = FIntPoint(0, 0);
    std::vector<FColor> Pixels; // BGRA, opaque
    bool IsEmpty() const { return Pixels.empty(); }
};

FShareQrImage BuildShareQrImage(const FString& URL);
UTexture2D* CreateShareQRCodeTexture(const FString& URL);
FString CreateShareQRCodePngBase64Text(const FString& URL);
