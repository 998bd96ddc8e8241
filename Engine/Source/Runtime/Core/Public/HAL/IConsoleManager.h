// Console variables and commands: registration, lookup by case-insensitive name, and running a console
// line. Registration may happen from any static initialiser; lookup and Exec are safe from any thread.
// Setting variables is meant for the game thread; change callbacks run on the thread that sets.
#pragma once
#include "CoreTypes.h"
#include "HAL/ConsoleTypes.h"
#include <type_traits>
#include <vector>

class IConsoleCommand;

class IConsoleObject
{
public:
    virtual ~IConsoleObject() = default;
    virtual const FString& GetName() const = 0;
    virtual const FString& GetHelp() const = 0;
    // Behaviour flags, with the current value's priority in the top byte for variables.
    virtual EConsoleVariableFlags GetFlags() const = 0;
    virtual IConsoleVariable* AsVariable() { return nullptr; }
    virtual IConsoleCommand* AsCommand() { return nullptr; }
};

class IConsoleVariable : public IConsoleObject
{
public:
    IConsoleVariable* AsVariable() override { return this; }

    // Each Set converts to the variable's type. It takes effect when SetBy is at least the priority of
    // the current value; otherwise it is kept and shows again once the stronger values are unset.
    virtual void Set(const FString& Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) = 0;
    void Set(const char* Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) { Set(FString(Value), SetBy); }
    virtual void Set(int32 Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) = 0;
    virtual void Set(float Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) = 0;
    virtual void Set(bool Value, EConsoleVariableFlags SetBy = ECVF_SetByCode) = 0;
    // Withdraws the value held at exactly that priority; the strongest remaining one shows again.
    // The constructor's default cannot be withdrawn.
    virtual void Unset(EConsoleVariableFlags SetBy) = 0;

    // The current (game-thread) value, converted to the asked type.
    virtual int32 GetInt() const = 0;
    virtual float GetFloat() const = 0;
    virtual bool GetBool() const = 0;
    virtual FString GetString() const = 0;

    // Render thread: the copy taken at the start of the frame (for ECVF_RenderThreadSafe variables;
    // others have a single value).
    virtual int32 GetRenderThreadInt() const = 0;
    virtual float GetRenderThreadFloat() const = 0;
    virtual bool GetRenderThreadBool() const = 0;
    virtual FString GetRenderThreadString() const = 0;

    // Called after each change of the current value, on the thread that changed it.
    virtual void SetOnChangedCallback(const FConsoleVariableDelegate& Callback) = 0;

    template <typename T> T GetValueOnGameThread() const;
    template <typename T> T GetValueOnRenderThread() const;
    // The newest value, whichever thread asks.
    template <typename T> T GetValueOnAnyThread() const { return GetValueOnGameThread<T>(); }
};

class IConsoleCommand : public IConsoleObject
{
public:
    IConsoleCommand* AsCommand() override { return this; }
    // Any thread, unless the command says otherwise. Returns whether the handler ran.
    virtual bool Execute(const std::vector<FString>& Args, UWorld* World, FOutputDevice& Output) = 0;
};

class IConsoleManager
{
public:
    virtual ~IConsoleManager() = default;
    // Any thread, also during static initialisation.
    static IConsoleManager& Get();

    // Registering a name twice is a programming error and ends the program. The manager owns the
    // object; the pointer stays valid until UnregisterConsoleObject.
    virtual IConsoleVariable* RegisterConsoleVariable(const FString& Name, bool Default, const FString& Help,
                                                      EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleVariable* RegisterConsoleVariable(const FString& Name, int32 Default, const FString& Help,
                                                      EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleVariable* RegisterConsoleVariable(const FString& Name, float Default, const FString& Help,
                                                      EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleVariable* RegisterConsoleVariable(const FString& Name, const FString& Default,
                                                      const FString& Help,
                                                      EConsoleVariableFlags Flags = ECVF_Default) = 0;
    IConsoleVariable* RegisterConsoleVariable(const FString& Name, const char* Default, const FString& Help,
                                              EConsoleVariableFlags Flags = ECVF_Default)
    {
        return RegisterConsoleVariable(Name, FString(Default), Help, Flags);
    }

    virtual IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                                    const FConsoleCommandDelegate& Command,
                                                    EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                                    const FConsoleCommandWithArgsDelegate& Command,
                                                    EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                                    const FConsoleCommandWithWorldAndArgsDelegate& Command,
                                                    EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleCommand*
    RegisterConsoleCommand(const FString& Name, const FString& Help,
                           const FConsoleCommandWithWorldArgsAndOutputDeviceDelegate& Command,
                           EConsoleVariableFlags Flags = ECVF_Default) = 0;
    virtual IConsoleCommand* RegisterConsoleCommand(const FString& Name, const FString& Help,
                                                    const FConsoleCommandWithOutputDeviceDelegate& Command,
                                                    EConsoleVariableFlags Flags = ECVF_Default) = 0;

    // Destroys the object; null is ignored.
    virtual void UnregisterConsoleObject(IConsoleObject* Object) = 0;

    // Case-insensitive; null when nothing of that name (or kind) is registered.
    virtual IConsoleObject* FindConsoleObject(const FString& Name) const = 0;
    virtual IConsoleVariable* FindConsoleVariable(const FString& Name) const = 0;

    // Runs one console line: "name value" sets a variable at console priority, "name" alone prints its
    // value and help, a command runs with the remaining words (double quotes keep words together).
    // Returns false when the first word names nothing registered.
    virtual bool Exec(UWorld* World, const FString& Line, FOutputDevice& Output) = 0;

    // Game thread, at the start of each frame, before render work for the frame is queued: copies the
    // values of ECVF_RenderThreadSafe variables to their render-thread copies.
    virtual void UpdateRenderThreadValues() = 0;
};

template <typename T> T IConsoleVariable::GetValueOnGameThread() const
{
    if constexpr (std::is_same_v<T, bool>)
        return GetBool();
    else if constexpr (std::is_same_v<T, int32>)
        return GetInt();
    else if constexpr (std::is_same_v<T, float>)
        return GetFloat();
    else
    {
        static_assert(std::is_same_v<T, FString>, "console variables hold bool, int32, float or FString");
        return GetString();
    }
}

template <typename T> T IConsoleVariable::GetValueOnRenderThread() const
{
    if constexpr (std::is_same_v<T, bool>)
        return GetRenderThreadBool();
    else if constexpr (std::is_same_v<T, int32>)
        return GetRenderThreadInt();
    else if constexpr (std::is_same_v<T, float>)
        return GetRenderThreadFloat();
    else
    {
        static_assert(std::is_same_v<T, FString>, "console variables hold bool, int32, float or FString");
        return GetRenderThreadString();
    }
}

#include "HAL/ConsoleAutoObjects.h"
