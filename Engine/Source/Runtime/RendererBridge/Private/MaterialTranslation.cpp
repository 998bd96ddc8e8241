/*
 * Translates engine materials in two steps. ReadMaterialParameters first gathers a small
 * comparable struct from a material, and MakeRenderMaterial then builds the renderer's material
 * from that struct, calling MakeRenderTexture to copy the pixels. Comparing structs costs little,
 * so the pixel copy can be kept for materials that changed. The struct holds the texture as a
 * plain pointer, so the texture has to stay alive until the second step is done.
 */
#include "MaterialTranslation.h"

#include "RendererBridgeLog.h"

#include "Engine/Texture2D.h"
#include "Engine/TexturePlatformData.h"
#include "Materials/Material.h"
#include "Materials/MaterialInterface.h"
#include "PixelFormat.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <ostream>

namespace
{
ERenderBlendMode ToRenderBlendMode(EBlendMode BlendMode)
{
    switch (BlendMode)
    {
    case BLEND_Opaque:
        return ERenderBlendMode::Opaque;
    case BLEND_Masked:
        return ERenderBlendMode::Masked;
    default:
        // Additive, modulate and the alpha modes all let the scene behind show through.
        return ERenderBlendMode::Translucent;
    }
}

// The engine's default surface material, which empty slots and imports without materials fall back
// to. Meshes that end up with it are often built by scripts whose winding is not the engine's, so the
// renderer shades it on both sides: such a model stays visible and lit instead of culled to black.
bool IsDefaultSurfaceMaterial(const UMaterialInterface& Material)
{
    // The cast fails for a material instance, so an instance of the default material is not
    // matched here and is two-sided only if it says so itself.
    const UMaterial* Base = Cast<UMaterial>(&Material);
    return Base && Base->MaterialDomain == MD_Surface && Base->GetOuter() == GetTransientPackage() &&
           Base->GetName() == "WorldGridMaterial";
}
} // namespace

// GoogleTest finds this overload by its name and signature and uses it to print the values of a
// failed comparison. Textures are shown by name but compared by pointer, so two that share a name
// look equal here and still differ.
void PrintTo(const FMaterialParameters& P, std::ostream* OS)
{
    const auto Colour = [OS](const FLinearColor& C)
    { *OS << "(" << C.R << ", " << C.G << ", " << C.B << ", " << C.A << ")"; };
    *OS << "{BaseColor ";
    Colour(P.BaseColor);
    *OS << ", texture " << (P.BaseColorTexture ? P.BaseColorTexture->GetName() : FString("none"))
        << ", roughness " << P.Roughness << ", metallic " << P.Metallic << ", specular " << P.Specular
        << ", emissive ";
    Colour(P.EmissiveColor);
    *OS << ", opacity " << P.Opacity << " clip " << P.OpacityMaskClipValue << ", blend "
        << static_cast<int>(P.BlendMode) << (P.bTwoSided ? ", two-sided}" : "}");
}

FMaterialParameters ReadMaterialParameters(const UMaterialInterface* Material)
{
    FMaterialParameters Result;
    if (!Material)
    {
        // An empty slot draws with the engine's default surface material: grey and two-sided.
        Result.bTwoSided = true;
        return Result;
    }
    Material->GetVectorParameterValue("BaseColor", Result.BaseColor);
    // The lookup needs a pointer to a non-const texture, which the const field of Result cannot
    // bind to, so it goes through a local that is copied only on success.
    UTexture* Texture = nullptr;
    if (Material->GetTextureParameterValue("BaseColorTexture", Texture))
    {
        Result.BaseColorTexture = Texture;
    }
    Material->GetScalarParameterValue("Roughness", Result.Roughness);
    Material->GetScalarParameterValue("Metallic", Result.Metallic);
    Material->GetScalarParameterValue("Specular", Result.Specular);
    Material->GetVectorParameterValue("EmissiveColor", Result.EmissiveColor);
    Material->GetScalarParameterValue("Opacity", Result.Opacity);
    Material->GetScalarParameterValue("OpacityMaskClipValue", Result.OpacityMaskClipValue);
    Result.BlendMode = ToRenderBlendMode(Material->GetBlendMode());
    Result.bTwoSided = Material->IsTwoSided() || IsDefaultSurfaceMaterial(*Material);
    return Result;
}

// Copies field by field except for the texture, whose pixels are converted anew on each call. Two
// materials that share a texture therefore get separate copies.
FRenderMaterial MakeRenderMaterial(const FMaterialParameters& Parameters)
{
    FRenderMaterial Result;
    Result.BaseColor = Parameters.BaseColor;
    Result.BaseColorTexture = MakeRenderTexture(Parameters.BaseColorTexture);
    Result.Roughness = Parameters.Roughness;
    Result.Metallic = Parameters.Metallic;
    Result.Specular = Parameters.Specular;
    Result.Emissive = Parameters.EmissiveColor;
    Result.Opacity = Parameters.Opacity;
    Result.OpacityMaskClipValue = Parameters.OpacityMaskClipValue;
    Result.BlendMode = Parameters.BlendMode;
    Result.bTwoSided = Parameters.bTwoSided;
    return Result;
}

std::shared_ptr<const FRenderTexture> MakeRenderTexture(const UTexture* Texture)
{
    const UTexture2D* Texture2D = Cast<UTexture2D>(Texture);
    // No texture, or one that is not 2D, gives null without a warning, unlike the failures below.
    if (!Texture2D)
    {
        return nullptr;
    }
    const FTexturePlatformData* Data = Texture2D->GetPlatformData();
    if (!Data || Data->Mips.empty())
    {
        UE_LOG(LogRendererBridge, Warning, "Texture %s has no CPU pixels; its material renders untextured",
               Texture2D->GetName().c_str());
        return nullptr;
    }
    const FTexture2DMipMap& Mip = Data->Mips[0];
    const EPixelFormat Format = Data->PixelFormat;
    const int32 PixelBytes = GetPixelFormatBytes(Format);
    // Widened before multiplying because large textures exceed 32 bits: 16384 x 16384 pixels of 16
    // bytes are 4294967296 bytes.
    const int64 Expected = static_cast<int64>(Mip.SizeX) * Mip.SizeY * PixelBytes;
    // The loops below index by size and format without further checks, so the data must match
    // exactly. This comes before the lock, so returning here leaves nothing to unlock.
    if (Mip.SizeX <= 0 || Mip.SizeY <= 0 || PixelBytes == 0 || Mip.BulkData.GetBulkDataSize() != Expected)
    {
        UE_LOG(LogRendererBridge, Warning, "Texture %s has pixels the renderer cannot read (%s, %dx%d)",
               Texture2D->GetName().c_str(), GetPixelFormatString(Format), Mip.SizeX, Mip.SizeY);
        return nullptr;
    }
    const uint8* Bytes = static_cast<const uint8*>(Mip.BulkData.LockReadOnly());
    if (!Bytes)
    {
        UE_LOG(LogRendererBridge, Warning, "Texture %s is locked; its material renders untextured",
               Texture2D->GetName().c_str());
        return nullptr;
    }
    auto Result = std::make_shared<FRenderTexture>();
    Result->Width = Mip.SizeX;
    Result->Height = Mip.SizeY;
    const size_t NumPixels = static_cast<size_t>(Mip.SizeX) * Mip.SizeY;
    if (Format == PF_B8G8R8A8 || Format == PF_R8G8B8A8)
    {
        // 8-bit channels stay encoded; the renderer decodes sRGB when it samples.
        Result->Format = ERenderTextureFormat::RGBA8;
        Result->bSRGB = Texture2D->SRGB;
        Result->Bytes.resize(NumPixels * 4);
        // The renderer's order is red first, so BGRA data has its outer colour channels exchanged:
        // the bytes 10, 20, 30, 255 become 30, 20, 10, 255.
        const bool bSwap = Format == PF_B8G8R8A8;
        for (size_t I = 0; I < NumPixels; ++I)
        {
            const uint8* In = Bytes + I * 4;
            uint8* Out = Result->Bytes.data() + I * 4;
            Out[0] = bSwap ? In[2] : In[0];
            Out[1] = In[1];
            Out[2] = bSwap ? In[0] : In[2];
            Out[3] = In[3];
        }
    }
    else
    {
        // Every other format is decoded pixel by pixel to four linear floats, 16 bytes a pixel
        // whatever the source size.
        Result->Format = ERenderTextureFormat::RGBA32F;
        Result->Floats.resize(NumPixels * 4);
        for (size_t I = 0; I < NumPixels; ++I)
        {
            const FLinearColor C = DecodePixelToLinear(Bytes + I * PixelBytes, Format, false);
            float* Out = Result->Floats.data() + I * 4;
            Out[0] = C.R;
            Out[1] = C.G;
            Out[2] = C.B;
            Out[3] = C.A;
        }
    }
    // Bytes points into the locked data, so the lock is held until the last pixel has been copied.
    // No path between the successful lock and this line returns early.
    Mip.BulkData.Unlock();
    return Result;
}
