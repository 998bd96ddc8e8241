// How a top-level window covers the desktop; shared by the window itself and the settings that
// choose it.
#pragma once
#include "CoreTypes.h"

namespace EWindowMode
{
enum Type : uint8
{
    Fullscreen,
    WindowedFullscreen,
    Windowed,
};
}
