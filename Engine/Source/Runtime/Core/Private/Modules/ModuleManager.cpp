/*
 * Creates, starts, finds and shuts down modules by name. Factories are registered first, often
 * during static initialisation, and loading a module runs its factory and then its startup. A
 * record's state moves from starting through loaded to shutting down before the record is erased,
 * and that state decides what other callers may do with the module. One mutex guards both maps,
 * but it is released whenever module code runs, so modules can call back into the manager.
 */
#include "Modules/ModuleManager.h"

#include "Logging/LogMacros.h"

#include <algorithm>

DEFINE_LOG_CATEGORY_STATIC(LogModuleManager, Log, All);

FModuleManager& FModuleManager::Get()
{
    // Function-local because registrants in other translation units call it during static
    // initialisation. Never destroyed: modules left loaded at exit must not be torn down after the
    // statics of their own translation units are gone.
    static FModuleManager* const Manager = new FModuleManager;
    return *Manager;
}

void FModuleManager::RegisterStaticallyLinkedModule(std::string_view ModuleName, FModuleFactory Factory)
{
    FModuleManager& Manager = Get();
    bool bInserted = false;
    {
        std::lock_guard Lock(Manager.Mutex);
        // try_emplace keeps the first factory when the name is already taken.
        bInserted = Manager.Factories.try_emplace(FString(ModuleName), std::move(Factory)).second;
    }
    if (!bInserted)
    {
        UE_LOG(LogModuleManager, Error,
               "Module '%s' is registered twice; the second registration is ignored.", FString(ModuleName));
    }
}

IModuleInterface* FModuleManager::LoadModule(std::string_view ModuleName)
{
    EModuleLoadResult Ignored;
    return LoadModuleWithFailureReason(ModuleName, Ignored);
}

// Works in steps: claim the name under the lock, run the factory and StartupModule without it,
// then mark the record loaded under the lock. Asking for a loaded module just returns the existing
// object, which the manager continues to own.
IModuleInterface* FModuleManager::LoadModuleWithFailureReason(std::string_view ModuleName,
                                                              EModuleLoadResult& OutFailureReason)
{
    const FString Name(ModuleName);
    // Stays empty unless this call claimed the name. In that case OutFailureReason has been set
    // and is reported below, outside the lock.
    FModuleFactory Factory;
    {
        std::lock_guard Lock(Mutex);
        if (const auto Found = Modules.find(Name); Found != Modules.end())
        {
            if (Found->second.State == EModuleState::Loaded)
            {
                OutFailureReason = EModuleLoadResult::Success;
                return Found->second.Module.get();
            }
            OutFailureReason = Found->second.State == EModuleState::Starting
                                   ? EModuleLoadResult::StillStarting
                                   : EModuleLoadResult::ShuttingDown;
        }
        else if (const auto Registered = Factories.find(Name); Registered != Factories.end())
        {
            // Copied, not moved, so the module can be loaded again after an unload.
            Factory = Registered->second;
            // Entered before the factory runs so that a load cycle through it is seen.
            Modules.try_emplace(Name);
        }
        else
        {
            OutFailureReason = EModuleLoadResult::NotRegistered;
        }
    }
    if (!Factory)
    {
        if (OutFailureReason == EModuleLoadResult::NotRegistered)
        {
            UE_LOG(LogModuleManager, Warning,
                   "Unable to load module '%s': no module of that name is registered.", Name);
        }
        else if (OutFailureReason == EModuleLoadResult::StillStarting)
        {
            UE_LOG(LogModuleManager, Error,
                   "Unable to load module '%s': it was asked for while it is still starting up.", Name);
        }
        else
        {
            UE_LOG(LogModuleManager, Error, "Unable to load module '%s': it is shutting down.", Name);
        }
        return nullptr;
    }

    std::unique_ptr<IModuleInterface> Created = Factory();
    IModuleInterface* Module = Created.get();
    {
        std::lock_guard Lock(Mutex);
        if (!Module)
        {
            // Removes the claim. Otherwise later attempts would be told that the module is still
            // starting instead of trying the factory again.
            Modules.erase(Name);
        }
        else
        {
            // The object is stored before it starts, but GetModule returns null for it until the
            // state is Loaded. The record cannot vanish meanwhile, because unloading accepts only
            // loaded modules.
            Modules.find(Name)->second.Module = std::move(Created);
        }
    }
    if (!Module)
    {
        OutFailureReason = EModuleLoadResult::FailedToInitialize;
        UE_LOG(LogModuleManager, Error, "Unable to load module '%s': its factory made no module object.",
               Name);
        return nullptr;
    }

    // Dependencies loaded in here finish first and take lower LoadOrder values. If A's startup
    // loads B, B gets n and A at least n + 1, so automatic shutdown reaches A before B.
    Module->StartupModule();
    // Asked once and cached, so the scan at shutdown does not call into modules while holding the
    // lock.
    const bool bAutomaticShutdown = Module->SupportsAutomaticShutdown();
    {
        std::lock_guard Lock(Mutex);
        FModuleRecord& Record = Modules.find(Name)->second;
        Record.State = EModuleState::Loaded;
        Record.LoadOrder = NextLoadOrder++;
        Record.bAutomaticShutdown = bAutomaticShutdown;
    }
    UE_LOG(LogModuleManager, Verbose, "Module '%s' loaded.", Name);
    OutFailureReason = EModuleLoadResult::Success;
    return Module;
}

bool FModuleManager::UnloadModule(std::string_view ModuleName)
{
    const FString Name(ModuleName);
    {
        std::lock_guard Lock(Mutex);
        const auto Found = Modules.find(Name);
        if (Found == Modules.end() || Found->second.State != EModuleState::Loaded)
        {
            return false;
        }
        // Changing the state under the lock claims the unload: a second caller for the same name
        // finds it no longer loaded and gets false.
        Found->second.State = EModuleState::ShuttingDown;
    }
    ShutDownAndDestroy(Name);
    return true;
}

// Unloads in reverse load order, so modules go before the dependencies they loaded at startup.
// Modules that do not support automatic shutdown are left loaded.
void FModuleManager::UnloadModulesAtShutdown()
{
    // One module per round, so that a module loaded by another's shut-down is shut down as well.
    for (;;)
    {
        FString Name;
        {
            std::lock_guard Lock(Mutex);
            // Points into the map, so it is used only while the lock is held. The name is copied
            // for use afterwards.
            const FModuleRecord* Latest = nullptr;
            for (const auto& [CandidateName, Record] : Modules)
            {
                if (Record.State == EModuleState::Loaded && Record.bAutomaticShutdown &&
                    (!Latest || Record.LoadOrder > Latest->LoadOrder))
                {
                    Latest = &Record;
                    Name = CandidateName;
                }
            }
            if (!Latest)
            {
                return;
            }
            Modules.find(Name)->second.State = EModuleState::ShuttingDown;
        }
        ShutDownAndDestroy(Name);
    }
}

// The caller must already have set the state to ShuttingDown. That reserves the record, so both
// lookups here can rely on finding it. Load requests made for this module during ShutdownModule
// fail with ShuttingDown.
void FModuleManager::ShutDownAndDestroy(const FString& ModuleName)
{
    IModuleInterface* Module = nullptr;
    {
        std::lock_guard Lock(Mutex);
        Module = Modules.find(ModuleName)->second.Module.get();
    }
    UE_LOG(LogModuleManager, Verbose, "Shutting down module '%s'.", ModuleName);
    // Neither call holds the lock: a module may ask the manager for others while it shuts down.
    Module->ShutdownModule();
    // Declared outside the locked block so that the module's destructor runs on return, after the
    // mutex has been released.
    std::unique_ptr<IModuleInterface> Destroyed;
    {
        std::lock_guard Lock(Mutex);
        const auto Found = Modules.find(ModuleName);
        Destroyed = std::move(Found->second.Module);
        Modules.erase(Found);
    }
}

// Tells whether a factory is registered, whether or not the module is loaded.
bool FModuleManager::ModuleExists(std::string_view ModuleName) const
{
    std::lock_guard Lock(Mutex);
    return Factories.find(ModuleName) != Factories.end();
}

bool FModuleManager::IsModuleLoaded(std::string_view ModuleName) const
{
    return GetModule(ModuleName) != nullptr;
}

// Modules that are starting or shutting down are reported as null, so callers do not get one that
// is half ready.
IModuleInterface* FModuleManager::GetModule(std::string_view ModuleName) const
{
    std::lock_guard Lock(Mutex);
    const auto Found = Modules.find(ModuleName);
    return Found != Modules.end() && Found->second.State == EModuleState::Loaded ? Found->second.Module.get()
                                                                                 : nullptr;
}

std::vector<FString> FModuleManager::GetLoadedModuleNames() const
{
    // Pairs sort by LoadOrder first. Each load takes a fresh number under the lock, so names do
    // not have to break ties.
    std::vector<std::pair<uint64, FString>> Ordered;
    {
        std::lock_guard Lock(Mutex);
        for (const auto& [Name, Record] : Modules)
        {
            if (Record.State == EModuleState::Loaded)
            {
                Ordered.emplace_back(Record.LoadOrder, Name);
            }
        }
    }
    std::sort(Ordered.begin(), Ordered.end());
    std::vector<FString> Names;
    Names.reserve(Ordered.size());
    for (auto& Entry : Ordered)
    {
        Names.push_back(std::move(Entry.second));
    }
    return Names;
}
