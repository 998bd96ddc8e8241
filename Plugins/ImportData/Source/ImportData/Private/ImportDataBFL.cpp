#include "ImportDataBFL.h"

#include "Engine/Texture2D.h"
#include "IImageWrapperModule.h"

#include "Logging/LogMacros.h"
#include "Misc/FileHelper.h"
#include "Modules/ModuleManager.h"
#include "UObject/ReflectionBuilder.h"

#include <cstring>

VELMORA_REGISTER_CLASS(UImportDataBFL, "ImportData")
{
    Class.Function("ImportWebPToTexture", &UImportDataBFL::ImportWebPToTexture, {"FilePath", "AddressX", "AddressY"});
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
    // The WebP codec decodes with the library's BGRA decoder and frees its buffer on every path.
    std::shared_ptr<IImageWrapper> Webp =
        FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper").CreateImageWrapper(EImageFormat::WEBP);
    std::vector<uint8> Pixels;
    if (!Webp || !Webp->SetCompressed(Bytes.data(), static_cast<int64>(Bytes.size())) ||
        !Webp->GetRaw(ERGBFormat::BGRA, 8, Pixels) || Webp->GetWidth() == 0 || Webp->GetHeight() == 0)
    {
        UE_LOG(LogTemp, Warning, "Failed to decode WebP data: %s", FilePath.c_str());
        return nullptr;
    }
    UTexture2D* Texture = UTexture2D::CreateTransient(Webp->GetWidth(), Webp->GetHeight(), PF_B8G8R8A8);
    if (!Texture)
        return nullptr;
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    void* Mip = Bulk.Lock(LOCK_READ_WRITE);
    if (!Mip || static_cast<size_t>(Bulk.GetBulkDataSize()) != Pixels.size())
    {
        Bulk.Unlock();
        return nullptr;
    }
    std::memcpy(Mip, Pixels.data(), Pixels.size());
    Bulk.Unlock();
    Texture->AddressX = AddressX;
    Texture->AddressY = AddressY;
    Texture->UpdateResource();
    return Texture;
}
