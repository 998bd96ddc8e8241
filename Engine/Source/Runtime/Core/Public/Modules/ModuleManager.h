// The module manager. Every module is linked into the program and registers a factory before main
// (IMPLEMENT_MODULE); loading a module creates its object from that factory and starts it.
// Loading and unloading happen on the game thread; the queries may be asked from any thread.
#pragma once
#include "CoreTypes.h"
#include "Misc/AssertionMacros.h"
#include "Modules/ModuleInterface.h"
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

enum class EModuleLoadResult
{
    Success,
    NotRegistered,      // no module of that name is linked into the program
    FailedToInitialize, // the factory made no module object
    StillStarting,      // asked for from inside its own start-up (a load cycle)
    ShuttingDown,       // asked for from inside its own shut-down
};

using FModuleFactory = std::function<std::unique_ptr<IModuleInterface>()>;

class FModuleManager
{
public:
    // Any thread.
    static FModuleManager& Get();

    // Any thread; IMPLEMENT_MODULE calls it before main. A second registration of a name keeps the
    // first factory and logs an error.
    static void RegisterStaticallyLinkedModule(std::string_view ModuleName, FModuleFactory Factory);

    // Game thread. Creates and starts the module unless it is loaded already; either way returns it.
    // Returns null, with a log line, when the module cannot be loaded.
    IModuleInterface* LoadModule(std::string_view ModuleName);
    IModuleInterface* LoadModuleWithFailureReason(std::string_view ModuleName,
                                                  EModuleLoadResult& OutFailureReason);
    // Game thread. Shuts the module down and destroys it; false when it was not loaded.
    bool UnloadModule(std::string_view ModuleName);
    // Game thread, at exit. Shuts loaded modules down, the most recently loaded first, skipping those
    // that do not support automatic shut-down. A module counts as loaded once its start-up returned,
    // so a module loaded from inside another's start-up is shut down after it.
    void UnloadModulesAtShutdown();

    // Any thread.
    bool ModuleExists(std::string_view ModuleName) const; // registered, loaded or not
    bool IsModuleLoaded(std::string_view ModuleName) const;
    // The loaded module, or null; never loads.
    IModuleInterface* GetModule(std::string_view ModuleName) const;
    // Names of the loaded modules in the order they finished starting.
    std::vector<FString> GetLoadedModuleNames() const;

    template <typename TModule> static TModule* GetModulePtr(std::string_view ModuleName)
    {
        return static_cast<TModule*>(Get().GetModule(ModuleName));
    }
    // A missing module is a broken invariant of the caller: the program ends with a fatal line.
    template <typename TModule> static TModule& GetModuleChecked(std::string_view ModuleName)
    {
        IModuleInterface* Module = Get().GetModule(ModuleName);
        checkf(Module != nullptr, "Module '%s' is not loaded", FString(ModuleName));
        return *static_cast<TModule*>(Module);
    }
    template <typename TModule> static TModule& LoadModuleChecked(std::string_view ModuleName)
    {
        IModuleInterface* Module = Get().LoadModule(ModuleName);
        checkf(Module != nullptr, "Module '%s' could not be loaded", FString(ModuleName));
        return *static_cast<TModule*>(Module);
    }

private:
    enum class EModuleState
    {
        Starting,
        Loaded,
        ShuttingDown,
    };
    struct FModuleRecord
    {
        std::unique_ptr<IModuleInterface> Module;
        EModuleState State = EModuleState::Starting;
        uint64 LoadOrder = 0;
        bool bAutomaticShutdown = true;
    };

    FModuleManager() = default;
    void ShutDownAndDestroy(const FString& ModuleName);

    mutable std::mutex Mutex;
    std::map<FString, FModuleFactory, std::less<>> Factories;
    std::map<FString, FModuleRecord, std::less<>> Modules;
    uint64 NextLoadOrder = 1;
};

// The implementation for modules that have no start-up or shut-down work of their own.
class FDefaultModuleImpl : public IModuleInterface
{
};

class FDefaultGameModuleImpl : public FDefaultModuleImpl
{
public:
    bool IsGameModule() const override { return true; }
};

// Registers ModuleClass's factory under ModuleName during static initialisation.
template <typename ModuleClass> class FStaticallyLinkedModuleRegistrant
{
public:
    explicit FStaticallyLinkedModuleRegistrant(const char* ModuleName)
    {
        FModuleManager::RegisterStaticallyLinkedModule(
            ModuleName, [] { return std::unique_ptr<IModuleInterface>(new ModuleClass()); });
    }
};

// ModuleName is the module's name as an identifier: IMPLEMENT_MODULE(FDefaultModuleImpl, Json);
#define IMPLEMENT_MODULE(ModuleImplClass, ModuleName)                                                        \
    static FStaticallyLinkedModuleRegistrant<ModuleImplClass> ModuleRegistrant##ModuleName(#ModuleName)

#define IMPLEMENT_GAME_MODULE(ModuleImplClass, ModuleName) IMPLEMENT_MODULE(ModuleImplClass, ModuleName)

// GameName keeps the engine's form of this macro; the project's name is set by the game module itself.
#define IMPLEMENT_PRIMARY_GAME_MODULE(ModuleImplClass, ModuleName, GameName)                                 \
    IMPLEMENT_MODULE(ModuleImplClass, ModuleName)
