// Thread identity. Any thread.
#pragma once
#include "CoreTypes.h"

class FPlatformTLS
{
public:
    static uint32 GetCurrentThreadId(); // the kernel's thread id (gettid)
};
