/*
 * Drives the spin box with a suffix, the touch box and the texture image from their properties
 * down to the Slate widgets they build. NewWidget roots an object against garbage collection, and
 * Release frees its Slate side and drops the root. Tests that need input put the widget into an
 * FTestWindow, which creates the Slate application and lays out one frame, since clicks are aimed
 * at that geometry. Touch events are written to an FTouchLog as text and compared in order. The
 * Slate application and the asset registrations are global, so the helpers undo them in their
 * destructors.
 */
#include "MyTouchSizeBox.h"
#include "NoContextSpinBox.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/Texture2D.h"
#include "Framework/SlateApplication.h"
#include "Materials/Material.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using testing::ElementsAre;

namespace
{
// The framework with one window holding Content, laid out by Frame().
struct FTestWindow
{
    // The content is aligned left so that it keeps its own width instead of being stretched to the
    // window. A touch box with a width override of 200 is therefore drawn 200 wide, and its scale
    // starts at 1.
    explicit FTestWindow(std::shared_ptr<SWidget> Content, FVector2D Size = {600, 400})
    {
        FSlateApplication::Create();
        auto Outer = SNew<SVerticalBox>(SVerticalBox::FArguments{});
        Outer->AddSlot(SVerticalBox::Slot(std::move(Content)).HAlign(HAlign_Left));
        SWindow::FArguments Args;
        Args.ClientSize = Size;
        Args.Content = Outer;
        FSlateApplication::Get().AddWindow(SNew<SWindow>(Args));
        // Without this first frame there would be no cached geometry to take click positions from.
        Frame();
    }
    // The application is a global instance, so it is shut down here and the next test window can
    // create a new one.
    ~FTestWindow() { FSlateApplication::Shutdown(); }
    FSlateApplication& App() { return FSlateApplication::Get(); }
    void Frame() { App().Tick(1.0f / 60.0f); }
};

// The root reference stands in for the owner a widget would normally have. Without it, a call to
// CollectGarbage would destroy the object while the test still holds a raw pointer.
template <class T> T* NewWidget()
{
    T* Widget = NewObject<T>(nullptr, FString(), RF_Transient);
    Widget->AddToRoot();
    return Widget;
}

// The Slate side is freed first, while the root still guarantees that the object is alive.
void Release(UWidget* Widget)
{
    Widget->ReleaseSlateResources(true);
    Widget->RemoveFromRoot();
}
} // namespace

// ---- Spin box with a suffix

TEST(SuffixNumericTypeInterface, WritesTheSuffixAfterOneSpace)
{
    UNoContextSpinBox* Box = NewWidget<UNoContextSpinBox>();
    FSuffixNumericTypeInterface Interface(Box);
    // At least one decimal is written and at most six: 13 becomes "13.0" and 0.1234567 is rounded
    // to "0.123457". An empty suffix adds no space either.
    struct FCase
    {
        const char* Suffix;
        float Value;
        const char* Expected;
    } Cases[] = {
        {"mm", 12.5f, "12.5 mm"},          {"", 12.5f, "12.5"},
        {"mm", 13.0f, "13.0 mm"},          {"°", -7.25f, "-7.25 °"},
        {"cm", 0.1234567f, "0.123457 cm"},
    };
    for (const FCase& Case : Cases)
    {
        // The interface was built before this assignment, so the check also proves that it reads
        // the suffix at each call and keeps no copy.
        Box->Suffix = Case.Suffix;
        EXPECT_EQ(Interface.ToString(Case.Value), Case.Expected) << Case.Suffix;
    }
    Release(Box);
}

TEST(SuffixNumericTypeInterface, ReadsTheNumberWithOrWithoutTheSuffixInAnyCase)
{
    UNoContextSpinBox* Box = NewWidget<UNoContextSpinBox>();
    FSuffixNumericTypeInterface Interface(Box);
    // Outer spaces and the suffix in any case are removed, and the rest is evaluated as an
    // expression: "2*(3+1) mm" gives 8. The suffix alone leaves no number, and a different unit,
    // or any unit while the suffix is empty, makes the whole text invalid.
    struct FCase
    {
        const char* Suffix;
        const char* Text;
        std::optional<float> Expected;
    } Cases[] = {
        {"mm", "13 MM", 13.0f},        {"mm", "  13mm  ", 13.0f},   {"mm", "13", 13.0f},
        {"mm", "2*(3+1) mm", 8.0f},    {"mm", "12.5 mm", 12.5f},    {"mm", "mm", std::nullopt},
        {"mm", "13 cm", std::nullopt}, {"", "13 mm", std::nullopt}, {"", " 4 ", 4.0f},
        {"°", "90°", 90.0f},
    };
    for (const FCase& Case : Cases)
    {
        Box->Suffix = Case.Suffix;
        const std::optional<float> Parsed = Interface.FromString(Case.Text, 0.0f);
        // This is an assertion because the branch below dereferences both optionals; once they
        // agree, a parsed value implies an expected one.
        ASSERT_EQ(Parsed.has_value(), Case.Expected.has_value()) << Case.Text << " with " << Case.Suffix;
        if (Parsed)
        {
            EXPECT_FLOAT_EQ(*Parsed, *Case.Expected) << Case.Text;
        }
    }
    Release(Box);
}

TEST(SuffixNumericTypeInterface, AcceptsTheSuffixLettersAndASpaceOnlyWithASuffix)
{
    UNoContextSpinBox* Box = NewWidget<UNoContextSpinBox>();
    FSuffixNumericTypeInterface Interface(Box);
    // Digits, brackets, operators and the decimal point are accepted whatever the suffix is.
    // Letters pass only if the suffix contains them, with case ignored in both directions: "Kg"
    // admits 'k' and 'G'. A space is allowed only when there is a suffix to separate, and the null
    // character is refused.
    struct FCase
    {
        const char* Suffix;
        char32_t Character;
        bool bValid;
    } Cases[] = {
        {"mm", U'm', true}, {"mm", U'M', true}, {"mm", U' ', true}, {"mm", U'x', false}, {"mm", U'7', true},
        {"mm", U'(', true}, {"mm", U'%', true}, {"mm", 0, false},   {"", U'm', false},   {"", U' ', false},
        {"", U'.', true},   {"°", U'°', true},  {"Kg", U'k', true}, {"Kg", U'G', true},  {"mm", U'=', true},
    };
    for (const FCase& Case : Cases)
    {
        Box->Suffix = Case.Suffix;
        // The character is printed as a number on failure, which keeps the null and the degree
        // sign readable in the message.
        EXPECT_EQ(Interface.IsCharacterValid(Case.Character), Case.bValid)
            << "'" << static_cast<uint32>(Case.Character) << "' with " << Case.Suffix;
    }
    Release(Box);
}

// The interface must not keep its widget alive, nor read from it after it has been collected. The
// suffix then falls back to empty text, and ToString still writes the plain number.
TEST(SuffixNumericTypeInterface, SuffixIsEmptyOnceTheWidgetIsGone)
{
    UNoContextSpinBox* Box = NewWidget<UNoContextSpinBox>();
    Box->Suffix = "mm";
    FSuffixNumericTypeInterface Interface(Box);
    EXPECT_EQ(Interface.SuffixAttribute.Get(), "mm");
    // Only the root is dropped here. No Slate widget was ever taken from this box, so there is
    // nothing else to free before the collection.
    Box->RemoveFromRoot();
    CollectGarbage();
    EXPECT_EQ(Interface.SuffixAttribute.Get(), "");
    EXPECT_EQ(Interface.ToString(1.5f), "1.5");
}

TEST(NoContextSpinBox, ShowsTheSuffixTakesTypedSuffixesAndUpdatesOnSynchronise)
{
    UNoContextSpinBox* Box = NewWidget<UNoContextSpinBox>();
    Box->Suffix = "mm";
    Box->Value = 12.5f;
    Box->bOverride_MaxValue = true;
    Box->MaxValue = 1000.0f;
    std::vector<float> Committed;
    Box->OnValueCommitted.AddLambda([&](float V, uint8) { Committed.push_back(V); });
    // The properties are set before the Slate widget is taken, so its first text already shows
    // them and no SynchronizeProperties call is needed yet.
    std::shared_ptr<SWidget> Widget = Box->TakeWidget();
    FTestWindow Window(Widget);
    const auto Spin = std::static_pointer_cast<SSpinBox<float>>(Widget);
    EXPECT_EQ(Spin->GetEditableText()->GetText(), "12.5 mm");

    const FGeometry& G = Spin->GetCachedGeometry();
    const FVector2D Centre = G.AbsolutePosition + G.GetAbsoluteSize() * 0.5;
    // A press and a release at the same point count as a click, which moves focus into the text
    // field. Movement in between could be taken as dragging the value.
    Window.App().OnMouseDown(EKeys::LeftMouseButton, Centre);
    Window.App().OnMouseUp(EKeys::LeftMouseButton, Centre);
    ASSERT_TRUE(Spin->GetEditableText()->HasKeyboardFocus());
    Window.App().TypeText("13 MMx"); // x is refused
    // The typed text has replaced "12.5 mm" completely. It stays exactly as typed, capitals
    // included, until it is committed.
    EXPECT_EQ(Spin->GetEditableText()->GetText(), "13 MM");
    Window.App().OnKeyDown(EKeys::Enter);
    // Enter parses "13 MM" with the suffix "mm" and commits 13 once; the refused x plays no part.
    EXPECT_THAT(Committed, ElementsAre(13.0f));
    EXPECT_FLOAT_EQ(Box->GetValue(), 13.0f);
    Window.App().ClearKeyboardFocus(); // moving focus away commits the shown text once more
    const size_t CommitsBefore = Committed.size();

    Box->Suffix = "cm";
    // The new suffix reaches the shown text through this call. The text is rewritten from the
    // value, giving "13.0 cm", and that must not count as a commit by the user.
    Box->SynchronizeProperties();
    EXPECT_EQ(Spin->GetEditableText()->GetText(), "13.0 cm");
    EXPECT_EQ(Committed.size(), CommitsBefore) << "no value change";
    EXPECT_FLOAT_EQ(Box->GetValue(), 13.0f);
    Box->Suffix = "";
    Box->SynchronizeProperties();
    EXPECT_EQ(Spin->GetEditableText()->GetText(), "13.0");
    Release(Box);
}

TEST(NoContextSpinBox, NoTextFieldOpensAContextMenu)
{
    UNoContextSpinBox* Box = NewWidget<UNoContextSpinBox>();
    std::shared_ptr<SWidget> Widget = Box->TakeWidget();
    FTestWindow Window(Widget);
    const auto Spin = std::static_pointer_cast<SSpinBox<float>>(Widget);
    // The flag and its effect are both checked: this reads the setting on the field, and the right
    // click below confirms that no menu opens.
    EXPECT_FALSE(Spin->GetEditableText()->IsContextMenuAllowed());
    const FGeometry& G = Spin->GetEditableText()->GetCachedGeometry();
    const FVector2D At = G.AbsolutePosition + G.GetAbsoluteSize() * 0.5;
    Window.App().OnMouseDown(EKeys::RightMouseButton, At);
    Window.App().OnMouseUp(EKeys::RightMouseButton, At);
    EXPECT_EQ(Window.App().GetNumOpenMenus(), 0);
    Release(Box);
}

// The text fields sit at different depths: one directly in the root, one in a text box and one in
// a spin box, the last two inside a border and a vertical box. The walk has to pass through all of
// these containers to reach them.
TEST(ApplyNoContextToEditableTexts, ReachesTextFieldsNestedInCompositesButNotInsideATextField)
{
    auto Loose = SNew<SEditableText>(SEditableText::FArguments{});
    auto InBox = SNew<SEditableTextBox>(SEditableTextBox::FArguments{});
    SSpinBox<float>::FArguments SpinArgs;
    auto Spin = SNew<SSpinBox<float>>(SpinArgs);
    auto Inner = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Inner->AddSlot(SVerticalBox::Slot(InBox));
    Inner->AddSlot(SVerticalBox::Slot(Spin));
    SBorder::FArguments BorderArgs;
    BorderArgs.Content = Inner;
    auto Root = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Root->AddSlot(SHorizontalBox::Slot(Loose));
    Root->AddSlot(SHorizontalBox::Slot(SNew<SBorder>(BorderArgs)));
    // This field is never added to the tree. It shows that a context menu is allowed by default,
    // so the three refusals come from the call.
    auto Untouched = SNew<SEditableText>(SEditableText::FArguments{});
    ApplyNoContextToEditableTexts(Root);
    EXPECT_FALSE(Loose->IsContextMenuAllowed());
    EXPECT_FALSE(InBox->GetEditableText()->IsContextMenuAllowed());
    EXPECT_FALSE(Spin->GetEditableText()->IsContextMenuAllowed());
    EXPECT_TRUE(Untouched->IsContextMenuAllowed());
    ApplyNoContextToEditableTexts(nullptr); // nothing to walk
}

// ---- Touch box

namespace
{
// Scales are kept apart from the events, so a test can check how often a scale was reported
// without disturbing the expected order of presses, moves and releases.
struct FTouchLog
{
    std::vector<FString> Events;
    std::vector<float> Scales;
};

// The handlers hold a reference to Log, so the log has to outlive the box; the tests declare it
// first for that reason. With bBindDown false, only the press handler is left unbound.
UMyTouchSizeBox* MakeTouchBox(FTouchLog& Log, bool bBindDown = true)
{
    UMyTouchSizeBox* Box = NewWidget<UMyTouchSizeBox>();
    Box->SetWidthOverride(200);
    Box->SetHeightOverride(100);
    // Builds one handler for each event name. Name is captured by value because the inner lambda
    // outlives this call, and it points to a string literal, which stays valid.
    auto Note = [&Log](const char* Name)
    {
        return [&Log, Name](int32 Type, FVector2D At)
        { Log.Events.push_back(FString(Name) + " " + std::to_string(Type) + " " + At.ToString()); };
    };
    if (bBindDown)
    {
        Box->OnMouseDownEvent.BindLambda(Note("Down"));
    }
    Box->OnMouseUpEvent.BindLambda(Note("Up"));
    Box->OnMouseMoveEvent.BindLambda(Note("Move"));
    Box->OnSetViewportScale.BindLambda([&Log](float Scale) { Log.Scales.push_back(Scale); });
    return Box;
}

// Expected positions go through the same ToString as the logged ones, so the comparisons do not
// depend on how a vector is written.
FString At(double X, double Y)
{
    return FVector2D(X, Y).ToString();
}
} // namespace

TEST(MyTouchSizeBox, ClickWithoutMovementReportsOnePressAndItsRelease)
{
    FTouchLog Log;
    UMyTouchSizeBox* Box = MakeTouchBox(Log);
    FTestWindow Window(Box->TakeWidget());
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {50, 50});
    Window.App().OnMouseUp(EKeys::LeftMouseButton, {50, 50});
    EXPECT_THAT(Log.Events, ElementsAre("Down 1 " + At(50, 50), "Up 1 " + At(50, 50)));
    // One press reports the scale once: the box is drawn 200 wide for an override of 200, which
    // gives 1. The release adds no second entry.
    EXPECT_THAT(Log.Scales, ElementsAre(1.0f));
    Release(Box);
}

TEST(MyTouchSizeBox, RightDragInsideMovesThenDropsWithTypeTwo)
{
    FTouchLog Log;
    UMyTouchSizeBox* Box = MakeTouchBox(Log);
    FTestWindow Window(Box->TakeWidget());
    FSlateApplication& App = Window.App();
    App.OnMouseDown(EKeys::RightMouseButton, {50, 50});
    App.OnMouseMove({60, 50}); // past the drag threshold: the drag starts over the box
    App.OnMouseMove({80, 60});
    App.OnMouseUp(EKeys::RightMouseButton, {80, 60});
    // The move that starts the drag is reported as well, and the button's type 2 is kept through
    // the moves and the drop.
    EXPECT_THAT(Log.Events, ElementsAre("Down 2 " + At(50, 50), "Move 2 " + At(60, 50),
                                        "Move 2 " + At(80, 60), "Up 2 " + At(80, 60)));
    // The drop has to clear the pressed state as a plain release does; otherwise later moves could
    // still be taken as part of this press.
    EXPECT_FALSE(std::static_pointer_cast<SMyTouchBox>(Box->MyTouchBox)->bPressed);
    Release(Box);
}

// A press ends exactly once. Leaving the box sends the release at the outside point (300, 50), and
// from then on neither the move back nor the real button release has a press to belong to.
TEST(MyTouchSizeBox, LeavingDuringTheDragReleasesAtOnceAndTheLaterDropIsNotReported)
{
    FTouchLog Log;
    UMyTouchSizeBox* Box = MakeTouchBox(Log);
    FTestWindow Window(Box->TakeWidget());
    FSlateApplication& App = Window.App();
    App.OnMouseDown(EKeys::RightMouseButton, {50, 50});
    App.OnMouseMove({60, 50});
    App.OnMouseMove({300, 50}); // outside the 200 x 100 box
    App.OnMouseMove({100, 50}); // back over it: the press already ended
    App.OnMouseUp(EKeys::RightMouseButton, {100, 50});
    EXPECT_THAT(Log.Events,
                ElementsAre("Down 2 " + At(50, 50), "Move 2 " + At(60, 50), "Up 2 " + At(300, 50)));
    Release(Box);
}

TEST(MyTouchSizeBox, ReportsTheMouseTypeOfEachButton)
{
    // Left is 1 and right is 2, while every other button in the table shares 0. A type of 0
    // therefore does not mean that no button was pressed.
    const std::pair<FKey, int32> Cases[] = {{EKeys::LeftMouseButton, 1},
                                            {EKeys::RightMouseButton, 2},
                                            {EKeys::MiddleMouseButton, 0},
                                            {EKeys::ThumbMouseButton, 0}};
    for (const auto& [Button, Type] : Cases)
    {
        FTouchLog Log;
        UMyTouchSizeBox* Box = MakeTouchBox(Log);
        // Each case gets its own log, box and application, so no press or focus carries over from
        // the previous button.
        FTestWindow Window(Box->TakeWidget());
        Window.App().OnMouseDown(Button, {10, 10});
        Window.App().OnMouseUp(Button, {10, 10});
        EXPECT_THAT(Log.Events, ElementsAre("Down " + std::to_string(Type) + " " + At(10, 10),
                                            "Up " + std::to_string(Type) + " " + At(10, 10)))
            << Button.KeyName;
        Release(Box);
    }
    // A key that is no mouse button also gives 0 instead of being refused.
    EXPECT_EQ(GetTouchMouseType(FKey("SpaceBar")), 0);
}

TEST(MyTouchSizeBox, ScaleIsTheDrawnWidthOverTheWidthOverride)
{
    FTouchLog Log;
    UMyTouchSizeBox* Box = MakeTouchBox(Log);
    FTestWindow Window(Box->TakeWidget());
    Window.App().SetApplicationScale(1.5f); // the box is drawn 300 pixels wide
    // The scale is taken from the drawn geometry, which changes only with a new frame. The next
    // press then sees 300 / 200 = 1.5.
    Window.Frame();
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    Window.App().OnMouseUp(EKeys::LeftMouseButton, {10, 10});
    EXPECT_THAT(Log.Scales, ElementsAre(1.5f));

    // Without an override the box takes its content's width, and WidthOverride stays 0: there is no
    // scale to report (and no division by zero), while the press still is.
    Box->ClearWidthOverride();
    // The field is written as well as cleared, so the press meets a zero divisor whatever value
    // the clearing left in it.
    Box->WidthOverride = 0;
    // The image gives the box a size of its own, so the point (10, 10) still lands on it after the
    // override is gone.
    Box->SetContent(NewWidget<UImage>());
    Window.Frame();
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    // Still the single entry of the first click, so the second press reported no scale.
    EXPECT_THAT(Log.Scales, ElementsAre(1.5f));
    // The first click left a press and a release, so the new press is the third entry. The size is
    // asserted because the next line reads index 2.
    ASSERT_EQ(Log.Events.size(), 3u);
    EXPECT_EQ(Log.Events[2], "Down 1 " + At(10, 10));
    Release(Box);
}

// The scale is reported only along with a bound press handler, even though its own handler is
// bound. The press is still tracked without one, because the release arrives with its type and
// position.
TEST(MyTouchSizeBox, WithoutAPressHandlerTheScaleIsNeverReported)
{
    FTouchLog Log;
    UMyTouchSizeBox* Box = MakeTouchBox(Log, false);
    FTestWindow Window(Box->TakeWidget());
    Window.App().OnMouseDown(EKeys::LeftMouseButton, {10, 10});
    Window.App().OnMouseUp(EKeys::LeftMouseButton, {10, 10});
    EXPECT_TRUE(Log.Scales.empty());
    EXPECT_THAT(Log.Events, ElementsAre("Up 1 " + At(10, 10)));
    Release(Box);
}

// ---- Texture image

namespace
{
// The assets are registered by path for the whole process, so they are taken out again in the
// destructor. The third object is neither a texture nor a material and tests a path that loads but
// cannot be shown.
struct FRegisteredAssets
{
    FRegisteredAssets()
    {
        // The size differs from the brush's default of 32 x 32 in width only, which makes a
        // matched size easy to tell from an untouched one.
        Texture = UTexture2D::CreateTransient(64, 32);
        Material = NewObject<UMaterial>(nullptr, "TestMaterial", RF_Transient);
        RegisterAsset("/Game/UI/Icon.Icon", Texture);
        RegisterAsset("/Game/UI/Glow.Glow", Material);
        RegisterAsset("/Game/UI/Box.Box", NewObject<UPanelSlot>(nullptr, "NotAnImage", RF_Transient));
    }
    ~FRegisteredAssets()
    {
        for (const char* Path : {"/Game/UI/Icon.Icon", "/Game/UI/Glow.Glow", "/Game/UI/Box.Box"})
        {
            UnregisterAsset(Path);
        }
    }
    UTexture2D* Texture = nullptr;
    UMaterial* Material = nullptr;
};
} // namespace

TEST(TextureImage, LoadsATextureOrAMaterialAndKeepsTheBrushOtherwise)
{
    // bMatchSize changes the brush only when a texture was loaded: the icon gives 64 x 32 with it
    // and keeps 32 x 32 without it. An empty name, "None" in either spelling, a wrong kind of
    // object and an unknown path all leave the brush as it was, without a resource.
    FRegisteredAssets Assets;
    struct FCase
    {
        const char* Name;
        bool bMatchSize;
        UObject* ExpectedObject;
        FVector2D ExpectedSize;
    } Cases[] = {
        {"/Game/UI/Icon.Icon", true, Assets.Texture, {64, 32}},
        {"/Game/UI/Icon.Icon", false, Assets.Texture, {32, 32}},
        {"/Game/UI/Glow.Glow", false, Assets.Material, {32, 32}},
        {"None", true, nullptr, {32, 32}},
        {"none", true, nullptr, {32, 32}},
        {"", true, nullptr, {32, 32}},
        {"/Game/UI/Box.Box", true, nullptr, {32, 32}},
        {"/Game/UI/Missing.Missing", true, nullptr, {32, 32}},
    };
    for (const FCase& Case : Cases)
    {
        UTextureImage* Image = NewWidget<UTextureImage>();
        Image->TextureName = Case.Name;
        Image->bMatchSize = Case.bMatchSize;
        // Taking the widget is what triggers the load, so the name and the size flag have to be
        // set before this line.
        const auto Slate = std::static_pointer_cast<SImage>(Image->TakeWidget());
        EXPECT_EQ(Image->Brush.GetResourceObject(), Case.ExpectedObject) << Case.Name;
        EXPECT_EQ(Image->Brush.ImageSize, Case.ExpectedSize) << Case.Name;
        // The Slate image points at the brush inside the widget and not at a copy, so later
        // changes to that brush reach what is drawn.
        EXPECT_EQ(Slate->GetImage(), &Image->Brush);
        Release(Image);
    }
}

TEST(TextureImage, ALoadQueuedFromAnotherThreadRunsOnTheGameThreadAndSkipsAGoneWidget)
{
    FRegisteredAssets Assets;
    UTextureImage* Kept = NewWidget<UTextureImage>();
    Kept->TextureName = "/Game/UI/Glow.Glow";
    UTextureImage* Gone = NewWidget<UTextureImage>();
    Gone->TextureName = "/Game/UI/Glow.Glow";
    // The thread is joined at once, so both loads are queued before the checks and nothing runs in
    // parallel with them. The test is about which thread does the load, not about timing.
    std::thread(
        [&]
        {
            Kept->SynchronizeProperties();
            Gone->SynchronizeProperties();
        })
        .join();
    EXPECT_EQ(Kept->Brush.GetResourceObject(), nullptr) << "queued, not run yet";
    // The widget is destroyed after its load was queued and before the queue runs. The queued task
    // therefore has to notice that its target is gone instead of writing to it.
    Gone->RemoveFromRoot();
    CollectGarbage();
    ProcessGameThreadTasks();
    EXPECT_EQ(Kept->Brush.GetResourceObject(), Assets.Material);
    // Only this widget is released, since the other one was already collected above.
    Release(Kept);
}
