/*
 * Keeps the registry of console variables and commands and runs console lines against it.
 * Registration wraps a value or a delegate in an object, and Add stores it under its lower-case
 * name; Exec splits a line, looks up the first word and either runs the command or shows or sets
 * the variable. One mutex guards the map and the list of render-thread-safe variables, and it is
 * released before commands, setters or output devices are called. The registry owns its objects,
 * so the raw pointers it returns last until UnregisterConsoleObject.
 */
#include "HAL/IConsoleManager.h"

#include "ConsoleVariable.h"
#include "HAL/ConsoleExecCmds.h"
#include "Logging/LogMacros.h"
#include "Misc/AssertionMacros.h"
#include "Misc/OutputDevice.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace
{
FString ToLower(const FString& Text)
{
    FString Result = Text;
    // Taking unsigned char keeps tolower defined for bytes above 127.
    std::transform(Result.begin(), Result.end(), Result.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Result;
}

using FCommandHandler = TDelegate<void(const std::vector<FString>&, UWorld*, FOutputDevice&)>;

// A command's name, help and full-signature handler. Masking the flags keeps the behaviour bits
// and drops any set-by bits, which have no meaning for a command.
class FConsoleCommand final : public IConsoleCommand
{
public:
    FConsoleCommand(const FString& InName, const FString& InHelp, FCommandHandler InHandler,
                    EConsoleVariableFlags InFlags)
        : Name(InName), Help(InHelp), Handler(std::move(InHandler)),
          Flags(static_cast<EConsoleVariableFlags>(static_cast<uint32>(InFlags) & ECVF_FlagMask))
    {
    }
    const FString& GetName() const override { return Name; }
    const FString& GetHelp() const override { return Help; }
    EConsoleVariableFlags GetFlags() const override { return Flags; }
    // The result describes the outer handler only. The lambdas made by Adapt discard the inner
    // delegate's result, so a target that is gone is not reported here.
    bool Execute(const std::vector<FString>& Args, UWorld* World, FOutputDevice& Output) override
    {
        return Handler.ExecuteIfBound(Args, World, Output);
    }

private:
    FString Name;
    FString Help;
    FCommandHandler Handler;
    EConsoleVariableFlags Flags;
};

// Each command kind is adapted to the full handler, which ignores what the kind does not take.
// ExecuteIfBound keeps a weakly bound command from running once its target is gone.
FCommandHandler Adapt(const FConsoleCommandDelegate& Command)
{
    // Captured by copy, so the caller's delegate need not outlive the registration.
    return FCommandHandler::CreateLambda([Command](const std::vector<FString>&, UWorld*, FOutputDevice&)
                                         { Command.ExecuteIfBound(); });
}
FCommandHandler Adapt(const FConsoleCommandWithArgsDelegate& Command)
{
    return FCommandHandler::CreateLambda([Command](const std::vector<FString>& Args, UWorld*, FOutputDevice&)
                                         { Command.ExecuteIfBound(Args); });
}
FCommandHandler Adapt(const FConsoleCommandWithWorldAndArgsDelegate& Command)
{
    return FCommandHandler::CreateLambda([Command](const std::vector<FString>& Args, UWorld* World,
                                                   FOutputDevice&) { Command.ExecuteIfBound(Args, World); });
}
FCommandHandler Adapt(const FConsoleCommandWithWorldArgsAndOutputDeviceDelegate& Command)
{
    return FCommandHandler::CreateLambda(
        [Command](const std::vector<FString>& Args, UWorld* World, FOutputDevice& Output)
        { Command.ExecuteIfBound(Args, World, Output); });
}
FCommandHandler Adapt(const FConsoleCommandWithOutputDeviceDelegate& Command)
{
    return FCommandHandler::CreateLambda(
        [Command](const std::vector<FString>&, UWorld*, FOutputDevice& Output)
        { Command.ExecuteIfBound(Output); });
}

class FConsoleManager final : public IConsoleManager
{
public:
    FConsoleManager();

    // The type of Default selects the overload and so fixes the variable's stored type; later sets
    // through other types are converted to it.
    IConsoleVariable* RegisterConsoleVariable(const FString& Name, bool Default, const FString& Help,
                                              EConsoleVariableFlags Flags) override
    {
        return AddVariable<bool>(Name, Default, Help, Flags);
    }
    IConsoleVariable* RegisterConsoleVariable(const FString& Name, int32 Default, const FString& Help,
                                              EConsoleVariableFlags Flags) override
    {
        return AddVariable<int32>(Name, Default, Help, Flags);
    }
    IConsoleVariable* RegisterConsoleVariable(const FString& Name, float Default, const FString& Help,
                                              EConsoleVariableFlags Flags) override
    {
        return AddVariable<float>(Name, Default, Help, Flags);
    }
    IConsoleVariable* RegisterConsoleVariable(const FString& Name, const FString& Default,
                                              const FString& Help, EConsoleVariableFlags Flags) override
    {
        return AddVariable<FString>(Name, Default, Help, Flags);
    }

    // These overloads differ only in the delegate type, which picks the matching Adapt.
    IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                            const FConsoleCommandDelegate& Command,
                                            EConsoleVariableFlags Flags) override
    {
        return AddCommand(Name, Help, Adapt(Command), Flags);
    }
    IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                            const FConsoleCommandWithArgsDelegate& Command,
                                            EConsoleVariableFlags Flags) override
    {
        return AddCommand(Name, Help, Adapt(Command), Flags);
    }
    IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                            const FConsoleCommandWithWorldAndArgsDelegate& Command,
                                            EConsoleVariableFlags Flags) override
    {
        return AddCommand(Name, Help, Adapt(Command), Flags);
    }
    IConsoleCommand*
    RegisterConsoleCommand(const FString& Name, const FString& Help,
                           const FConsoleCommandWithWorldArgsAndOutputDeviceDelegate& Command,
                           EConsoleVariableFlags Flags) override
    {
        return AddCommand(Name, Help, Adapt(Command), Flags);
    }
    IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                            const FConsoleCommandWithOutputDeviceDelegate& Command,
                                            EConsoleVariableFlags Flags) override
    {
        return AddCommand(Name, Help, Adapt(Command), Flags);
    }

    void UnregisterConsoleObject(IConsoleObject* Object) override;
    IConsoleObject* FindConsoleObject(const FString& Name) const override;
    IConsoleVariable* FindConsoleVariable(const FString& Name) const override;
    bool Exec(UWorld* World, const FString& Line, FOutputDevice& Output) override;
    void UpdateRenderThreadValues() override;

private:
    template <typename T>
    IConsoleVariable* AddVariable(const FString& Name, const T& Default, const FString& Help,
                                  EConsoleVariableFlags Flags);
    IConsoleCommand* AddCommand(const FString& Name, const FString& Help, FCommandHandler Handler,
                                EConsoleVariableFlags Flags);
    IConsoleObject* Add(std::unique_ptr<IConsoleObject> Object);
    void PrintHelp(FOutputDevice& Output) const;

    // Guards Objects and RenderThreadSafeVariables. Methods that call Add or FindConsoleObject
    // must not already hold it, since both lock it and std::mutex is not recursive.
    mutable std::mutex Mutex;
    // Keyed by the lower-case name, so lookups ignore case and the help listing comes out sorted.
    std::map<FString, std::unique_ptr<IConsoleObject>> Objects;
    // Non-owning pointers into Objects, so an entry has to leave this list before its variable is
    // destroyed.
    std::vector<FConsoleVariableBase*> RenderThreadSafeVariables;
};

// Registers help like any other command. Binding the raw this pointer is fine because Get never
// destroys the manager. This runs while Get is still building its static, so nothing here may call
// Get.
FConsoleManager::FConsoleManager()
{
    AddCommand("help", "Lists every console variable and command with its help text.",
               Adapt(FConsoleCommandWithOutputDeviceDelegate::CreateRaw(this, &FConsoleManager::PrintHelp)),
               ECVF_Default);
}

template <typename T>
IConsoleVariable* FConsoleManager::AddVariable(const FString& Name, const T& Default, const FString& Help,
                                               EConsoleVariableFlags Flags)
{
    auto Variable = std::make_unique<FConsoleVariable<T>>(Name, Default, Help, Flags);
    // Taken before the move, which leaves Variable empty.
    FConsoleVariableBase* Raw = Variable.get();
    Add(std::move(Variable));
    if (Flags & ECVF_RenderThreadSafe)
    {
        // A separate lock, because Add has already taken and released the mutex.
        std::lock_guard Lock(Mutex);
        RenderThreadSafeVariables.push_back(Raw);
    }
    return Raw;
}

IConsoleCommand* FConsoleManager::AddCommand(const FString& Name, const FString& Help,
                                             FCommandHandler Handler, EConsoleVariableFlags Flags)
{
    auto Command = std::make_unique<FConsoleCommand>(Name, Help, std::move(Handler), Flags);
    IConsoleCommand* Raw = Command.get();
    Add(std::move(Command));
    return Raw;
}

// Takes ownership and returns the stored pointer. A name must be a single non-empty word without
// quotes, because Exec looks up just the first word of a line and the splitter strips quotes.
IConsoleObject* FConsoleManager::Add(std::unique_ptr<IConsoleObject> Object)
{
    // This reference stays valid after Object is moved into the map, since only the pointer moves
    // and the object stays where it is.
    const FString& Name = Object->GetName();
    checkf(!Name.empty() && Name.find_first_of(" \t\r\n\"") == FString::npos,
           "Console object name '%s' must be one word", Name);
    std::lock_guard Lock(Mutex);
    // Creates an empty entry if the key is new. Names that differ only in case share a key, so Foo
    // and foo count as a duplicate.
    const auto [It, bInserted] = Objects.try_emplace(ToLower(Name));
    checkf(bInserted, "Console object '%s' is registered twice", Name);
    It->second = std::move(Object);
    return It->second.get();
}

// Removes and destroys an object. Null is ignored, but any other pointer must still be alive,
// since its name is read to find the entry.
void FConsoleManager::UnregisterConsoleObject(IConsoleObject* Object)
{
    if (!Object)
    {
        return;
    }
    // Declared outside the locked block, so the object is destroyed after the mutex is released
    // and its cleanup can use the manager.
    std::unique_ptr<IConsoleObject> Removed;
    {
        std::lock_guard Lock(Mutex);
        const auto It = Objects.find(ToLower(Object->GetName()));
        // Compares identity as well as name, so an object that is not the registered one cannot
        // remove another that has the same name.
        if (It == Objects.end() || It->second.get() != Object)
        {
            return;
        }
        Removed = std::move(It->second);
        Objects.erase(It);
        // Object is still alive at this point because Removed owns it.
        std::erase_if(RenderThreadSafeVariables,
                      [Object](FConsoleVariableBase* Variable) { return Variable == Object->AsVariable(); });
    }
}

// Returns null for an unknown name. The lock ends with the call, so the caller must make sure the
// object is not unregistered while it uses the pointer.
IConsoleObject* FConsoleManager::FindConsoleObject(const FString& Name) const
{
    std::lock_guard Lock(Mutex);
    const auto It = Objects.find(ToLower(Name));
    return It == Objects.end() ? nullptr : It->second.get();
}

IConsoleVariable* FConsoleManager::FindConsoleVariable(const FString& Name) const
{
    IConsoleObject* Object = FindConsoleObject(Name);
    return Object ? Object->AsVariable() : nullptr;
}

// Returns true when the first word names a registered object, and false for a blank line or an
// unknown name. It does not tell whether the command or the set succeeded.
bool FConsoleManager::Exec(UWorld* World, const FString& Line, FOutputDevice& Output)
{
    std::vector<FString> Words = SplitConsoleArguments(Line);
    if (Words.empty())
    {
        return false;
    }
    IConsoleObject* Object = FindConsoleObject(Words[0]);
    if (!Object)
    {
        return false;
    }
    // Drops the name, so the command or variable sees just its arguments.
    Words.erase(Words.begin());
    if (IConsoleCommand* Command = Object->AsCommand())
    {
        // The mutex is not held here, so a command can use the manager; help, for one, locks it
        // again in PrintHelp.
        Command->Execute(Words, World, Output);
        return true;
    }
    IConsoleVariable* Variable = Object->AsVariable();
    // A bare variable name is a query: it shows the value, the source of that value and the help
    // text.
    if (Words.empty())
    {
        Output.Logf("%s = \"%s\"      LastSetBy: %s", Variable->GetName(), Variable->GetString(),
                    FString(GetConsoleVariableSetByName(Variable->GetFlags())));
        Output.Log(Variable->GetHelp());
        return true;
    }
    // A value with blanks must be quoted; the first word is the value.
    Variable->Set(Words[0], ECVF_SetByConsole);
    // Reads the value back instead of echoing the input, so a read-only variable shows its
    // unchanged value and a converted one shows what was stored.
    Output.Logf("%s = \"%s\"", Variable->GetName(), Variable->GetString());
    return true;
}

// Publishes the current value of each render-thread-safe variable to its render copy. Until this
// runs, the render getters of those variables keep returning the previous value. The manager's
// mutex is taken first and the variable's own second; keep that order wherever both are needed.
void FConsoleManager::UpdateRenderThreadValues()
{
    std::lock_guard Lock(Mutex);
    for (FConsoleVariableBase* Variable : RenderThreadSafeVariables)
    {
        Variable->UpdateRenderThreadValue();
    }
}

void FConsoleManager::PrintHelp(FOutputDevice& Output) const
{
    // Names and texts are copied under the lock and logged after it, so an output device can call
    // the manager.
    std::vector<std::pair<FString, FString>> Listing;
    {
        std::lock_guard Lock(Mutex);
        for (const auto& [Key, Object] : Objects)
        {
            Listing.emplace_back(Object->GetName(), Object->GetHelp());
        }
    }
    for (const auto& [Name, Help] : Listing)
    {
        Output.Logf("%s - %s", Name, Help);
    }
}
} // namespace

IConsoleManager& IConsoleManager::Get()
{
    // Modules register their variables and commands from static initialisers in any order, so the
    // manager must exist before the first of them runs: a function-local static is built on first use.
    // It is never destroyed, so objects unregistering (or looking variables up) from static destructors
    // at exit still find it.
    static FConsoleManager* const Manager = new FConsoleManager;
    return *Manager;
}
