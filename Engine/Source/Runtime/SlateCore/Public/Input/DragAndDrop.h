// FDragDropOperation: what a drag-and-drop carries. The plain operation carries nothing.
#pragma once
#include "Input/Events.h"
#include <memory>

class FDragDropOperation : public std::enable_shared_from_this<FDragDropOperation>
{
public:
    virtual ~FDragDropOperation() = default;
    // When the drag ended: whether a widget handled the drop.
    virtual void OnDrop([[maybe_unused]] bool bDropWasHandled,
                        [[maybe_unused]] const FPointerEvent& MouseEvent)
    {
    }
    virtual void OnDragged([[maybe_unused]] const FDragDropEvent& DragDropEvent) {}
};
