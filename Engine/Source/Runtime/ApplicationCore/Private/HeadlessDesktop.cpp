/*
 * Plays the part of a desktop with at most one window on it, so that screen colours can be read
 * without a display. SetWindow stores a position and a frame reader in the process-wide object,
 * and GetScreenPixelColor asks ReadPixel for a byte colour and turns it into a linear one.
 * Wherever no window pixel can be had, DesktopColor is the answer.
 */
#include "HAL/PlatformApplicationMisc.h"

#include <cmath>

FHeadlessDesktop& FHeadlessDesktop::Get()
{
    static FHeadlessDesktop Desktop;
    return Desktop;
}

void FHeadlessDesktop::SetWindow(FIntPoint InPosition, FFrameReader InReader)
{
    WindowPosition = InPosition;
    Reader = std::move(InReader);
}

void FHeadlessDesktop::ClearWindow()
{
    Reader = nullptr;
}

FColor FHeadlessDesktop::ReadPixel(FIntPoint DesktopPixel) const
{
    if (!Reader)
    {
        return DesktopColor;
    }
    FIntPoint Size{0, 0};
    std::vector<FColor> Pixels;
    // The count must match the size exactly, since the index below relies on it.
    if (!Reader(Size, Pixels) || Size.X <= 0 || Size.Y <= 0 ||
        Pixels.size() != static_cast<size_t>(Size.X) * static_cast<size_t>(Size.Y))
    {
        return DesktopColor;
    }
    const int32 X = DesktopPixel.X - WindowPosition.X;
    const int32 Y = DesktopPixel.Y - WindowPosition.Y;
    if (X < 0 || Y < 0 || X >= Size.X || Y >= Size.Y)
    {
        return DesktopColor;
    }
    return Pixels[static_cast<size_t>(Y) * Size.X + X];
}

FLinearColor FPlatformApplicationMisc::GetScreenPixelColor(const FVector2D& InScreenPos,
                                                           [[maybe_unused]] float InGamma)
{
    // Floor, not a cast alone: -0.5 must become -1, outside a window at 0, where truncation would
    // give 0.
    const FIntPoint Pixel(static_cast<int32>(std::floor(InScreenPos.X)),
                          static_cast<int32>(std::floor(InScreenPos.Y)));
    const FColor Bytes = FHeadlessDesktop::Get().ReadPixel(Pixel);
    return FLinearColor(FLinearColor::sRGBToLinearTable[Bytes.R], FLinearColor::sRGBToLinearTable[Bytes.G],
                        FLinearColor::sRGBToLinearTable[Bytes.B], 1.0f);
}
