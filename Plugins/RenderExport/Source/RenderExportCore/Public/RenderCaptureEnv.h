// Console-variable pins of one capture (or of the viewport isolation): each pin sets a variable at the
// console priority and remembers its former value and priority; RestoreAll undoes them, last pinned
// first. Game thread.
#pragma once
#include "CoreTypes.h"
#include "HAL/ConsoleTypes.h"
#include <vector>

class FRenderCaptureEnv
{
public:
    template <typename TValue> struct TPin
    {
        FString Name;
        TValue OldValue{};
        uint32 OldSetBy = 0; // the set-by byte in place, lower 24 bits clear
    };

    // Pins an existing variable; a missing one logs a warning and pins nothing.
    void SetCVarInt(const FString& Name, int32 Value);
    void SetCVarFloat(const FString& Name, float Value);
    // As SetCVarInt, silently skipping a missing variable.
    void SetCVarIntIfPresent(const FString& Name, int32 Value);
    // Float pins, then integer pins, each from the last to the first; both lists end empty.
    void RestoreAll();

    const std::vector<TPin<int32>>& GetIntPins() const { return IntPins; }
    const std::vector<TPin<float>>& GetFloatPins() const { return FloatPins; }
    bool IsEmpty() const { return IntPins.empty() && FloatPins.empty(); }

private:
    std::vector<TPin<int32>> IntPins;
    std::vector<TPin<float>> FloatPins;
};
