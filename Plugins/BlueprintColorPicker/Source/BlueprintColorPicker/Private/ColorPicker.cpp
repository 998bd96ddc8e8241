/*
 * Wraps SDravikColorPicker as a widget whose colours and events are exposed as reflected
 * properties. RebuildWidget places the panel above a row of OK and Cancel buttons, inside two
 * borders. A commit from the panel is stored in CommittedColor and broadcast at once; OK
 * broadcasts that stored colour, while both the panel's cancel and the Cancel button go through
 * ReportCancel. The layout settings are read while building, so changing them later has no effect
 * on a tree that already exists. The outermost border takes mouse presses that its children leave
 * unhandled.
 */
#include "ColorPicker.h"

#include "DravikColorPicker.h"
#include "Styling/AppStyle.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"
#include <cfloat>
#include <cmath>

VELMORA_REGISTER_CLASS(UColorPicker, "BlueprintColorPicker")
{
    // Events can be bound but are not marked editable; the plain values below can be edited and
    // are readable and writable from script.
    constexpr EPropertyFlags Event = EPropertyFlags::Public | EPropertyFlags::Assignable;
    constexpr EPropertyFlags Value =
        EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
    Class.Property("OnColorChanged", &UColorPicker::OnColorChanged, Event)
        .Property("OnContextMenuCloseRequested", &UColorPicker::OnContextMenuCloseRequested, Event)
        .Property("OnAccepted", &UColorPicker::OnAccepted, Event)
        .Property("OnCancelled", &UColorPicker::OnCancelled, Event)
        .Property("InitialColor", &UColorPicker::InitialColor, Value)
        .Property("BackgroundColor", &UColorPicker::BackgroundColor, Value)
        .Property("bShowInline", &UColorPicker::bShowInline, Value)
        .Property("bUseAlpha", &UColorPicker::bUseAlpha, Value)
        .Property("bForContextMenu", &UColorPicker::bForContextMenu, Value)
        .Property("bShowOkCancelButtons", &UColorPicker::bShowOkCancelButtons, Value);
}

namespace
{
// Colours from script: NaN reads as 0 and infinities as the largest finite value of their sign.
float Sanitise(float X)
{
    // NaN has to be caught first: its comparisons are false, so std::clamp would hand it back
    // unchanged.
    if (std::isnan(X))
    {
        return 0.0f;
    }
    // Negative and above-one channels are kept; just the infinities change.
    return std::clamp(X, -FLT_MAX, FLT_MAX);
}

FLinearColor Sanitise(const FLinearColor& C)
{
    return FLinearColor(Sanitise(C.R), Sanitise(C.G), Sanitise(C.B), Sanitise(C.A));
}
} // namespace

SColorPickerInputBorder::~SColorPickerInputBorder() = default;

// Handling the press keeps it from reaching whatever lies behind the picker. The capture brings
// the matching release back here even if the pointer has moved off.
FReply SColorPickerInputBorder::OnMouseButtonDown(const FGeometry&, const FPointerEvent&)
{
    return FReply::Handled().CaptureMouse(shared_from_this());
}

FReply SColorPickerInputBorder::OnMouseButtonUp(const FGeometry&, const FPointerEvent&)
{
    FReply Reply = FReply::Handled();
    // A release can arrive without a press having been captured here, for instance when a child
    // took the press.
    if (HasMouseCapture())
    {
        Reply.ReleaseMouseCapture();
    }
    return Reply;
}

UColorPicker::~UColorPicker() = default;

void UColorPicker::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    // The panel is also held by this member, so without the reset it would outlive the released
    // widget tree.
    MyColorPicker.reset();
}

// Listeners get the restored colour first, then the cancel, and in a context menu the close
// request last, so the colour is already back when the menu is asked to close.
void UColorPicker::ReportCancel(const FLinearColor& Restored)
{
    OnColorChanged.Broadcast(Restored);
    OnCancelled.Broadcast();
    if (bForContextMenu)
    {
        OnContextMenuCloseRequested.Broadcast();
    }
}

std::shared_ptr<SWidget> UColorPicker::RebuildWidget()
{
    const FLinearColor StartColor = Sanitise(InitialColor);
    // Lets OK report the starting colour when the user accepts without changing anything.
    CommittedColor = StartColor;
    // The handlers run long after the build; they reach the widget weakly.
    const TWeakObjectPtr<UColorPicker> WeakThis(this);

    SDravikColorPicker::FArguments PanelArgs;
    PanelArgs.TargetColor = StartColor;
    PanelArgs.bAlphaEnabled = bUseAlpha;
    PanelArgs.bInline = bShowInline;
    PanelArgs.OnCommit = FOnLinearColorCommitted::CreateLambda(
        [WeakThis](FLinearColor Committed)
        {
            if (UColorPicker* Self = WeakThis.Get())
            {
                // Stored for the OK button, whose click carries no colour.
                Self->CommittedColor = Committed;
                Self->OnColorChanged.Broadcast(Committed);
            }
        });
    // With this bound, the panel's RevertColor hands over its opening colour instead of applying
    // it itself.
    PanelArgs.OnCancel = FOnLinearColorCommitted::CreateLambda(
        [WeakThis](FLinearColor Restored)
        {
            if (UColorPicker* Self = WeakThis.Get())
            {
                Self->ReportCancel(Restored);
            }
        });
    MyColorPicker = SNew<SDravikColorPicker>(PanelArgs);

    SButton::FArguments OkArgs;
    OkArgs.Text = "确定";
    OkArgs.ButtonStyle = &FAppStyle::GetButtonStyle("PrimaryButton");
    OkArgs.OnClicked = FOnClicked::CreateLambda(
        [WeakThis]
        {
            if (UColorPicker* Self = WeakThis.Get())
            {
                Self->OnAccepted.Broadcast(Self->CommittedColor);
            }
            return FReply::Handled();
        });
    SButton::FArguments CancelArgs;
    CancelArgs.Text = "取消";
    CancelArgs.OnClicked = FOnClicked::CreateLambda(
        [WeakThis]
        {
            if (UColorPicker* Self = WeakThis.Get())
            {
                // InitialColor holds the raw value and can be written after the build, so it is
                // sanitised again here.
                Self->ReportCancel(Sanitise(Self->InitialColor));
            }
            return FReply::Handled();
        });

    // An empty box that fills the remaining width and so pushes the buttons to the right.
    SBox::FArguments FillerArgs;
    SBox::FArguments OkBoxArgs;
    OkBoxArgs.Padding = FMargin(2);
    OkBoxArgs.Content = SNew<SButton>(OkArgs);
    // A context menu offers just Cancel in this row. SelfHitTestInvisible lets clicks pass the box
    // itself but still reach the button in it.
    OkBoxArgs.Visibility = bForContextMenu ? EVisibility::Collapsed : EVisibility::SelfHitTestInvisible;
    auto ButtonRow = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    ButtonRow->AddSlot(SHorizontalBox::Slot(SNew<SBox>(FillerArgs)).FillSize(1.0f));
    ButtonRow->AddSlot(SHorizontalBox::Slot(SNew<SBox>(OkBoxArgs)).HAlign(HAlign_Right));
    ButtonRow->AddSlot(
        SHorizontalBox::Slot(SNew<SButton>(CancelArgs)).HAlign(HAlign_Right).Padding(FMargin(2)));
    SBox::FArguments ButtonBoxArgs;
    ButtonBoxArgs.Padding = FMargin(2);
    ButtonBoxArgs.Content = ButtonRow;
    ButtonBoxArgs.Visibility =
        bShowOkCancelButtons ? EVisibility::SelfHitTestInvisible : EVisibility::Collapsed;

    auto Column = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Column->AddSlot(SVerticalBox::Slot(MyColorPicker));
    Column->AddSlot(SVerticalBox::Slot(SNew<SBox>(ButtonBoxArgs)));

    SBorder::FArguments InnerArgs;
    InnerArgs.BorderImage = FAppStyle::GetBrush("WhiteBrush");
    InnerArgs.BorderBackgroundColor = BackgroundColor;
    InnerArgs.Padding = FMargin(9);
    InnerArgs.Content = Column;

    // Owned by a shared_ptr from the start, which shared_from_this in the mouse handler needs.
    auto Frame = std::make_shared<SColorPickerInputBorder>();
    SBorder::FArguments FrameArgs;
    FrameArgs.BorderImage = FAppStyle::GetBrush("WhiteBrush");
    FrameArgs.BorderBackgroundColor = FLinearColor(0.22f, 0.27f, 0.34f, 1.0f);
    // One unit of padding leaves a thin line of the frame colour around the inner border.
    FrameArgs.Padding = FMargin(1);
    // The frame must be hit-testable itself, or its mouse handlers would not be called.
    FrameArgs.Visibility = EVisibility::Visible;
    FrameArgs.Content = SNew<SBorder>(InnerArgs);
    Frame->Construct(FrameArgs);
    return Frame;
}
