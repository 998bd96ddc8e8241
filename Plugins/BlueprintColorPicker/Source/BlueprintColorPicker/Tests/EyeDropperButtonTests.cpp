/*
 * Drives the eye dropper button with simulated clicks, moves, keys and frames, and checks what it
 * reports and what it leaves behind. The fixture's delegates append to Samples and Events, so a
 * test can assert both the colours and the order of begin and complete. A click on the button
 * starts picking, a move outside arms sampling, the next frame takes the sample, and a later
 * release or Escape ends it. Tests that look at the software cursor create an FScopedGameViewport
 * before they start picking, since GEngine is null otherwise.
 */
#include "DravikEyeDropperButton.h"

#include "ColorPickerTestSupport.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "HAL/PlatformApplicationMisc.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gmock/gmock.h>

using testing::ElementsAre;

namespace
{
// GEngine with a game viewport client, as in the running program.
struct FScopedGameViewport
{
    FScopedGameViewport()
    {
        Engine = NewObject<UEngine>(nullptr, "EyeDropperTestEngine", RF_Transient);
        // The raw pointers in this struct do not keep objects alive for the garbage collector, so
        // the engine is rooted until the destructor.
        Engine->AddToRoot();
        Client = NewObject<UGameViewportClient>(Engine, "EyeDropperTestClient", RF_Transient);
        Engine->GameViewport = Client;
        GEngine = Engine;
    }
    ~FScopedGameViewport()
    {
        // The global is cleared before the engine is unrooted, so nothing can reach an engine that
        // is up for collection. Collecting at once matters because the next scope creates objects
        // under the same names.
        GEngine = nullptr;
        Engine->GameViewport = nullptr;
        Engine->RemoveFromRoot();
        CollectGarbage();
    }
    UEngine* Engine = nullptr;
    UGameViewportClient* Client = nullptr;
};

class EyeDropperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The delegates must be in Args before SNew builds the button. They capture the fixture
        // and write to its vectors.
        SDravikEyeDropperButton::FArguments Args;
        Args.OnValueChanged =
            FOnEyeDropperValueChanged::CreateLambda([this](FLinearColor C) { Samples.push_back(C); });
        Args.OnBegin = FSimpleDelegate::CreateLambda([this] { Events.push_back("Begin"); });
        Args.OnComplete = FOnEyeDropperComplete::CreateLambda(
            [this](bool bCancelled) { Events.push_back(bCancelled ? "Complete cancelled" : "Complete"); });
        Button = SNew<SDravikEyeDropperButton>(Args);
        Window = std::make_unique<FPickerTestWindow>(Button);
        // The desktop: a 4 x 4 window at (100, 100) whose frame is pure blue.
        FHeadlessDesktop::Get().SetWindow({100, 100},
                                          [](FIntPoint& Size, std::vector<FColor>& Pixels)
                                          {
                                              // Size and the pixel count must agree: 4 x 4 needs
                                              // 16 entries.
                                              Size = {4, 4};
                                              Pixels.assign(16, FColor(0, 0, 255));
                                              return true;
                                          });
        // Tests use this point both to click the button and to move the cursor back over it.
        OnButton = FPickerTestWindow::Centre(Button);
    }
    void TearDown() override
    {
        // The desktop is one shared object, so the blue window would otherwise still be there for
        // the next test.
        FHeadlessDesktop::Get().ClearWindow();
        // Samples and Events are declared after Window and would be destroyed before it. Dropping
        // the window here keeps them alive while it is torn down.
        Window.reset();
    }
    FSlateApplication& App() { return Window->App(); }
    void StartPicking()
    {
        // The release half of this click is what turns picking on, so on return the mouse is up
        // and the cursor is still over the button.
        Window->Click(OnButton);
        ASSERT_TRUE(Button->IsActive());
    }

    std::shared_ptr<SDravikEyeDropperButton> Button;
    std::unique_ptr<FPickerTestWindow> Window;
    std::vector<FLinearColor> Samples;
    std::vector<FString> Events;
    FVector2D OnButton;
};
} // namespace

TEST_F(EyeDropperTest, FirstClickStartsPickingAndTheNextReleaseEndsItWithoutAColour)
{
    FScopedGameViewport Viewport;
    StartPicking();
    EXPECT_TRUE(Button->HasMouseCapture());
    EXPECT_TRUE(Button->IsSamplerRegistered());
    EXPECT_TRUE(Viewport.Client->bUseSoftwareCursorWidgets);
    EXPECT_EQ(Viewport.Client->GetSoftwareCursorWidget(EMouseCursor::EyeDropper),
              SDravikEyeDropperButton::EyeDropperCursorWidget());
    Window->Frame();
    EXPECT_TRUE(Window->FindText("Esc")) << "the cue shows while picking";
    // The cursor has not left the button since picking began, so this release completes without a
    // sample. Capture and cursor are given back at once, but the sampler stays registered until
    // the next frame.
    Window->Click(OnButton);
    EXPECT_THAT(Events, ElementsAre("Begin", "Complete"));
    EXPECT_TRUE(Samples.empty());
    EXPECT_FALSE(Button->HasMouseCapture());
    EXPECT_FALSE(Viewport.Client->bUseSoftwareCursorWidgets);
    EXPECT_EQ(Viewport.Client->GetSoftwareCursorWidget(EMouseCursor::EyeDropper), nullptr);
    Window->Frame();
    EXPECT_FALSE(Button->IsSamplerRegistered()) << "the sampler leaves on the first frame after";
}

TEST_F(EyeDropperTest, SamplesTheDesktopAfterLeavingTheButtonOnlyWhenTheCursorMoves)
{
    StartPicking();
    App().OnMouseMove({300, 300}); // outside the button, on the mid-grey desktop
    EXPECT_TRUE(Button->HasCursorLeft());
    EXPECT_EQ(App().GetCurrentCursor(), EMouseCursor::Default) << "queried on the next frame";
    Window->Frame();
    EXPECT_EQ(App().GetCurrentCursor(), EMouseCursor::EyeDropper);
    Window->Frame();               // not moved: no new sample
    // Pixel (1, 2) of the window whose corner is at (100, 100).
    App().OnMouseMove({101, 102}); // over the blue window
    Window->Frame();
    // Three frames give two samples: grey after the first move, nothing for the frame without a
    // move, blue after the second move.
    ASSERT_EQ(Samples.size(), 2u);
    // Samples are linear colours, so the desktop's byte 128 is expected as about 0.216, not 0.502.
    const float Grey = FLinearColor::sRGBToLinearTable[128];
    EXPECT_EQ(Samples[0], FLinearColor(Grey, Grey, Grey, 1.0f));
    EXPECT_EQ(Samples[1], FLinearColor(0, 0, 1, 1));
    // This click is outside the button, yet it ends picking because the button holds the mouse
    // capture.
    App().OnMouseDown(EKeys::LeftMouseButton, {101, 102});
    App().OnMouseUp(EKeys::LeftMouseButton, {101, 102});
    EXPECT_THAT(Events, ElementsAre("Begin", "Complete"));
    EXPECT_FALSE(Button->IsActive());
}

TEST_F(EyeDropperTest, ComingBackOverTheButtonStopsSampling)
{
    StartPicking();
    App().OnMouseMove({300, 300});
    Window->Frame();
    // Coming back sets a state that a later exit does not undo: the move to (310, 300) is a real
    // move outside, yet adds no second sample.
    App().OnMouseMove(OnButton);
    EXPECT_TRUE(Button->HasReEntered());
    Window->Frame();
    App().OnMouseMove({310, 300});
    Window->Frame();
    EXPECT_EQ(Samples.size(), 1u) << "no samples after coming back";
    EXPECT_EQ(App().GetCurrentCursor(), EMouseCursor::Default);
}

TEST_F(EyeDropperTest, EscapeCancels)
{
    FScopedGameViewport Viewport;
    // Key events go to the focused widget, so without this the button would not see Escape.
    App().SetKeyboardFocus(Button);
    StartPicking();
    App().OnKeyDown(EKeys::Enter);
    EXPECT_TRUE(Button->IsActive()) << "other keys are left alone";
    App().OnKeyDown(EKeys::Escape);
    EXPECT_THAT(Events, ElementsAre("Begin", "Complete cancelled"));
    EXPECT_FALSE(Button->HasMouseCapture());
    EXPECT_FALSE(Viewport.Client->bUseSoftwareCursorWidgets);
    App().OnKeyDown(EKeys::Escape);
    EXPECT_EQ(Events.size(), 2u) << "Escape outside picking does nothing";
}

TEST_F(EyeDropperTest, LosingTheCaptureAfterLeavingEndsPicking)
{
    StartPicking();
    App().ReleaseAllPointerCapture(); // capture lost while still over the button: picking stays
    EXPECT_TRUE(Button->IsActive());
    Window->Click(OnButton); // a press without capture clears the flags; its release starts again
    EXPECT_THAT(Events, ElementsAre("Begin", "Begin"));
    // With the cursor now outside, the same loss of capture ends picking, and it reports a plain
    // completion rather than a cancelled one.
    App().OnMouseMove({300, 300});
    App().ReleaseAllPointerCapture();
    EXPECT_THAT(Events, ElementsAre("Begin", "Begin", "Complete"));
    EXPECT_FALSE(Button->IsActive());
}

TEST_F(EyeDropperTest, TheSoftwareCursorFlagGetsItsEarlierValueBack)
{
    // Both values are needed: with false alone, restoring the flag could not be told from clearing
    // it. The same button serves both passes, so the second also shows that picking can start
    // again.
    for (bool bEarlier : {false, true})
    {
        FScopedGameViewport Viewport;
        Viewport.Client->bUseSoftwareCursorWidgets = bEarlier;
        StartPicking();
        EXPECT_TRUE(Viewport.Client->bUseSoftwareCursorWidgets);
        Window->Click(OnButton);
        EXPECT_EQ(Viewport.Client->bUseSoftwareCursorWidgets, bEarlier);
    }
}

TEST_F(EyeDropperTest, WithoutAGameViewportPickingStillWorks)
{
    // Guards the premise of the test: a viewport scope left over from another test would make it
    // prove nothing.
    ASSERT_EQ(GEngine, nullptr);
    StartPicking();
    App().OnMouseMove({300, 300});
    Window->Frame();
    // The cursor already was at this point when the last frame sampled it, so ending here adds no
    // second sample.
    Window->Click({300, 300});
    EXPECT_THAT(Events, ElementsAre("Begin", "Complete"));
    EXPECT_EQ(Samples.size(), 1u);
}

TEST_F(EyeDropperTest, AButtonDestroyedWhilePickingLeavesNoSamplerAndNoCursor)
{
    FScopedGameViewport Viewport;
    StartPicking();
    // The window content, the mouse capture and the fixture can each hold the button, so all three
    // let go before its destructor can run. Losing capture over the button does not end picking,
    // which leaves the cleanup to the destructor.
    Window->Window->SetContent(nullptr);
    App().ReleaseAllPointerCapture();
    Button.reset();
    EXPECT_FALSE(App().OnPreTick().IsBound());
    EXPECT_FALSE(Viewport.Client->bUseSoftwareCursorWidgets);
    EXPECT_EQ(Viewport.Client->GetSoftwareCursorWidget(EMouseCursor::EyeDropper), nullptr);
    // One more frame shows that ticking works with the button gone.
    Window->Frame();
}

TEST(EyeDropperCursorWidget, IsOneSharedBoxWithTheImageOffset)
{
    const std::shared_ptr<SWidget> Cursor = SDravikEyeDropperButton::EyeDropperCursorWidget();
    EXPECT_EQ(Cursor, SDravikEyeDropperButton::EyeDropperCursorWidget());
    EXPECT_EQ(Cursor->GetTypeAsString(), "SBox");
    // The widget is put in a window so that it is laid out; the size and position checks below
    // read that cached geometry.
    FPickerTestWindow Window(Cursor);
    EXPECT_EQ(Cursor->GetCachedGeometry().GetLocalSize(), FVector2D(32, 32));
    const auto Images = FindWidgets(Cursor, "SImage");
    ASSERT_EQ(Images.size(), 1u);
    EXPECT_EQ(Images[0]->GetCachedGeometry().AbsolutePosition, FVector2D(15, 1));
    Window.Window->SetContent(nullptr); // the shared widget outlives this window
}
