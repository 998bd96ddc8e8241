// Owns the stack of platform-file layers and says which one is current. Any thread.
#pragma once
#include "HAL/PlatformFile.h"
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class FPlatformFileManager
{
public:
    static FPlatformFileManager& Get();

    // The current (topmost) layer; the physical disk layer until another is set.
    IPlatformFile& GetPlatformFile();
    // Makes Layer current and calls its InitializeAfterSetActive. Layer must outlive its use.
    void SetPlatformFile(IPlatformFile& Layer);
    // The layer of that name in the current stack, or else one registered under it; null if none.
    IPlatformFile* GetPlatformFile(const char* Name);
    // Finds a layer by name in the current stack only.
    IPlatformFile* FindPlatformFile(const char* Name);
    // Hands a named layer to the manager so GetPlatformFile(Name) can find it before it is stacked.
    void RegisterPlatformFile(std::unique_ptr<IPlatformFile> Layer);

    // Disk-only layer, never replaced.
    static IPlatformFile& GetPhysicalPlatformFile();

private:
    FPlatformFileManager();
    std::atomic<IPlatformFile*> Current;
    std::mutex RegistryMutex;
    std::vector<std::unique_ptr<IPlatformFile>> Registered;
};
