/*
 * Tests the widget objects together with the Slate widgets they build, and then the viewport host
 * that shows them. The widget tests set properties, call TakeWidget and compare the Slate side,
 * ticking the framework where a layout is needed. The host test follows one viewport from start to
 * stop, through layout, unhandled input, the software cursor and the desktop's pixels. The
 * framework and the host are shared by the process, so a test that starts one shuts it down before
 * it ends.
 */
#include "Blueprint/UserWidget.h"
#include "Components/Image.h"
#include "Components/SizeBox.h"
#include "Components/SpinBox.h"
#include "GameViewportUI.h"

#include "Engine/GameViewportClient.h"
#include "Engine/Texture2D.h"
#include "Engine/Viewport.h"
#include "Framework/SlateApplication.h"
#include "HAL/PlatformApplicationMisc.h"
#include "InputCoreTypes.h"
#include "String/StringUtils.h"
#include "Styling/AppStyle.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "Widgets/SlateBasicWidgets.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace
{
// The root reference keeps the object through garbage collection without an owner, so each caller
// must pair this with RemoveFromRoot.
template <class T> T* NewRooted(UObject* Outer = nullptr)
{
    T* Object = NewObject<T>(Outer, FString(), RF_Transient);
    Object->AddToRoot();
    return Object;
}

// A viewport client that records the input the viewport layer hands it.
class UInputRecordingViewportClient : public UGameViewportClient
{
    VELMORA_CLASS(UInputRecordingViewportClient, UGameViewportClient)
    bool InputKey(const FInputKeyEventArgs& EventArgs) override
    {
        // Any event other than a press is recorded as released, so a repeat or a double click
        // would read that way too.
        Keys.push_back(EventArgs.Key.KeyName + (EventArgs.Event == IE_Pressed ? " pressed" : " released"));
        return true;
    }
    std::vector<FString> Keys;
};
} // namespace

VELMORA_REGISTER_CLASS(UInputRecordingViewportClient, "UMGTests") {}

TEST(UMGWidget, TakeWidgetBuildsOnceAndSynchronisesTheCommonProperties)
{
    USizeBox* Box = NewRooted<USizeBox>();
    Box->Visibility = ESlateVisibility::HitTestInvisible;
    Box->ToolTipText = "tip";
    Box->SetWidthOverride(120);
    // The properties set so far had no Slate widget to act on; building it applies them.
    // SetVisibility below instead has to reach the widget that already exists.
    const std::shared_ptr<SWidget> First = Box->TakeWidget();
    EXPECT_EQ(First, Box->TakeWidget());
    EXPECT_EQ(First->GetTypeAsString(), "SBox");
    EXPECT_EQ(First->GetVisibility(), EVisibility::HitTestInvisible);
    EXPECT_EQ(First->GetToolTipText(), "tip");
    Box->SetVisibility(ESlateVisibility::Collapsed);
    EXPECT_EQ(First->GetVisibility(), EVisibility::Collapsed);
    Box->ReleaseSlateResources(true);
    EXPECT_EQ(Box->GetCachedWidget(), nullptr) << "released, even while a caller still holds it";
    // First is still held here, so the new widget cannot reuse its address and the pointer
    // comparison proves a rebuild.
    const std::shared_ptr<SWidget> Second = Box->TakeWidget();
    EXPECT_NE(Second, First) << "released: the next take rebuilds";
    Box->RemoveFromRoot();
}

TEST(UMGWidget, SizeBoxPlacesItsContentAtTheOverriddenSize)
{
    USizeBox* Box = NewRooted<USizeBox>();
    UImage* Image = NewObject<UImage>(Box);
    Box->SetContent(Image);
    Box->SetWidthOverride(200);
    Box->SetHeightOverride(50);
    FSlateApplication::Create();
    auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    // Left alignment lets the box keep its own width of 200; a filling slot would stretch it
    // across the 400 wide window.
    Outer->AddSlot(SVerticalBox::Slot(Box->TakeWidget()).HAlign(HAlign_Left));
    SWindow::FArguments Args;
    Args.ClientSize = {400, 300};
    Args.Content = Outer;
    FSlateApplication::Get().AddWindow(SNew<SWindow>(Args));
    FSlateApplication::Get().Tick(0.016f);
    EXPECT_EQ(Box->GetCachedGeometry().GetLocalSize(), FVector2D(200, 50));
    EXPECT_EQ(Image->GetCachedGeometry().GetLocalSize(), FVector2D(200, 50));
    EXPECT_EQ(Image->Slot->Parent, Box);
    Box->ClearWidthOverride();
    // The cached geometry belongs to the last drawn frame, so the cleared width shows only after
    // another tick. The height override stays at 50.
    FSlateApplication::Get().Tick(0.016f);
    EXPECT_EQ(Box->GetCachedGeometry().GetLocalSize(), FVector2D(32, 50)) << "the image's own width";
    FSlateApplication::Shutdown();
    Box->RemoveFromRoot();
}

TEST(UMGWidget, SpinBoxSynchronisesLimitsAndDigitsAndBroadcastsChanges)
{
    USpinBox* Spin = NewRooted<USpinBox>();
    // The value lies above the maximum of 3.0 on purpose: the text still reads 3.14, so the limit
    // does not clamp a value set in code, while two fractional digits cut the display.
    Spin->Value = 3.14159f;
    Spin->bOverride_MaxValue = true;
    Spin->MaxValue = 3.0f;
    Spin->MaxFractionalDigits = 2;
    std::vector<float> Changed;
    Spin->OnValueChanged.AddLambda([&](float V) { Changed.push_back(V); });
    Spin->TakeWidget();
    const auto& Slate = Spin->GetSlateSpinBox();
    ASSERT_NE(Slate, nullptr);
    EXPECT_EQ(Slate->GetEditableText()->GetText(), "3.14");
    EXPECT_EQ(Slate->GetMaxValue(), std::optional<float>(3.0f));
    // MinValue is 0, but without its override flag the spin box gets no lower limit at all.
    EXPECT_EQ(Slate->GetMinValue(), std::nullopt);
    Spin->SetValue(1.5f);
    EXPECT_FLOAT_EQ(Spin->GetValue(), 1.5f);
    EXPECT_TRUE(Changed.empty()) << "a value set from outside is not a change by the user";
    Spin->RemoveFromRoot();
}

TEST(UMGWidget, ImageTakesTheTextureAndOptionallyItsSize)
{
    UImage* Image = NewRooted<UImage>();
    UTexture2D* Texture = UTexture2D::CreateTransient(48, 24);
    const auto Slate = std::static_pointer_cast<SImage>(Image->TakeWidget());
    Image->SetBrushFromTexture(Texture, false);
    EXPECT_EQ(Slate->GetImage()->GetResourceObject(), Texture);
    // Without size matching the brush keeps its 32 by 32 size, although the texture is 48 by 24.
    EXPECT_EQ(Slate->GetImage()->ImageSize, FVector2D(32, 32));
    Image->SetBrushFromTexture(Texture, true);
    EXPECT_EQ(Slate->GetImage()->ImageSize, FVector2D(48, 24));
    Image->SetBrushFromTexture(nullptr, true);
    EXPECT_EQ(Slate->GetImage()->GetResourceObject(), Texture) << "no texture keeps the brush";
    // The test does not root the texture, and its local pointer does not count as a reference; the
    // rooted image has to report what its brush holds.
    CollectGarbage();
    EXPECT_EQ(Image->Brush.GetResourceObject(), Texture) << "the brush keeps its texture alive";
    Image->RemoveFromRoot();
}

TEST(UMGWidget, IsReflectedForScripts)
{
    for (UClass* Class : {UWidget::StaticClass(), USizeBox::StaticClass(), USpinBox::StaticClass(),
                          UImage::StaticClass(), UUserWidget::StaticClass()})
    {
        // The path prefix shows that the class was registered under the UMG module, where scripts
        // look it up.
        EXPECT_TRUE(StringUtils::StartsWith(Class->GetPathName(), "/Script/UMG.")) << Class->GetPathName();
    }
    EXPECT_NE(USizeBox::StaticClass()->FindPropertyByName("WidthOverride"), nullptr);
    EXPECT_NE(USpinBox::StaticClass()->FindPropertyByName("OnValueChanged"), nullptr);
}

TEST(GameViewportUI, HostsUserWidgetsOverTheViewportAndShowsItsFrameOnTheDesktop)
{
    auto* Client = NewRooted<UInputRecordingViewportClient>();
    Client->Init(nullptr, FIntPoint(64, 32));
    FGameViewportUI& Host = FGameViewportUI::Get();
    ASSERT_TRUE(Host.Start(Client));
    EXPECT_FALSE(Host.Start(Client)) << "once";
    ASSERT_TRUE(FSlateApplication::IsInitialized());

    UUserWidget* User = NewRooted<UUserWidget>();
    USizeBox* Box = User->WidgetTree->ConstructWidget<USizeBox>();
    Box->SetWidthOverride(10);
    Box->SetHeightOverride(10);
    Box->Visibility = ESlateVisibility::Visible;
    // The root has to be in place before AddToViewport, as the Slate content is built from the
    // tree's root.
    User->WidgetTree->RootWidget = Box;
    User->AddToViewport(1);
    EXPECT_TRUE(User->IsInViewport());
    Host.TickFrame(0.016f);
    EXPECT_EQ(Host.GetWindow()->GetSizeInScreen(), FVector2D(64, 32));
    // The 10 by 10 overrides give way here: the layer arranges its content over the full 64 by 32,
    // unlike the left-aligned slot in the size box test.
    EXPECT_EQ(Box->GetCachedGeometry().GetLocalSize(), FVector2D(64, 32))
        << "the UI layer fills the viewport";

    // Input that no widget takes reaches the viewport client.
    User->RemoveFromViewport();
    // Pointer input is matched against the last frame's layout, so a frame without the user widget
    // must be drawn before the clicks.
    Host.TickFrame(0.016f);
    FSlateApplication::Get().OnMouseDown(EKeys::LeftMouseButton, {5, 5});
    FSlateApplication::Get().OnMouseUp(EKeys::LeftMouseButton, {5, 5});
    FSlateApplication::Get().OnKeyDown(EKeys::SpaceBar);
    EXPECT_THAT(Client->Keys,
                ElementsAre("LeftMouseButton pressed", "LeftMouseButton released", "SpaceBar pressed"));

    // While the client uses software cursors, the one for the current shape is drawn at the pointer.
    SImage::FArguments CursorArgs;
    CursorArgs.Image = FAppStyle::GetBrush("ColorPicker.EyeDropperLarge");
    Client->AddSoftwareCursorFromSlateWidget(EMouseCursor::Default, SNew<SImage>(CursorArgs));
    auto CursorBoxes = [&]
    {
        int32 Count = 0;
        for (const FSlateDrawElement& E : FSlateApplication::Get().GetLastFrame().Elements)
        {
            // Matching both brush and position proves that the cursor is drawn at the pointer, not
            // merely somewhere in the frame.
            Count += E.BrushName == "ColorPicker.EyeDropperLarge" && E.Position == FVector2D(7, 3) ? 1 : 0;
        }
        return Count;
    };
    FSlateApplication::Get().OnMouseMove({7, 3});
    // Registering a cursor widget is not enough to draw it; the flag decides, and it is read anew
    // for each frame.
    Host.TickFrame(0.016f);
    EXPECT_EQ(CursorBoxes(), 0) << "not while the flag is off";
    Client->bUseSoftwareCursorWidgets = true;
    Host.TickFrame(0.016f);
    EXPECT_EQ(CursorBoxes(), 1);
    // The point lies one unit inside the cursor image, which starts at (7, 3), yet the viewport
    // layer beneath it is found.
    EXPECT_EQ(FSlateApplication::Get().LocateWidget({8, 4})->GetTypeAsString(), "SGameViewportLayer")
        << "the cursor is never hit";
    Client->bUseSoftwareCursorWidgets = false;

    // The window's pixels on the headless desktop are the viewport's last frame.
    std::vector<FColor> Pixels(64 * 32, FColor(255, 0, 0));
    // Writes the frame directly, one red pixel for each of the 64 by 32 positions, so no rendering
    // is needed. The desktop returns linear colour, where the channel value 255 becomes 1.
    Client->GetViewport()->GetFrame()->Set({64, 32}, Pixels);
    EXPECT_EQ(FPlatformApplicationMisc::GetScreenPixelColor({10, 10}), FLinearColor(1, 0, 0, 1));
    // Stopping the host also shuts the framework down, which leaves both free to start again in
    // another test.
    Host.Stop();
    EXPECT_FALSE(FSlateApplication::IsInitialized());
    // With the window gone, the same point no longer gives the frame's red of 1 but the linear
    // value of sRGB level 128.
    EXPECT_EQ(FPlatformApplicationMisc::GetScreenPixelColor({10, 10}).R,
              FLinearColor::sRGBToLinearTable[128]);
    User->RemoveFromRoot();
    Client->RemoveFromRoot();
}
