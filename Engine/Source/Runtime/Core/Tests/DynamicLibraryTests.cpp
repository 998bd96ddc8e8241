/*
 * Tests loading shared libraries on Linux through FPlatformProcess: load, look up a symbol, ask
 * for the path, find an already loaded library and release it. Each non-null handle is freed by
 * its test, including those from FindLoadedDll. MappedInProcess gives an independent view of what
 * is loaded, and the failure test reads GetDllError straight after each failing call.
 */
#include "HAL/PlatformProcess.h"

#include "Misc/FileHelper.h"

#include <gtest/gtest.h>

namespace
{
// Looks for Fragment in /proc/self/maps, where the kernel lists the files mapped into this
// process. A failed read also gives false.
bool MappedInProcess(const char* Fragment)
{
    FString Maps;
    return FFileHelper::LoadFileToString(Maps, "/proc/self/maps") && Maps.find(Fragment) != FString::npos;
}
} // namespace

TEST(DynamicLibrary, LoadLookUpLocateFindAndUnload)
{
    void* Handle = FPlatformProcess::GetDllHandle("libm.so.6");
    ASSERT_NE(Handle, nullptr) << FPlatformProcess::GetDllError();
    using FCos = double (*)(double);
    const auto Cos = reinterpret_cast<FCos>(FPlatformProcess::GetDllExport(Handle, "cos"));
    ASSERT_NE(Cos, nullptr);
    EXPECT_EQ(Cos(0.0), 1.0);

    const FString Path = FPlatformProcess::GetDllPath(Handle);
    EXPECT_NE(Path.find("libm.so.6"), FString::npos) << Path;

    void* Found = FPlatformProcess::FindLoadedDll("libm.so.6");
    EXPECT_EQ(Found, Handle) << "the loaded library is found by its soname";
    // Found equals Handle, but each was obtained by its own call and is released by its own free.
    FPlatformProcess::FreeDllHandle(Found);
    FPlatformProcess::FreeDllHandle(Handle);
}

TEST(DynamicLibrary, FindLoadedDllDoesNotLoad)
{
    // If something else has already loaded the library, the null result expected below could not
    // occur, so the test is skipped instead of failing.
    if (MappedInProcess("libcrypt.so.1"))
        GTEST_SKIP() << "libcrypt.so.1 is already part of this process";
    EXPECT_EQ(FPlatformProcess::FindLoadedDll("libcrypt.so.1"), nullptr);
    // The second look at the map shows that the lookup itself did not bring the library in.
    EXPECT_FALSE(MappedInProcess("libcrypt.so.1"));
    void* Handle = FPlatformProcess::GetDllHandle("libcrypt.so.1");
    ASSERT_NE(Handle, nullptr) << FPlatformProcess::GetDllError();
    void* Found = FPlatformProcess::FindLoadedDll("libcrypt.so.1");
    EXPECT_EQ(Found, Handle);
    EXPECT_NE(FPlatformProcess::GetDllExport(Handle, "crypt"), nullptr);
    FPlatformProcess::FreeDllHandle(Found);
    FPlatformProcess::FreeDllHandle(Handle);
}

TEST(DynamicLibrary, FailuresReportTheirReason)
{
    EXPECT_EQ(FPlatformProcess::GetDllHandle("/no/such/libVelmoraMissing.so"), nullptr);
    EXPECT_NE(FPlatformProcess::GetDllError().find("libVelmoraMissing.so"), FString::npos)
        << FPlatformProcess::GetDllError();
    EXPECT_EQ(FPlatformProcess::GetDllHandle(""), nullptr);
    EXPECT_FALSE(FPlatformProcess::GetDllError().empty());

    void* Handle = FPlatformProcess::GetDllHandle("libm.so.6");
    ASSERT_NE(Handle, nullptr);
    EXPECT_EQ(FPlatformProcess::GetDllExport(Handle, "velmora_no_such_symbol"), nullptr);
    // The error must now name the missing symbol, not the library that failed to load earlier: the
    // text follows the latest failure.
    EXPECT_NE(FPlatformProcess::GetDllError().find("velmora_no_such_symbol"), FString::npos)
        << FPlatformProcess::GetDllError();
    EXPECT_EQ(FPlatformProcess::GetDllExport(nullptr, "cos"), nullptr);
    FPlatformProcess::FreeDllHandle(Handle);
    EXPECT_EQ(FPlatformProcess::FindLoadedDll("libVelmoraNeverLoaded.so"), nullptr);
    EXPECT_EQ(FPlatformProcess::GetDllPath(nullptr), "");
}
