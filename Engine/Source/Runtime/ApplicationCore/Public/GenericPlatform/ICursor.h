// Mouse cursor shapes. Headless there is no system cursor to show: the shape is recorded so that the
// user-interface framework and tests can read which one a widget asked for.
#pragma once
#include "CoreTypes.h"

namespace EMouseCursor
{
enum Type : uint8
{
    None,
    Default,
    TextEditBeam,
    ResizeLeftRight,
    ResizeUpDown,
    ResizeSouthEast,
    ResizeSouthWest,
    CardinalCross,
    Crosshairs,
    Hand,
    GrabHand,
    GrabHandClosed,
    SlashedCircle,
    EyeDropper,
    Custom,
    TotalCursorCount
};
}
