// Console variables and commands registered for the lifetime of a static (or scoped) object, the usual
// way modules declare theirs at file scope. Included by IConsoleManager.h.
#pragma once
#include "HAL/IConsoleManager.h"

// Ties a console registration to the lifetime of a C++ object. Each constructor registers with the
// IConsoleManager singleton and keeps the pointer it gets back; the destructor hands that pointer
// over to be unregistered. The manager owns the registered object, so these wrappers hold a plain
// pointer and never delete it. Variables get a typed wrapper, while the command classes share one
// base and differ in the delegate signature, which selects the RegisterConsoleCommand overload.
// Two live wrappers must not use the same name, because a duplicate registration ends the program.
template <typename T> class TAutoConsoleVariable
{
    // Each type listed needs both a RegisterConsoleVariable overload and a branch in the
    // GetValueOn templates, so extend all of them together.
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32> || std::is_same_v<T, float> ||
                      std::is_same_v<T, FString>,
                  "console variables hold bool, int32, float or FString");

public:
    // Default is converted to T before the overload is chosen: TAutoConsoleVariable<float> given 1
    // registers a float variable, whereas passing 1 straight to RegisterConsoleVariable would
    // register an int32 one.
    TAutoConsoleVariable(const FString& Name, const T& Default, const FString& Help,
                         EConsoleVariableFlags Flags = ECVF_Default)
        : Variable(IConsoleManager::Get().RegisterConsoleVariable(Name, Default, Help, Flags))
    {
    }
    // Pointers obtained through AsVariable are invalid from here on.
    ~TAutoConsoleVariable() { IConsoleManager::Get().UnregisterConsoleObject(Variable); }
    // A copy would unregister the same pointer a second time. Deleting the copy operations also
    // rules out moves.
    TAutoConsoleVariable(const TAutoConsoleVariable&) = delete;
    TAutoConsoleVariable& operator=(const TAutoConsoleVariable&) = delete;

    T GetValueOnGameThread() const { return Variable->GetValueOnGameThread<T>(); }
    T GetValueOnRenderThread() const { return Variable->GetValueOnRenderThread<T>(); }
    T GetValueOnAnyThread() const { return Variable->GetValueOnAnyThread<T>(); }

    IConsoleVariable* AsVariable() const { return Variable; }
    IConsoleVariable* operator->() const { return Variable; }

private:
    IConsoleVariable* Variable;
};

// Shared by the command kinds below: registers on construction, unregisters on destruction.
class FAutoConsoleObject
{
public:
    // The derived classes add no members, so this is the whole cleanup for every command kind.
    ~FAutoConsoleObject() { IConsoleManager::Get().UnregisterConsoleObject(Object); }
    FAutoConsoleObject(const FAutoConsoleObject&) = delete;
    FAutoConsoleObject& operator=(const FAutoConsoleObject&) = delete;
    IConsoleObject* AsObject() const { return Object; }

protected:
    // The derived constructor registers the command while evaluating this argument, so Object is
    // set from the start.
    explicit FAutoConsoleObject(IConsoleObject* InObject) : Object(InObject) {}

private:
    IConsoleObject* Object;
};

class FAutoConsoleCommand : public FAutoConsoleObject
{
public:
    FAutoConsoleCommand(const FString& Name, const FString& Help, const FConsoleCommandDelegate& Command,
                        EConsoleVariableFlags Flags = ECVF_Default)
        : FAutoConsoleObject(IConsoleManager::Get().RegisterConsoleCommand(Name, Help, Command, Flags))
    {
    }
    // The delegate type picks this constructor; for the console line "name 4 x" the handler
    // receives "4" and "x".
    FAutoConsoleCommand(const FString& Name, const FString& Help,
                        const FConsoleCommandWithArgsDelegate& Command,
                        EConsoleVariableFlags Flags = ECVF_Default)
        : FAutoConsoleObject(IConsoleManager::Get().RegisterConsoleCommand(Name, Help, Command, Flags))
    {
    }
};

// Handlers take the arguments first and the world second, the reverse of the order in the class
// name.
class FAutoConsoleCommandWithWorldAndArgs : public FAutoConsoleObject
{
public:
    FAutoConsoleCommandWithWorldAndArgs(const FString& Name, const FString& Help,
                                        const FConsoleCommandWithWorldAndArgsDelegate& Command,
                                        EConsoleVariableFlags Flags = ECVF_Default)
        : FAutoConsoleObject(IConsoleManager::Get().RegisterConsoleCommand(Name, Help, Command, Flags))
    {
    }
};

class FAutoConsoleCommandWithWorldArgsAndOutputDevice : public FAutoConsoleObject
{
public:
    FAutoConsoleCommandWithWorldArgsAndOutputDevice(
        const FString& Name, const FString& Help,
        const FConsoleCommandWithWorldArgsAndOutputDeviceDelegate& Command,
        EConsoleVariableFlags Flags = ECVF_Default)
        : FAutoConsoleObject(IConsoleManager::Get().RegisterConsoleCommand(Name, Help, Command, Flags))
    {
    }
};

// The delegate has no argument list, so words typed after the command name do not reach the
// handler.
class FAutoConsoleCommandWithOutputDevice : public FAutoConsoleObject
{
public:
    FAutoConsoleCommandWithOutputDevice(const FString& Name, const FString& Help,
                                        const FConsoleCommandWithOutputDeviceDelegate& Command,
                                        EConsoleVariableFlags Flags = ECVF_Default)
        : FAutoConsoleObject(IConsoleManager::Get().RegisterConsoleCommand(Name, Help, Command, Flags))
    {
    }
};
