// Sets a console variable at console priority for one scope.
#pragma once
#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

class FScopedExportCVar
{
public:
    FScopedExportCVar(const char* InName, const FString& Value)
        : Variable(IConsoleManager::Get().FindConsoleVariable(InName))
    {
        // ADD_FAILURE marks the test as failed but lets it continue, so the null pointer must also
        // be tolerated by the destructor.
        if (!Variable)
        {
            ADD_FAILURE() << "no console variable " << InName;
            return;
        }
        Variable->Set(Value, ECVF_SetByConsole);
    }
    ~FScopedExportCVar()
    {
        if (Variable)
            Variable->Unset(ECVF_SetByConsole);
    }
    // A copy would unset the value in its own destructor while the first object is still in scope.
    FScopedExportCVar(const FScopedExportCVar&) = delete;
    FScopedExportCVar& operator=(const FScopedExportCVar&) = delete;

private:
    IConsoleVariable* Variable;
};
