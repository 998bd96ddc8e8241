// One snapshot of an input device, as the input router receives it. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include <limits>

enum class EInputDevices : uint8
{
    None = 0,
    Keyboard = 1,
    Mouse = 2,
};

struct FDeviceButtonState
{
    bool bPressed = false;
    bool bDown = false;
    bool bReleased = false;
    bool bDoubleClicked = false;
};

struct FRay
{
    FVector Origin = FVector::ZeroVector;
    // Unit length where a behaviour relies on distances along it.
    FVector Direction = FVector(1, 0, 0);

    FRay() = default;
    FRay(const FVector& InOrigin, const FVector& InDirection) : Origin(InOrigin), Direction(InDirection) {}
    FVector PointAt(double T) const { return Origin + Direction * T; }
};

struct FMouseInputDeviceState
{
    FDeviceButtonState Left;
    FDeviceButtonState Middle;
    FDeviceButtonState Right;
    FVector2D Position2D = FVector2D(0, 0);
    FVector2D Delta2D = FVector2D(0, 0);
    FRay WorldRay;
};

struct FInputDeviceState
{
    EInputDevices InputDevice = EInputDevices::None;
    bool bShiftKeyDown = false;
    bool bAltKeyDown = false;
    bool bCtrlKeyDown = false;
    bool bCmdKeyDown = false;
    FMouseInputDeviceState Mouse;

    void SetModifierKeyStates(bool bShiftDown, bool bAltDown, bool bCtrlDown, bool bCmdDown)
    {
        bShiftKeyDown = bShiftDown;
        bAltKeyDown = bAltDown;
        bCtrlKeyDown = bCtrlDown;
        bCmdKeyDown = bCmdDown;
    }
    bool IsFromDevice(EInputDevices Device) const { return InputDevice == Device; }
};

// A behaviour's claim on a press: whether its target was hit and how far along the ray.
struct FInputRayHit
{
    bool bHit = false;
    double HitDepth = std::numeric_limits<double>::max();

    FInputRayHit() = default;
    explicit FInputRayHit(double Depth) : bHit(true), HitDepth(Depth) {}
};
