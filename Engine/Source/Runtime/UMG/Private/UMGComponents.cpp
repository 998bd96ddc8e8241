/*
 * Connects the size box, spin box, image and user widget objects to the Slate widgets that draw
 * them, and registers their properties and functions for reflection. Each object keeps its
 * settings in its own fields and a pointer to its Slate widget once built. RebuildWidget creates
 * that widget, SynchronizeProperties pushes the fields into it, and setters store the value first
 * and forward it only if the widget exists. ReleaseSlateResources drops the pointer but not the
 * settings, so a later build starts from the same state. A user widget wraps the root of its
 * widget tree in a host that passes key presses back to it.
 */
#include "Blueprint/UserWidget.h"
#include "Components/Image.h"
#include "Components/SizeBox.h"
#include "Components/SpinBox.h"
#include "Framework/SlateApplication.h"
#include "GameViewportUI.h"
#include "Widgets/SCompoundWidget.h"

#include "Engine/Texture2D.h"
#include "Materials/MaterialInterface.h"
#include "Styling/AppStyle.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

namespace
{
// Shared by the plain settings below: public, editable and open to scripts in both directions.
constexpr EPropertyFlags RW = EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
} // namespace

// Registers the slot type with no properties of its own; padding and alignment are not exposed
// here.
VELMORA_REGISTER_CLASS(USizeBoxSlot, "UMG") {}

// Each override is a pair of flag and number. Writing the number alone has no effect until its
// flag is set, which the Set functions do in one step.
VELMORA_REGISTER_CLASS(USizeBox, "UMG")
{
    Class.Property("bOverride_WidthOverride", &USizeBox::bOverride_WidthOverride, RW)
        .Property("WidthOverride", &USizeBox::WidthOverride, RW)
        .Property("bOverride_HeightOverride", &USizeBox::bOverride_HeightOverride, RW)
        .Property("HeightOverride", &USizeBox::HeightOverride, RW);
    Class.Function("SetWidthOverride", &USizeBox::SetWidthOverride, {"InWidthOverride"}, Callable);
    Class.Function("ClearWidthOverride", &USizeBox::ClearWidthOverride, Callable);
    Class.Function("SetHeightOverride", &USizeBox::SetHeightOverride, {"InHeightOverride"}, Callable);
    Class.Function("ClearHeightOverride", &USizeBox::ClearHeightOverride, Callable);
}

VELMORA_REGISTER_CLASS(USpinBox, "UMG")
{
    // The four events are registered as assignable instead of read-write, so they carry different
    // flags from the settings above them.
    Class.Property("Value", &USpinBox::Value, RW)
        .Property("bOverride_MinValue", &USpinBox::bOverride_MinValue, RW)
        .Property("MinValue", &USpinBox::MinValue, RW)
        .Property("bOverride_MaxValue", &USpinBox::bOverride_MaxValue, RW)
        .Property("MaxValue", &USpinBox::MaxValue, RW)
        .Property("bOverride_MinSliderValue", &USpinBox::bOverride_MinSliderValue, RW)
        .Property("MinSliderValue", &USpinBox::MinSliderValue, RW)
        .Property("bOverride_MaxSliderValue", &USpinBox::bOverride_MaxSliderValue, RW)
        .Property("MaxSliderValue", &USpinBox::MaxSliderValue, RW)
        .Property("MinFractionalDigits", &USpinBox::MinFractionalDigits, RW)
        .Property("MaxFractionalDigits", &USpinBox::MaxFractionalDigits, RW)
        .Property("Delta", &USpinBox::Delta, RW)
        .Property("ClearKeyboardFocusOnCommit", &USpinBox::ClearKeyboardFocusOnCommit, RW)
        .Property("SelectAllTextOnCommit", &USpinBox::SelectAllTextOnCommit, RW)
        .Property("OnValueChanged", &USpinBox::OnValueChanged,
                  EPropertyFlags::Public | EPropertyFlags::Assignable)
        .Property("OnValueCommitted", &USpinBox::OnValueCommitted,
                  EPropertyFlags::Public | EPropertyFlags::Assignable)
        .Property("OnBeginSliderMovement", &USpinBox::OnBeginSliderMovement,
                  EPropertyFlags::Public | EPropertyFlags::Assignable)
        .Property("OnEndSliderMovement", &USpinBox::OnEndSliderMovement,
                  EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Function("GetValue", &USpinBox::GetValue, Callable | EFunctionFlags::Const);
    Class.Function("SetValue", &USpinBox::SetValue, {"NewValue"}, Callable);
}

VELMORA_REGISTER_CLASS(UImage, "UMG")
{
    // Brush is not registered as a property; AddReferencedObjects reports its resource to the
    // collector instead.
    Class.Property("ColorAndOpacity", &UImage::ColorAndOpacity, RW);
    Class.Function("SetBrushFromTexture", &UImage::SetBrushFromTexture, {"Texture", "bMatchSize"}, Callable);
    Class.Function("SetBrushFromMaterial", &UImage::SetBrushFromMaterial, {"Material"}, Callable);
    Class.Function("SetColorAndOpacity", &UImage::SetColorAndOpacity, {"InColorAndOpacity"}, Callable);
}

VELMORA_REGISTER_CLASS(UWidgetTree, "UMG")
{
    Class.Property("RootWidget", &UWidgetTree::RootWidget, RW);
}

VELMORA_REGISTER_CLASS(UUserWidget, "UMG")
{
    // Only the tree is exposed; the widget currently in the viewport is internal state, reached
    // through the functions below.
    Class.Property("WidgetTree", &UUserWidget::WidgetTree, RW);
    Class.Function("AddToViewport", &UUserWidget::AddToViewport, {"ZOrder"}, Callable);
    Class.Function("IsInViewport", &UUserWidget::IsInViewport, Callable | EFunctionFlags::Const);
    Class.Function("RemoveFromViewport", &UUserWidget::RemoveFromViewport, Callable);
}

// ---- USizeBox

void USizeBoxSlot::BuildSlot(const std::shared_ptr<SBox>& Box)
{
    // The slot holds the box weakly, so it does not keep the Slate widget alive. The pointer must
    // be set before SynchronizeProperties, which reads it back.
    SizeBox = Box;
    if (Box)
    {
        // Taking the content's widget builds it if needed, so building a slot builds everything
        // below it. An empty slot passes null.
        Box->SetContent(Content ? Content->TakeWidget() : nullptr);
        SynchronizeProperties();
    }
}

// Does nothing before BuildSlot has run or after the box is gone; the values stay in the slot for
// the next build.
void USizeBoxSlot::SynchronizeProperties()
{
    if (std::shared_ptr<SBox> Box = SizeBox.lock())
    {
        Box->SetPadding(Padding);
        Box->SetHAlign(HorizontalAlignment);
        Box->SetVAlign(VerticalAlignment);
    }
}

// The base call comes first and may release the content as well. The box is forgotten in either
// case, so later changes to the slot no longer reach it.
void USizeBoxSlot::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    SizeBox.reset();
}

// Fills the box from the existing content slot, if there is one. The overrides are not set here:
// TakeWidget calls SynchronizeProperties right after the build.
std::shared_ptr<SWidget> USizeBox::RebuildWidget()
{
    MySizeBox = SNew<SBox>(SBox::FArguments{});
    if (USizeBoxSlot* ContentSlot = Cast<USizeBoxSlot>(GetContentSlot()))
    {
        ContentSlot->BuildSlot(MySizeBox);
    }
    return MySizeBox;
}

// Pushes both axes each time. A cleared flag gives an unset size, not zero and not the stored
// number: with the height flag off and HeightOverride 50, the box gets no height override.
void USizeBox::ApplyOverrides(SBox& Box) const
{
    Box.SetWidthOverride(bOverride_WidthOverride ? FOptionalSize(WidthOverride) : FOptionalSize());
    Box.SetHeightOverride(bOverride_HeightOverride ? FOptionalSize(HeightOverride) : FOptionalSize());
}

void USizeBox::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    if (MySizeBox)
    {
        ApplyOverrides(*MySizeBox);
    }
}

void USizeBox::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    MySizeBox.reset();
}

// Called by AddChild once the slot has its content. Before the box is built there is nothing to
// do, since RebuildWidget picks the slot up later.
void USizeBox::OnSlotAdded(UPanelSlot* InSlot)
{
    if (MySizeBox)
    {
        if (USizeBoxSlot* SizeSlot = Cast<USizeBoxSlot>(InSlot))
        {
            SizeSlot->BuildSlot(MySizeBox);
        }
    }
}

// Setting a width also turns the override on, even if the number is the same as before.
void USizeBox::SetWidthOverride(float InWidthOverride)
{
    bOverride_WidthOverride = true;
    WidthOverride = InWidthOverride;
    if (MySizeBox)
    {
        ApplyOverrides(*MySizeBox);
    }
}

// WidthOverride keeps its number, so turning the flag on again brings the old width back.
void USizeBox::ClearWidthOverride()
{
    bOverride_WidthOverride = false;
    if (MySizeBox)
    {
        ApplyOverrides(*MySizeBox);
    }
}

void USizeBox::SetHeightOverride(float InHeightOverride)
{
    bOverride_HeightOverride = true;
    HeightOverride = InHeightOverride;
    if (MySizeBox)
    {
        ApplyOverrides(*MySizeBox);
    }
}

// Works like ClearWidthOverride: HeightOverride keeps its last number.
void USizeBox::ClearHeightOverride()
{
    bOverride_HeightOverride = false;
    if (MySizeBox)
    {
        ApplyOverrides(*MySizeBox);
    }
}

// ---- USpinBox

SSpinBox<float>::FArguments USpinBox::MakeSpinBoxArguments()
{
    SSpinBox<float>::FArguments Args;
    // Style and the two commit options are passed only here, at construction. Limits, step, digits
    // and value follow in SynchronizeProperties, so a change to them needs no rebuild.
    Args.Style = Style;
    Args.ClearKeyboardFocusOnCommit = ClearKeyboardFocusOnCommit;
    Args.SelectAllTextOnCommit = SelectAllTextOnCommit;
    // The control reports to the Handle methods, which update Value where the event changes it and
    // then broadcast the public event.
    Args.OnValueChanged = FOnFloatValueChanged::CreateUObject(this, &USpinBox::HandleOnValueChanged);
    Args.OnValueCommitted = FOnFloatValueCommitted::CreateUObject(this, &USpinBox::HandleOnValueCommitted);
    Args.OnBeginSliderMovement = FSimpleDelegate::CreateUObject(this, &USpinBox::HandleOnBeginSliderMovement);
    Args.OnEndSliderMovement =
        FOnFloatValueChanged::CreateUObject(this, &USpinBox::HandleOnEndSliderMovement);
    return Args;
}

std::shared_ptr<SWidget> USpinBox::RebuildWidget()
{
    MySpinBox = SNew<SSpinBox<float>>(MakeSpinBoxArguments());
    return MySpinBox;
}

void USpinBox::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    if (!MySpinBox)
    {
        return;
    }
    MySpinBox->SetDelta(Delta);
    // A limit whose flag is off is passed as no limit at all: MinValue 10 with bOverride_MinValue
    // false reaches the control as nullopt, not as 10.
    MySpinBox->SetMinValue(bOverride_MinValue ? std::optional<float>(MinValue) : std::nullopt);
    MySpinBox->SetMaxValue(bOverride_MaxValue ? std::optional<float>(MaxValue) : std::nullopt);
    MySpinBox->SetMinSliderValue(bOverride_MinSliderValue ? std::optional<float>(MinSliderValue)
                                                          : std::nullopt);
    MySpinBox->SetMaxSliderValue(bOverride_MaxSliderValue ? std::optional<float>(MaxSliderValue)
                                                          : std::nullopt);
    MySpinBox->GetTypeInterface()->SetMinFractionalDigits(std::optional<int32>(MinFractionalDigits));
    MySpinBox->GetTypeInterface()->SetMaxFractionalDigits(std::optional<int32>(MaxFractionalDigits));
    // The value goes last, when the limits and digits of the control are already up to date.
    MySpinBox->SetValue(Value);
}

void USpinBox::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    MySpinBox.reset();
}

// The built control has the last word. A direct write to the Value field is therefore not seen
// here until SynchronizeProperties or SetValue passes it on.
float USpinBox::GetValue() const
{
    return MySpinBox ? MySpinBox->GetValue() : Value;
}

// Value is stored even without a control, so a number set early is applied when the control is
// built.
void USpinBox::SetValue(float NewValue)
{
    Value = NewValue;
    if (MySpinBox)
    {
        MySpinBox->SetValue(NewValue);
    }
}

// Stores the number in both places before the broadcast, so that listeners find the field and the
// control already updated.
void USpinBox::HandleOnValueChanged(float InValue)
{
    Value = InValue;
    if (MySpinBox)
    {
        MySpinBox->SetValue(InValue);
    }
    OnValueChanged.Broadcast(InValue);
}

// The commit method is narrowed to a byte for the public event.
void USpinBox::HandleOnValueCommitted(float InValue, ETextCommit::Type CommitMethod)
{
    Value = InValue;
    OnValueCommitted.Broadcast(InValue, static_cast<uint8>(CommitMethod));
}

void USpinBox::HandleOnBeginSliderMovement()
{
    OnBeginSliderMovement.Broadcast();
}

void USpinBox::HandleOnEndSliderMovement(float InValue)
{
    OnEndSliderMovement.Broadcast(InValue);
}

// ---- UImage

std::shared_ptr<SWidget> UImage::RebuildWidget()
{
    MyImage = SNew<SImage>(SImage::FArguments{});
    return MyImage;
}

void UImage::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    if (MyImage)
    {
        // The image gets the address of the Brush member, not of a temporary, so this object has
        // to outlive any use of that pointer.
        MyImage->SetImage(&Brush);
        MyImage->SetColorAndOpacity(ColorAndOpacity);
    }
}

void UImage::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    MyImage.reset();
}

// Copies the caller's brush, which may be a temporary, and passes on the address of the copy.
void UImage::SetBrush(const FSlateBrush& InBrush)
{
    Brush = InBrush;
    if (MyImage)
    {
        MyImage->SetImage(&Brush);
    }
}

// Null leaves the current brush as it is. Only the resource, its name and, on request, the size
// change; other brush settings stay.
void UImage::SetBrushFromTexture(UTexture2D* Texture, bool bMatchSize)
{
    if (!Texture)
    {
        return;
    }
    Brush.SetResourceObject(Texture);
    Brush.ResourceName = Texture->GetPathName();
    // A 256 by 128 texture sets ImageSize to (256, 128). Without the flag the earlier size stays,
    // and the new texture is used with it.
    if (bMatchSize)
    {
        Brush.ImageSize = FVector2D(Texture->GetSizeX(), Texture->GetSizeY());
    }
    if (MyImage)
    {
        MyImage->SetImage(&Brush);
    }
}

// Same steps as for a texture, but ImageSize is left alone. Null changes nothing here either.
void UImage::SetBrushFromMaterial(UMaterialInterface* Material)
{
    if (!Material)
    {
        return;
    }
    Brush.SetResourceObject(Material);
    Brush.ResourceName = Material->GetPathName();
    if (MyImage)
    {
        MyImage->SetImage(&Brush);
    }
}

void UImage::SetColorAndOpacity(FLinearColor InColorAndOpacity)
{
    ColorAndOpacity = InColorAndOpacity;
    if (MyImage)
    {
        MyImage->SetColorAndOpacity(InColorAndOpacity);
    }
}

// Reports the brush's texture or material to the garbage collector, so that it counts as in use
// while this image is alive.
void UImage::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Brush.ResourceObject);
}

// ---- UUserWidget

UWidget* UWidgetTree::ConstructWidgetOfClass(UClass* Class, const FString& Name)
{
    // Checking the class before construction is what makes the static_cast below valid. The caller
    // must expect null for a missing class or one that is not a widget.
    if (!Class || !Class->IsChildOf(UWidget::StaticClass()))
    {
        return nullptr;
    }
    // The tree becomes the outer object of the new widget. The widget is not placed anywhere: the
    // caller still has to make it the root or add it to a panel.
    return static_cast<UWidget*>(StaticConstructObject(Class, this, Name, RF_NoFlags));
}

UUserWidget::UUserWidget()
{
    // The tree is there from the start; its root may still be unset, which RebuildWidget allows
    // for.
    WidgetTree = NewObject<UWidgetTree>(this, "WidgetTree", RF_NoFlags);
}

namespace
{
// Hosts a user widget's tree: focusable when the widget is, and hands key presses to it.
class SUserWidgetHost : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SUserWidgetHost, SCompoundWidget)

public:
    void Construct(UUserWidget* InOwner, std::shared_ptr<SWidget> InContent)
    {
        Owner = InOwner;
        // The host itself takes no pointer hits, but the widgets inside it still can.
        Visibility = EVisibility::SelfHitTestInvisible;
        SetContent(std::move(InContent));
    }
    bool SupportsKeyboardFocus() const override
    {
        // The owner may be gone while Slate still holds the host; then the host is not focusable.
        const UUserWidget* Widget = Owner.Get();
        return Widget && Widget->IsFocusable();
    }
    FReply OnKeyDown(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent) override
    {
        UUserWidget* Widget = Owner.Get();
        return Widget ? Widget->NativeOnKeyDown(MyGeometry, InKeyEvent) : FReply::Unhandled();
    }

private:
    // Weak, because the widget object can be destroyed before its host. A strong link would let
    // the Slate side keep it alive.
    TWeakObjectPtr<UUserWidget> Owner;
};
} // namespace

// Taking the root's widget builds the tree below it. Without a tree or a root the host gets the
// null widget, so it has valid content either way.
std::shared_ptr<SWidget> UUserWidget::RebuildWidget()
{
    auto Host = std::make_shared<SUserWidgetHost>();
    Host->Construct(this, WidgetTree && WidgetTree->RootWidget ? WidgetTree->RootWidget->TakeWidget()
                                                               : SNullWidget::NullWidget());
    return Host;
}

// Builds the widget if it does not exist yet, so focus can be requested before the widget is
// shown.
void UUserWidget::SetKeyboardFocus()
{
    if (!FSlateApplication::IsInitialized())
    {
        return;
    }
    const std::shared_ptr<SWidget> Widget = TakeWidget();
    FSlateApplication& App = FSlateApplication::Get();
    if (!App.SetKeyboardFocus(Widget, EFocusCause::SetDirectly))
    {
        // The local player's user is the keyboard's, user 0.
        App.SetUserFocus(0, Widget, EFocusCause::SetDirectly);
    }
}

// True only when the host itself has the focus, not a widget inside it. Testing Widget first
// matters: without it, no cached widget and no focused widget would compare as equal.
bool UUserWidget::HasKeyboardFocus() const
{
    const std::shared_ptr<SWidget> Widget = GetCachedWidget();
    return Widget && FSlateApplication::IsInitialized() &&
           FSlateApplication::Get().GetKeyboardFocusedWidget() == Widget;
}

// The base answer for key presses; SUserWidgetHost::OnKeyDown returns whatever comes back from
// here to Slate.
FReply UUserWidget::NativeOnKeyDown(const FGeometry& /*InGeometry*/, const FKeyEvent& /*InKeyEvent*/)
{
    return FReply::Unhandled();
}

void UUserWidget::AddToViewport(int32 ZOrder)
{
    if (!FGameViewportUI::Get().IsRunning())
    {
        return;
    }
    // The added widget is kept, because after a ReleaseSlateResources call TakeWidget may build a
    // different one, while removal must name the one that was added.
    ViewportWidget = TakeWidget();
    FGameViewportUI::Get().AddViewportWidgetContent(ViewportWidget, ZOrder);
}

// Asks the viewport as well, so a widget that the viewport no longer holds does not count as
// shown.
bool UUserWidget::IsInViewport() const
{
    return ViewportWidget && FGameViewportUI::Get().HasViewportWidgetContent(ViewportWidget);
}

// Clearing the pointer makes a second call do nothing.
void UUserWidget::RemoveFromViewport()
{
    if (ViewportWidget)
    {
        FGameViewportUI::Get().RemoveViewportWidgetContent(ViewportWidget);
        ViewportWidget.reset();
    }
}

// The tree's root is no slot child of this widget, so it has to be released by hand.
// ViewportWidget is not touched: leaving the viewport is the job of RemoveFromViewport.
void UUserWidget::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    if (bReleaseChildren && WidgetTree && WidgetTree->RootWidget)
    {
        WidgetTree->RootWidget->ReleaseSlateResources(bReleaseChildren);
    }
}
