/*
 * Maps an image format to a new codec wrapper and recognises a format from leading bytes.
 * DetectImageFormat's answer can go straight to CreateImageWrapper, where Invalid reaches the
 * default case and gives null. Detection covers PNG, JPEG, EXR and WebP; BMP, ICO and ICNS
 * wrappers can be created, but the caller must name the format. The class keeps no state, and each
 * wrapper is a separate object.
 */
#include "IImageWrapperModule.h"
#include "ImageWrapperBase.h"

#include "Modules/ModuleManager.h"

#include <cstring>

namespace
{
class FImageWrapperModule final : public IImageWrapperModule
{
public:
    std::shared_ptr<IImageWrapper> CreateImageWrapper(EImageFormat Format) override
    {
        switch (Format)
        {
        case EImageFormat::PNG:
            return MakePngImageWrapper();
        case EImageFormat::JPEG:
            return MakeJpegImageWrapper();
        case EImageFormat::EXR:
            return MakeExrImageWrapper();
        case EImageFormat::WEBP:
            return MakeWebpImageWrapper();
        case EImageFormat::BMP:
            return MakeBmpImageWrapper();
        case EImageFormat::ICO:
            return MakeIcoImageWrapper();
        case EImageFormat::ICNS:
            return MakeIcnsImageWrapper();
        default:
            return nullptr;
        }
    }

    EImageFormat DetectImageFormat(const void* CompressedData, int64 CompressedSize) override
    {
        // Four bytes is the least the JPEG and EXR tests below may index; the longer signatures
        // check their own size.
        if (!CompressedData || CompressedSize < 4)
        {
            return EImageFormat::Invalid;
        }
        const uint8* B = static_cast<const uint8*>(CompressedData);
        static constexpr uint8 Png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (CompressedSize >= 8 && std::memcmp(B, Png, 8) == 0)
            return EImageFormat::PNG;
        if (B[0] == 0xFF && B[1] == 0xD8 && B[2] == 0xFF)
            return EImageFormat::JPEG;
        if (B[0] == 0x76 && B[1] == 0x2F && B[2] == 0x31 && B[3] == 0x01)
            return EImageFormat::EXR;
        // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file, so they are
        // skipped.
        if (CompressedSize >= 12 && std::memcmp(B, "RIFF", 4) == 0 && std::memcmp(B + 8, "WEBP", 4) == 0)
            return EImageFormat::WEBP;
        return EImageFormat::Invalid;
    }
};
} // namespace

IMPLEMENT_MODULE(FImageWrapperModule, ImageWrapper);
