// UObjectLoader: synchronous and asynchronous loads by path, completing on later frames.
#include "ObjectLoader.h"

#include "PakPluginTestSupport.h"

#include "Engine/Texture2D.h"

#include "Containers/Ticker.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/StrongObjectPtr.h"

#include <chrono>
#include <filesystem>

namespace
{
// Ticks the core ticker until Done holds, for at most ten seconds.
template <typename TDone> void PumpFramesUntil(TDone Done)
{
    // The steady clock does not follow changes of the system time, and the deadline turns a load
    // that never completes into a failed expectation at the caller instead of a hang.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Done is asked before each tick, so a condition that already holds costs no frame.
    while (!Done() && std::chrono::steady_clock::now() < Deadline)
        FTSTicker::GetCoreTicker().Tick(0.016f);
}

// Each test gets its own temporary project. CookTexture puts packages under its Content folder,
// which is where paths starting with /Game/ are looked up.
struct FObjectLoaderTest : testing::Test
{
    FTempProject Project{"ObjectLoader"};
    // Loaded assets stay registered for the process; each test starts without its own.
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }
    static void Forget()
    {
        // A test that loads a new path must add it here, or a later test could get the asset from
        // memory and never read its package. T_Named is the path a test registers, not a cooked
        // file.
        for (const char* Path : {"/Game/Loaded/T_Async.T_Async", "/Game/Loaded/T_Sync.T_Sync",
                                 "/Game/Loaded/T_File.T_File", "/Game/Other/T_Named.T_Named"})
            UnregisterAsset(Path);
    }
    // Content/Loaded/T_Sync.uasset becomes loadable as /Game/Loaded/T_Sync.T_Sync. A failed ASSERT
    // in here leaves only this helper, not the calling test.
    void CookTexture(const std::string& Name, int Width, int Height)
    {
        std::filesystem::create_directories(Project.GetRoot() + "/src");
        std::filesystem::create_directories(Project.GetRoot() + "/Content/Loaded");
        ASSERT_TRUE(cv::imwrite(Project.GetRoot() + "/src/" + Name + ".png", MakeTestImage(Width, Height)));
        ASSERT_EQ(RunPakTool({"cook", Project.GetRoot() + "/src/" + Name + ".png",
                              Project.GetRoot() + "/Content/Loaded/" + Name + ".uasset"}),
                  0);
    }
};
} // namespace

TEST_F(FObjectLoaderTest, AsyncLoadCompletesOnALaterFrame)
{
    CookTexture("T_Async", 3, 2);
    TStrongObjectPtr<UObjectLoader> Loader(NewObject<UObjectLoader>());
    int32 Events = 0;
    Loader->OnLoadedEvent.BindLambda([&Events] { ++Events; });
    Loader->AsyncLoad("/Game/Loaded/T_Async.T_Async");
    // The ticker has not run yet, so neither the event nor the object may be there.
    EXPECT_EQ(Events, 0);
    EXPECT_EQ(Loader->GetObject(), nullptr);
    PumpFramesUntil([&] { return Events > 0; });
    ASSERT_EQ(Events, 1);
    auto* Texture = dynamic_cast<UTexture2D*>(Loader->GetObject());
    ASSERT_NE(Texture, nullptr);
    // Width 3 and height 2 differ, so swapped dimensions would show.
    EXPECT_EQ(Texture->GetSizeX(), 3);

    // In memory now: the event fires before AsyncLoad returns.
    Loader->AsyncLoad("/Game/Loaded/T_Async.T_Async");
    // No frames are pumped between the call and this check, so the count can only rise from 1 to 2
    // inside AsyncLoad.
    EXPECT_EQ(Events, 2);
}

TEST_F(FObjectLoaderTest, FailedLoadsFireTheEventAndGiveNull)
{
    TStrongObjectPtr<UObjectLoader> Loader(NewObject<UObjectLoader>());
    int32 Events = 0;
    Loader->OnLoadedEvent.BindLambda([&Events] { ++Events; });
    Loader->AsyncLoad("/Game/Loaded/Missing.Missing");
    PumpFramesUntil([&] { return Events > 0; });
    EXPECT_EQ(Events, 1);
    EXPECT_EQ(Loader->GetObject(), nullptr);
    // An empty path needs no later frame: the event fires inside the call, as the count shows
    // without pumping.
    Loader->AsyncLoad("");
    EXPECT_EQ(Events, 2);
    EXPECT_EQ(UObjectLoader::SyncLoad("/Game/Loaded/Missing.Missing"), nullptr);
    EXPECT_EQ(UObjectLoader::LoadObjectX("/Game/Loaded/Missing.Missing"), nullptr);
}

TEST_F(FObjectLoaderTest, SyncAndStaticLoadsReadPackages)
{
    CookTexture("T_Sync", 2, 2);
    CookTexture("T_File", 5, 1);
    // The path has no object name after a dot; the checks below show that both spellings give the
    // same object.
    UObject* Synced = UObjectLoader::SyncLoad("/Game/Loaded/T_Sync");
    ASSERT_NE(Synced, nullptr);
    EXPECT_EQ(UObjectLoader::LoadObjectX("/Game/Loaded/T_Sync.T_Sync"), Synced);
    EXPECT_EQ(UObjectLoader::LoadObjectX("/Game/Loaded/T_Sync"), Synced);
    // A file name reads that file, registered under the path given.
    auto* FromFile = dynamic_cast<UTexture2D*>(UObjectLoader::StaticLoadObjectX(
        "/Game/Other/T_Named.T_Named", Project.GetRoot() + "/Content/Loaded/T_File.uasset"));
    ASSERT_NE(FromFile, nullptr);
    // Only T_File was cooked 5 pixels wide, so the width proves which file was read.
    EXPECT_EQ(FromFile->GetSizeX(), 5);
    EXPECT_EQ(UObjectLoader::LoadObjectX("/Game/Other/T_Named.T_Named"), FromFile);
}
