// libFuzzer target: run-time texture loading, UTextureLoader::LoadTexture2DFromFilePath and the
// image wrappers under it. The first byte picks the file's ending (the format follows the ending
// alone); the rest is the file. A crash, a hang or an allocation beyond the limit is a finding, and
// so is a texture whose size the header did not allow.
#include "FuzzSupport.h"

#include "Engine/Texture2D.h"
#include "Logging/LogCapture.h"
#include "TextureLoader.h"
#include "UObject/GarbageCollection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    static const char* const Endings[] = {".png", ".jpg", ".bmp", ".ico", ".exr", ".icns"};
    static int32 Runs = 0;
    const FScopedLogCapture Quiet;
    const std::string Path =
        FuzzWriteFile(std::string("image") + Endings[Data[0] % std::size(Endings)], Data + 1, Size - 1);
    int32 Width = -1, Height = -1;
    if (UTexture2D* Texture =
            UTextureLoader::LoadTexture2DFromFilePath(Path, Width, Height, TA_Wrap, TA_Wrap))
    {
        if (Width < 1 || Height < 1 || Width > UTexture2D::GetMaxTextureDimension() ||
            Height > UTexture2D::GetMaxTextureDimension() || Texture->GetSizeX() != Width ||
            Texture->GetSizeY() != Height)
            FuzzFinding("a texture of a size the loader should have refused");
        Texture->MarkAsGarbage();
    }
    if (++Runs % 256 == 0)
        CollectGarbage();
    return 0;
}
