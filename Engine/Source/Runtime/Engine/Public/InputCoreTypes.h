// Keys and input events as the viewport hands them to the game: a key is identified by its name
// ("SpaceBar", "LeftMouseButton"). Reflected, since scripts receive them in input events.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

class FViewport;

struct FKey
{
    FKey() = default;
    explicit FKey(FString InKeyName) : KeyName(std::move(InKeyName)) {}

    bool IsValid() const { return !KeyName.empty(); }
    const FString& GetFName() const { return KeyName; }
    bool operator==(const FKey& Other) const { return KeyName == Other.KeyName; }

    FString KeyName;
};
VELMORA_DECLARE_STRUCT(FKey);

// Values follow the engine's, since scripts compare them as numbers.
enum EInputEvent : uint8
{
    IE_Pressed = 0,
    IE_Released = 1,
    IE_Repeat = 2,
    IE_DoubleClick = 3,
    IE_Axis = 4,
};
VELMORA_DECLARE_ENUM(EInputEvent);

// One key or mouse-button event of a viewport.
struct FInputKeyEventArgs
{
    FViewport* Viewport = nullptr;
    FKey Key;
    EInputEvent Event = IE_Pressed;
    float AmountDepressed = 1.f;
};

// The keys the engine and the user interface name in code.
struct EKeys
{
    static inline const FKey LeftMouseButton{"LeftMouseButton"};
    static inline const FKey RightMouseButton{"RightMouseButton"};
    static inline const FKey MiddleMouseButton{"MiddleMouseButton"};
    static inline const FKey ThumbMouseButton{"ThumbMouseButton"};
    static inline const FKey Enter{"Enter"};
    static inline const FKey SpaceBar{"SpaceBar"};
    static inline const FKey Escape{"Escape"};
    static inline const FKey BackSpace{"BackSpace"};
    static inline const FKey Tab{"Tab"};
    static inline const FKey Virtual_Accept{"Virtual_Accept"};
    static inline const FKey Virtual_Back{"Virtual_Back"};
};
