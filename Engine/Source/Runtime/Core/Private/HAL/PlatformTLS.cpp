/*
 * Returns the kernel's id for the calling thread through the raw gettid system call.
 */
#include "HAL/PlatformTLS.h"

#include <sys/syscall.h>
#include <unistd.h>

uint32 FPlatformTLS::GetCurrentThreadId()
{
    return static_cast<uint32>(::syscall(SYS_gettid));
}
