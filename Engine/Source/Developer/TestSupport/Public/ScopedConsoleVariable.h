// Sets a console variable at console priority for one scope, so a test can shorten a limit.
#pragma once
#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

class FScopedConsoleVariable
{
public:
    FScopedConsoleVariable(const char* InName, const FString& Value)
        : Variable(IConsoleManager::Get().FindConsoleVariable(InName))
    {
        if (!Variable)
        {
            ADD_FAILURE() << "no console variable " << InName;
            return;
        }
        Variable->Set(Value, ECVF_SetByConsole);
    }
    ~FScopedConsoleVariable()
    {
        if (Variable)
            Variable->Unset(ECVF_SetByConsole);
    }
    FScopedConsoleVariable(const FScopedConsoleVariable&) = delete;
    FScopedConsoleVariable& operator=(const FScopedConsoleVariable&) = delete;

private:
    IConsoleVariable* Variable;
};
