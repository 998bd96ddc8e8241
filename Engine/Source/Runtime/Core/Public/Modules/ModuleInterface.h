// The interface every module implements; the module manager creates, starts and shuts modules down.
#pragma once

class IModuleInterface
{
public:
    virtual ~IModuleInterface() = default;

    // Game thread. Called once, right after the module manager created the module object.
    virtual void StartupModule() {}
    // Game thread. Called once before the module object is destroyed, in reverse load order at exit.
    virtual void ShutdownModule() {}

    // A module that answers false is left loaded by FModuleManager::UnloadModulesAtShutdown.
    virtual bool SupportsAutomaticShutdown() { return true; }
    virtual bool IsGameModule() const { return false; }
};
