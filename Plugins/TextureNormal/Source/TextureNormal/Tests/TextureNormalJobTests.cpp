/*
 * Drives conversion jobs end to end on small grey textures and checks the resulting half-float
 * pixels, the error texts and the job's lifetime. The fixture points plugin lookup at this plugin
 * and loads the module, so that the shader path resolves, then undoes both. Helpers build a
 * source, pump rendering commands and game-thread tasks until a job completes, and read the map
 * back. The neutral texture is tested without the fixture, as it needs no shader.
 */
#include "TextureNormalLibrary.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "GlobalShader.h"
#include "Interfaces/IPluginManager.h"
#include "Math/Float16Color.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"
#include "TextureResource.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

namespace
{
// A separate copy, because the library keeps its own in an unnamed namespace.
constexpr const char* RefusedText = "源纹理不可用，或不支持当前纹理类型及渲染平台";

// A linear BGRA8 texture whose grey level is Value(X, Y).
UTexture2D* MakeTexture(int32 W, int32 H, const std::function<uint8(int32, int32)>& Value)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(W, H, PF_B8G8R8A8);
    Texture->SRGB = false;
    uint8* Bytes = static_cast<uint8*>(Texture->GetPlatformData()->Mips[0].BulkData.Lock(LOCK_READ_WRITE));
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            uint8* Texel = Bytes + (size_t(Y) * W + X) * 4;
            // With equal channels the luminance is the grey level itself, as the three weights add
            // up to 1, and the order of the colour bytes does not matter.
            Texel[0] = Texel[1] = Texel[2] = Value(X, Y);
            Texel[3] = 255;
        }
    Texture->GetPlatformData()->Mips[0].BulkData.Unlock();
    // Called after the pixels are written. A source without a resource would be refused by
    // GenerateNormal.
    Texture->UpdateResource();
    return Texture;
}

// Completion takes two steps: the flush runs the pass, which posts Finish, and the task call then
// runs Finish on this thread. The 20-second deadline makes a job that never completes return false
// instead of hanging the test.
bool PumpUntilComplete(UTextureNormalJob* Job)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Job->bComplete && std::chrono::steady_clock::now() < Deadline)
    {
        FlushRenderingCommands();
        ProcessGameThreadTasks();
        std::this_thread::yield();
    }
    return Job->bComplete;
}

std::vector<FFloat16Color> Generate(UTexture2D* Source, TextureAddress AddressX, TextureAddress AddressY,
                                    float Scale = 4.f)
{
    // The limit of 2048 is far above the sizes used here, so the map has the source's size and
    // pixels correspond one to one.
    UTextureNormalJob* Job = UTextureNormalLibrary::GenerateNormal(Source, 2048, Scale, AddressX, AddressY);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(PumpUntilComplete(Job));
    EXPECT_EQ(Job->Error, "");
    std::vector<FFloat16Color> Pixels;
    EXPECT_TRUE(Job->Result && Job->Result->GameThread_GetRenderTargetResource()->ReadFloat16Pixels(Pixels));
    // The pixels are copied out first, since the job owns the render target and may be collected
    // once released.
    Job->Release();
    return Pixels;
}

class TextureNormalJob : public testing::Test
{
protected:
    void SetUp() override
    {
        FPluginSearchFolders Folders;
        Folders.EnginePluginsDir = TEXTURE_NORMAL_PLUGIN_DIR "/NoEnginePlugins";
        Folders.ProjectDir = TEXTURE_NORMAL_PLUGIN_DIR "/NoProject";
        Folders.ProgramPluginsDir = TEXTURE_NORMAL_PLUGIN_DIR;
        // Must precede LoadModule: the module asks the plugin manager for its folder at start-up
        // and adds no shader mapping if the plugin is not found.
        IPluginManager::Get().SetSearchFolders(Folders);
        ASSERT_TRUE(FModuleManager::Get().LoadModule("TextureNormal"));
    }
    void TearDown() override
    {
        FModuleManager::Get().UnloadModule("TextureNormal");
        // The module has no shutdown code that removes its mapping, so it is cleared here to keep
        // it from reaching later tests.
        ResetShaderSourceDirectoryMappingsForTests();
        IPluginManager::Get().SetSearchFolders(FPluginSearchFolders());
    }
};
} // namespace

TEST_F(TextureNormalJob, ModuleMapsTheShaderFolder)
{
    const FString Resolved =
        GetShaderSourceFilePath("/Plugin/TextureNormal/Private/GenerateTextureNormal.usf");
    ASSERT_FALSE(Resolved.empty());
    // Compares the files themselves, so differences in how the two paths are spelt do not matter.
    EXPECT_TRUE(std::filesystem::equivalent(Resolved, TEXTURE_NORMAL_PLUGIN_DIR
                                            "/Shaders/Private/GenerateTextureNormal.usf"));
}

TEST_F(TextureNormalJob, RefusedSourcesCompleteAtOnceWithoutResult)
{
    UTexture2D* Virtual = MakeTexture(4, 4, [](int32, int32) { return uint8(9); });
    Virtual->VirtualTextureStreaming = true;
    UTexture2D* NoResource = MakeTexture(4, 4, [](int32, int32) { return uint8(9); });
    NoResource->ReleaseResource();
    struct FCase
    {
        const char* Name;
        UTexture2D* Source;
        float Scale;
    };
    // Each row breaks one condition of the source check and leaves the others valid, so a failure
    // points to a single condition.
    const FCase Cases[] = {{"null", nullptr, 1.f},
                           {"NaN scale", MakeTexture(4, 4, [](int32, int32) { return uint8(9); }),
                            std::numeric_limits<float>::quiet_NaN()},
                           {"infinite scale", MakeTexture(4, 4, [](int32, int32) { return uint8(9); }),
                            std::numeric_limits<float>::infinity()},
                           {"virtual texture", Virtual, 1.f},
                           {"no resource", NoResource, 1.f}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UTextureNormalJob* Job =
            UTextureNormalLibrary::GenerateNormal(Case.Source, 512, Case.Scale, TA_Wrap, TA_Wrap);
        ASSERT_NE(Job, nullptr);
        EXPECT_TRUE(Job->bComplete);
        EXPECT_EQ(Job->Error, RefusedText);
        EXPECT_EQ(Job->Result, nullptr);
        EXPECT_TRUE(Job->IsRooted()) << "a failed job must still be released";
        Job->Release();
        EXPECT_FALSE(Job->IsRooted());
    }
}

TEST_F(TextureNormalJob, FlatSourceGivesTheNeutralNormal)
{
    UTexture2D* Flat = MakeTexture(20, 9, [](int32, int32) { return uint8(120); });
    // Limiting 20 x 9 to 16 scales by 0.8, hence the 16 x 7 expected below. The scale of 32 is the
    // largest the clamp lets through, so even a tiny false slope would show.
    UTextureNormalJob* Job = UTextureNormalLibrary::GenerateNormal(Flat, 16, 32.f, TA_Clamp, TA_Wrap);
    // Holds however fast the rendering thread is, because Finish waits for a game-thread task and
    // none is processed before the pump.
    EXPECT_FALSE(Job->bComplete) << "the pass runs later";
    EXPECT_EQ(Job->Source, Flat);
    ASSERT_TRUE(PumpUntilComplete(Job));
    EXPECT_EQ(Job->Error, "");
    EXPECT_EQ(Job->Source, nullptr);
    ASSERT_NE(Job->Result, nullptr);
    EXPECT_EQ(Job->Result->SizeX, 16);
    EXPECT_EQ(Job->Result->SizeY, 7);
    EXPECT_EQ(Job->Result->GetFormat(), PF_FloatRGBA);
    EXPECT_EQ(Job->Result->AddressX, TA_Clamp);
    EXPECT_TRUE(Job->Result->bCanCreateUAV);
    std::vector<FFloat16Color> Pixels;
    ASSERT_TRUE(Job->Result->GameThread_GetRenderTargetResource()->ReadFloat16Pixels(Pixels));
    ASSERT_EQ(Pixels.size(), 16u * 7u);
    for (const FFloat16Color& Pixel : Pixels)
    {
        // A zero slope packs to exactly 0.5, 0.5 and 1, so the encoded bits can be compared
        // without a tolerance.
        EXPECT_EQ(Pixel.R.Encoded, 0x3800);
        EXPECT_EQ(Pixel.G.Encoded, 0x3800);
        EXPECT_EQ(Pixel.B.Encoded, 0x3C00);
    }
    Job->Release();
}

TEST_F(TextureNormalJob, RampTiltsAgainstTheSlopeAndAddressingOnlyChangesBorders)
{
    // Grey levels run from 20 to 160. Inside, the half-difference is 20 levels, about 0.078; at
    // scale 4 this gives a red value near 0.35.
    auto Ramp = [](int32 X, int32) { return uint8(20 + X * 20); };
    const std::vector<FFloat16Color> Clamped = Generate(MakeTexture(8, 6, Ramp), TA_Clamp, TA_Clamp);
    const std::vector<FFloat16Color> Wrapped = Generate(MakeTexture(8, 6, Ramp), TA_Wrap, TA_Clamp);
    ASSERT_EQ(Clamped.size(), 48u);
    ASSERT_EQ(Wrapped.size(), 48u);
    for (int32 Y = 0; Y < 6; ++Y)
        for (int32 X = 0; X < 8; ++X)
        {
            const FFloat16Color& C = Clamped[Y * 8 + X];
            const FFloat16Color& W = Wrapped[Y * 8 + X];
            // Brighter to the right: the normal leans left; no slope along Y.
            EXPECT_LT(C.R.GetFloat(), 0.5f) << X;
            EXPECT_EQ(C.G.Encoded, 0x3800);
            // Only these two columns read a neighbour outside the texture. At X = 0 clamping
            // compares 40 with 20, a half-difference of 10 levels, while wrapping compares 40 with
            // 160 and gets -60.
            const bool bBorder = X == 0 || X == 7;
            EXPECT_EQ(std::memcmp(&C, &W, sizeof(C)) != 0, bBorder) << X << "," << Y;
        }
    // Wrapping makes the jump at the seam a steep slope the other way.
    EXPECT_GT(Wrapped[0].R.GetFloat(), 0.5f);
}

TEST_F(TextureNormalJob, NegativeScaleIsUsedAsZero)
{
    // The source slopes along both axes and its levels stay within a byte (at most 245), so a flat
    // result can come only from the scale being clamped to 0.
    const std::vector<FFloat16Color> Pixels = Generate(
        MakeTexture(8, 6, [](int32 X, int32 Y) { return uint8(X * 30 + Y * 7); }), TA_Wrap, TA_Wrap, -5.f);
    ASSERT_EQ(Pixels.size(), 48u);
    for (const FFloat16Color& Pixel : Pixels)
    {
        EXPECT_EQ(Pixel.R.Encoded, 0x3800);
        EXPECT_EQ(Pixel.G.Encoded, 0x3800);
        EXPECT_EQ(Pixel.B.Encoded, 0x3C00);
    }
}

TEST_F(TextureNormalJob, ReleaseBeforeAndAfterCompletion)
{
    UTexture2D* Source = MakeTexture(4, 4, [](int32 X, int32 Y) { return uint8(X * 30 + Y); });
    UTextureNormalJob* Early = UTextureNormalLibrary::GenerateNormal(Source, 64, 1.f, TA_Wrap, TA_Wrap);
    Early->Release();
    // Releasing a running job only records the request; the root set still holds it until Finish
    // runs.
    EXPECT_TRUE(Early->IsRooted());
    ASSERT_TRUE(PumpUntilComplete(Early));
    EXPECT_FALSE(Early->IsRooted());

    // The opposite order: completion alone leaves the job rooted, and the later Release removes
    // it.
    UTextureNormalJob* Late = UTextureNormalLibrary::GenerateNormal(Source, 64, 1.f, TA_Wrap, TA_Wrap);
    ASSERT_TRUE(PumpUntilComplete(Late));
    EXPECT_TRUE(Late->IsRooted());
    Late->Release();
    EXPECT_FALSE(Late->IsRooted());
}

TEST_F(TextureNormalJob, MissingShaderFailsOnTheRenderThread)
{
    // Undoes the mapping the fixture has just made. The source check does not look at the shader,
    // so the job is accepted and the failure comes from the pass.
    ResetShaderSourceDirectoryMappingsForTests();
    UTexture2D* Source = MakeTexture(4, 4, [](int32 X, int32) { return uint8(X * 50); });
    UTextureNormalJob* Job = UTextureNormalLibrary::GenerateNormal(Source, 64, 1.f, TA_Wrap, TA_Wrap);
    ASSERT_TRUE(PumpUntilComplete(Job));
    EXPECT_EQ(Job->Error, "法线转换的纹理资源或着色器不可用");
    // The target is created before the pass is queued, so it exists here, unlike for a refused
    // source.
    EXPECT_NE(Job->Result, nullptr);
    Job->Release();
}

TEST(TextureNormalNeutral, OneHalfFloatTexelAndCached)
{
    UTexture2D* Neutral = UTextureNormalLibrary::GetNeutralNormalTexture();
    ASSERT_NE(Neutral, nullptr);
    EXPECT_EQ(Neutral->GetSizeX(), 1);
    EXPECT_EQ(Neutral->GetPixelFormat(), PF_FloatRGBA);
    EXPECT_FALSE(Neutral->SRGB);
    EXPECT_TRUE(Neutral->NeverStream);
    uint16 Texel[4] = {};
    const FByteBulkData& Bulk = Neutral->GetPlatformData()->Mips[0].BulkData;
    std::memcpy(Texel, Bulk.LockReadOnly(), sizeof(Texel));
    Bulk.Unlock();
    EXPECT_EQ(Texel[0], 0x3800);
    EXPECT_EQ(Texel[1], 0x3800);
    EXPECT_EQ(Texel[2], 0x3C00);
    // Alpha is 0.5 in this texture, whereas generated maps carry 1.
    EXPECT_EQ(Texel[3], 0x3800);
    // The second request must return the same object, which shows that the cached pointer is used
    // and no new texture is built.
    EXPECT_EQ(UTextureNormalLibrary::GetNeutralNormalTexture(), Neutral);
}
