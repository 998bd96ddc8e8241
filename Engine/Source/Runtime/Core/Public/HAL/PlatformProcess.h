// Process facts and dynamic libraries. Any thread unless a function says otherwise.
#pragma once
#include "CoreTypes.h"

class FPlatformProcess
{
public:
    static uint32 GetCurrentProcessId();

    // The executable's folder from /proc/self/exe, ending with "/".
    static FString BaseDir();
    static FString ExecutablePath();                             // full path of the executable
    static FString ExecutableName(bool bRemoveExtension = true); // its file name
    static FString GetCurrentWorkingDirectory();                 // without a trailing "/"

    // Loads a shared library by path (or by soname, searched the usual way), resolving all its
    // symbols now. Returns null on failure; GetDllError() then says why. Pair with FreeDllHandle.
    static void* GetDllHandle(const char* Filename);
    // Finds a library that is already loaded, by its soname or path, without loading it. A found
    // handle holds a reference like GetDllHandle's and is released with FreeDllHandle.
    static void* FindLoadedDll(const char* Soname);
    static void* GetDllExport(void* DllHandle, const char* ProcName); // null when absent
    static FString GetDllPath(void* DllHandle);                       // empty when unknown
    static void FreeDllHandle(void* DllHandle);
    // Text of the last failed library call on this thread, or empty.
    static FString GetDllError();
};
