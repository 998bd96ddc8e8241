/*
 * Checks environment variables, exit requests and the validity rules of the GPU driver record. The
 * first two act on process-wide state, so those tests reset or remove what they set, and the
 * forced exit runs in a child process.
 */
#include "HAL/PlatformMisc.h"

#include <gtest/gtest.h>

TEST(PlatformMisc, EnvironmentVariablesSetGetAndRemove)
{
    const char* Name = "VELMORA_CORE_TEST_VARIABLE";
    // The steps run in order on one variable, so the empty and null steps each act on whatever the
    // step before left. Reading a variable that is not set gives an empty string.
    const std::pair<const char*, const char*> Steps[] = {
        {"value", "value"}, {"with space=and equals", "with space=and equals"}, {"", ""}, {nullptr, ""}};
    for (const auto& [Value, Expected] : Steps)
    {
        // A null value cannot be streamed as text, so the trace uses a placeholder.
        SCOPED_TRACE(Value ? Value : "(null)");
        FPlatformMisc::SetEnvironmentVar(Name, Value);
        EXPECT_EQ(FPlatformMisc::GetEnvironmentVariable(Name), Expected);
    }
    // Asks the C library directly, because GetEnvironmentVariable returns the same empty string
    // for an unset variable and an empty one.
    EXPECT_EQ(std::getenv(Name), nullptr) << "an empty value removes the variable";
    EXPECT_EQ(FPlatformMisc::GetEnvironmentVariable(""), "");
}

TEST(PlatformMisc, RequestExitWithoutForceOnlyMarksTheEngine)
{
    // The exit flag is global, so it is cleared first and again afterwards.
    ResetEngineExitRequest();
    EXPECT_FALSE(IsEngineExitRequested());
    FPlatformMisc::RequestExit(false, "test");
    EXPECT_TRUE(IsEngineExitRequested());
    ResetEngineExitRequest();
    EXPECT_FALSE(IsEngineExitRequested());
}

TEST(PlatformMiscDeathTest, ForcedExitEndsTheProcessAtOnce)
{
    // The statement runs in a child process, which must end with code 0; the empty pattern accepts
    // any error output.
    EXPECT_EXIT(FPlatformMisc::RequestExit(true, "Secondary Velmora instance"), ::testing::ExitedWithCode(0),
                "");
}

TEST(PlatformMisc, GpuDriverRecordValidity)
{
    const FGPUDriverInfo Here = FPlatformMisc::GetGPUDriverInfo("CPU Renderer");
    EXPECT_EQ(Here.DeviceDescription, "CPU Renderer");
    EXPECT_FALSE(Here.IsValid()) << "no driver to report";

    FGPUDriverInfo Known;
    Known.VendorId = 0x10DE;
    Known.DeviceDescription = "Adapter";
    Known.InternalDriverVersion = "31.0.15.5222";
    struct FCase
    {
        const char* Name;
        FGPUDriverInfo Info;
        bool bValid;
    };
    // Every row starts as a copy of the complete record, and the lines below spoil one field per
    // row, so each failure has a single cause.
    FCase Cases[] = {{"complete", Known, true},
                     {"no vendor", Known, false},
                     {"no name", Known, false},
                     {"unknown version", Known, false},
                     {"empty version", Known, false}};
    Cases[1].Info.VendorId = 0;
    Cases[2].Info.DeviceDescription.clear();
    Cases[3].Info.InternalDriverVersion = "Unknown";
    Cases[4].Info.InternalDriverVersion.clear();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Info.IsValid(), Case.bValid);
    }
    EXPECT_TRUE(Known.IsNVIDIA());
    // Only the vendor id changes from here on, so the vendor checks must depend on it and not on
    // the description.
    Known.VendorId = 0x1002;
    EXPECT_TRUE(Known.IsAMD() && !Known.IsNVIDIA() && !Known.IsIntel());
    Known.VendorId = 0x8086;
    EXPECT_TRUE(Known.IsIntel());
}
