#include "HAL/PlatformFileManager.h"

#include "HAL/PhysicalPlatformFile.h"

#include <cstring>

FPlatformFileManager::FPlatformFileManager() : Current(&GetPhysicalPlatformFile()) {}

FPlatformFileManager& FPlatformFileManager::Get()
{
    static FPlatformFileManager Manager;
    return Manager;
}

IPlatformFile& FPlatformFileManager::GetPhysicalPlatformFile()
{
    static FPhysicalPlatformFile Physical;
    return Physical;
}

IPlatformFile& FPlatformFileManager::GetPlatformFile()
{
    return *Current.load(std::memory_order_acquire);
}

void FPlatformFileManager::SetPlatformFile(IPlatformFile& Layer)
{
    Current.store(&Layer, std::memory_order_release);
    Layer.InitializeAfterSetActive();
}

IPlatformFile* FPlatformFileManager::FindPlatformFile(const char* Name)
{
    if (Name == nullptr)
        return nullptr;
    for (IPlatformFile* Layer = &GetPlatformFile(); Layer != nullptr; Layer = Layer->GetLowerLevel())
    {
        if (std::strcmp(Layer->GetName(), Name) == 0)
            return Layer;
    }
    return nullptr;
}

IPlatformFile* FPlatformFileManager::GetPlatformFile(const char* Name)
{
    if (IPlatformFile* InStack = FindPlatformFile(Name))
        return InStack;
    std::lock_guard Lock(RegistryMutex);
    for (const std::unique_ptr<IPlatformFile>& Layer : Registered)
    {
        if (std::strcmp(Layer->GetName(), Name) == 0)
            return Layer.get();
    }
    return nullptr;
}

void FPlatformFileManager::RegisterPlatformFile(std::unique_ptr<IPlatformFile> Layer)
{
    if (!Layer)
        return;
    std::lock_guard Lock(RegistryMutex);
    Registered.push_back(std::move(Layer));
}
