// The plugin module: starts the single-instance guard at module start-up and asks the engine to exit
// when another copy is already running. Game thread.
#pragma once
#include "Modules/ModuleInterface.h"
#include "VelmoraSingleInstanceGuard.h"

class FVelmoraSingleInstanceModule : public IModuleInterface
{
public:
    FVelmoraSingleInstanceModule() = default;
    explicit FVelmoraSingleInstanceModule(FVelmoraSingleInstanceSettings Settings);
    ~FVelmoraSingleInstanceModule() override;

    void StartupModule() override;
    void ShutdownModule() override;

    const FVelmoraSingleInstanceGuard& GetGuard() const { return Guard; }

private:
    FVelmoraSingleInstanceGuard Guard;
};
