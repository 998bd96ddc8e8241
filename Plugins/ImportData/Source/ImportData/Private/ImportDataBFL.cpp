/*
 * Loads a WebP file and decodes it straight into the only mip of a new transient texture. The
 * header is read first because the texture needs its size before any pixel can be decoded.
 */
#include "ImportDataBFL.h"

#include "Engine/Texture2D.h"

#include "Logging/LogMacros.h"
#include "Misc/FileHelper.h"
#include "UObject/ReflectionBuilder.h"

#include <webp/decode.h>

#include <cstring>

VELMORA_REGISTER_CLASS(UImportDataBFL, "ImportData")
{
    Class.Function("ImportWebPToTexture", &UImportDataBFL::ImportWebPToTexture,
                   {"FilePath", "AddressX", "AddressY"});
}

UTexture2D* UImportDataBFL::ImportWebPToTexture(FString FilePath, const TextureAddress& AddressX,
                                                const TextureAddress& AddressY)
{
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, FilePath.c_str()))
    {
        UE_LOG(LogTemp, Warning, "Failed to load file: %s", FilePath.c_str());
        return nullptr;
    }
    // Still images only: the simple decoder cannot decode animations, so they fail here too.
    WebPBitstreamFeatures Features;
    // Reads only the header. Empty or foreign data stops here, before a texture exists that would
    // have to be discarded.
    if (WebPGetFeatures(Bytes.data(), Bytes.size(), &Features) != VP8_STATUS_OK || Features.has_animation ||
        Features.width <= 0 || Features.height <= 0)
    {
        UE_LOG(LogTemp, Warning, "Failed to decode WebP data: %s", FilePath.c_str());
        return nullptr;
    }
    UTexture2D* Texture = UTexture2D::CreateTransient(Features.width, Features.height, PF_B8G8R8A8);
    if (!Texture)
        return nullptr;
    // Decodes straight into mip 0: no second buffer to copy from or to free on a failure path.
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    uint8* Mip = static_cast<uint8*>(Bulk.Lock(LOCK_READ_WRITE));
    const size_t Stride = size_t(Features.width) * 4;
    // A failed lock gives a null Mip, and the && then skips the decoder. Passing the mip's size
    // lets libwebp refuse a buffer too small for Stride times the height.
    const bool bDecoded =
        Mip && WebPDecodeBGRAInto(Bytes.data(), Bytes.size(), Mip, size_t(Bulk.GetBulkDataSize()),
                                  static_cast<int>(Stride)) != nullptr;
    // Runs whether or not the decode worked, so no path leaves the mip locked.
    Bulk.Unlock();
    if (!bDecoded)
    {
        UE_LOG(LogTemp, Warning, "Failed to decode WebP data: %s", FilePath.c_str());
        Texture->MarkAsGarbage();
        return nullptr;
    }
    Texture->AddressX = AddressX;
    Texture->AddressY = AddressY;
    // Comes last, so the resource is built from finished pixels and the final address modes.
    Texture->UpdateResource();
    return Texture;
}
