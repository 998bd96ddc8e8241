// Sets a console variable for the length of a scope, as the console would, and unsets it after; a
// variable that does not exist fails the test. The render thread's copies follow both changes.
#pragma once
#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

class FScopedCVar
{
public:
    template <typename T>
    FScopedCVar(const char* Name, T Value) : Variable(IConsoleManager::Get().FindConsoleVariable(Name))
    {
        if (!Variable)
        {
            ADD_FAILURE() << "no console variable " << Name;
            return;
        }
        Variable->Set(Value, ECVF_SetByConsole);
        IConsoleManager::Get().UpdateRenderThreadValues();
    }
    ~FScopedCVar()
    {
        if (!Variable)
            return;
        Variable->Unset(ECVF_SetByConsole);
        IConsoleManager::Get().UpdateRenderThreadValues();
    }
    bool IsValid() const { return Variable != nullptr; }
    FScopedCVar(const FScopedCVar&) = delete;
    FScopedCVar& operator=(const FScopedCVar&) = delete;

private:
    IConsoleVariable* Variable;
};
