/*
 * Reports mouse presses, moves and releases on a size box to bindable events, and loads an image
 * widget's brush from an asset name. A press on the Slate box asks for drag detection, and the
 * drag then delivers the moves and the release as drag-over, drop or drag-leave calls. bPressed
 * and PressedButton carry the press across those calls, so that a press is closed once.
 * SynchronizeProperties connects the Slate box's delegates to the UMG widget's handlers, which
 * raise the public events. The image widget shares none of this: it resolves its name to a texture
 * or material on the game thread.
 */
#include "MyTouchSizeBox.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/Texture2D.h"
#include "Materials/MaterialInterface.h"
#include "String/StringUtils.h"
#include "ThreadingBase.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"

VELMORA_REGISTER_CLASS(UMyTouchSizeBox, "PuertsExtra")
{
    constexpr EPropertyFlags Event =
        EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::InstancedReference;
    Class.Property("OnSetViewportScale", &UMyTouchSizeBox::OnSetViewportScale, Event)
        .Property("OnMouseDownEvent", &UMyTouchSizeBox::OnMouseDownEvent, Event)
        .Property("OnMouseUpEvent", &UMyTouchSizeBox::OnMouseUpEvent, Event)
        .Property("OnMouseMoveEvent", &UMyTouchSizeBox::OnMouseMoveEvent, Event);
}

VELMORA_REGISTER_CLASS(UTextureImage, "PuertsExtra")
{
    constexpr EPropertyFlags ReadOnly =
        EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ReadOnly;
    Class.Property("bMatchSize", &UTextureImage::bMatchSize, ReadOnly)
        .Property("TextureName", &UTextureImage::TextureName, ReadOnly);
}

// Buttons other than left and right map to 0, so a middle press is still reported and the receiver
// has to tell it apart by that value.
int32 GetTouchMouseType(const FKey& Key)
{
    if (Key == EKeys::LeftMouseButton)
    {
        return 1;
    }
    return Key == EKeys::RightMouseButton ? 2 : 0;
}

// ---- SMyTouchBox

FReply SMyTouchBox::OnMouseButtonDown(const FGeometry&, const FPointerEvent& MouseEvent)
{
    bPressed = true;
    // Kept for the drag callbacks, which report the button that began the press instead of asking
    // the drag event for one.
    PressedButton = MouseEvent.GetEffectingButton();
    OnMouseDown.ExecuteIfBound(GetTouchMouseType(PressedButton), MouseEvent.GetScreenSpacePosition());
    // Slate calls OnDragDetected once the pointer has moved far enough with this button held.
    // Without the request no drag would begin, and OnMouseMove, which is raised from OnDragOver
    // alone, would stay silent.
    return FReply::Handled().DetectDrag(shared_from_this(), MouseEvent.GetEffectingButton());
}

FReply SMyTouchBox::OnMouseButtonUp(const FGeometry&, const FPointerEvent& MouseEvent)
{
    // A release without a drag ends the press here (a drag ends in the drop or the drag leave); it is
    // reported like those, so every reported press has its release.
    const bool bWasPressed = bPressed;
    // Cleared before the delegate runs, so code called from it already sees the press as ended.
    bPressed = false;
    if (bWasPressed)
    {
        OnMouseUp.ExecuteIfBound(GetTouchMouseType(MouseEvent.GetEffectingButton()),
                                 MouseEvent.GetScreenSpacePosition());
    }
    return FReply::Handled();
}

FReply SMyTouchBox::OnDragDetected(const FGeometry&, const FPointerEvent&)
{
    if (bPressed)
    {
        // The operation carries no data. It exists to put Slate into drag mode, in which this box
        // receives the drag-over, drag-leave and drop calls.
        return FReply::Handled().BeginDragDrop(std::make_shared<FDragDropOperation>());
    }
    return FReply::Handled();
}

void SMyTouchBox::OnDragLeave(const FDragDropEvent& DragDropEvent)
{
    // Leaving the box counts as the release, reported at the point of leaving. A drop or a further
    // drag-over then finds bPressed false and reports nothing, so the same press is not released
    // twice.
    if (OnMouseUp.IsBound() && bPressed)
    {
        bPressed = false;
        OnMouseUp.Execute(GetTouchMouseType(PressedButton), DragDropEvent.GetScreenSpacePosition());
    }
}

FReply SMyTouchBox::OnDragOver(const FGeometry&, const FDragDropEvent& DragDropEvent)
{
    if (OnMouseMove.IsBound() && bPressed)
    {
        OnMouseMove.Execute(GetTouchMouseType(PressedButton), DragDropEvent.GetScreenSpacePosition());
    }
    return FReply::Handled();
}

FReply SMyTouchBox::OnDrop(const FGeometry&, const FDragDropEvent& DragDropEvent)
{
    if (OnMouseUp.IsBound() && bPressed)
    {
        bPressed = false;
        OnMouseUp.Execute(GetTouchMouseType(PressedButton), DragDropEvent.GetScreenSpacePosition());
    }
    return FReply::Handled();
}

// ---- UMyTouchSizeBox

std::shared_ptr<SWidget> UMyTouchSizeBox::RebuildWidget()
{
    MyTouchBox = SNew<SMyTouchBox>(SBox::FArguments{});
    // Both members point at one widget, so the content built through MySizeBox ends up inside the
    // box that listens for the mouse.
    MySizeBox = MyTouchBox;
    if (USizeBoxSlot* ContentSlot = Cast<USizeBoxSlot>(GetContentSlot()))
    {
        ContentSlot->BuildSlot(MySizeBox);
    }
    return MyTouchBox;
}

void UMyTouchSizeBox::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    // There is no Slate box before RebuildWidget or after ReleaseSlateResources. Assigning the
    // delegates replaces the earlier binding, so repeated synchronizing does not add up handlers.
    if (MyTouchBox)
    {
        MyTouchBox->OnMouseDown =
            FOnTouchBoxMouseEvent::CreateUObject(this, &UMyTouchSizeBox::HandleMouseDown);
        MyTouchBox->OnMouseUp = FOnTouchBoxMouseEvent::CreateUObject(this, &UMyTouchSizeBox::HandleMouseUp);
        MyTouchBox->OnMouseMove =
            FOnTouchBoxMouseEvent::CreateUObject(this, &UMyTouchSizeBox::HandleMouseMove);
    }
}

void UMyTouchSizeBox::ReleaseSlateResources(bool bReleaseChildren)
{
    Super::ReleaseSlateResources(bReleaseChildren);
    // A reference left here would keep the Slate widget alive after its release.
    MyTouchBox.reset();
}

// The scale goes out before the press, so a listener can already use it when it handles Location.
// With no press listener bound, neither event is sent.
void UMyTouchSizeBox::HandleMouseDown(int32 MouseType, FVector2D Location)
{
    if (!OnMouseDownEvent.IsBound())
    {
        return;
    }
    // A zero override has no scale to report.
    if (OnSetViewportScale.IsBound() && MyTouchBox && WidthOverride != 0.0f)
    {
        const FGeometry& Geometry = MyTouchBox->GetCachedGeometry();
        // The size is transformed as a vector, so the box's position on screen has no influence. A
        // WidthOverride of 200 drawn 300 wide gives 300 / 200 = 1.5.
        const FVector2D Drawn =
            Geometry.GetAccumulatedRenderTransform().TransformVector(Geometry.GetLocalSize());
        OnSetViewportScale.Execute(static_cast<float>(Drawn.X / WidthOverride));
    }
    OnMouseDownEvent.Execute(MouseType, Location);
}

void UMyTouchSizeBox::HandleMouseUp(int32 MouseType, FVector2D Location)
{
    OnMouseUpEvent.Execute(MouseType, Location);
}

void UMyTouchSizeBox::HandleMouseMove(int32 MouseType, FVector2D Location)
{
    OnMouseMoveEvent.Execute(MouseType, Location);
}

// ---- UTextureImage

void UTextureImage::SynchronizeProperties()
{
    Super::SynchronizeProperties();
    if (IsInGameThread())
    {
        // On the game thread the brush is set before this call returns; from another thread it
        // appears later, when the queued task runs.
        LoadBrush();
        return;
    }
    // Held weakly: the widget may be gone before the game thread runs the load.
    TWeakObjectPtr<UTextureImage> WeakThis(this);
    AsyncTask(ENamedThreads::GameThread,
              [WeakThis]
              {
                  if (UTextureImage* Image = WeakThis.Get())
                  {
                      Image->LoadBrush();
                  }
              });
}

void UTextureImage::LoadBrush()
{
    // An empty name or "None" in any letter case means nothing to load, and the brush already set
    // stays.
    if (TextureName.empty() || StringUtils::Equals(TextureName, "None", ESearchCase::IgnoreCase))
    {
        return;
    }
    // Loaded as a plain UObject because the name may lead to a texture or a material; the casts
    // below decide. Another asset type or a failed load leaves the brush unchanged, and bMatchSize
    // applies to textures alone.
    UObject* Loaded = StaticLoadObject(UObject::StaticClass(), nullptr, TextureName);
    if (UTexture2D* Texture = Cast<UTexture2D>(Loaded))
    {
        SetBrushFromTexture(Texture, bMatchSize);
    }
    else if (UMaterialInterface* Material = Cast<UMaterialInterface>(Loaded))
    {
        SetBrushFromMaterial(Material);
    }
}
