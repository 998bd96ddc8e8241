// FReply: a widget's answer to an input event, and the requests it carries for the application
// (mouse capture, focus, drag detection, drag-and-drop). Later requests replace earlier ones of the
// same kind: capturing after releasing captures.
#pragma once
#include "GenericPlatform/ICursor.h"
#include "Input/DragAndDrop.h"
#include "InputCoreTypes.h"
#include "Types/SlateEnums.h"
#include <memory>
#include <optional>

class SWidget;

class FReply
{
public:
    static FReply Handled() { return FReply(true); }
    static FReply Unhandled() { return FReply(false); }

    bool IsEventHandled() const { return bHandled; }

    FReply& CaptureMouse(std::shared_ptr<SWidget> InCaptor)
    {
        MouseCaptor = std::move(InCaptor);
        bReleaseMouseCapture = false;
        return *this;
    }
    FReply& ReleaseMouseCapture()
    {
        MouseCaptor.reset();
        bReleaseMouseCapture = true;
        return *this;
    }
    FReply& SetUserFocus(std::shared_ptr<SWidget> InFocus, EFocusCause InCause = EFocusCause::SetDirectly)
    {
        FocusRecipient = std::move(InFocus);
        FocusCause = InCause;
        bClearFocus = false;
        return *this;
    }
    FReply& ClearUserFocus()
    {
        FocusRecipient.reset();
        bClearFocus = true;
        return *this;
    }
    // Ask the application to call DetectDragWidget's OnDragDetected once the pointer moved past the
    // drag threshold with Button held.
    FReply& DetectDrag(std::shared_ptr<SWidget> DetectDragWidget, FKey Button)
    {
        DragDetector = std::move(DetectDragWidget);
        DragButton = std::move(Button);
        return *this;
    }
    FReply& BeginDragDrop(std::shared_ptr<FDragDropOperation> InOperation)
    {
        DragDropContent = std::move(InOperation);
        return *this;
    }

    const std::shared_ptr<SWidget>& GetMouseCaptor() const { return MouseCaptor; }
    bool ShouldReleaseMouse() const { return bReleaseMouseCapture; }
    const std::shared_ptr<SWidget>& GetFocusRecipient() const { return FocusRecipient; }
    EFocusCause GetFocusCause() const { return FocusCause; }
    bool ShouldClearFocus() const { return bClearFocus; }
    const std::shared_ptr<SWidget>& GetDetectDragRequest() const { return DragDetector; }
    const FKey& GetDetectDragRequestButton() const { return DragButton; }
    const std::shared_ptr<FDragDropOperation>& GetDragDropContent() const { return DragDropContent; }

private:
    explicit FReply(bool bInHandled) : bHandled(bInHandled) {}

    bool bHandled = false;
    bool bReleaseMouseCapture = false;
    bool bClearFocus = false;
    EFocusCause FocusCause = EFocusCause::SetDirectly;
    std::shared_ptr<SWidget> MouseCaptor;
    std::shared_ptr<SWidget> FocusRecipient;
    std::shared_ptr<SWidget> DragDetector;
    FKey DragButton;
    std::shared_ptr<FDragDropOperation> DragDropContent;
};

// A widget's answer to "which cursor here?": unhandled lets the parent answer.
class FCursorReply
{
public:
    static FCursorReply Unhandled() { return FCursorReply(); }
    static FCursorReply Cursor(EMouseCursor::Type InCursor)
    {
        FCursorReply Reply;
        Reply.CursorType = InCursor;
        return Reply;
    }
    bool IsEventHandled() const { return CursorType.has_value(); }
    EMouseCursor::Type GetCursor() const { return CursorType.value_or(EMouseCursor::Default); }

private:
    std::optional<EMouseCursor::Type> CursorType;
};
