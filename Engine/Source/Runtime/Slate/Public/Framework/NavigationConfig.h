// FNavigationConfig: which keys are the user interface's accept and back actions. By default Enter,
// the space bar and the virtual accept key accept; Escape and the virtual back key go back.
#pragma once
#include "InputCoreTypes.h"
#include "Types/SlateEnums.h"
#include <map>

class FNavigationConfig
{
public:
    FNavigationConfig();
    virtual ~FNavigationConfig();

    virtual EUINavigationAction GetNavigationActionForKey(const FKey& InKey) const;

    // Key name -> action.
    std::map<FString, EUINavigationAction> KeyActionRules;
};
