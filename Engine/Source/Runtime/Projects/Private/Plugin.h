// One plugin found on disk. Game thread; the manager decides whether it is enabled right after
// finding it, and it does not change afterwards.
#pragma once
#include "Interfaces/IPluginManager.h"

class FPlugin final : public IPlugin
{
public:
    FPlugin(FString InName, FString InDescriptorFileName, FPluginDescriptor InDescriptor,
            EPluginLoadedFrom InLoadedFrom);

    const FString& GetName() const override { return Name; }
    const FString& GetDescriptorFileName() const override { return DescriptorFileName; }
    FString GetBaseDir() const override;
    FString GetContentDir() const override;
    EPluginLoadedFrom GetLoadedFrom() const override { return LoadedFrom; }
    bool IsEnabled() const override { return bEnabled; }
    const FPluginDescriptor& GetDescriptor() const override { return Descriptor; }

    void SetEnabled(bool bInEnabled) { bEnabled = bInEnabled; }

private:
    FString Name;
    FString DescriptorFileName;
    FPluginDescriptor Descriptor;
    EPluginLoadedFrom LoadedFrom;
    bool bEnabled = false;
};
