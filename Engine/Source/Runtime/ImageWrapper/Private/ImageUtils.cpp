#include "ImageUtils.h"

#include "ImageWrapperBase.h"

void FImageUtils::PNGCompressImageArray(int32 Width, int32 Height, std::span<const FColor> Pixels,
                                        std::vector<uint8>& OutPNG)
{
    OutPNG.clear();
    if (Width < 1 || Height < 1 || Pixels.size() != size_t(Width) * size_t(Height))
    {
        return;
    }
    const std::shared_ptr<IImageWrapper> Wrapper = MakePngImageWrapper();
    if (Wrapper->SetRaw(Pixels.data(), int64(Pixels.size_bytes()), Width, Height, ERGBFormat::BGRA, 8))
    {
        OutPNG = Wrapper->GetCompressed();
    }
}
