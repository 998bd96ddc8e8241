/*
 * Routes mouse input to one behavior at a time. A left press is offered to the registered
 * behaviors, and the best hit becomes the active capture, which then receives each event until its
 * UpdateCapture returns false. The click-drag behavior turns those calls into press, drag and
 * release on its target. A capture can also be ended from outside, by deregistering the behavior
 * or terminating all input.
 */
#include "InputRouter.h"

#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>

VELMORA_REGISTER_CLASS(UInputBehavior, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UClickDragInputBehavior, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UInputRouter, "InteractiveToolsFramework")
{
    Class.Function("HasActiveMouseCapture", &UInputRouter::HasActiveMouseCapture);
    Class.Function("ForceTerminateAll", &UInputRouter::ForceTerminateAll);
}

FInputRayHit UClickDragInputBehavior::WantsCapture(const FInputDeviceState& Input)
{
    if (!Target || !Input.IsFromDevice(EInputDevices::Mouse) || !Input.Mouse.Left.bPressed)
    {
        return FInputRayHit();
    }
    return Target->CanBeginClickDragSequence(Input.Mouse.WorldRay);
}

void UClickDragInputBehavior::BeginCapture(const FInputDeviceState& Input)
{
    LastRay = Input.Mouse.WorldRay;
    Target->OnClickPress(LastRay);
}

bool UClickDragInputBehavior::UpdateCapture(const FInputDeviceState& Input)
{
    LastRay = Input.Mouse.WorldRay;
    // The release event carries no drag call: the target gets its final ray here, and false tells
    // the router to drop the capture.
    if (Input.Mouse.Left.bReleased)
    {
        Target->OnClickRelease(LastRay);
        return false;
    }
    Target->OnClickDrag(LastRay);
    return true;
}

void UClickDragInputBehavior::ForceEndCapture()
{
    // Ends like a release at the last position, so the target finishes its edit.
    if (Target)
    {
        Target->OnClickRelease(LastRay);
    }
}

void UInputRouter::RegisterBehavior(UInputBehavior* Behavior)
{
    if (Behavior && std::find(Behaviors.begin(), Behaviors.end(), Behavior) == Behaviors.end())
    {
        Behaviors.push_back(Behavior);
    }
}

void UInputRouter::DeregisterBehavior(UInputBehavior* Behavior)
{
    if (ActiveCapture == Behavior)
    {
        // Cleared before the callback, so code run by the release already finds the router free.
        ActiveCapture = nullptr;
        Behavior->ForceEndCapture();
    }
    std::erase(Behaviors, Behavior);
}

bool UInputRouter::PostInputEvent(const FInputDeviceState& Input)
{
    if (ActiveCapture)
    {
        UInputBehavior* Capture = ActiveCapture;
        if (!Capture->UpdateCapture(Input))
        {
            ActiveCapture = nullptr;
        }
        // The event that ends a capture is still reported as handled, so it never starts a new
        // one.
        return true;
    }
    if (!Input.IsFromDevice(EInputDevices::Mouse) || !Input.Mouse.Left.bPressed)
    {
        return false;
    }
    // Lowest priority first, then the nearest hit; the earlier registration keeps a full tie.
    UInputBehavior* Best = nullptr;
    FInputRayHit BestHit;
    // Iterates a copy, because a behavior's answer may register or deregister behaviors and would
    // invalidate iterators into the member list.
    for (UInputBehavior* Behavior : std::vector<UInputBehavior*>(Behaviors))
    {
        if (!IsValid(Behavior))
        {
            continue;
        }
        const FInputRayHit Hit = Behavior->WantsCapture(Input);
        if (!Hit.bHit)
        {
            continue;
        }
        // With priority 100 at depth 50, priority 100 at depth 30 and priority 200 at depth 5, the
        // second wins: depth counts only between equal priorities.
        if (!Best || Behavior->GetDefaultPriority() < Best->GetDefaultPriority() ||
            (Behavior->GetDefaultPriority() == Best->GetDefaultPriority() && Hit.HitDepth < BestHit.HitDepth))
        {
            Best = Behavior;
            BestHit = Hit;
        }
    }
    if (!Best)
    {
        return false;
    }
    // Set before BeginCapture, so a press handler that deregisters the behavior or terminates
    // input finds the capture and ends it.
    ActiveCapture = Best;
    Best->BeginCapture(Input);
    return true;
}

void UInputRouter::PostHoverUpdate(const FInputDeviceState& Input)
{
    bHovering = true;
    for (UInputBehavior* Behavior : std::vector<UInputBehavior*>(Behaviors))
    {
        if (IsValid(Behavior))
        {
            // Hover reaches each valid behavior, with no hit test and no regard to an active
            // capture.
            Behavior->UpdateHover(Input);
        }
    }
}

void UInputRouter::ForceTerminateAll()
{
    if (UInputBehavior* Capture = ActiveCapture)
    {
        ActiveCapture = nullptr;
        Capture->ForceEndCapture();
    }
    bHovering = false;
}

void UInputRouter::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObjects(Behaviors);
    // Drops entries that are null after the collector's pass.
    std::erase(Behaviors, nullptr);
    Collector.AddReferencedObject(ActiveCapture);
}
