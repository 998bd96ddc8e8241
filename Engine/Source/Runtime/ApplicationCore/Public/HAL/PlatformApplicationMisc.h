// The headless desktop: one window whose pixels are the last frame of the game viewport, on a
// mid-grey desktop, and the cursor's desktop position and shape. Game thread.
#pragma once
#include "CoreTypes.h"
#include "GenericPlatform/ICursor.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "Math/Vector2D.h"
#include "Templates/Function.h"
#include <vector>

class FHeadlessDesktop
{
public:
    // Reads the window's current frame: false when none was drawn; otherwise Size.X * Size.Y
    // pixels, row by row from the top-left.
    using FFrameReader = TFunction<bool(FIntPoint& OutSize, std::vector<FColor>& OutPixels)>;

    static FHeadlessDesktop& Get();

    // The colour of the desktop outside every window (sRGB bytes).
    static constexpr FColor DesktopColor{128, 128, 128, 255};

    void SetWindow(FIntPoint InPosition, FFrameReader InReader);
    void ClearWindow();
    FIntPoint GetWindowPosition() const { return WindowPosition; }
    bool HasWindow() const { return static_cast<bool>(Reader); }
    // The sRGB bytes at a desktop pixel.
    FColor ReadPixel(FIntPoint DesktopPixel) const;

    FVector2D GetCursorPosition() const { return CursorPosition; }
    void SetCursorPosition(FVector2D InPosition)
    {
        CursorPosition = InPosition;
        bCursorPositionKnown = true;
    }
    // False until the cursor has been placed once (by a mouse event or a warp).
    bool IsCursorPositionKnown() const { return bCursorPositionKnown; }
    EMouseCursor::Type GetCursorType() const { return CursorType; }
    void SetCursorType(EMouseCursor::Type InType) { CursorType = InType; }

private:
    FIntPoint WindowPosition{0, 0};
    FFrameReader Reader;
    FVector2D CursorPosition{0, 0};
    bool bCursorPositionKnown = false;
    EMouseCursor::Type CursorType = EMouseCursor::Default;
};

struct FPlatformApplicationMisc
{
    // The desktop pixel under InScreenPos as a linear colour with alpha 1: its sRGB bytes go through
    // the sRGB-to-linear table. The gamma is accepted for callers that pass one; the conversion does
    // not use it.
    static FLinearColor GetScreenPixelColor(const FVector2D& InScreenPos, float InGamma = 1.0f);
};
