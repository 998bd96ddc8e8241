// UTextureLoader: an image file on disk (PNG, JPEG, BMP, ICO, EXR, ICNS, chosen by the path's
// ending) as a transient texture. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/TextureDefines.h"
#include "UObject/Object.h"

class IImageWrapper;
class UTexture2D;

class UTextureLoader : public UObject
{
    VELMORA_CLASS(UTextureLoader, UObject)

    // Null for a missing or unreadable file, an unknown ending, undecodable data, pixels of 2 GiB
    // or more, or a texture that cannot be made; OutWidth and OutHeight are set only on success.
    static UTexture2D* LoadTexture2DFromFilePath(FString ImagePath, int32& OutWidth, int32& OutHeight,
                                                 const TextureAddress& AddressX,
                                                 const TextureAddress& AddressY);
    // The wrapper the ending of ImagePath names (any letter case), or null.
    static std::shared_ptr<IImageWrapper> ImageWrapperForPath(const FString& ImagePath);
};
