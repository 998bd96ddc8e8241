// Package files, texture streaming state and material render proxies.
#include "ContentStreaming.h"
#include "Engine/AssetPackage.h"
#include "Engine/Texture2D.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "MaterialShared.h"

#include "Logging/LogCapture.h"
#include "Misc/Paths.h"
#include "RenderingThread.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Builds a texture package in memory. PixelBytes is separate from W and H so that a test can store
// a payload that doesn't fit the declared size: 3 x 2 texels at 4 bytes need 24, and passing 7
// gives a damaged package.
std::vector<uint8> TexturePackage(int32 W, int32 H, size_t PixelBytes)
{
    FAssetPackageWriter Writer("Texture2D", "T");
    Writer.SetPropertiesJson("{\"SizeX\":" + std::to_string(W) + ",\"SizeY\":" + std::to_string(H) +
                             ",\"PixelFormat\":\"PF_B8G8R8A8\",\"AddressX\":\"TA_Clamp\"}");
    std::vector<uint8> Pixels(PixelBytes);
    // Gives each byte a value that depends on its position, wrapping at 256, so byte 5 holds 15
    // and a shifted payload would be noticed.
    for (size_t I = 0; I < Pixels.size(); ++I)
        Pixels[I] = uint8(I * 3);
    Writer.AddPayload("Mip0", Pixels);
    return Writer.Build();
}
} // namespace

TEST(AssetPackage, ObjectPathsMapIntoTheContentFolderOnly)
{
    FPaths::SetProjectDir("/tmp/Proj");
    // A path may leave out the object name after the dot, as the second row does. Refused are "."
    // and ".." segments, empty segments, roots other than /Game and a path without its leading
    // slash.
    const struct
    {
        const char* Path;
        const char* File; // empty: refused
    } Cases[] = {{"/Game/T.T", "/tmp/Proj/Content/T.uasset"},
                 {"/Game/Dir/Sub/M", "/tmp/Proj/Content/Dir/Sub/M.uasset"},
                 {"/Game/../Secret.Secret", ""},
                 {"/Game/Dir/./M.M", ""},
                 {"/Game//M.M", ""},
                 {"/Engine/T.T", ""},
                 {"Game/T.T", ""}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        EXPECT_EQ(AssetPackage::ObjectPathToFilename(Case.Path), Case.File);
    }
    // The project directory is global state, so it is emptied again for the tests that follow.
    FPaths::SetProjectDir("");
}

TEST(AssetPackage, TexturePackagesRoundTripAndDamagedOnesGiveNull)
{
    const std::vector<uint8> Good = TexturePackage(3, 2, 3 * 2 * 4);
    auto* Texture =
        dynamic_cast<UTexture2D*>(AssetPackage::LoadFromBytes(nullptr, "/Game/Test/T_Good.T_Good", Good));
    ASSERT_NE(Texture, nullptr);
    // Named after the path's object name (numbered when an earlier run's texture still holds it).
    EXPECT_EQ(Texture->GetName().rfind("T_Good", 0), 0u);
    EXPECT_EQ(Texture->AddressX, TA_Clamp);
    // No file was written for this path, so the lookup has to find the object already in memory
    // and return the same pointer.
    EXPECT_EQ(LoadObject<UTexture2D>(nullptr, "/Game/Test/T_Good.T_Good"), Texture);
    const FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    // Byte 5 was written as 5 * 3. The lock must be paired with the Unlock below.
    EXPECT_EQ(static_cast<const uint8*>(Bulk.LockReadOnly())[5], uint8(15));
    Bulk.Unlock();

    std::vector<uint8> BadMagic = Good;
    BadMagic[0] = 'X';
    std::vector<uint8> LongHeader = Good;
    LongHeader[11] = 0x7F;
    FAssetPackageWriter Unknown("Blueprint", "B");
    // Each row is meant to fail for one reason. The 20000 x 1 texture carries the full 80000 bytes
    // it needs, so its payload is consistent and only the size limit can refuse it; the 3 x 2 one
    // carries 7 bytes instead of 24.
    const struct
    {
        const char* Name;
        std::vector<uint8> Bytes;
    } Cases[] = {{"bad magic", BadMagic},
                 {"header past the end", LongHeader},
                 {"cut short", std::vector<uint8>(Good.begin(), Good.end() - 4)},
                 {"pixels of the wrong size", TexturePackage(3, 2, 7)},
                 {"size over the limit", TexturePackage(20000, 1, 80000)},
                 {"unknown class", Unknown.Build()},
                 {"empty", {}}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Log;
        EXPECT_EQ(AssetPackage::LoadFromBytes(nullptr, "/Game/Test/T_Bad.T_Bad", Case.Bytes), nullptr);
        // Exactly one line per failure: a refusal may be neither silent nor reported twice.
        EXPECT_EQ(Log.GetLines().size(), 1u);
    }
    // A package of another class than asked for gives null.
    EXPECT_EQ(AssetPackage::LoadFromBytes(UMaterial::StaticClass(), "/Game/Test/T_Other.T_Other", Good),
              nullptr);
}

TEST(TextureStreaming, TheManagerBringsOneMipInPerRequest)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(8, 8);
    auto Data = std::make_unique<FTexturePlatformData>();
    Data->SizeX = Data->SizeY = 8;
    Data->PixelFormat = PF_B8G8R8A8;
    // Largest mip first. Only the sizes are filled in, since the test reads mip counts and never
    // texels.
    for (int32 Side : {8, 4, 2, 1})
    {
        FTexture2DMipMap& Mip = Data->Mips.emplace_back();
        Mip.SizeX = Mip.SizeY = Side;
    }
    Texture->SetPlatformData(std::move(Data));
    EXPECT_TRUE(Texture->IsFullyStreamedIn()) << "textures are resident until configured as streamed";
    EXPECT_EQ(Texture->GetNumResidentMips(), 4);

    // Turns a texture with all four mips resident into a streamed one. From here each request adds
    // one mip: two are resident after the first and three after the second, where it stops.
    Texture->ConfigureStreaming(1, 1, 1);
    FRenderAssetStreamingManager& Manager = IStreamingManager::Get().GetRenderAssetStreamingManager();
    EXPECT_FALSE(Texture->IsFullyStreamedIn());
    Manager.UpdateIndividualRenderAsset(Texture);
    // The new mip count is settled through the rendering thread, so the queue is drained before it
    // is read.
    FlushRenderingCommands();
    EXPECT_EQ(Texture->GetNumResidentMips(), 2);
    EXPECT_FALSE(Texture->IsFullyStreamedIn());
    Manager.UpdateIndividualRenderAsset(Texture);
    FlushRenderingCommands();
    // The LOD bias of one leaves the last mip out.
    EXPECT_EQ(Texture->GetNumResidentMips(), 3);
    EXPECT_TRUE(Texture->IsFullyStreamedIn());
    EXPECT_FALSE(Texture->HasPendingInitOrStreaming());
    // A request for a texture that is already complete, or for null, must not raise this count.
    const int32 Requests = Manager.GetNumRequests();
    Manager.UpdateIndividualRenderAsset(Texture);
    Manager.UpdateIndividualRenderAsset(nullptr);
    EXPECT_EQ(Manager.GetNumRequests(), Requests);
}

TEST(MaterialRenderProxy, OffersAShaderMapOnceTranslatedAndNeverWithoutABaseMaterial)
{
    UMaterial* Material = NewObject<UMaterial>();
    // An instance with no parent has no base material to take a shader map from.
    UMaterialInstanceDynamic* Orphan = UMaterialInstanceDynamic::Create(nullptr, nullptr);
    FMaterialRenderProxy* Proxy = Material->GetRenderProxy();
    ASSERT_NE(Proxy, nullptr);
    // Repeated calls must hand out the same proxy, not build a new one.
    EXPECT_EQ(Material->GetRenderProxy(), Proxy);
    // The proxy is read directly from this thread below, so the rendering commands queued so far
    // have to finish first.
    FlushRenderingCommands();
    const FMaterial* Translated = Proxy->GetMaterialNoFallback(ERHIFeatureLevel::SM6);
    ASSERT_NE(Translated, nullptr);
    ASSERT_NE(Translated->GetRenderingThreadShaderMap(), nullptr);
    EXPECT_EQ(Translated->GetRenderingThreadShaderMap()->FeatureLevel, ERHIFeatureLevel::SM6);
    FlushRenderingCommands();
    // Without a base material the answer is null, not some default material; a caller of
    // GetMaterialNoFallback has to handle that.
    EXPECT_EQ(Orphan->GetRenderProxy()->GetMaterialNoFallback(ERHIFeatureLevel::SM6), nullptr);
}
