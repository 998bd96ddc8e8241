/*
 * Turns an image file into a transient RGBA texture for scripts. The whole file is read through
 * the current platform-file layer, an image wrapper chosen from the file name decodes it, and the
 * pixels are copied into the first mip before the render resource is updated. The file size and
 * the header's dimensions are tested before the buffers that depend on them are filled, and a
 * failed step returns null.
 */
#include "TextureLoader.h"

#include "Engine/Texture2D.h"
#include "IImageWrapperModule.h"

#include "HAL/PlatformFileManager.h"
#include "Modules/ModuleManager.h"
#include "UObject/ReflectionBuilder.h"

#include <cctype>
#include <cstring>

VELMORA_REGISTER_CLASS(UTextureLoader, "PakPlugin")
{
    Class.Function("LoadTexture2DFromFilePath", &UTextureLoader::LoadTexture2DFromFilePath,
                   {"ImagePath", "OutWidth", "OutHeight", "AddressX", "AddressY"});
}

namespace
{
// End must be given in lower case, since only Text is folded. For "A.PNG" and ".png" the
// comparison starts at index 5 - 4 = 1.
bool EndsWithNoCase(const FString& Text, const char* End)
{
    const size_t N = std::strlen(End);
    if (Text.size() < N)
        return false;
    for (size_t I = 0; I < N; ++I)
        if (std::tolower(static_cast<unsigned char>(Text[Text.size() - N + I])) != End[I])
            return false;
    return true;
}

// The first factor is int64 so that the product 2147483648, one more than an int32 holds, does not
// overflow.
constexpr int64 MaxPixelBytes = int64(2) * 1024 * 1024 * 1024;
} // namespace

// The choice rests on the name alone, not on the bytes. A name that matches no ending gives null,
// which the caller turns into a failed load.
std::shared_ptr<IImageWrapper> UTextureLoader::ImageWrapperForPath(const FString& ImagePath)
{
    EImageFormat Format = EImageFormat::Invalid;
    if (EndsWithNoCase(ImagePath, ".png"))
        Format = EImageFormat::PNG;
    else if (EndsWithNoCase(ImagePath, ".jpg") || EndsWithNoCase(ImagePath, ".jpeg"))
        Format = EImageFormat::JPEG;
    else if (EndsWithNoCase(ImagePath, ".bmp"))
        Format = EImageFormat::BMP;
    else if (EndsWithNoCase(ImagePath, ".ico"))
        Format = EImageFormat::ICO;
    else if (EndsWithNoCase(ImagePath, "exr"))
        Format = EImageFormat::EXR;
    else if (EndsWithNoCase(ImagePath, ".icns"))
        Format = EImageFormat::ICNS;
    if (Format == EImageFormat::Invalid)
        return nullptr;
    return FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper").CreateImageWrapper(Format);
}

UTexture2D* UTextureLoader::LoadTexture2DFromFilePath(FString ImagePath, int32& OutWidth, int32& OutHeight,
                                                      const TextureAddress& AddressX,
                                                      const TextureAddress& AddressY)
{
    IPlatformFile& Files = FPlatformFileManager::Get().GetPlatformFile();
    if (!Files.FileExists(ImagePath.c_str()))
        return nullptr;
    std::unique_ptr<IFileHandle> Handle = Files.OpenRead(ImagePath.c_str());
    if (!Handle)
        return nullptr;
    const int64 Size = Handle->Size();
    if (Size <= 0 || Size >= MaxPixelBytes)
        return nullptr;
    std::vector<uint8> Bytes(static_cast<size_t>(Size));
    if (!Handle->Read(Bytes.data(), Size))
        return nullptr;
    std::shared_ptr<IImageWrapper> Wrapper = ImageWrapperForPath(ImagePath);
    if (!Wrapper || !Wrapper->SetCompressed(Bytes.data(), Size))
        return nullptr;
    // Refuse from the header, before any pixel is decoded: a few hundred bytes can claim an image
    // of gigabytes, and a side above the texture limit could never become a texture anyway.
    const int64 MaxSide = UTexture2D::GetMaxTextureDimension();
    // Held as int64 so the product below cannot wrap: 30000 x 20000 x 4 is 2400000000, beyond
    // int32 and refused by the byte limit even where both sides pass.
    const int64 HeaderWidth = Wrapper->GetWidth();
    const int64 HeaderHeight = Wrapper->GetHeight();
    if (HeaderWidth < 1 || HeaderHeight < 1 || HeaderWidth > MaxSide || HeaderHeight > MaxSide ||
        HeaderWidth * HeaderHeight * 4 >= MaxPixelBytes)
        return nullptr;
    std::vector<uint8> Raw;
    if (!Wrapper->GetRaw(ERGBFormat::RGBA, 8, Raw) || static_cast<int64>(Raw.size()) >= MaxPixelBytes)
        return nullptr;
    const int32 Width = Wrapper->GetWidth();
    const int32 Height = Wrapper->GetHeight();
    UTexture2D* Texture = UTexture2D::CreateTransient(Width, Height, PF_R8G8B8A8);
    if (!Texture)
        return nullptr;
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    void* Pixels = Bulk.Lock(LOCK_READ_WRITE);
    // The decoded bytes must fill the mip exactly, 20000 for 100 x 50 pixels, or the copy below
    // would overrun it or leave part of it unset.
    if (!Pixels || Raw.size() != static_cast<size_t>(Bulk.GetBulkDataSize()))
    {
        Bulk.Unlock();
        return nullptr;
    }
    std::memcpy(Pixels, Raw.data(), Raw.size());
    Bulk.Unlock();
    // Written only after the last failure exit, so a null result leaves the caller's values as
    // they were.
    OutWidth = Width;
    OutHeight = Height;
    // Set before UpdateResource so that the resource is built with these address modes.
    Texture->AddressX = AddressX;
    Texture->AddressY = AddressY;
    Texture->UpdateResource();
    return Texture;
}
