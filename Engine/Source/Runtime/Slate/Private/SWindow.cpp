/*
 * Holds a window's size, position and content, and passes its closing through the application when
 * there is one, so that the application's lists are updated too. Either way
 * NotifyWindowBeingDestroyed runs the close callback, at most once.
 */
#include "Widgets/SWindow.h"

#include "Framework/SlateApplication.h"

void SWindow::Construct(const FArguments& Args)
{
    Title = Args.Title;
    Size = Args.ClientSize;
    Position = Args.ScreenPosition;
    bTopmost = Args.IsTopmostWindow;
    Visibility = EVisibility::SelfHitTestInvisible;
    SetContent(Args.Content);
}

void SWindow::Resize(FVector2D NewSize)
{
    Size = FVector2D(std::max(0.0, NewSize.X), std::max(0.0, NewSize.Y));
}

void SWindow::RequestDestroyWindow()
{
    if (FSlateApplication::IsInitialized())
    {
        FSlateApplication::Get().RequestDestroyWindow(std::static_pointer_cast<SWindow>(shared_from_this()));
    }
    else
    {
        NotifyWindowBeingDestroyed();
    }
}

void SWindow::NotifyWindowBeingDestroyed()
{
    if (bDestroyed)
    {
        return;
    }
    bDestroyed = true;
    // Copied: the callback may drop the last other reference to this window's owner.
    const FOnWindowClosed Closed = OnWindowClosed;
    Closed.ExecuteIfBound(std::static_pointer_cast<SWindow>(shared_from_this()));
}

FGeometry SWindow::GetWindowGeometryInScreen(float Scale) const
{
    // Local size is in unscaled units: 800 wide at scale 2 gives 400. Position is already in
    // screen units and is set as it is.
    FGeometry Geometry = FGeometry::MakeRoot(Size / Scale, Scale);
    Geometry.AbsolutePosition = Position;
    return Geometry;
}
