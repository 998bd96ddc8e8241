/*
 * Checks the colour the headless desktop gives for a screen position. A window is registered on
 * the shared FHeadlessDesktop as a position plus a callback that supplies a frame, and
 * GetScreenPixelColor turns a desktop position into a pixel of that frame, decoded to linear
 * colour. Where no usable pixel exists the answer is a fixed mid grey. The desktop outlives each
 * test, so a window that is set has to be cleared again.
 */
#include "HAL/PlatformApplicationMisc.h"

#include <gtest/gtest.h>

namespace
{
// Clears the window when the scope ends, so that it cannot leak into a later check through the
// shared desktop.
struct FDesktopWindowScope
{
    FDesktopWindowScope(FIntPoint Position, FIntPoint Size, std::vector<FColor> Pixels)
    {
        // The callback captures the size and pixels by value because it is called after this
        // constructor has returned.
        FHeadlessDesktop::Get().SetWindow(Position,
                                          [Size, Pixels](FIntPoint& OutSize, std::vector<FColor>& OutPixels)
                                          {
                                              OutSize = Size;
                                              OutPixels = Pixels;
                                              return true;
                                          });
    }
    ~FDesktopWindowScope() { FHeadlessDesktop::Get().ClearWindow(); }
};
} // namespace

TEST(HeadlessDesktop, PixelInsideTheWindowIsTheFrameDecodedFromSrgb)
{
    // 2 x 1 frame at (10, 20): (255, 0, 0) then (0, 188, 0).
    FDesktopWindowScope Window({10, 20}, {2, 1}, {FColor(255, 0, 0, 7), FColor(0, 188, 0, 0)});
    // Fractions fall within a pixel: (10.5, 20.9) less the window position is (0.5, 0.9), which is
    // pixel (0, 0).
    const FLinearColor First = FPlatformApplicationMisc::GetScreenPixelColor({10.5, 20.9}, 2.2f);
    EXPECT_FLOAT_EQ(First.R, 1.0f);
    EXPECT_FLOAT_EQ(First.G, 0.0f);
    EXPECT_FLOAT_EQ(First.A, 1.0f) << "alpha is always 1, whatever the frame holds";
    const FLinearColor Second = FPlatformApplicationMisc::GetScreenPixelColor({11, 20});
    // sRGB 188 / 255 = 0.737255 -> ((x + 0.055) / 1.055)^2.4.
    EXPECT_NEAR(Second.G, 0.502886, 1e-5);
    EXPECT_FLOAT_EQ(Second.A, 1.0f);
}

TEST(HeadlessDesktop, OutsideTheWindowOrWithoutAFrameIsMidGrey)
{
    const float Grey = FLinearColor::sRGBToLinearTable[128];
    {
        FDesktopWindowScope Window({10, 20}, {2, 1}, {FColor(255, 0, 0), FColor(0, 255, 0)});
        // The right and bottom edges are exclusive: the window covers x 10 to 11 and y 20, so 12
        // and 21 are already outside.
        for (FVector2D Outside : {FVector2D(9, 20), FVector2D(12, 20), FVector2D(10, 21), FVector2D(-3, -3)})
        {
            EXPECT_FLOAT_EQ(FPlatformApplicationMisc::GetScreenPixelColor(Outside).R, Grey)
                << Outside.ToString();
        }
    }
    EXPECT_FLOAT_EQ(FPlatformApplicationMisc::GetScreenPixelColor({10, 20}).G, Grey);
    FHeadlessDesktop::Get().SetWindow({0, 0},
                                      [](FIntPoint& OutSize, std::vector<FColor>& OutPixels)
                                      {
                                          // A 4 x 4 frame needs 16 pixels; with 3 the whole frame
                                          // is refused, even though the callback returns true.
                                          OutSize = {4, 4};
                                          OutPixels.assign(3, FColor::White); // wrong pixel count
                                          return true;
                                      });
    EXPECT_FLOAT_EQ(FPlatformApplicationMisc::GetScreenPixelColor({1, 1}).B, Grey);
    FHeadlessDesktop::Get().ClearWindow();
}
