// URenderAssetPreparation: stages, the two-tick minimum, time-outs and abandoned preparations,
// driven by ticking the core ticker with an injected clock.
#include "RenderAssetPreparation.h"

#include "Engine/Texture2D.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"

#include "Containers/Ticker.h"
#include "HAL/PlatformTime.h"
#include "Logging/LogCapture.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/StrongObjectPtr.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Holds one preparation with a texture and a material that are ready to use, and collects each
// completion in Results. Strong pointers keep the three objects through garbage collection.
struct FPrepareTest : testing::Test
{
    // Moves only when a test changes it. Ticking does not advance it, so time-outs are exact and
    // need no real waiting.
    double Clock = 1000.0;
    std::vector<bool> Results;
    TStrongObjectPtr<URenderAssetPreparation> Preparation{NewObject<URenderAssetPreparation>()};
    TStrongObjectPtr<UTexture2D> Texture{UTexture2D::CreateTransient(4, 4, PF_B8G8R8A8, "T_Prepare")};
    TStrongObjectPtr<UMaterial> Material{NewObject<UMaterial>(nullptr, "M_Prepare")};

    void SetUp() override
    {
        // Creates the texture's render resource, without which the wait for "TextureRHI" would not
        // end.
        Texture->UpdateResource();
        Preparation->SetClock([this] { return Clock; });
        Preparation->OnCompleted.BindLambda([this](bool bReady) { Results.push_back(bReady); });
    }
    // The clock and the event handler both point into this fixture, so a preparation still waiting
    // must be stopped before the fixture goes away.
    void TearDown() override { Preparation->Cancel(); }
    void Tick(int32 Count = 1)
    {
        for (int32 I = 0; I < Count; ++I)
            FTSTicker::GetCoreTicker().Tick(0.016f);
    }
};
} // namespace

TEST_F(FPrepareTest, ReadyAssetsReportTrueAfterTwoTicks)
{
    // Residency is measured in platform time, not by the injected clock. The time-out of 5 plus 1
    // gives 6 seconds, and the readings before and after Prepare bound the result.
    const double Before = FPlatformTime::Seconds();
    Preparation->Prepare(Texture.Get(), Material.Get(), nullptr, 5.f);
    EXPECT_EQ(Preparation->GetPreparationStage(), "TextureCompilation");
    // All mips are asked to stay resident for the time-out and one second more.
    EXPECT_GE(Texture->GetForceMipLevelsToBeResidentUntil(), Before + 6.0);
    EXPECT_LE(Texture->GetForceMipLevelsToBeResidentUntil(), FPlatformTime::Seconds() + 6.0);
    EXPECT_TRUE(Results.empty());
    Tick();
    // Everything is ready, yet the first tick only moves the stage on; the second one reports.
    EXPECT_TRUE(Results.empty());
    EXPECT_EQ(Preparation->GetPreparationStage(), "TextureRHI");
    Tick();
    ASSERT_EQ(Results, std::vector<bool>{true});
    EXPECT_FALSE(Preparation->IsPreparing());
}

TEST_F(FPrepareTest, NullOrGarbageAssetsReportFalseBeforePrepareReturns)
{
    Preparation->Prepare(Texture.Get(), nullptr, nullptr, 5.f);
    // No tick has run, so the result was sent from inside Prepare.
    EXPECT_EQ(Results, std::vector<bool>{false});
    UTexture2D* Doomed = UTexture2D::CreateTransient(2, 2);
    // The pointer is not null, but the object is marked for destruction and must be refused just
    // like a null one.
    Doomed->MarkAsGarbage();
    Preparation->Prepare(Doomed, Material.Get(), nullptr, 5.f);
    EXPECT_EQ(Results, (std::vector<bool>{false, false}));
    EXPECT_FALSE(Preparation->IsPreparing());
}

TEST_F(FPrepareTest, TimeoutsAreNormalised)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    // Zero, negative, NaN and infinite values become 120 seconds, values under one second are
    // raised to 1, and others such as 2.5 stay as they are.
    const struct
    {
        float Timeout;
        double Expected;
    } Cases[] = {{0.f, 120.0}, {-3.f, 120.0}, {NaN, 120.0}, {Inf, 120.0}, {0.2f, 1.0}, {2.5f, 2.5}};
    // A material without a base material never gets past "MaterialShaders", so the time-out ends it.
    TStrongObjectPtr<UMaterialInstanceDynamic> Orphan(UMaterialInstanceDynamic::Create(nullptr, nullptr));
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Expected);
        Results.clear();
        // The wait is timed from the clock's present value, so time added by earlier cases does
        // not count.
        Preparation->Prepare(Texture.Get(), Orphan.Get(), nullptr, Case.Timeout);
        Tick();
        EXPECT_EQ(Preparation->GetPreparationStage(), "MaterialShaders");
        // For 2.5 this is 2.49 seconds in, still waiting. The last 0.01 reaches the deadline, and
        // the next tick ends the wait.
        Clock += Case.Expected - 0.01;
        Tick();
        EXPECT_TRUE(Results.empty());
        Clock += 0.01;
        // Capturing starts just before the deciding tick, so the single line counted below is the
        // time-out warning.
        FScopedLogCapture Log;
        Tick();
        ASSERT_EQ(Results, std::vector<bool>{false});
        ASSERT_EQ(Log.GetLines().size(), 1u);
        EXPECT_EQ(
            Log.GetLines()[0].Text,
            Printf(
                "Render preparation failed or timed out: texture=%s material=%s waitingFor=MaterialShaders "
                "elapsed=%.2fs timeout=%.2fs",
                Texture->GetName().c_str(), Orphan->GetName().c_str(), Case.Expected, Case.Expected));
        EXPECT_EQ(Log.GetLines()[0].Verbosity, ELogVerbosity::Warning);
    }
}

TEST_F(FPrepareTest, PreparingAgainAbandonsTheFirstWithoutAnEvent)
{
    TStrongObjectPtr<UMaterialInstanceDynamic> Orphan(UMaterialInstanceDynamic::Create(nullptr, nullptr));
    // This one can never finish and would report false after one second if it were still active.
    Preparation->Prepare(Texture.Get(), Orphan.Get(), nullptr, 1.f);
    Tick();
    Preparation->Prepare(Texture.Get(), Material.Get(), nullptr, 10.f);
    Clock += 5.0; // past the first deadline, inside the second
    Tick(2);
    // Exactly one result: the second preparation's true, with no false from the abandoned one.
    EXPECT_EQ(Results, std::vector<bool>{true});
    Preparation->Prepare(Texture.Get(), Orphan.Get(), nullptr, 10.f);
    // Cancel sends no event itself, and moving the clock far past the deadline afterwards brings
    // none either.
    Preparation->Cancel();
    Clock += 100.0;
    Tick(2);
    EXPECT_EQ(Results, std::vector<bool>{true});
}

TEST_F(FPrepareTest, ATextureMadeGarbageMidWaitEndsWithFalseAndTheWarning)
{
    // The material without a base keeps the preparation waiting, so the texture can be spoiled in
    // the middle.
    TStrongObjectPtr<UMaterialInstanceDynamic> Orphan(UMaterialInstanceDynamic::Create(nullptr, nullptr));
    UTexture2D* Doomed = UTexture2D::CreateTransient(2, 2, PF_B8G8R8A8, "T_Doomed");
    Doomed->UpdateResource();
    Preparation->Prepare(Doomed, Orphan.Get(), nullptr, 30.f);
    Tick();
    Doomed->MarkAsGarbage();
    FScopedLogCapture Log;
    Tick();
    // The clock has not moved, so the 30 second time-out cannot be the cause. The warning still
    // names the texture and the stage it was waiting in.
    EXPECT_EQ(Results, std::vector<bool>{false});
    ASSERT_EQ(Log.GetLines().size(), 1u);
    EXPECT_NE(Log.GetLines()[0].Text.find("texture=T_Doomed"), FString::npos);
    EXPECT_NE(Log.GetLines()[0].Text.find("waitingFor=MaterialShaders"), FString::npos);
}

TEST_F(FPrepareTest, AStreamedTextureWaitsForItsMipsThenReports)
{
    auto Data = std::make_unique<FTexturePlatformData>();
    Data->SizeX = 4;
    Data->SizeY = 4;
    Data->PixelFormat = PF_B8G8R8A8;
    // The full chain for a 4 x 4 texture: 64, 16 and 4 bytes at four bytes per pixel.
    for (int32 Size : {4, 2, 1})
    {
        FTexture2DMipMap& Mip = Data->Mips.emplace_back();
        Mip.SizeX = Mip.SizeY = Size;
        // Bulk data may be resized only while it is locked for writing.
        Mip.BulkData.Lock(LOCK_READ_WRITE);
        Mip.BulkData.Realloc(int64(Size) * Size * 4);
        Mip.BulkData.Unlock();
    }
    Texture->SetPlatformData(std::move(Data));
    Texture->UpdateResource();
    // Comes after the new mip data is in place, and leaves the texture with mips still to stream
    // in, as the next check confirms.
    Texture->ConfigureStreaming(1, 1);
    EXPECT_FALSE(Texture->IsFullyStreamedIn());

    Preparation->Prepare(Texture.Get(), Material.Get(), nullptr, 30.f);
    std::vector<FString> Stages;
    // Stops at the first result, or after ten ticks if the mips never arrive.
    for (int32 I = 0; I < 10 && Results.empty(); ++I)
    {
        Tick();
        Stages.push_back(Preparation->GetPreparationStage());
    }
    ASSERT_EQ(Results, std::vector<bool>{true});
    // One tick passes the earlier texture stages, and the missing mips then hold the preparation
    // here.
    EXPECT_EQ(Stages.front(), "ResidentMips");
    EXPECT_EQ(Texture->GetNumResidentMips(), 3);
    EXPECT_TRUE(Texture->IsFullyStreamedIn());
}

TEST_F(FPrepareTest, DestroyingThePreparationMidWaitSendsNoEvent)
{
    TStrongObjectPtr<UMaterialInstanceDynamic> Orphan(UMaterialInstanceDynamic::Create(nullptr, nullptr));
    // Held by a raw pointer only, unlike the fixture's own preparation, so the collection below
    // can destroy it while it waits.
    URenderAssetPreparation* Other = NewObject<URenderAssetPreparation>();
    int32 Events = 0;
    Other->OnCompleted.BindLambda([&Events](bool) { ++Events; });
    Other->Prepare(Texture.Get(), Orphan.Get(), nullptr, 1.f);
    Tick();
    CollectGarbage();
    Clock += 10.0;
    // These ticks would reach a callback left behind by the destroyed object; none may fire the
    // event.
    Tick(2);
    EXPECT_EQ(Events, 0);
}
