// UPlayerInput: which keys a player holds and the project's axis mappings that turn held keys into
// axis values. The mappings come from the project's "Config/DefaultInput.ini", one per line:
//   +AxisMappings=(AxisName="MoveForward",Key=W,Scale=1.0)
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "InputCoreTypes.h"
#include "UObject/Object.h"
#include <set>
#include <vector>

struct FInputAxisKeyMapping
{
    FString AxisName;
    FKey Key;
    float Scale = 1.0f;
};

class UPlayerInput : public UObject
{
    VELMORA_CLASS(UPlayerInput, UObject)
    UPlayerInput();

    // Records the key's state (pressed or released). True for a key the input settings know.
    bool InputKey(const FInputKeyEventArgs& Params);
    bool IsPressed(const FKey& Key) const { return KeysDown.count(Key.KeyName) != 0; }
    // The sum of the scales of the held keys mapped to AxisName; 0 when none is held.
    float GetAxisValue(const FString& AxisName) const;
    // Forgets every held key (focus loss).
    void FlushPressedKeys() { KeysDown.clear(); }

    // Reads the project's axis mappings (empty without the file); lines that do not parse, or that
    // name an unknown key, are skipped with a warning.
    static std::vector<FInputAxisKeyMapping> LoadProjectAxisMappings();
    // Parses the text of one input settings file.
    static std::vector<FInputAxisKeyMapping> ParseAxisMappings(const FString& IniText);
    // Keyboard and mouse-button names the input settings accept.
    static bool IsKnownKey(const FString& KeyName);

    std::vector<FInputAxisKeyMapping> AxisMappings;

private:
    std::set<FString> KeysDown;
};
