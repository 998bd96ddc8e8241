// The library's objects and error model: misuse sets an error and never crashes, a device keeps its
// first error until queried, filters keep their device alive, and the test controls work.
#include "OidnTestImages.h"
#include "OpenImageDenoise/oidn_testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace OidnTest;

namespace
{
// Wraps the optional C string so that EXPECT_EQ compares characters and not pointers. Null becomes
// "(none)", since building a std::string from a null pointer is undefined behaviour.
std::string Message(const char* Text)
{
    return Text ? Text : "(none)";
}

// Shared fixture for the object and error tests. It holds no state of its own; each test makes its
// own device, so a device error left in one test cannot show up in another.
class OidnLibrary : public ::testing::Test
{
protected:
    // Forced failures are set without a device handle, so they would reach into the next test.
    // gtest also runs this after a failed ASSERT, and the forced-failure test relies on it for the
    // last failure it sets.
    void TearDown() override { oidnTestClearFailures(); }
};

TEST_F(OidnLibrary, DeviceReportsCpuTypeAndVersion)
{
    FDevice Device;
    ASSERT_NE(nullptr, Device.Handle);
    EXPECT_EQ(1, oidnGetDeviceInt(Device.Handle, "type"));
    EXPECT_EQ(2, oidnGetDeviceInt(Device.Handle, "versionMajor"));
    EXPECT_EQ(3, oidnGetDeviceInt(Device.Handle, "versionMinor"));
    EXPECT_EQ(1, oidnGetDeviceInt(Device.Handle, "versionPatch"));
    // The single number packs the three parts as major * 10000 + minor * 100 + patch: 2 * 10000 +
    // 3 * 100 + 1 = 20301. A version change has to touch all four expectations.
    EXPECT_EQ(20301, oidnGetDeviceInt(Device.Handle, "version"));
    // Checks that none of the queries above, nor creating and committing the device, left an error
    // behind.
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(Device.Handle, nullptr));
}

TEST_F(OidnLibrary, UnsupportedDeviceTypeFailsCreationWithThreadError)
{
    // No device comes back to hold the error, so it has to be read through the null handle below.
    EXPECT_EQ(nullptr, oidnNewDevice(OIDN_DEVICE_TYPE_CUDA));
    const char* Text = nullptr;
    EXPECT_EQ(OIDN_ERROR_UNSUPPORTED_HARDWARE, oidnGetDeviceError(nullptr, &Text));
    EXPECT_EQ("unsupported device type", Message(Text));
    // Read once, then cleared.
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(nullptr, &Text));
    // The second query overwrites Text with null, so the pointer from the first query does not
    // linger when there is no error to describe.
    EXPECT_EQ(nullptr, Text);
}

TEST_F(OidnLibrary, DeviceKeepsItsFirstErrorUntilQueried)
{
    FDevice Device;
    // Two errors are raised in a row with no query between them: first an unknown parameter, then
    // an unknown filter type. Their order matters, as the text expected below belongs to the
    // first.
    oidnGetDeviceInt(Device.Handle, "noSuchParameter");
    EXPECT_EQ(nullptr, oidnNewFilter(Device.Handle, "RL"));
    const char* Text = nullptr;
    EXPECT_EQ(OIDN_ERROR_INVALID_ARGUMENT, oidnGetDeviceError(Device.Handle, &Text));
    EXPECT_EQ("unknown device parameter: noSuchParameter", Message(Text));
    // No error here means the one from oidnNewFilter was dropped, not queued behind the first.
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(Device.Handle, &Text));
}

TEST_F(OidnLibrary, FilterOnUncommittedDeviceIsInvalidOperation)
{
    // Uses a raw handle because FDevice commits in its constructor, and this test needs a device
    // that was never committed. It must therefore release the device itself.
    OIDNDevice Device = oidnNewDevice(OIDN_DEVICE_TYPE_CPU);
    EXPECT_EQ(nullptr, oidnNewFilter(Device, "RT"));
    EXPECT_EQ(OIDN_ERROR_INVALID_OPERATION, oidnGetDeviceError(Device, nullptr));
    oidnReleaseDevice(Device);
}

TEST_F(OidnLibrary, NullHandlesAndNamesSetErrorsWithoutCrashing)
{
    // Each lambda has its own type, so std::function is what lets them share one list. None
    // captures anything: every call is complete in itself and can be moved or added freely.
    const std::vector<std::function<void()>> Calls = {
        [] { oidnCommitDevice(nullptr); },
        [] { oidnReleaseDevice(nullptr); },
        [] { oidnRetainDevice(nullptr); },
        [] { oidnGetDeviceInt(nullptr, "type"); },
        [] { oidnNewFilter(nullptr, "RT"); },
        [] { oidnCommitFilter(nullptr); },
        [] { oidnExecuteFilter(nullptr); },
        [] { oidnReleaseFilter(nullptr); },
        [] { oidnSetFilterBool(nullptr, "hdr", true); },
        [] { oidnSetFilterInt(nullptr, "quality", 6); },
        [] { oidnSetSharedFilterImage(nullptr, "color", nullptr, OIDN_FORMAT_FLOAT3, 1, 1, 0, 0, 0); },
    };
    // The error is queried after every call, which also clears it. Each call must thus set its own
    // error and cannot pass on the one before; the index in the message tells which call failed.
    for (size_t I = 0; I < Calls.size(); ++I)
    {
        Calls[I]();
        EXPECT_EQ(OIDN_ERROR_INVALID_ARGUMENT, oidnGetDeviceError(nullptr, nullptr)) << "call " << I;
    }
}

// One call of oidnSetSharedFilterImage and the error text it should give.
struct FImageCase
{
    const char* Label;
    const char* Name;
    OIDNFormat Format;
    // Strides are in bytes. A zero stride stands for tight packing, so a 4 pixel wide FLOAT3 image
    // has 12 byte pixels and 48 byte rows.
    size_t Width, Height, PixelStride, RowStride;
    bool bNullPointer;
    const char* Expected; // null: accepted
};

TEST_F(OidnLibrary, SharedImagesAreChecked)
{
    // The stride cases sit around the packed sizes. FLOAT3 needs 12 bytes a pixel, so 16 passes
    // and 8 fails; with 12 byte pixels a row of 4 needs 48 bytes, so a row stride of 40 fails.
    // HALF3 needs 6 bytes, so 8 passes. FLOAT is accepted for "output" but not for "albedo": the
    // allowed formats depend on the image name.
    const FImageCase Cases[] = {
        {"packed float3", "color", OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, false, nullptr},
        {"rgba stride", "color", OIDN_FORMAT_FLOAT3, 4, 4, 16, 64, false, nullptr},
        {"half3 albedo", "albedo", OIDN_FORMAT_HALF3, 4, 4, 8, 32, false, nullptr},
        {"single float", "output", OIDN_FORMAT_FLOAT, 4, 4, 16, 64, false, nullptr},
        {"unknown image", "depth", OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, false, "unknown filter image: depth"},
        {"bad format", "color", OIDN_FORMAT_FLOAT2, 4, 4, 0, 0, false, "unsupported image format: color"},
        {"one-channel albedo", "albedo", OIDN_FORMAT_FLOAT, 4, 4, 0, 0, false,
         "unsupported image format: albedo"},
        {"pixel stride too small", "color", OIDN_FORMAT_FLOAT3, 4, 4, 8, 0, false,
         "invalid image strides: color"},
        {"row stride too small", "color", OIDN_FORMAT_FLOAT3, 4, 4, 12, 40, false,
         "invalid image strides: color"},
        {"zero width", "color", OIDN_FORMAT_FLOAT3, 0, 4, 0, 0, false, "invalid image: color"},
        {"null pointer", "color", OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, true, "invalid image: color"},
    };
    // 64 floats are 256 bytes, which covers the largest layout in the table: 4 rows of 64 bytes.
    // The filter is never committed or executed here, so the contents do not matter.
    std::vector<float> Pixels(4 * 4 * 4);
    FDevice Device;
    // One filter serves all cases. That works because every case queries the device error, so a
    // refused image leaves nothing for the next case to trip over.
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    for (const FImageCase& Case : Cases)
    {
        oidnSetSharedFilterImage(Filter, Case.Name, Case.bNullPointer ? nullptr : Pixels.data(), Case.Format,
                                 Case.Width, Case.Height, 0, Case.PixelStride, Case.RowStride);
        const char* Text = nullptr;
        const OIDNError Code = oidnGetDeviceError(Device.Handle, &Text);
        if (Case.Expected == nullptr)
            EXPECT_EQ(OIDN_ERROR_NONE, Code) << Case.Label;
        else
        {
            EXPECT_EQ(OIDN_ERROR_INVALID_ARGUMENT, Code) << Case.Label;
            EXPECT_EQ(std::string(Case.Expected), Message(Text)) << Case.Label;
        }
    }
    oidnReleaseFilter(Filter);
}

// Which images one filter gets before its commit, and the error text the commit should give.
struct FCommitCase
{
    const char* Label;
    bool bColor, bAlbedo, bNormal, bOutput, bCleanAux;
    const char* Expected; // null: commits
};

TEST_F(OidnLibrary, CommitChecksTheSetOfImages)
{
    // A guide image alone is accepted as the image to be filtered, so albedo with output or normal
    // with output commits. Next to a colour image the rules differ: albedo may come alone, normal
    // needs albedo, and cleanAux needs both. Two guides without colour are refused, as it would be
    // unclear which one to filter.
    const FCommitCase Cases[] = {
        {"colour and output", true, false, false, true, false, nullptr},
        {"with both guides", true, true, true, true, false, nullptr},
        {"clean guides", true, true, true, true, true, nullptr},
        {"albedo guide only", true, true, false, true, false, nullptr},
        {"albedo prefilter", false, true, false, true, false, nullptr},
        {"normal prefilter", false, false, true, true, false, nullptr},
        {"no output", true, false, false, false, false, "output image not specified"},
        {"normal without albedo", true, false, true, true, false, "normal image requires an albedo image"},
        {"clean aux without normal", true, true, false, true, true,
         "clean auxiliary images require both albedo and normal images"},
        {"nothing but output", false, false, false, true, false, "color image not specified"},
        {"both aux, no colour", false, true, true, true, false, "color image not specified"},
    };
    // Four separate packed 8x8 RGB buffers of 192 floats each, so no case runs in place. They
    // outlive every filter in the loop, which matters because shared images are used through the
    // caller's pointer.
    std::vector<float> A(8 * 8 * 3), B(8 * 8 * 3), C(8 * 8 * 3), D(8 * 8 * 3);
    FDevice Device;
    for (const FCommitCase& Case : Cases)
    {
        // A new filter for each case, since images set for one case would otherwise still be there
        // in the next and hide a missing one.
        OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
        if (Case.bColor)
            oidnSetSharedFilterImage(Filter, "color", A.data(), OIDN_FORMAT_FLOAT3, 8, 8, 0, 0, 0);
        if (Case.bAlbedo)
            oidnSetSharedFilterImage(Filter, "albedo", B.data(), OIDN_FORMAT_FLOAT3, 8, 8, 0, 0, 0);
        if (Case.bNormal)
            oidnSetSharedFilterImage(Filter, "normal", C.data(), OIDN_FORMAT_FLOAT3, 8, 8, 0, 0, 0);
        if (Case.bOutput)
            oidnSetSharedFilterImage(Filter, "output", D.data(), OIDN_FORMAT_FLOAT3, 8, 8, 0, 0, 0);
        oidnSetFilterBool(Filter, "cleanAux", Case.bCleanAux);
        oidnCommitFilter(Filter);
        const char* Text = nullptr;
        const OIDNError Code = oidnGetDeviceError(Device.Handle, &Text);
        const std::string CommitText = Message(Text); // the text lives until the next call
        // Executes even after a refused commit. The commit error was already read and cleared, so
        // the code read next can only come from this call.
        oidnExecuteFilter(Filter);
        const OIDNError ExecuteCode = oidnGetDeviceError(Device.Handle, nullptr);
        if (Case.Expected == nullptr)
        {
            EXPECT_EQ(OIDN_ERROR_NONE, Code) << Case.Label << ": " << CommitText;
            EXPECT_EQ(OIDN_ERROR_NONE, ExecuteCode) << Case.Label;
        }
        else
        {
            EXPECT_EQ(OIDN_ERROR_INVALID_OPERATION, Code) << Case.Label;
            EXPECT_EQ(std::string(Case.Expected), CommitText) << Case.Label;
            EXPECT_EQ(OIDN_ERROR_INVALID_OPERATION, ExecuteCode) << Case.Label << " executes uncommitted";
        }
        oidnReleaseFilter(Filter);
    }
}

TEST_F(OidnLibrary, SizeMismatchAndChangesAfterCommit)
{
    std::vector<float> A(8 * 8 * 3), B(8 * 8 * 3);
    FDevice Device;
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    oidnSetSharedFilterImage(Filter, "color", A.data(), OIDN_FORMAT_FLOAT3, 8, 8, 0, 0, 0);
    // Half the height of the colour image. Setting it raises no error, because the sizes are
    // compared only at commit, when both images are known.
    oidnSetSharedFilterImage(Filter, "output", B.data(), OIDN_FORMAT_FLOAT3, 8, 4, 0, 0, 0);
    oidnCommitFilter(Filter);
    const char* Text = nullptr;
    EXPECT_EQ(OIDN_ERROR_INVALID_OPERATION, oidnGetDeviceError(Device.Handle, &Text));
    EXPECT_EQ("image size mismatch", Message(Text));
    // Setting "output" again replaces the earlier image, and the same filter can then be
    // committed: a refused commit does not spoil it.
    oidnSetSharedFilterImage(Filter, "output", B.data(), OIDN_FORMAT_FLOAT3, 8, 8, 0, 0, 0);
    oidnCommitFilter(Filter);
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(Device.Handle, nullptr));
    // A parameter change needs a new commit.
    oidnSetFilterBool(Filter, "hdr", true);
    oidnExecuteFilter(Filter);
    EXPECT_EQ(OIDN_ERROR_INVALID_OPERATION, oidnGetDeviceError(Device.Handle, &Text));
    EXPECT_EQ("the filter is not committed", Message(Text));
    // Unknown parameters and quality values are refused.
    oidnSetFilterInt(Filter, "quality", 3);
    // Queried before the next bad call; otherwise the device would keep this first error and the
    // text for "sharpen" would never be seen.
    EXPECT_EQ(OIDN_ERROR_INVALID_ARGUMENT, oidnGetDeviceError(Device.Handle, nullptr));
    oidnSetFilterBool(Filter, "sharpen", true);
    EXPECT_EQ(OIDN_ERROR_INVALID_ARGUMENT, oidnGetDeviceError(Device.Handle, &Text));
    EXPECT_EQ("unknown filter parameter: sharpen", Message(Text));
    oidnReleaseFilter(Filter);
}

TEST_F(OidnLibrary, FilterRetainsItsDevice)
{
    // The counts are taken as a baseline and only differences are checked, so objects alive
    // elsewhere in the process do not disturb the test.
    const int Devices = oidnTestGetLiveDeviceCount();
    const int Filters = oidnTestGetLiveFilterCount();
    OIDNDevice Device = oidnNewDevice(OIDN_DEVICE_TYPE_DEFAULT);
    oidnCommitDevice(Device);
    OIDNFilter Filter = oidnNewFilter(Device, "RT");
    EXPECT_EQ(Devices + 1, oidnTestGetLiveDeviceCount());
    EXPECT_EQ(Filters + 1, oidnTestGetLiveFilterCount());
    // Gives up the test's only reference. From here on the device lives through the filter alone,
    // and the Device handle must not be used again.
    oidnReleaseDevice(Device);
    EXPECT_EQ(Devices + 1, oidnTestGetLiveDeviceCount()) << "the filter keeps the device";
    // A constant image has nothing to smooth, so 0.5 in must give 0.5 out. Colour and output share
    // the buffer, which makes this an in-place run.
    std::vector<float> Pixels(4 * 4 * 3, 0.5f);
    oidnSetSharedFilterImage(Filter, "color", Pixels.data(), OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, 0);
    oidnSetSharedFilterImage(Filter, "output", Pixels.data(), OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, 0);
    oidnCommitFilter(Filter);
    oidnExecuteFilter(Filter);
    EXPECT_FLOAT_EQ(0.5f, Pixels[0]);
    // Drops the last reference to the filter and, with it, the last one to the device, so both
    // counts return to their baseline.
    oidnReleaseFilter(Filter);
    EXPECT_EQ(Devices, oidnTestGetLiveDeviceCount());
    EXPECT_EQ(Filters, oidnTestGetLiveFilterCount());
}

TEST_F(OidnLibrary, ForcedFailuresUseTheChosenCodeAndMessage)
{
    oidnTestSetFailure(OIDN_TEST_STAGE_NEW_DEVICE, OIDN_ERROR_UNSUPPORTED_HARDWARE, "no CPU today");
    EXPECT_EQ(nullptr, oidnNewDevice(OIDN_DEVICE_TYPE_DEFAULT));
    const char* Text = nullptr;
    EXPECT_EQ(OIDN_ERROR_UNSUPPORTED_HARDWARE, oidnGetDeviceError(nullptr, &Text));
    EXPECT_EQ("no CPU today", Message(Text));
    // Must come before FDevice, whose constructor calls oidnNewDevice and would otherwise get the
    // forced failure and a null handle.
    oidnTestClearFailures();

    FDevice Device;
    oidnTestSetFailure(OIDN_TEST_STAGE_NEW_FILTER, OIDN_ERROR_OUT_OF_MEMORY, nullptr);
    EXPECT_EQ(nullptr, oidnNewFilter(Device.Handle, "RT"));
    EXPECT_EQ(OIDN_ERROR_OUT_OF_MEMORY, oidnGetDeviceError(Device.Handle, &Text));
    // Text still pointed at the message of the earlier failure, so null here shows that the query
    // wrote it anew.
    EXPECT_EQ(nullptr, Text) << "a failure without a message gives none";
    oidnTestClearFailures();

    std::vector<float> Pixels(4 * 4 * 3, 0.25f);
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    oidnSetSharedFilterImage(Filter, "color", Pixels.data(), OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, 0);
    oidnSetSharedFilterImage(Filter, "output", Pixels.data(), OIDN_FORMAT_FLOAT3, 4, 4, 0, 0, 0);
    oidnTestSetFailure(OIDN_TEST_STAGE_COMMIT_FILTER, OIDN_ERROR_UNKNOWN, "commit refused");
    oidnCommitFilter(Filter);
    EXPECT_EQ(OIDN_ERROR_UNKNOWN, oidnGetDeviceError(Device.Handle, &Text));
    EXPECT_EQ("commit refused", Message(Text));
    oidnTestClearFailures();
    // The same filter commits once the failure is cleared. Had this commit failed, the device
    // would keep that error and the cancelled code expected below would not appear.
    oidnCommitFilter(Filter);
    const int Executes = oidnTestGetExecuteCount();
    oidnTestSetFailure(OIDN_TEST_STAGE_EXECUTE_FILTER, OIDN_ERROR_CANCELLED, "execution cancelled");
    oidnExecuteFilter(Filter);
    EXPECT_EQ(OIDN_ERROR_CANCELLED, oidnGetDeviceError(Device.Handle, &Text));
    EXPECT_EQ("execution cancelled", Message(Text));
    // A run stopped by a forced failure is not counted as an execute.
    EXPECT_EQ(Executes, oidnTestGetExecuteCount());
    oidnReleaseFilter(Filter);
}

TEST_F(OidnLibrary, ParameterLogNamesEachCommittedFilter)
{
    // The log gathers lines across tests, and the comparison below is against its whole text.
    oidnTestClearParameterLog();
    // Two rows of 64 bytes: 4 pixels of 16 bytes, of which FLOAT3 uses the first 12. Aux has the
    // same shape in halves, with 8 byte pixels and 32 byte rows.
    std::vector<float> Color(4 * 2 * 4);
    std::vector<uint16_t> Aux(4 * 2 * 4);
    FDevice Device;
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    oidnSetSharedFilterImage(Filter, "color", Color.data(), OIDN_FORMAT_FLOAT3, 4, 2, 0, 16, 64);
    oidnSetSharedFilterImage(Filter, "output", Color.data(), OIDN_FORMAT_FLOAT3, 4, 2, 0, 16, 64);
    oidnSetSharedFilterImage(Filter, "albedo", Aux.data(), OIDN_FORMAT_HALF3, 4, 2, 0, 8, 32);
    oidnSetFilterBool(Filter, "hdr", true);
    oidnSetFilterInt(Filter, "quality", OIDN_QUALITY_HIGH);
    oidnSetFilterInt(Filter, "maxMemoryMB", 512);
    oidnCommitFilter(Filter);
    // The first call, without a buffer, only asks for the length. The extra character leaves room
    // for the terminating null, and the resize below cuts it off again.
    std::string Log(oidnTestGetParameterLog(nullptr, 0) + 1, '\0');
    Log.resize(oidnTestGetParameterLog(Log.data(), Log.size()));
    // The number of filters created so far is also the id of the newest one, so no other filter
    // may be created between this filter and this line.
    const std::string Id = std::to_string(oidnTestGetCreatedFilterCount());
    // Fields come in a fixed order, not the order of the set calls: output was set before albedo
    // but is printed after it. An image that was not set prints as "-". Comparing the whole log
    // also proves that one commit writes exactly one line.
    EXPECT_EQ("filter=" + Id +
                  " color=FLOAT3 albedo=HALF3 normal=- output=FLOAT3 hdr=1 cleanAux=0 quality=6 "
                  "maxMemoryMB=512 size=4x2\n",
              Log);
    oidnReleaseFilter(Filter);
}
} // namespace
