/*
 * Ties the guard to the module's life: start-up asks the engine to exit when another copy holds
 * the lock, and both shut-down and destruction stop the guard.
 */
#include "VelmoraSingleInstanceModule.h"

#include "HAL/PlatformMisc.h"
#include "Modules/ModuleManager.h"

FVelmoraSingleInstanceModule::FVelmoraSingleInstanceModule(FVelmoraSingleInstanceSettings Settings)
    : Guard(std::move(Settings))
{
}

FVelmoraSingleInstanceModule::~FVelmoraSingleInstanceModule()
{
    Guard.Stop();
}

void FVelmoraSingleInstanceModule::StartupModule()
{
    if (!Guard.Start())
    {
        RequestEngineExit("Secondary Velmora instance");
    }
}

void FVelmoraSingleInstanceModule::ShutdownModule()
{
    Guard.Stop();
}

IMPLEMENT_MODULE(FVelmoraSingleInstanceModule, VelmoraSingleInstance);
