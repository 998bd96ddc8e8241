// What a download killed midway leaves ("<target>.temp" with its owner marker) is removed by the
// next download into the folder; a temporary of this live process, or one without a marker, stays.
#include "HAL/ProcessTemporaries.h"
#include "LocalHttpServer.h"
#include "Misc/Paths.h"
#include "Request.h"
#include "RequestTestSupport.h"
#include "UObject/ObjectGlobals.h"

#include "KilledChild.h"

#include <gtest/gtest.h>

using namespace RequestTests;

TEST(KilledDownload, ItsTemporaryFileGoesWithTheNextDownloadIntoTheFolder)
{
    FLocalHttpServer Server;
    ASSERT_TRUE(Server.IsRunning());
    FTempFolder Folder;
    FScopedLogCapture Capture;
    const FString KilledTemp = Folder.Path("big.bin.temp");
    std::string KilledMarker;
    ASSERT_TRUE(RunInKilledChild(
        [&]
        {
            const FString Marker = ProcessTemporaries::OwnerMarkerPath(KilledTemp);
            WriteBytes(Marker, {});
            WriteBytes(KilledTemp, Pattern(4096));
            return Marker;
        },
        &KilledMarker));
    // A temporary of this process, as a running download in it has one, and a file without a marker.
    const FString LiveTemp = Folder.Path("live.bin.temp");
    WriteBytes(LiveTemp, {1});
    WriteBytes(ProcessTemporaries::OwnerMarkerPath(LiveTemp), {});
    WriteBytes(Folder.Path("user.temp"), {2});

    int32 Events = 0;
    URequest* Request = NewObject<URequest>();
    Request->DownloadedEvent.BindLambda([&Events]() { ++Events; });
    Request->Download(Server.Url("/file?size=100"), Folder.Path("other.bin"), false);
    ASSERT_TRUE(PumpUntil([&] { return Events > 0; }));
    EXPECT_EQ(Request->status_code, 200u);
    EXPECT_EQ(ReadBytes(Folder.Path("other.bin")), Pattern(100));

    EXPECT_FALSE(FPaths::FileExists(KilledTemp));
    EXPECT_FALSE(FPaths::FileExists(KilledMarker));
    EXPECT_TRUE(FPaths::FileExists(LiveTemp));
    EXPECT_TRUE(FPaths::FileExists(ProcessTemporaries::OwnerMarkerPath(LiveTemp)));
    EXPECT_TRUE(FPaths::FileExists(Folder.Path("user.temp")));
    // The finished download left neither its temporary file nor its marker.
    EXPECT_FALSE(FPaths::FileExists(Folder.Path("other.bin.temp")));
    EXPECT_FALSE(FPaths::FileExists(ProcessTemporaries::OwnerMarkerPath(Folder.Path("other.bin.temp"))));
}
