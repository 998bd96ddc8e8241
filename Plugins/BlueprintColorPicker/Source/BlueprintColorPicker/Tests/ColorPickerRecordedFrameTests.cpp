// The picker as the recorded frames show it: the wheel's hue/saturation disc, and channel bars not
// covered by their outline or by borders that draw nothing.
#include "DravikColorPicker.h"

#include "ColorPickerTestSupport.h"
#include "Engine/GameViewportClient.h"
#include "GameViewportUI.h"
#include "Misc/CommandLine.h"
#include "TempFolder.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// The recorded PNG's pixel as R, G, B.
cv::Vec3i RgbAt(const cv::Mat& Image, FVector2D At)
{
    const cv::Vec4b Bgra = Image.at<cv::Vec4b>(static_cast<int>(At.Y), static_cast<int>(At.X));
    return {Bgra[2], Bgra[1], Bgra[0]};
}

// The sRGB transfer function, written out here rather than taken from the engine.
int SrgbByte(double Linear)
{
    const double Encoded = Linear <= 0.0031308 ? 12.92 * Linear : 1.055 * std::pow(Linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(Encoded, 0.0, 1.0) * 255));
}

void ExpectNear(const cv::Vec3i& Seen, const cv::Vec3i& Expected, int Tolerance)
{
    for (int Channel = 0; Channel < 3; ++Channel)
    {
        EXPECT_NEAR(Seen[Channel], Expected[Channel], Tolerance) << "channel " << Channel;
    }
}
} // namespace

TEST(ColorPickerRecordedFrame, TheWheelShowsItsDiscAndTheRedBarItsGradient)
{
    FTempFolder Folder("PickerRecord");
    const FString Saved = FCommandLine::Get();
    FCommandLine::Set("Velmora -SlateRecord=" + Folder.Path("frames"));
    UGameViewportClient* Client = NewObject<UGameViewportClient>(nullptr, FString(), RF_Transient);
    Client->AddToRoot();
    Client->Init(nullptr, FIntPoint(360, 420));
    FGameViewportUI& Host = FGameViewportUI::Get();
    ASSERT_TRUE(Host.Start(Client));
    const std::shared_ptr<SDravikColorPicker> Panel =
        SNew<SDravikColorPicker>(SDravikColorPicker::FArguments{});
    Host.AddViewportWidgetContent(Panel, 0);
    Host.TickFrame(0.3f); // past the opening animation
    Panel->OnHexCommitted("#F80", ETextCommit::OnEnter);
    Panel->OnSrgbPreviewChanged(ECheckBoxState::Checked);
    Host.TickFrame(0.016f);
    const FSlateFrameRecord Frame = FSlateApplication::Get().GetLastFrame();
    const cv::Mat Image = cv::imread(Host.GetLastRecordedFrame(), cv::IMREAD_UNCHANGED);
    Host.Stop();
    FCommandLine::Set(Saved);
    Client->RemoveFromRoot();
    ASSERT_EQ(Image.cols, 360);
    ASSERT_EQ(Image.rows, 420);

    // The red bar runs from black to red under its outline: with the sRGB preview, a point a fraction u
    // along it shows the sRGB byte of u.
    const FSlateDrawElement* RedBar = nullptr;
    const FSlateDrawElement* Wheel = nullptr;
    for (const FSlateDrawElement& E : Frame.Elements)
    {
        if (E.Type == ESlateDrawElementType::Gradient && E.GradientStops.size() == 11 &&
            E.GradientOrientation == Orient_Horizontal &&
            E.GradientStops.back().Color == FLinearColor(1, 0, 0, 1))
        {
            RedBar = &E;
        }
        if (E.Type == ESlateDrawElementType::Box && E.BrushName == "ColorWheel.HueValueCircle")
        {
            Wheel = &E;
        }
    }
    ASSERT_NE(RedBar, nullptr);
    ASSERT_NE(Wheel, nullptr);
    for (const double U : {0.25, 0.5, 0.9})
    {
        SCOPED_TRACE(U);
        const double X = std::floor(RedBar->Position.X + U * RedBar->Size.X);
        const double Along = (X + 0.5 - RedBar->Position.X) / RedBar->Size.X;
        ExpectNear(RgbAt(Image, FVector2D(X, RedBar->Position.Y + RedBar->Size.Y * 0.5)),
                   {SrgbByte(Along), 0, 0}, 3);
    }

    // The disc: hue by the angle from +X towards +Y (down), saturation by the distance from the centre,
    // value 1: hue 0 at saturation s is linear (1, 1 - s, 1 - s), hue 120 is (1 - s, 1, 1 - s).
    const FVector2D Centre = Wheel->Position + Wheel->Size * 0.5;
    const double Radius = std::min(Wheel->Size.X, Wheel->Size.Y) * 0.5;
    ExpectNear(RgbAt(Image, Centre + FVector2D(Radius * 0.75, 0)), {255, SrgbByte(0.25), SrgbByte(0.25)}, 4);
    const double Angle = 120 * std::numbers::pi / 180;
    ExpectNear(RgbAt(Image, Centre + FVector2D(std::cos(Angle), std::sin(Angle)) * (Radius * 0.9)),
               {SrgbByte(0.1), 255, SrgbByte(0.1)}, 6);
    ExpectNear(RgbAt(Image, Centre), {255, 255, 255}, 6);
}
