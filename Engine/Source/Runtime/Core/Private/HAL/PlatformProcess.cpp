/*
 * Wraps Linux calls that locate the running executable and that load, query and free shared
 * libraries. The path methods build on the /proc/self/exe link and give an empty string when it
 * cannot be read. The library methods share a per-thread error text that a success does not clear,
 * so GetDllError is meaningful only after a failed call on the same thread.
 */
#include "HAL/PlatformProcess.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <vector>

namespace
{
// dlerror() is consumed by reading, so the text is kept per thread until the next failure.
thread_local FString GLastDllError;

// The fallback covers failures for which dlerror() has no text, such as a symbol whose value
// really is null.
void RecordDllError(const char* Fallback)
{
    const char* Text = ::dlerror();
    GLastDllError = Text ? Text : Fallback;
}
} // namespace

uint32 FPlatformProcess::GetCurrentProcessId()
{
    return static_cast<uint32>(::getpid());
}

FString FPlatformProcess::ExecutablePath()
{
    std::vector<char> Buffer(PATH_MAX);
    for (;;)
    {
        const ssize_t Length = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size());
        if (Length < 0)
            return FString();
        // readlink() cuts a long path without reporting an error and adds no NUL, so a completely
        // filled buffer may be truncated and is retried at twice the size.
        if (static_cast<size_t>(Length) < Buffer.size())
            return FString(Buffer.data(), static_cast<size_t>(Length));
        Buffer.resize(Buffer.size() * 2);
    }
}

FString FPlatformProcess::BaseDir()
{
    const FString Path = ExecutablePath();
    const auto Slash = Path.rfind('/');
    // The trailing slash is kept: /opt/app/run gives /opt/app/.
    return Slash == FString::npos ? FString() : Path.substr(0, Slash + 1);
}

FString FPlatformProcess::ExecutableName(bool bRemoveExtension)
{
    const FString Path = ExecutablePath();
    // Without a slash, npos + 1 wraps to 0 and the whole text is kept.
    FString Name = Path.substr(Path.rfind('/') + 1);
    if (bRemoveExtension)
    {
        const auto Dot = Name.rfind('.');
        // A leading dot does not start an extension: tool.bin becomes tool, but .tool stays.
        if (Dot != FString::npos && Dot > 0)
            Name.resize(Dot);
    }
    return Name;
}

FString FPlatformProcess::GetCurrentWorkingDirectory()
{
    std::vector<char> Buffer(PATH_MAX);
    while (::getcwd(Buffer.data(), Buffer.size()) == nullptr)
    {
        // Only ERANGE means the buffer was too small; a larger one would not cure other errors.
        if (errno != ERANGE)
            return FString();
        Buffer.resize(Buffer.size() * 2);
    }
    return FString(Buffer.data());
}

void* FPlatformProcess::GetDllHandle(const char* Filename)
{
    if (Filename == nullptr || *Filename == '\0')
    {
        GLastDllError = "empty library name";
        return nullptr;
    }
    void* Handle = ::dlopen(Filename, RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr)
        RecordDllError("dlopen failed");
    return Handle;
}

void* FPlatformProcess::FindLoadedDll(const char* Soname)
{
    if (Soname == nullptr || *Soname == '\0')
    {
        GLastDllError = "empty library name";
        return nullptr;
    }
    // RTLD_NOLOAD loads nothing, but a hit still raises the library's reference count, so this
    // handle needs its own FreeDllHandle call.
    void* Handle = ::dlopen(Soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (Handle == nullptr)
        RecordDllError("library is not loaded");
    return Handle;
}

void* FPlatformProcess::GetDllExport(void* DllHandle, const char* ProcName)
{
    if (DllHandle == nullptr || ProcName == nullptr)
    {
        GLastDllError = "no library handle or symbol name";
        return nullptr;
    }
    ::dlerror(); // a symbol may legitimately be null; only a fresh error text means failure
    void* Symbol = ::dlsym(DllHandle, ProcName);
    if (Symbol == nullptr)
        RecordDllError("symbol not found");
    return Symbol;
}

FString FPlatformProcess::GetDllPath(void* DllHandle)
{
    if (DllHandle == nullptr)
        return FString();
    struct link_map* Map = nullptr;
    if (::dlinfo(DllHandle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr || Map->l_name == nullptr)
    {
        RecordDllError("dlinfo failed");
        return FString();
    }
    return FString(Map->l_name);
}

void FPlatformProcess::FreeDllHandle(void* DllHandle)
{
    if (DllHandle != nullptr && ::dlclose(DllHandle) != 0)
        RecordDllError("dlclose failed");
}

FString FPlatformProcess::GetDllError()
{
    return GLastDllError;
}
