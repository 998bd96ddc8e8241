// UMyTouchSizeBox: a size box reporting presses, drags and releases of the mouse inside it to script
// events (button type and screen position); a press also reports the scale between its drawn width and
// its width override. SMyTouchBox is its Slate side. UTextureImage: an image whose brush is loaded from
// an asset path. Game thread.
#pragma once
#include "Components/Image.h"
#include "Components/SizeBox.h"
#include "UObject/DynamicDelegates.h"

DECLARE_DYNAMIC_DELEGATE_OneParam(FOnSetViewportScale, float, Scale);
DECLARE_DYNAMIC_DELEGATE_TwoParams(UOnMouseTouchEvent, int32, MouseType, FVector2D, MouseLocation);
DECLARE_DELEGATE_TwoParams(FOnTouchBoxMouseEvent, int32, FVector2D);

// 1 for the left mouse button, 2 for the right, 0 for any other key.
int32 GetTouchMouseType(const FKey& Key);

class SMyTouchBox : public SBox
{
    SLATE_DECLARE_WIDGET(SMyTouchBox, SBox)

    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnDragDetected(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    void OnDragLeave(const FDragDropEvent& DragDropEvent) override;
    FReply OnDragOver(const FGeometry& MyGeometry, const FDragDropEvent& DragDropEvent) override;
    FReply OnDrop(const FGeometry& MyGeometry, const FDragDropEvent& DragDropEvent) override;

    FOnTouchBoxMouseEvent OnMouseDown;
    FOnTouchBoxMouseEvent OnMouseUp;
    FOnTouchBoxMouseEvent OnMouseMove;
    bool bPressed = false;
    FKey PressedButton;
};

class UMyTouchSizeBox : public USizeBox
{
    VELMORA_CLASS(UMyTouchSizeBox, USizeBox)

    void SynchronizeProperties() override;
    void ReleaseSlateResources(bool bReleaseChildren) override;

    FOnSetViewportScale OnSetViewportScale;
    UOnMouseTouchEvent OnMouseDownEvent;
    UOnMouseTouchEvent OnMouseUpEvent;
    UOnMouseTouchEvent OnMouseMoveEvent;
    std::shared_ptr<SMyTouchBox> MyTouchBox;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;

private:
    void HandleMouseDown(int32 MouseType, FVector2D Location);
    void HandleMouseUp(int32 MouseType, FVector2D Location);
    void HandleMouseMove(int32 MouseType, FVector2D Location);
};

class UTextureImage : public UImage
{
    VELMORA_CLASS(UTextureImage, UImage)

    void SynchronizeProperties() override;

    bool bMatchSize = false;
    FString TextureName;

private:
    void LoadBrush();
};
