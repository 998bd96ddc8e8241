/*
 * Provides the common base of the widget objects and the parent-child links of panels. A widget
 * keeps its settings in fields and only a weak pointer to its Slate widget; TakeWidget builds that
 * on demand and then synchronizes it. Panels own a list of slots, each joining one parent to one
 * content widget, and AddChild and RemoveChild keep the slot list, the slot's two pointers and the
 * content's Slot in step. Release and synchronize calls run from a panel through its slots.
 */
#include "Components/Widget.h"

#include "Framework/SlateApplication.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"
#include <algorithm>

VELMORA_REGISTER_ENUM(ESlateVisibility, "UMG")
{
    Enum.Value("Visible", ESlateVisibility::Visible)
        .Value("Collapsed", ESlateVisibility::Collapsed)
        .Value("Hidden", ESlateVisibility::Hidden)
        .Value("HitTestInvisible", ESlateVisibility::HitTestInvisible)
        .Value("SelfHitTestInvisible", ESlateVisibility::SelfHitTestInvisible);
}

VELMORA_REGISTER_CLASS(UWidget, "UMG")
{
    constexpr EPropertyFlags RW =
        EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    // Slot can be read and written by scripts but, unlike the other three, carries no edit flag.
    Class.Property("Visibility", &UWidget::Visibility, RW)
        .Property("bIsEnabled", &UWidget::bIsEnabled, RW)
        .Property("ToolTipText", &UWidget::ToolTipText, RW)
        .Property("Slot", &UWidget::Slot, EPropertyFlags::Public | EPropertyFlags::ScriptReadWrite);
    Class.Function("SetVisibility", &UWidget::SetVisibility, {"InVisibility"}, Callable);
    Class.Function("GetVisibility", &UWidget::GetVisibility, Callable | EFunctionFlags::Const);
    Class.Function("SetIsEnabled", &UWidget::SetIsEnabled, {"bInIsEnabled"}, Callable);
    Class.Function("SetToolTipText", &UWidget::SetToolTipText, {"InToolTipText"}, Callable);
    Class.Function("RemoveFromParent", &UWidget::RemoveFromParent, Callable);
}

VELMORA_REGISTER_CLASS(UPanelSlot, "UMG")
{
    Class.Property("Parent", &UPanelSlot::Parent).Property("Content", &UPanelSlot::Content);
}

VELMORA_REGISTER_CLASS(UPanelWidget, "UMG")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Property("Slots", &UPanelWidget::Slots, EPropertyFlags::Protected);
    Class.Function("AddChild", &UPanelWidget::AddChild, {"Content"}, Callable);
    Class.Function("RemoveChild", &UPanelWidget::RemoveChild, {"Content"}, Callable);
    Class.Function("GetChildrenCount", &UPanelWidget::GetChildrenCount, Callable | EFunctionFlags::Const);
    Class.Function("GetChildAt", &UPanelWidget::GetChildAt, {"Index"}, Callable | EFunctionFlags::Const);
    Class.Function("ClearChildren", &UPanelWidget::ClearChildren, Callable);
}

VELMORA_REGISTER_CLASS(UContentWidget, "UMG")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("SetContent", &UContentWidget::SetContent, {"Content"}, Callable);
    Class.Function("GetContent", &UContentWidget::GetContent, Callable | EFunctionFlags::Const);
}

// Visible has no case of its own and falls to the default, as would a value outside the enum.
EVisibility ConvertSlateVisibility(ESlateVisibility Visibility)
{
    switch (Visibility)
    {
    case ESlateVisibility::Collapsed:
        return EVisibility::Collapsed;
    case ESlateVisibility::Hidden:
        return EVisibility::Hidden;
    case ESlateVisibility::HitTestInvisible:
        return EVisibility::HitTestInvisible;
    case ESlateVisibility::SelfHitTestInvisible:
        return EVisibility::SelfHitTestInvisible;
    default:
        return EVisibility::Visible;
    }
}

// Returns the same Slate widget for as long as somebody holds it. Since MyWidget is weak, the
// caller must keep the result, or the next call builds a new one.
std::shared_ptr<SWidget> UWidget::TakeWidget()
{
    std::shared_ptr<SWidget> Widget = MyWidget.lock();
    if (!Widget)
    {
        Widget = RebuildWidget();
        if (!Widget)
        {
            Widget = SNullWidget::NullWidget();
        }
        // Must be set before SynchronizeProperties, which finds the widget through it. The local
        // pointer keeps the new widget alive meanwhile.
        MyWidget = Widget;
        SynchronizeProperties();
    }
    return Widget;
}

std::shared_ptr<SWidget> UWidget::RebuildWidget()
{
    return SNullWidget::NullWidget();
}

void UWidget::SynchronizeProperties()
{
    if (std::shared_ptr<SWidget> Widget = MyWidget.lock())
    {
        Widget->SetVisibility(ConvertSlateVisibility(Visibility));
        Widget->SetEnabled(bIsEnabled);
        Widget->SetToolTipText(ToolTipText);
    }
}

// Only forgets the widget; it lives on while others hold it. The next TakeWidget builds a new one.
void UWidget::ReleaseSlateResources([[maybe_unused]] bool bReleaseChildren)
{
    MyWidget.reset();
}

// Like the two setters below, stores the value first, so it also holds for a widget built later,
// and forwards it if one exists now.
void UWidget::SetVisibility(ESlateVisibility InVisibility)
{
    Visibility = InVisibility;
    if (std::shared_ptr<SWidget> Widget = MyWidget.lock())
    {
        Widget->SetVisibility(ConvertSlateVisibility(InVisibility));
    }
}

void UWidget::SetIsEnabled(bool bInIsEnabled)
{
    bIsEnabled = bInIsEnabled;
    if (std::shared_ptr<SWidget> Widget = MyWidget.lock())
    {
        Widget->SetEnabled(bInIsEnabled);
    }
}

void UWidget::SetToolTipText(const FString& InToolTipText)
{
    ToolTipText = InToolTipText;
    if (std::shared_ptr<SWidget> Widget = MyWidget.lock())
    {
        Widget->SetToolTipText(InToolTipText);
    }
}

// Without a live Slate widget the result is a default geometry.
FGeometry UWidget::GetCachedGeometry() const
{
    std::shared_ptr<SWidget> Widget = MyWidget.lock();
    return Widget ? Widget->GetCachedGeometry() : FGeometry();
}

void UWidget::RemoveFromParent()
{
    if (Slot && Slot->Parent)
    {
        Slot->Parent->RemoveChild(this);
    }
}

// The flag decides whether the release goes down to the content.
void UPanelSlot::ReleaseSlateResources(bool bReleaseChildren)
{
    if (bReleaseChildren && Content)
    {
        Content->ReleaseSlateResources(bReleaseChildren);
    }
}

// Returns null for no content or for a single-child panel that is already filled. That check comes
// before any change, so a refused widget stays with its old parent.
UPanelSlot* UPanelWidget::AddChild(UWidget* Content)
{
    if (!Content || (!CanHaveMultipleChildren() && !Slots.empty()))
    {
        return nullptr;
    }
    // Leaving the old parent first keeps the widget in one slot at a time.
    Content->RemoveFromParent();
    UPanelSlot* NewSlot =
        static_cast<UPanelSlot*>(StaticConstructObject(GetSlotClass(), this, FString(), RF_NoFlags));
    // The links must be complete before OnSlotAdded, because a panel that is already built reads
    // the slot's Content there.
    NewSlot->Parent = this;
    NewSlot->Content = Content;
    Content->Slot = NewSlot;
    Slots.push_back(NewSlot);
    OnSlotAdded(NewSlot);
    return NewSlot;
}

bool UPanelWidget::RemoveChild(UWidget* Content)
{
    auto It =
        std::find_if(Slots.begin(), Slots.end(), [&](UPanelSlot* S) { return S && S->Content == Content; });
    if (It == Slots.end())
    {
        return false;
    }
    UPanelSlot* Removed = *It;
    Slots.erase(It);
    // The slot is already out of the list but still knows its content and parent, so an override
    // can use both.
    OnSlotRemoved(Removed);
    // Content may be null here: a null argument matches the first slot without content.
    if (Content)
    {
        Content->Slot = nullptr;
    }
    Removed->Content = nullptr;
    Removed->Parent = nullptr;
    return true;
}

UWidget* UPanelWidget::GetChildAt(int32 Index) const
{
    // An index out of range, an empty slot entry and a slot without content all give null.
    return Index >= 0 && Index < GetChildrenCount() && Slots[Index] ? Slots[Index]->Content : nullptr;
}

void UPanelWidget::ClearChildren()
{
    while (!Slots.empty())
    {
        RemoveChild(Slots.back() ? Slots.back()->Content : nullptr);
        // A null entry is never matched by RemoveChild, so it is taken off here; otherwise the
        // loop would not end.
        if (!Slots.empty() && (!Slots.back() || !Slots.back()->Content))
        {
            Slots.pop_back();
        }
    }
}

// The slots are visited whatever the flag says, since a slot may have a Slate pointer of its own
// to drop.
void UPanelWidget::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    for (UPanelSlot* S : Slots)
    {
        if (S)
        {
            S->ReleaseSlateResources(bReleaseChildren);
        }
    }
}

// Updates the panel's own widget and then the slots' layout; the content widgets are not
// synchronized from here.
void UPanelWidget::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    for (UPanelSlot* S : Slots)
    {
        if (S)
        {
            S->SynchronizeProperties();
        }
    }
}

// The old child has to go first, because AddChild refuses a second one in a single-child panel.
// Null just empties the widget and returns null. Setting the same content again gives it a new
// slot, so the old slot's layout is not carried over.
UPanelSlot* UContentWidget::SetContent(UWidget* Content)
{
    if (UWidget* Old = GetContent())
    {
        RemoveChild(Old);
    }
    return AddChild(Content);
}
