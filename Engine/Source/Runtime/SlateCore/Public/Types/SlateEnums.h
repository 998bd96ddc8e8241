// Small value types of the user-interface framework.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector2D.h"

enum class EVisibility : uint8
{
    Visible,              // painted and hit-tested
    Collapsed,            // takes no space, not painted
    Hidden,               // keeps its place, not painted
    HitTestInvisible,     // painted; neither it nor its children are hit-tested
    SelfHitTestInvisible, // painted; its children are hit-tested, it is not
};

inline bool IsVisibleInLayout(EVisibility V)
{
    return V != EVisibility::Collapsed;
}
inline bool IsVisibleForPaint(EVisibility V)
{
    return V != EVisibility::Collapsed && V != EVisibility::Hidden;
}
inline bool IsSelfHitTestable(EVisibility V)
{
    return V == EVisibility::Visible;
}
inline bool AreChildrenHitTestable(EVisibility V)
{
    return V == EVisibility::Visible || V == EVisibility::SelfHitTestInvisible;
}

enum EHorizontalAlignment : uint8
{
    HAlign_Fill,
    HAlign_Left,
    HAlign_Center,
    HAlign_Right,
};

enum EVerticalAlignment : uint8
{
    VAlign_Fill,
    VAlign_Top,
    VAlign_Center,
    VAlign_Bottom,
};

enum EOrientation : uint8
{
    Orient_Horizontal = 0,
    Orient_Vertical = 1,
};

namespace ETextCommit
{
enum Type : uint8
{
    Default,
    OnEnter,
    OnUserMovedFocus,
    OnCleared,
};
}

enum class EFocusCause : uint8
{
    Mouse,
    Navigation,
    SetDirectly,
    Cleared,
    OtherWidgetLostFocus,
    WindowActivate,
};

enum class EUINavigationAction : uint8
{
    Accept,
    Back,
    Num,
    Invalid,
};

enum class EActiveTimerReturnType : uint8
{
    Stop,
    Continue,
};

namespace ECheckBoxState
{
enum Type : uint8
{
    Unchecked,
    Checked,
    Undetermined,
};
}

struct FMargin
{
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;

    constexpr FMargin() = default;
    constexpr FMargin(float Uniform) : Left(Uniform), Top(Uniform), Right(Uniform), Bottom(Uniform) {}
    constexpr FMargin(float Horizontal, float Vertical)
        : Left(Horizontal), Top(Vertical), Right(Horizontal), Bottom(Vertical)
    {
    }
    constexpr FMargin(float InLeft, float InTop, float InRight, float InBottom)
        : Left(InLeft), Top(InTop), Right(InRight), Bottom(InBottom)
    {
    }
    constexpr FVector2D GetDesiredSize() const { return {Left + Right, Top + Bottom}; }
    constexpr bool operator==(const FMargin& O) const
    {
        return Left == O.Left && Top == O.Top && Right == O.Right && Bottom == O.Bottom;
    }
};

// A size that may be left unset ("use the content's").
struct FOptionalSize
{
    constexpr FOptionalSize() = default;
    constexpr FOptionalSize(float InSize) : Size(InSize), bIsSet(true) {}
    bool IsSet() const { return bIsSet; }
    float Get() const { return Size; }

private:
    float Size = 0;
    bool bIsSet = false;
};

// How a brush covers its box: not at all, filled, as an outline, or with its image.
enum class ESlateBrushDrawType : uint8
{
    NoDrawType,
    Box,
    Border,
    Image,
};
