// UInputComponent: the axis and key bindings one object (usually a pawn) adds to its player
// controller's input stack. The controller runs the handlers: key bindings when their event arrives,
// axis bindings once per frame with the axis's current value. Game thread.
#pragma once
#include "Components/ActorComponent.h"
#include "CoreTypes.h"
#include "InputCoreTypes.h"
#include "Templates/Function.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

struct FInputAxisBinding
{
    FString AxisName;
    // Runs only while Owner lives.
    TWeakObjectPtr<UObject> Owner;
    TFunction<void(float)> Handler;
    // The value handed to the handler in the last frame.
    float AxisValue = 0.0f;
    bool bExecuteWhenPaused = false;
};

struct FInputKeyBinding
{
    FKey Key;
    EInputEvent KeyEvent = IE_Pressed;
    TWeakObjectPtr<UObject> Owner;
    TFunction<void()> Handler;
    // A consuming binding hides the event from components lower on the stack.
    bool bConsumeInput = true;
    bool bExecuteWhenPaused = false;
};

class UInputComponent : public UActorComponent
{
    VELMORA_CLASS(UInputComponent, UActorComponent)

    template <class T> FInputAxisBinding& BindAxis(const FString& AxisName, T* Object, void (T::*Func)(float))
    {
        FInputAxisBinding Binding;
        Binding.AxisName = AxisName;
        Binding.Owner = Object;
        Binding.Handler = [Object, Func](float Value) { (Object->*Func)(Value); };
        AxisBindings.push_back(std::move(Binding));
        return AxisBindings.back();
    }
    template <class T>
    FInputKeyBinding& BindKey(const FKey& Key, EInputEvent KeyEvent, T* Object, void (T::*Func)())
    {
        FInputKeyBinding Binding;
        Binding.Key = Key;
        Binding.KeyEvent = KeyEvent;
        Binding.Owner = Object;
        Binding.Handler = [Object, Func]() { (Object->*Func)(); };
        KeyBindings.push_back(std::move(Binding));
        return KeyBindings.back();
    }
    void ClearBindings()
    {
        AxisBindings.clear();
        KeyBindings.clear();
    }

    std::vector<FInputAxisBinding> AxisBindings;
    std::vector<FInputKeyBinding> KeyBindings;
    // Components below this one on the stack see no input while it is set.
    bool bBlockInput = false;
};
