/*
 * Drives the interface: Tick paints windows and their menus, and the painted widgets form the
 * hit-test list that pointer input searches from the top down. Button and move events go to the
 * mouse captor if there is one, otherwise from the deepest widget under the pointer up through its
 * parents until one handles them; keys climb the same way from user 0's focused widget.
 * ProcessReply then applies what the handler asked for, changing the capture, focus and drag state
 * that steers later events. Captor, focus and hover are held weakly, so a destroyed widget simply
 * drops out.
 */
#include "Framework/SlateApplication.h"

#include "Framework/NotificationManager.h"
#include "HAL/PlatformApplicationMisc.h"
#include "String/Utf.h"
#include <algorithm>

FSlateApplication* FSlateApplication::Instance = nullptr;

namespace
{
using FWidgetPath = std::vector<std::shared_ptr<SWidget>>;

// Climbs the parent links and then reverses, so the root comes first and the leaf last. Callers
// walk it backwards to go from the deepest widget outwards. A null leaf gives an empty path.
FWidgetPath AncestorPath(const std::shared_ptr<SWidget>& Leaf)
{
    FWidgetPath Path;
    for (std::shared_ptr<SWidget> Widget = Leaf; Widget; Widget = Widget->GetParentWidget())
    {
        Path.push_back(Widget);
    }
    std::reverse(Path.begin(), Path.end());
    return Path;
}

bool Contains(const std::vector<std::weak_ptr<SWidget>>& Path, const SWidget& Widget)
{
    // Compared by address; an expired entry locks to null, which cannot match a reference.
    return std::any_of(Path.begin(), Path.end(),
                       [&](const std::weak_ptr<SWidget>& Entry) { return Entry.lock().get() == &Widget; });
}

bool Contains(const FWidgetPath& Path, const std::shared_ptr<SWidget>& Widget)
{
    return std::find(Path.begin(), Path.end(), Widget) != Path.end();
}

// Whether Widget is still in the tree of one of Windows. A panel does not forget the parent of a child
// it removed, so each parent is asked whether it still holds the child.
bool IsShownInWindow(const std::shared_ptr<SWidget>& Widget,
                     const std::vector<std::shared_ptr<SWindow>>& Windows)
{
    if (!Widget)
    {
        return false;
    }
    std::shared_ptr<SWidget> Child = Widget;
    for (std::shared_ptr<SWidget> Parent = Child->GetParentWidget(); Parent;
         Parent = Parent->GetParentWidget())
    {
        bool bHeld = false;
        for (int32 Index = 0; Index < Parent->GetNumChildren() && !bHeld; ++Index)
        {
            bHeld = Parent->GetChildAt(Index) == Child;
        }
        if (!bHeld)
        {
            return false;
        }
        Child = Parent;
    }
    // Child is now the topmost widget, the one without a parent. It must be an open window, so a
    // detached widget or one in a closed window fails here.
    return std::find(Windows.begin(), Windows.end(), Child) != Windows.end();
}
} // namespace

FSlateApplication& FSlateApplication::Create()
{
    // Later calls return the same application until Shutdown clears it.
    if (!Instance)
    {
        Instance = new FSlateApplication();
        Current = Instance;
    }
    return *Instance;
}

void FSlateApplication::Shutdown()
{
    if (!Instance)
    {
        return;
    }
    FSlateApplication* Closing = Instance;
    // Close the windows while the application is still reachable for their close callbacks.
    std::vector<std::shared_ptr<SWindow>> Remaining = Closing->Windows;
    // Walks a copy, as a close callback may itself remove windows from the application's list.
    for (const std::shared_ptr<SWindow>& Window : Remaining)
    {
        Window->NotifyWindowBeingDestroyed();
    }
    // Cleared before the delete, so code run by the destruction finds no application instead of
    // one half destroyed.
    Instance = nullptr;
    Current = nullptr;
    delete Closing;
}

FSlateApplication::FSlateApplication()
    : NavigationConfig(std::make_shared<FNavigationConfig>()),
      CursorUser(std::make_shared<FSlateUser>(*this, 0))
{
}

std::shared_ptr<SWidget> FSlateUser::GetCursorCaptor() const
{
    // Only user 0 owns the mouse; for other users there is no captor, and releasing the capture
    // does nothing.
    return UserIndex == 0 ? Application.GetMouseCaptor() : nullptr;
}

void FSlateUser::ReleaseCursorCapture()
{
    if (UserIndex == 0)
    {
        Application.ReleaseAllPointerCapture();
    }
}

std::shared_ptr<SWidget> FSlateUser::GetFocusedWidget() const
{
    return Application.GetUserFocusedWidget(static_cast<uint32>(UserIndex));
}

FSlateApplication::~FSlateApplication() = default;

std::shared_ptr<SWindow> FSlateApplication::AddWindow(std::shared_ptr<SWindow> Window)
{
    // A null or already listed window is not added, but is still returned. The list order is the
    // painting order, so a later window is hit before an earlier one.
    if (Window && std::find(Windows.begin(), Windows.end(), Window) == Windows.end())
    {
        Windows.push_back(Window);
    }
    return Window;
}

std::shared_ptr<SWindow> FSlateApplication::AddModalWindow(std::shared_ptr<SWindow> Window)
{
    if (AddWindow(Window))
    {
        ModalWindows.push_back(Window);
    }
    return Window;
}

std::shared_ptr<SWindow> FSlateApplication::GetActiveModalWindow() const
{
    // Newest first. A modal window that has closed or expired is skipped, which brings back the
    // one opened before it.
    for (auto It = ModalWindows.rbegin(); It != ModalWindows.rend(); ++It)
    {
        std::shared_ptr<SWindow> Window = It->lock();
        if (Window && std::find(Windows.begin(), Windows.end(), Window) != Windows.end())
        {
            return Window;
        }
    }
    return nullptr;
}

void FSlateApplication::RequestDestroyWindow(const std::shared_ptr<SWindow>& Window)
{
    if (!Window)
    {
        return;
    }
    // Keeps the window alive through the callback and the erasures, either of which may drop the
    // last other reference.
    const std::shared_ptr<SWindow> KeepAlive = Window;
    // Told first, so its close callback still finds the window in the application's lists.
    Window->NotifyWindowBeingDestroyed();
    std::erase(Windows, Window);
    std::erase_if(ModalWindows, [&](const std::weak_ptr<SWindow>& Modal)
                  { return Modal.expired() || Modal.lock() == Window; });
    // Menus go with the window that hosts them. An empty weak pointer also counts as expired, so
    // menus pushed without any window go too.
    std::erase_if(Menus,
                  [&](const FMenu& Menu) { return Menu.Window.lock() == Window || Menu.Window.expired(); });
}

void FSlateApplication::Tick(float DeltaTime)
{
    // Advanced first, so notifications, active timers and painting share one time for the frame.
    CurrentTime += DeltaTime;
    // Done before painting, so a widget removed since the last frame does not keep the keys.
    RefocusRemovedWidgets();
    FSlateNotificationManager::Get().SetTime(CurrentTime);
    PreTickEvent.Broadcast(DeltaTime);
    FActiveTimerRegistry::Tick(CurrentTime, DeltaTime);

    ++PaintFrameCounter;
    // Filled again as widgets paint. Until the first Tick has painted, the pointer finds nothing.
    HitTestWidgets.clear();
    // The last frame's storage is reused: a frame of thousands of elements would otherwise take and
    // give back its memory (and fault its pages in) every frame.
    FSlateWindowElementList Elements;
    Elements.AdoptStorage(LastFrame.Elements);
    const FPaintArgs Args{CurrentTime, DeltaTime};
    const FWidgetStyle Style;
    // A copy, so that a window opened or closed while this loop runs does not upset the iteration.
    for (const std::shared_ptr<SWindow>& Window : std::vector<std::shared_ptr<SWindow>>(Windows))
    {
        Window->SlatePrepass(ApplicationScale);
        const FGeometry Geometry = Window->GetWindowGeometryInScreen(ApplicationScale);
        const FSlateRect Cull = Geometry.GetLayoutBoundingRect();
        // Returns the highest layer used, and each menu starts one above. If the window ends at
        // 12, its first menu starts at 13, and a second starts above wherever the first ended.
        int32 Layer = Window->Paint(Args, Geometry, Cull, Elements, 0, Style, true);
        for (const FMenu& Menu : Menus)
        {
            if (Menu.Window.lock() != Window)
            {
                continue;
            }
            Menu.Content->SlatePrepass(ApplicationScale);
            // A menu takes the size it asks for and sits at its own screen position, but is culled
            // to its window's rectangle.
            FGeometry MenuGeometry = FGeometry::MakeRoot(Menu.Content->GetDesiredSize(), ApplicationScale);
            MenuGeometry.AbsolutePosition = Menu.Position;
            Layer = Menu.Content->Paint(Args, MenuGeometry, Cull, Elements, Layer + 1, Style, true);
        }
    }
    // The software cursor, over everything, at the pointer; it is never hit.
    if (SoftwareCursorProvider)
    {
        if (std::shared_ptr<SWidget> Cursor = SoftwareCursorProvider(GetCurrentCursor()))
        {
            FScopedHitTestInvisiblePaint NotHit;
            Cursor->SlatePrepass(ApplicationScale);
            FGeometry CursorGeometry = FGeometry::MakeRoot(Cursor->GetDesiredSize(), ApplicationScale);
            CursorGeometry.AbsolutePosition = GetCursorPos();
            // Each window starts again at layer 0, so the last window's layer may not be the
            // highest; the elements themselves are searched.
            int32 TopLayer = 0;
            for (const FSlateDrawElement& Element : Elements.GetElements())
            {
                TopLayer = std::max(TopLayer, Element.Layer);
            }
            Cursor->Paint(Args, CursorGeometry, CursorGeometry.GetLayoutBoundingRect(), Elements,
                          TopLayer + 1, Style, true);
        }
    }
    LastFrame.FrameNumber = PaintFrameCounter;
    LastFrame.Time = CurrentTime;
    // Hands the elements to LastFrame, whose storage the next Tick adopts.
    Elements.MoveElementsTo(LastFrame.Elements);
    // Comes last, so it searches this frame's hit-test list. The software cursor above therefore
    // used the shape set before this call.
    QueryCursor();
}

int32 FSlateApplication::AddHitTestWidget(const SWidget& Widget)
{
    // The slot returned is the widget's index. It holds for this frame only, since Tick clears the
    // list.
    HitTestWidgets.push_back(&Widget);
    return static_cast<int32>(HitTestWidgets.size()) - 1;
}

void FSlateApplication::ForgetHitTestWidget(int32 Slot)
{
    if (Slot >= 0 && Slot < static_cast<int32>(HitTestWidgets.size()))
    {
        // Emptied instead of erased, so the other widgets keep their slots. The list holds raw
        // pointers, so a widget must be forgotten before it is destroyed.
        HitTestWidgets[Slot] = nullptr;
    }
}

std::vector<std::shared_ptr<SWidget>> FSlateApplication::LocateWidgetPath(FVector2D ScreenPosition) const
{
    // The last widget painted under the position is the topmost; its ancestors complete the path.
    for (auto It = HitTestWidgets.rbegin(); It != HitTestWidgets.rend(); ++It)
    {
        const SWidget* Widget = *It;
        if (Widget && Widget->GetCachedGeometry().IsUnderLocation(ScreenPosition))
        {
            return AncestorPath(std::const_pointer_cast<SWidget>(Widget->shared_from_this()));
        }
    }
    return {};
}

std::shared_ptr<SWidget> FSlateApplication::LocateWidget(FVector2D ScreenPosition) const
{
    FWidgetPath Path = LocateWidgetPath(ScreenPosition);
    return Path.empty() ? nullptr : Path.back();
}

bool FSlateApplication::IsInAnyMenu(const std::vector<std::shared_ptr<SWidget>>& Path) const
{
    // A path is in a menu if it passes through the menu's content widget, however deep the hit
    // widget lies below it.
    return std::any_of(Menus.begin(), Menus.end(),
                       [&](const FMenu& Menu) { return Contains(Path, Menu.Content); });
}

FPointerEvent FSlateApplication::MakePointerEvent(const FKey& Button, FVector2D Position, float Wheel) const
{
    // LastCursorPos serves as the previous position, so a caller that stores a new one must do so
    // after building the event.
    return FPointerEvent(Position, LastCursorPos, Button, PressedButtons, Wheel, Modifiers);
}

void FSlateApplication::SetCaptor(const std::shared_ptr<SWidget>& NewCaptor)
{
    const std::shared_ptr<SWidget> Old = MouseCaptor.lock();
    if (Old == NewCaptor)
    {
        return;
    }
    // Set before the old captor is told, so its handler already sees the new state. Naming the
    // present captor again returns earlier and sends no loss.
    MouseCaptor = NewCaptor;
    if (Old)
    {
        Old->OnMouseCaptureLost();
    }
}

void FSlateApplication::ReleaseAllPointerCapture()
{
    SetCaptor(nullptr);
}

void FSlateApplication::ProcessReply(const FReply& Reply, const std::shared_ptr<SWidget>& Replier,
                                     const FPointerEvent* Pointer)
{
    // Release comes before capture, so a reply that asks for both ends up captured.
    if (Reply.ShouldReleaseMouse())
    {
        SetCaptor(nullptr);
    }
    if (const std::shared_ptr<SWidget>& Captor = Reply.GetMouseCaptor())
    {
        SetCaptor(Captor);
    }
    // Clearing wins if the reply also names a widget to focus.
    if (Reply.ShouldClearFocus())
    {
        ClearKeyboardFocus(EFocusCause::SetDirectly);
    }
    else if (const std::shared_ptr<SWidget>& Focus = Reply.GetFocusRecipient())
    {
        SetKeyboardFocus(Focus, Reply.GetFocusCause());
    }
    if (const std::shared_ptr<SWidget>& Detector = Reply.GetDetectDragRequest())
    {
        // Only arms the detection. OnMouseMove starts the drag once the pointer has gone far
        // enough with this button still down.
        DragDetector = Detector;
        DragDetectButton = Reply.GetDetectDragRequestButton();
        // Replies to key events bring no pointer event, so the last known position stands in.
        DragDetectStart = Pointer ? Pointer->GetScreenSpacePosition() : LastCursorPos;
    }
    if (const std::shared_ptr<FDragDropOperation>& Operation = Reply.GetDragDropContent())
    {
        DragDropContent = Operation;
        // The drag takes over from here: detection is disarmed and the capture dropped, so moves
        // reach the widgets under the pointer instead of the source.
        DragDetector.reset();
        SetCaptor(nullptr);
        DragHoverPath.clear();
        // The widget that started the drag is under the pointer: it is entered first.
        if (Pointer)
        {
            UpdateDragHover(LocateWidgetPath(Pointer->GetScreenSpacePosition()),
                            FDragDropEvent(*Pointer, Operation));
        }
    }
    (void)Replier;
}

void FSlateApplication::UpdateHover(const std::vector<std::shared_ptr<SWidget>>& Path,
                                    const FPointerEvent& Event)
{
    // Leaves are sent first, deepest widget first, and then enters from the root down. Going from
    // window, panel, button to window, panel, label, only the button leaves and only the label is
    // entered.
    for (auto It = HoverPath.rbegin(); It != HoverPath.rend(); ++It)
    {
        if (std::shared_ptr<SWidget> Old = It->lock(); Old && !Contains(Path, Old))
        {
            Old->OnMouseLeave(Event);
        }
    }
    std::vector<std::weak_ptr<SWidget>> NewHover;
    for (const std::shared_ptr<SWidget>& Widget : Path)
    {
        if (!Contains(HoverPath, *Widget))
        {
            Widget->OnMouseEnter(Widget->GetCachedGeometry(), Event);
        }
        NewHover.push_back(Widget);
    }
    // Replaced only after the handlers have run, so IsWidgetHovered still answers from the old
    // path inside them.
    HoverPath = std::move(NewHover);
}

void FSlateApplication::UpdateDragHover(const std::vector<std::shared_ptr<SWidget>>& Path,
                                        const FDragDropEvent& Event)
{
    // Works as UpdateHover does, on a separate path: while something is dragged, OnMouseMove does
    // not update the ordinary hover.
    for (auto It = DragHoverPath.rbegin(); It != DragHoverPath.rend(); ++It)
    {
        if (std::shared_ptr<SWidget> Old = It->lock(); Old && !Contains(Path, Old))
        {
            Old->OnDragLeave(Event);
        }
    }
    std::vector<std::weak_ptr<SWidget>> NewHover;
    for (const std::shared_ptr<SWidget>& Widget : Path)
    {
        if (!Contains(DragHoverPath, *Widget))
        {
            Widget->OnDragEnter(Widget->GetCachedGeometry(), Event);
        }
        NewHover.push_back(Widget);
    }
    DragHoverPath = std::move(NewHover);
}

bool FSlateApplication::OnMouseDown(const FKey& Button, FVector2D ScreenPosition)
{
    // Added before the event is built, so the event counts this button as pressed.
    PressedButtons.insert(Button.KeyName);
    FHeadlessDesktop::Get().SetCursorPosition(ScreenPosition);
    const FPointerEvent Event = MakePointerEvent(Button, ScreenPosition);
    LastCursorPos = ScreenPosition;

    // A captor takes the press alone: menus stay open, and focus moves only if its reply asks for
    // it.
    if (std::shared_ptr<SWidget> Captor = MouseCaptor.lock())
    {
        const FReply Reply = Captor->OnMouseButtonDown(Captor->GetCachedGeometry(), Event);
        ProcessReply(Reply, Captor, &Event);
        return Reply.IsEventHandled();
    }
    FWidgetPath Path = LocateWidgetPath(ScreenPosition);
    // A press outside the menus closes them, yet still goes on to the widget it hit, as the path
    // is already taken.
    if (!Menus.empty() && !IsInAnyMenu(Path))
    {
        DismissAllMenus();
    }
    bool bFocusSet = false;
    bool bHandled = false;
    auto Handler = Path.rbegin();
    for (; Handler != Path.rend(); ++Handler)
    {
        const FReply Reply = (*Handler)->OnMouseButtonDown((*Handler)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            // A reply that sets or clears focus itself must not be overruled by the default click
            // focus below.
            bFocusSet = Reply.GetFocusRecipient() || Reply.ShouldClearFocus();
            ProcessReply(Reply, *Handler, &Event);
            bHandled = true;
            break;
        }
    }
    // Runs for handled presses too, so a button that says nothing about focus can still receive
    // it.
    if (!bFocusSet)
    {
        // A click focuses the deepest focusable widget under it, or nothing.
        std::shared_ptr<SWidget> Focusable;
        for (auto It = Path.rbegin(); It != Path.rend() && !Focusable; ++It)
        {
            // The window itself is passed over, so a click on bare background counts as hitting
            // nothing focusable.
            if ((*It)->SupportsKeyboardFocus() && (*It)->GetTypeAsString() != "SWindow")
            {
                Focusable = *It;
            }
        }
        if (Focusable)
        {
            SetKeyboardFocus(Focusable, EFocusCause::Mouse);
        }
        else
        {
            // Nothing focusable under the click: the game viewport takes the keys, if there is one.
            ClearKeyboardFocus(EFocusCause::Mouse);
        }
    }
    return bHandled;
}

bool FSlateApplication::OnMouseUp(const FKey& Button, FVector2D ScreenPosition)
{
    // Removed before the event is built, so the event no longer counts this button as pressed.
    PressedButtons.erase(Button.KeyName);
    FHeadlessDesktop::Get().SetCursorPosition(ScreenPosition);
    const FPointerEvent Event = MakePointerEvent(Button, ScreenPosition);
    LastCursorPos = ScreenPosition;

    if (DragDropContent)
    {
        // Keeps the operation alive after the member is reset below.
        const std::shared_ptr<FDragDropOperation> Operation = DragDropContent;
        const FDragDropEvent DragEvent(Event, Operation);
        bool bHandled = false;
        FWidgetPath Path = LocateWidgetPath(ScreenPosition);
        for (auto It = Path.rbegin(); It != Path.rend(); ++It)
        {
            const FReply Reply = (*It)->OnDrop((*It)->GetCachedGeometry(), DragEvent);
            if (Reply.IsEventHandled())
            {
                ProcessReply(Reply, *It, &Event);
                bHandled = true;
                break;
            }
        }
        // Reset before the operation hears of the drop, so its handler finds no drag in progress.
        DragDropContent.reset();
        DragHoverPath.clear();
        Operation->OnDrop(bHandled, Event);
        return bHandled;
    }
    // Released before the trigger distance was passed: this was a click, so no drag may start from
    // it.
    if (DragDetectButton == Button)
    {
        DragDetector.reset();
    }
    if (std::shared_ptr<SWidget> Captor = MouseCaptor.lock())
    {
        const FReply Reply = Captor->OnMouseButtonUp(Captor->GetCachedGeometry(), Event);
        ProcessReply(Reply, Captor, &Event);
        return Reply.IsEventHandled();
    }
    FWidgetPath Path = LocateWidgetPath(ScreenPosition);
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    {
        const FReply Reply = (*It)->OnMouseButtonUp((*It)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            ProcessReply(Reply, *It, &Event);
            return true;
        }
    }
    return false;
}

bool FSlateApplication::OnMouseMove(FVector2D ScreenPosition)
{
    FHeadlessDesktop::Get().SetCursorPosition(ScreenPosition);
    const FPointerEvent Event = MakePointerEvent(FKey(), ScreenPosition);
    LastCursorPos = ScreenPosition;

    // The distance must be exceeded, not just reached. With a trigger of 5, moving from (10, 10)
    // to (13, 14) is exactly 5 and starts nothing yet.
    if (std::shared_ptr<SWidget> Detector = DragDetector.lock();
        Detector && PressedButtons.count(DragDetectButton.KeyName) &&
        FVector2D::Distance(ScreenPosition, DragDetectStart) > GetDragTriggerDistance())
    {
        DragDetector.reset();
        // The plain move event names no button; this one carries the button that began the drag.
        const FPointerEvent DragEvent(ScreenPosition, Event.GetLastScreenSpacePosition(), DragDetectButton,
                                      PressedButtons, 0, Modifiers);
        const FReply Reply = Detector->OnDragDetected(Detector->GetCachedGeometry(), DragEvent);
        ProcessReply(Reply, Detector, &DragEvent);
    }
    // Tested after the detection, so a drag that has just started gets its first drag-over in this
    // same move.
    if (DragDropContent)
    {
        const FDragDropEvent DragEvent(Event, DragDropContent);
        FWidgetPath Path = LocateWidgetPath(ScreenPosition);
        UpdateDragHover(Path, DragEvent);
        DragDropContent->OnDragged(DragEvent);
        // The content is tested at each step, as a handler may end the drag before the walk is
        // done.
        for (auto It = Path.rbegin(); It != Path.rend() && DragDropContent; ++It)
        {
            const FReply Reply = (*It)->OnDragOver((*It)->GetCachedGeometry(), DragEvent);
            if (Reply.IsEventHandled())
            {
                ProcessReply(Reply, *It, &Event);
                return true;
            }
        }
        return false;
    }
    FWidgetPath Path = LocateWidgetPath(ScreenPosition);
    // Done before the captor is asked, so enter and leave follow the pointer even while another
    // widget has the capture.
    UpdateHover(Path, Event);
    if (std::shared_ptr<SWidget> Captor = MouseCaptor.lock())
    {
        const FReply Reply = Captor->OnMouseMove(Captor->GetCachedGeometry(), Event);
        ProcessReply(Reply, Captor, &Event);
        return Reply.IsEventHandled();
    }
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    {
        const FReply Reply = (*It)->OnMouseMove((*It)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            ProcessReply(Reply, *It, &Event);
            return true;
        }
    }
    return false;
}

bool FSlateApplication::OnMouseWheel(float Delta, FVector2D ScreenPosition)
{
    // The wheel goes to what lies under the pointer even when the mouse is captured, and it does
    // not store the position given.
    const FPointerEvent Event = MakePointerEvent(FKey(), ScreenPosition, Delta);
    FWidgetPath Path = LocateWidgetPath(ScreenPosition);
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    {
        const FReply Reply = (*It)->OnMouseWheel((*It)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            ProcessReply(Reply, *It, &Event);
            return true;
        }
    }
    return false;
}

std::vector<std::shared_ptr<SWidget>> FSlateApplication::GetFocusPath(uint32 UserIndex) const
{
    // Without a focused widget the path is empty, and the key and character methods then find no
    // handler.
    return AncestorPath(GetUserFocusedWidget(UserIndex));
}

bool FSlateApplication::OnKeyDown(const FKey& Key, bool bIsRepeat)
{
    const FKeyEvent Event(Key, Modifiers, 0, bIsRepeat);
    FWidgetPath Path = GetFocusPath(0);
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    {
        const FReply Reply = (*It)->OnKeyDown((*It)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            ProcessReply(Reply, *It, nullptr);
            return true;
        }
    }
    // Escape closes the menus only after the focused widget and its parents have let it pass.
    if (Key == EKeys::Escape && !Menus.empty())
    {
        DismissAllMenus();
        return true;
    }
    return false;
}

bool FSlateApplication::OnKeyUp(const FKey& Key)
{
    const FKeyEvent Event(Key, Modifiers);
    FWidgetPath Path = GetFocusPath(0);
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    {
        const FReply Reply = (*It)->OnKeyUp((*It)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            ProcessReply(Reply, *It, nullptr);
            return true;
        }
    }
    return false;
}

bool FSlateApplication::OnKeyChar(char32_t Character)
{
    const FCharacterEvent Event(Character, Modifiers);
    FWidgetPath Path = GetFocusPath(0);
    // Characters climb from the focused widget as keys do, with no fallback when none takes them.
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    {
        const FReply Reply = (*It)->OnKeyChar((*It)->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            ProcessReply(Reply, *It, nullptr);
            return true;
        }
    }
    return false;
}

void FSlateApplication::TypeText(const FString& Utf8Text)
{
    const std::u16string Utf16 = Utf::Utf8ToUtf16Lenient(Utf8Text);
    for (size_t Index = 0; Index < Utf16.size(); ++Index)
    {
        char32_t CodePoint = Utf16[Index];
        if (CodePoint >= 0xD800 && CodePoint < 0xDC00 && Index + 1 < Utf16.size())
        {
            // Joins a surrogate pair into one character and skips its second half. 0xD83D and
            // 0xDE00 give 0x10000 + 0xF400 + 0x200, which is 0x1F600.
            CodePoint = 0x10000 + ((CodePoint - 0xD800) << 10) + (Utf16[++Index] - 0xDC00);
        }
        OnKeyChar(CodePoint);
    }
}

void FSlateApplication::SetApplicationActive(bool bInActive)
{
    // Listeners hear only real changes; setting the same state again is silent.
    if (bInActive == bIsActive)
    {
        return;
    }
    bIsActive = bInActive;
    ActivationEvent.Broadcast(bInActive);
}

FVector2D FSlateApplication::GetCursorPos() const
{
    return FHeadlessDesktop::Get().GetCursorPosition();
}

void FSlateApplication::SetCursorPos(FVector2D ScreenPosition)
{
    FHeadlessDesktop::Get().SetCursorPosition(ScreenPosition);
}

void FSlateApplication::QueryCursor()
{
    const FVector2D Position = GetCursorPos();
    const FPointerEvent Event = MakePointerEvent(FKey(), Position);
    EMouseCursor::Type Cursor = EMouseCursor::Default;
    // A captor decides the shape alone. If it gives no answer the default cursor is shown, and the
    // widget under the pointer is not asked.
    if (std::shared_ptr<SWidget> Captor = MouseCaptor.lock())
    {
        const FCursorReply Reply = Captor->OnCursorQuery(Captor->GetCachedGeometry(), Event);
        if (Reply.IsEventHandled())
        {
            Cursor = Reply.GetCursor();
        }
    }
    else
    {
        FWidgetPath Path = LocateWidgetPath(Position);
        for (auto It = Path.rbegin(); It != Path.rend(); ++It)
        {
            const FCursorReply Reply = (*It)->OnCursorQuery((*It)->GetCachedGeometry(), Event);
            if (Reply.IsEventHandled())
            {
                Cursor = Reply.GetCursor();
                break;
            }
        }
    }
    FHeadlessDesktop::Get().SetCursorType(Cursor);
}

EMouseCursor::Type FSlateApplication::GetCurrentCursor() const
{
    return FHeadlessDesktop::Get().GetCursorType();
}

bool FSlateApplication::SetKeyboardFocus(const std::shared_ptr<SWidget>& Widget, EFocusCause Cause)
{
    return SetUserFocus(0, Widget, Cause);
}

bool FSlateApplication::SetUserFocus(uint32 UserIndex, const std::shared_ptr<SWidget>& InWidget,
                                     EFocusCause Cause)
{
    // No target means the game viewport, if it is shown in a window; otherwise focus really
    // becomes empty.
    const std::shared_ptr<SWidget> Widget = InWidget ? InWidget : GetShownGameViewport();
    const std::shared_ptr<SWidget> Old = GetUserFocusedWidget(UserIndex);
    // False means nothing changed, which includes clearing focus when there was none.
    if (Old == Widget)
    {
        return false;
    }
    // Stored before either handler runs, so both see the new focus and may move it again.
    UserFocus[UserIndex] = Widget;
    const FFocusEvent Event(Cause, UserIndex);
    if (Old)
    {
        Old->OnFocusLost(Event);
    }
    // The old widget's focus-lost handler may have moved focus on; only a still-current target hears.
    if (Widget && GetUserFocusedWidget(UserIndex) == Widget)
    {
        const FReply Reply = Widget->OnFocusReceived(Widget->GetCachedGeometry(), Event);
        // The reply is acted on only if it takes or releases the mouse, so one that asks for focus
        // alone has no effect.
        if (Reply.IsEventHandled() && (Reply.GetMouseCaptor() || Reply.ShouldReleaseMouse()))
        {
            ProcessReply(Reply, Widget, nullptr);
        }
    }
    return true;
}

void FSlateApplication::ClearKeyboardFocus(EFocusCause Cause)
{
    SetUserFocus(0, nullptr, Cause);
}

void FSlateApplication::RegisterGameViewport(const std::shared_ptr<SWidget>& Viewport)
{
    GameViewport = Viewport;
    if (Viewport)
    {
        // Focus is given at once, even if the viewport is not in a window yet. If it is still in
        // none at the next Tick, RefocusRemovedWidgets takes the focus away again. A null viewport
        // only forgets the old one.
        SetUserFocus(0, Viewport, EFocusCause::SetDirectly);
    }
}

bool FSlateApplication::SetUserFocusToGameViewport(uint32 UserIndex, EFocusCause Cause)
{
    const std::shared_ptr<SWidget> Viewport = GetShownGameViewport();
    // False both when no viewport is shown and when it already has this user's focus.
    return Viewport && SetUserFocus(UserIndex, Viewport, Cause);
}

std::shared_ptr<SWidget> FSlateApplication::GetShownGameViewport() const
{
    std::shared_ptr<SWidget> Viewport = GameViewport.lock();
    if (!Viewport)
    {
        return nullptr;
    }
    return IsShownInWindow(Viewport, Windows) ? Viewport : nullptr;
}

void FSlateApplication::RefocusRemovedWidgets()
{
    // Without a game viewport there is nowhere to send the focus, so it stays where it is.
    if (GameViewport.expired())
    {
        return;
    }
    // Walks a copy, because SetUserFocus writes to the map and its handlers may do so as well.
    for (auto& [UserIndex, Focus] : std::map<uint32, std::weak_ptr<SWidget>>(UserFocus))
    {
        // An empty focus counts as not shown, so a user listed here without a focused widget is
        // also sent to the viewport.
        if (!IsShownInWindow(Focus.lock(), Windows))
        {
            SetUserFocus(UserIndex, nullptr, EFocusCause::SetDirectly);
        }
    }
}

std::shared_ptr<SWidget> FSlateApplication::GetUserFocusedWidget(uint32 UserIndex) const
{
    auto It = UserFocus.find(UserIndex);
    // A user never given focus and one whose widget has been destroyed both give null.
    return It != UserFocus.end() ? It->second.lock() : nullptr;
}

void FSlateApplication::PushMenu(const std::shared_ptr<SWidget>& Parent,
                                 const std::shared_ptr<SWidget>& Content, FVector2D ScreenPosition)
{
    if (!Content)
    {
        return;
    }
    std::shared_ptr<SWindow> Window;
    // Goes on to the root instead of stopping at the first window, so with nested windows the
    // outermost hosts the menu.
    for (std::shared_ptr<SWidget> Widget = Parent; Widget; Widget = Widget->GetParentWidget())
    {
        if (Widget->GetTypeAsString() == "SWindow")
        {
            Window = std::static_pointer_cast<SWindow>(Widget);
        }
    }
    // Without a window above the parent, the last one added hosts the menu. With no windows at all
    // the menu has no host, and Tick does not paint it.
    if (!Window && !Windows.empty())
    {
        Window = Windows.back();
    }
    Menus.push_back({Parent, Content, ScreenPosition, Window});
}

void FSlateApplication::DismissAllMenus()
{
    Menus.clear();
}

void FSlateApplication::DismissMenu(const std::shared_ptr<SWidget>& Content)
{
    std::erase_if(Menus, [&](const FMenu& Menu) { return Menu.Content == Content; });
}

void FSlateApplication::SetNavigationConfig(std::shared_ptr<FNavigationConfig> InConfig)
{
    // Null brings back a default configuration, so the pointer is never empty and
    // GetNavigationActionFromKey can use it without a test.
    NavigationConfig = InConfig ? std::move(InConfig) : std::make_shared<FNavigationConfig>();
}

EUINavigationAction FSlateApplication::GetNavigationActionFromKey(const FKeyEvent& InKeyEvent) const
{
    return NavigationConfig->GetNavigationActionForKey(InKeyEvent.GetKey());
}

bool FSlateApplication::IsWidgetFocused(const SWidget& Widget) const
{
    // Looks at user 0 only; a widget focused by another user gives false.
    return GetUserFocusedWidget(0).get() == &Widget;
}

bool FSlateApplication::IsWidgetCapturing(const SWidget& Widget) const
{
    // With no captor the pointer is null, which never equals the address of a widget.
    return MouseCaptor.lock().get() == &Widget;
}

bool FSlateApplication::IsWidgetHovered(const SWidget& Widget) const
{
    return Contains(HoverPath, Widget);
}
