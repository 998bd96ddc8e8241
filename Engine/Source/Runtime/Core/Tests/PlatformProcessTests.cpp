/*
 * Compares process and thread ids with the kernel's own answers and checks that the executable's
 * path, name and folder fit together.
 */
#include "HAL/PlatformProcess.h"

#include "HAL/PlatformTLS.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

TEST(PlatformProcess, IdsMatchTheKernel)
{
    EXPECT_EQ(FPlatformProcess::GetCurrentProcessId(), static_cast<uint32>(::getpid()));
    const uint32 MainThread = FPlatformTLS::GetCurrentThreadId();
    EXPECT_EQ(MainThread, static_cast<uint32>(::syscall(SYS_gettid)));
    // Starting from the main id makes the test fail if the thread never writes its own.
    uint32 OtherThread = MainThread;
    std::thread([&] { OtherThread = FPlatformTLS::GetCurrentThreadId(); }).join();
    EXPECT_NE(OtherThread, MainThread);
}

TEST(PlatformProcess, ExecutableLocation)
{
    const FString Path = FPlatformProcess::ExecutablePath();
    ASSERT_FALSE(Path.empty());
    EXPECT_EQ(Path.front(), '/');
    // Renaming the test binary breaks this check and the next.
    EXPECT_EQ(FPlatformProcess::ExecutableName(), "CoreTests");
    // The name is appended directly, so BaseDir must end with a slash.
    EXPECT_EQ(FPlatformProcess::BaseDir() + "CoreTests", Path);
    EXPECT_EQ(::access(Path.c_str(), X_OK), 0);
    const FString Cwd = FPlatformProcess::GetCurrentWorkingDirectory();
    ASSERT_FALSE(Cwd.empty());
    EXPECT_EQ(Cwd.front(), '/');
}
