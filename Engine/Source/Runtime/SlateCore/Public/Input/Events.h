// Input events as widgets receive them: positions are in window (screen) space.
#pragma once
#include "CoreTypes.h"
#include "InputCoreTypes.h"
#include "Math/Vector2D.h"
#include "Types/SlateEnums.h"
#include <memory>
#include <set>

// Held by value in each event, so a key pressed or released later does not change an event that
// already exists.
struct FModifierKeysState
{
    bool bShiftDown = false;
    bool bControlDown = false;
    bool bAltDown = false;
    bool IsShiftDown() const { return bShiftDown; }
    bool IsControlDown() const { return bControlDown; }
    bool IsAltDown() const { return bAltDown; }
};

// Common part of pointer, key and character events. It has no virtual functions, so copying a
// derived event into an FInputEvent loses the derived data.
class FInputEvent
{
public:
    FInputEvent() = default;
    explicit FInputEvent(FModifierKeysState InModifiers, uint32 InUserIndex = 0)
        : Modifiers(InModifiers), UserIndex(InUserIndex)
    {
    }
    const FModifierKeysState& GetModifierKeys() const { return Modifiers; }
    bool IsShiftDown() const { return Modifiers.bShiftDown; }
    bool IsControlDown() const { return Modifiers.bControlDown; }
    uint32 GetUserIndex() const { return UserIndex; }

private:
    FModifierKeysState Modifiers;
    uint32 UserIndex = 0;
};

class FPointerEvent : public FInputEvent
{
public:
    FPointerEvent() = default;
    // No user index is taken, so events built here report user 0.
    FPointerEvent(FVector2D InScreenPosition, FVector2D InLastScreenPosition, FKey InEffectingButton,
                  std::set<FString> InPressedButtons, float InWheelDelta, FModifierKeysState InModifiers)
        : FInputEvent(InModifiers), ScreenSpacePosition(InScreenPosition),
          LastScreenSpacePosition(InLastScreenPosition), EffectingButton(std::move(InEffectingButton)),
          PressedButtons(std::move(InPressedButtons)), WheelDelta(InWheelDelta)
    {
    }
    FVector2D GetScreenSpacePosition() const { return ScreenSpacePosition; }
    FVector2D GetLastScreenSpacePosition() const { return LastScreenSpacePosition; }
    // The movement is in window units: going from (100, 50) to (104, 47) gives (4, -3). A widget
    // at scale 2 has to halve it to get local units.
    FVector2D GetCursorDelta() const { return ScreenSpacePosition - LastScreenSpacePosition; }
    const FKey& GetEffectingButton() const { return EffectingButton; }
    // Tests the set of held buttons by key name. This is independent of the effecting button,
    // which is the one the event is about.
    bool IsMouseButtonDown(const FKey& Button) const { return PressedButtons.count(Button.KeyName) != 0; }
    float GetWheelDelta() const { return WheelDelta; }

private:
    FVector2D ScreenSpacePosition{0, 0};
    FVector2D LastScreenSpacePosition{0, 0};
    FKey EffectingButton;
    std::set<FString> PressedButtons;
    float WheelDelta = 0;
};

// A forward declaration is enough for the shared_ptr below, and DragAndDrop.h includes this
// header, so including it here would be circular.
class FDragDropOperation;

// Copies the pointer event and adds a shared reference to the operation, which therefore lives at
// least as long as the event. The operation is null if the event was built with a null one.
class FDragDropEvent : public FPointerEvent
{
public:
    FDragDropEvent(const FPointerEvent& Pointer, std::shared_ptr<FDragDropOperation> InOperation)
        : FPointerEvent(Pointer), Operation(std::move(InOperation))
    {
    }
    const std::shared_ptr<FDragDropOperation>& GetOperation() const { return Operation; }

private:
    std::shared_ptr<FDragDropOperation> Operation;
};

class FKeyEvent : public FInputEvent
{
public:
    FKeyEvent() = default;
    // Key events do pass the user index on, and count as a first press unless marked as a repeat.
    FKeyEvent(FKey InKey, FModifierKeysState InModifiers, uint32 InUserIndex = 0, bool bInRepeat = false)
        : FInputEvent(InModifiers, InUserIndex), Key(std::move(InKey)), bRepeat(bInRepeat)
    {
    }
    const FKey& GetKey() const { return Key; }
    bool IsRepeat() const { return bRepeat; }

private:
    FKey Key;
    bool bRepeat = false;
};

// One typed character (a Unicode code point).
class FCharacterEvent : public FInputEvent
{
public:
    // A char32_t holds any code point whole, so a character such as U+1F600 arrives as one event
    // and not as a surrogate pair.
    FCharacterEvent(char32_t InCharacter, FModifierKeysState InModifiers, uint32 InUserIndex = 0)
        : FInputEvent(InModifiers, InUserIndex), Character(InCharacter)
    {
    }
    char32_t GetCharacter() const { return Character; }

private:
    char32_t Character = 0;
};

// Does not derive from FInputEvent: it carries its own user index and no modifier keys.
class FFocusEvent
{
public:
    FFocusEvent() = default;
    explicit FFocusEvent(EFocusCause InCause, uint32 InUser = 0) : Cause(InCause), UserIndex(InUser) {}
    EFocusCause GetCause() const { return Cause; }
    uint32 GetUser() const { return UserIndex; }

private:
    // The same default cause as in FReply::SetUserFocus.
    EFocusCause Cause = EFocusCause::SetDirectly;
    uint32 UserIndex = 0;
};
