// UImportDataBFL: a WebP file on disk as a transient texture for the scripts, decoded by libwebp.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/TextureDefines.h"
#include "UObject/Object.h"

class UTexture2D;

class UImportDataBFL : public UObject
{
    VELMORA_CLASS(UImportDataBFL, UObject)

    // A B8G8R8A8 texture of the still image, with the given address modes. Null, with a warning,
    // for an unreadable file or data that is not a still WebP image; null without one when the
    // texture cannot be made.
    static UTexture2D* ImportWebPToTexture(FString FilePath, const TextureAddress& AddressX,
                                           const TextureAddress& AddressY);
};
