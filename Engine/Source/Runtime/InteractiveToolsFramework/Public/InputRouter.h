// The input router: behaviours of registered sources compete for each press; the lowest capture
// priority wins (ties: the nearest hit), and the winner receives the drag until the release.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "InputState.h"
#include "UObject/Object.h"
#include <vector>

class UInputBehavior;

// Lower wins.
struct FInputCapturePriority
{
    static constexpr int32 DEFAULT_GIZMO_PRIORITY = 50;
    static constexpr int32 DEFAULT_TOOL_PRIORITY = 100;
};

class UInputBehavior : public UObject
{
    VELMORA_CLASS(UInputBehavior, UObject)

    int32 GetDefaultPriority() const { return DefaultPriority; }
    void SetDefaultPriority(int32 Priority) { DefaultPriority = Priority; }

    // A hit when the press at Input belongs to this behaviour.
    virtual FInputRayHit WantsCapture(const FInputDeviceState& Input) = 0;
    virtual void BeginCapture(const FInputDeviceState& Input) = 0;
    // False once the capture is over (the release).
    virtual bool UpdateCapture(const FInputDeviceState& Input) = 0;
    // The capture ends without a release (the router terminates it).
    virtual void ForceEndCapture() = 0;
    virtual void UpdateHover(const FInputDeviceState&) {}

protected:
    int32 DefaultPriority = FInputCapturePriority::DEFAULT_TOOL_PRIORITY;
};

class IClickDragBehaviorTarget
{
public:
    virtual ~IClickDragBehaviorTarget() = default;
    virtual FInputRayHit CanBeginClickDragSequence(const FRay& PressPos) = 0;
    virtual void OnClickPress(const FRay& PressPos) = 0;
    virtual void OnClickDrag(const FRay& DragPos) = 0;
    virtual void OnClickRelease(const FRay& ReleasePos) = 0;
    virtual void OnTerminateDragSequence() = 0;
};

// Press, drag and release of the left mouse button on a target.
class UClickDragInputBehavior : public UInputBehavior
{
    VELMORA_CLASS(UClickDragInputBehavior, UInputBehavior)

    void Initialize(IClickDragBehaviorTarget* InTarget) { Target = InTarget; }
    FInputRayHit WantsCapture(const FInputDeviceState& Input) override;
    void BeginCapture(const FInputDeviceState& Input) override;
    bool UpdateCapture(const FInputDeviceState& Input) override;
    void ForceEndCapture() override;

private:
    IClickDragBehaviorTarget* Target = nullptr;
    FRay LastRay;
};

class UInputRouter : public UObject
{
    VELMORA_CLASS(UInputRouter, UObject)

    void RegisterBehavior(UInputBehavior* Behavior);
    void DeregisterBehavior(UInputBehavior* Behavior);
    // Presses start captures, a capture takes every event until the release. True when a
    // behaviour took the event.
    bool PostInputEvent(const FInputDeviceState& Input);
    void PostHoverUpdate(const FInputDeviceState& Input);
    bool HasActiveMouseCapture() const { return ActiveCapture != nullptr; }
    UInputBehavior* GetActiveCapture() const { return ActiveCapture; }
    // Ends the capture the way a release would, and the hover.
    void ForceTerminateAll();
    int32 GetNumBehaviors() const { return static_cast<int32>(Behaviors.size()); }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    std::vector<UInputBehavior*> Behaviors;
    UInputBehavior* ActiveCapture = nullptr;
    bool bHovering = false;
};
