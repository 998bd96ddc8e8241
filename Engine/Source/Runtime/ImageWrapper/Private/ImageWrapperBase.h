// What every codec shares: the raw image it holds and the compressed bytes it was given.
#pragma once
#include "IImageWrapper.h"
#include <memory>
#include <vector>

class FImageWrapperBase : public IImageWrapper
{
public:
    bool SetRaw(const void* RawData, int64 RawSize, int32 Width, int32 Height, ERGBFormat Format,
                int32 BitDepth, int32 BytesPerRow) override;
    bool SetCompressed(const void* CompressedData, int64 CompressedSize) override;
    std::vector<uint8> GetCompressed(int32 Quality) override;
    bool GetRaw(ERGBFormat Format, int32 BitDepth, std::vector<uint8>& OutRawData) override;

    int32 GetWidth() const override { return Width; }
    int32 GetHeight() const override { return Height; }
    int32 GetBitDepth() const override { return BitDepth; }
    ERGBFormat GetFormat() const override { return Format; }

protected:
    // Whether SetRaw may take this layout.
    virtual bool CanEncode(ERGBFormat InFormat, int32 InBitDepth) const = 0;
    // Encodes Raw (Width × Height, Format, BitDepth, tightly packed); empty on failure.
    virtual std::vector<uint8> Encode(int32 Quality) = 0;
    // Reads the size (and layout) from Compressed; false when it is not this format.
    virtual bool ReadHeader() = 0;
    // Decodes Compressed into OutRaw in the asked layout; false when not offered or damaged.
    virtual bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) = 0;

    void Reset();
    static int32 BytesPerPixel(ERGBFormat InFormat, int32 InBitDepth);

    std::vector<uint8> Raw;
    std::vector<uint8> Compressed;
    int32 Width = 0;
    int32 Height = 0;
    int32 BitDepth = 0;
    ERGBFormat Format = ERGBFormat::Invalid;
};

std::shared_ptr<IImageWrapper> MakePngImageWrapper();
std::shared_ptr<IImageWrapper> MakeJpegImageWrapper();
std::shared_ptr<IImageWrapper> MakeExrImageWrapper();
std::shared_ptr<IImageWrapper> MakeWebpImageWrapper();
std::shared_ptr<IImageWrapper> MakeBmpImageWrapper();
std::shared_ptr<IImageWrapper> MakeIcoImageWrapper();
std::shared_ptr<IImageWrapper> MakeIcnsImageWrapper();
