/*
 * Checks how engine textures and materials become renderer ones. The texture tests write known
 * pixels into a transient texture and sample the translated result, or take the pixels away and
 * expect null with a logged reason. The material test reads an instance into FMaterialParameters,
 * then turns those into an FRenderMaterial, checking values at both stages. Textures are written
 * through a bulk-data lock, which must be released before translation.
 */
#include "MaterialTranslation.h"

#include "Engine/Texture2D.h"
#include "Logging/LogCapture.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "PixelFormat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A 2 x 1 texture: a red pixel, then a half-transparent blue one, in Format.
UTexture2D* MakeTwoPixelTexture(EPixelFormat Format, bool bSRGB)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(2, 1, Format);
    Texture->SRGB = bSRGB;
    // Both pixels go straight into mip 0, the level the translation is expected to read.
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    uint8* Bytes = static_cast<uint8*>(Bulk.Lock(LOCK_READ_WRITE));
    const int32 PixelBytes = GetPixelFormatBytes(Format);
    EncodeLinearToPixel(FLinearColor(1, 0, 0, 1), Format, bSRGB, Bytes);
    // The second pixel starts one pixel size further on: 4 bytes for the 8-bit formats, 8 for half
    // floats, 16 for full floats.
    EncodeLinearToPixel(FLinearColor(0, 0, 1, 0.5f), Format, bSRGB, Bytes + PixelBytes);
    Bulk.Unlock();
    return Texture;
}
} // namespace

// The colours use only 0 and 1 in their RGB channels, which sRGB and linear encoding store alike,
// so one set of expectations serves every case. Pure red and pure blue also expose swapped
// channels, the likely mistake between BGRA and RGBA.
TEST(MaterialTranslation, TexturesKeepTheirPixelsInEveryFormat)
{
    struct FCase
    {
        const char* Name;
        EPixelFormat Format;
        bool bSRGB;
        ERenderTextureFormat Expected;
    };
    const FCase Cases[] = {
        {"BGRA8 sRGB", PF_B8G8R8A8, true, ERenderTextureFormat::RGBA8},
        {"BGRA8 linear", PF_B8G8R8A8, false, ERenderTextureFormat::RGBA8},
        {"RGBA8", PF_R8G8B8A8, true, ERenderTextureFormat::RGBA8},
        {"half floats", PF_FloatRGBA, false, ERenderTextureFormat::RGBA32F},
        {"floats", PF_A32B32G32R32F, false, ERenderTextureFormat::RGBA32F},
    };
    for (const FCase& Case : Cases)
    {
        // Names the failing format in the output, since all cases share the same expectations.
        SCOPED_TRACE(Case.Name);
        const auto Texture = MakeRenderTexture(MakeTwoPixelTexture(Case.Format, Case.bSRGB));
        // Stops the test here on null, because the lines below dereference the texture.
        ASSERT_NE(Texture, nullptr);
        EXPECT_TRUE(Texture->IsValid());
        EXPECT_EQ(Texture->Format, Case.Expected);
        EXPECT_EQ(Texture->Width, 2);
        EXPECT_EQ(Texture->Height, 1);
        // Pixel centres: U 0.25 is the red pixel, 0.75 the blue one.
        const FLinearColor Red = Texture->Sample(0.25f, 0.5f);
        const FLinearColor Blue = Texture->Sample(0.75f, 0.5f);
        EXPECT_NEAR(Red.R, 1.0f, 0.01f);
        EXPECT_NEAR(Red.B, 0.0f, 0.01f);
        EXPECT_NEAR(Blue.B, 1.0f, 0.01f);
        EXPECT_NEAR(Blue.R, 0.0f, 0.01f);
        // 8-bit alpha rounds 0.5 to 128/255.
        EXPECT_NEAR(Blue.A, 0.5f, 0.005f);
    }
}

// Every refusal returns null and leaves the material untextured. A null texture is an ordinary
// empty slot; the other cases must also log the texture's name and the reason.
TEST(MaterialTranslation, TexturesWithoutReadablePixelsGiveNone)
{
    FScopedLogCapture Capture;
    EXPECT_EQ(MakeRenderTexture(nullptr), nullptr);
    UTexture2D* Empty = UTexture2D::CreateTransient(2, 2, PF_B8G8R8A8, "Empty");
    Empty->SetPlatformData(nullptr);
    EXPECT_EQ(MakeRenderTexture(Empty), nullptr);
    EXPECT_TRUE(Capture.Contains("Texture Empty has no CPU pixels; its material renders untextured"));

    // Holding the lock stands for someone still writing the pixels, so the translation has to
    // decline rather than read them half done.
    UTexture2D* Locked = UTexture2D::CreateTransient(2, 2, PF_B8G8R8A8, "Locked");
    FByteBulkData& Bulk = Locked->GetPlatformData()->Mips[0].BulkData;
    ASSERT_NE(Bulk.Lock(LOCK_READ_WRITE), nullptr);
    EXPECT_EQ(MakeRenderTexture(Locked), nullptr);
    EXPECT_TRUE(Capture.Contains("Texture Locked is locked; its material renders untextured"));
    Bulk.Unlock();
    // The same texture translates once unlocked, so an earlier refusal is not remembered.
    EXPECT_NE(MakeRenderTexture(Locked), nullptr);

    // A mip whose bytes do not match its size is not read past.
    Bulk.Lock(LOCK_READ_WRITE);
    // A 2 x 2 BGRA8 mip needs 2 * 2 * 4 = 16 bytes; 4 bytes hold just one pixel.
    Bulk.Realloc(4);
    Bulk.Unlock();
    EXPECT_EQ(MakeRenderTexture(Locked), nullptr);
    EXPECT_TRUE(Capture.Contains("Texture Locked has pixels the renderer cannot read (PF_B8G8R8A8, 2x2)"));
}

// Values come from two places: Roughness and BaseColor are only parent defaults, the rest are set
// on the instance. Both must arrive in the renderer material under their names.
TEST(MaterialTranslation, ParametersAndBlendModesByName)
{
    // An empty slot and the engine's default surface material draw alike: grey, on both sides.
    const FMaterialParameters Empty = ReadMaterialParameters(nullptr);
    EXPECT_EQ(Empty, ReadMaterialParameters(UMaterial::GetDefaultMaterial(MD_Surface)));
    EXPECT_EQ(Empty.BaseColor, FLinearColor(0.8f, 0.8f, 0.8f, 1.0f));
    EXPECT_TRUE(Empty.bTwoSided);

    UMaterial* Parent = NewObject<UMaterial>();
    Parent->ScalarParameterDefaults["Roughness"] = 0.9f;
    Parent->VectorParameterDefaults["BaseColor"] = FLinearColor(0.1f, 0.2f, 0.3f);
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(Parent, nullptr);
    UTexture2D* Texture = MakeTwoPixelTexture(PF_B8G8R8A8, true);
    Instance->SetScalarParameterValue("Metallic", 1.0f);
    Instance->SetScalarParameterValue("Specular", 0.25f);
    Instance->SetScalarParameterValue("Opacity", 0.5f);
    Instance->SetScalarParameterValue("OpacityMaskClipValue", 0.1f);
    Instance->SetVectorParameterValue("EmissiveColor", FLinearColor(2, 0, 0));
    Instance->SetTextureParameterValue("BaseColorTexture", Texture);

    struct FCase
    {
        EBlendMode Engine;
        ERenderBlendMode Renderer;
    };
    // The renderer side has three modes here, so additive and modulate are expected to fall back
    // to translucent.
    const FCase Cases[] = {{BLEND_Opaque, ERenderBlendMode::Opaque},
                           {BLEND_Masked, ERenderBlendMode::Masked},
                           {BLEND_Translucent, ERenderBlendMode::Translucent},
                           {BLEND_Additive, ERenderBlendMode::Translucent},
                           {BLEND_Modulate, ERenderBlendMode::Translucent}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(static_cast<int>(Case.Engine));
        // The parent changes after the instance was made, so each read must fetch the blend mode
        // and sidedness from the parent again.
        Parent->BlendMode = Case.Engine;
        // Two-sided for the masked case alone, so the flag is seen both on and off over the loop.
        Parent->TwoSided = Case.Engine == BLEND_Masked;
        const FMaterialParameters Read = ReadMaterialParameters(Instance);
        EXPECT_EQ(Read.BlendMode, Case.Renderer);
        EXPECT_EQ(Read.bTwoSided, Parent->TwoSided);
        const FRenderMaterial Material = MakeRenderMaterial(Read);
        EXPECT_EQ(Material.BlendMode, Case.Renderer);
        EXPECT_EQ(Material.BaseColor, FLinearColor(0.1f, 0.2f, 0.3f));
        EXPECT_FLOAT_EQ(Material.Roughness, 0.9f);
        EXPECT_FLOAT_EQ(Material.Metallic, 1.0f);
        EXPECT_FLOAT_EQ(Material.Specular, 0.25f);
        EXPECT_FLOAT_EQ(Material.Opacity, 0.5f);
        EXPECT_FLOAT_EQ(Material.OpacityMaskClipValue, 0.1f);
        EXPECT_EQ(Material.Emissive, FLinearColor(2, 0, 0));
        ASSERT_NE(Material.BaseColorTexture, nullptr);
        EXPECT_EQ(Material.BaseColorTexture->Width, 2);
    }
}
