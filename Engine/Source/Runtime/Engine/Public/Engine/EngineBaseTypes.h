// Enumerations shared by actors, components and worlds: why play ends, how a component may move,
// and how a spawn treats collisions. Reflected, since scripts pass them by value.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

enum class EEndPlayReason : uint8
{
    // The actor or component was explicitly destroyed.
    Destroyed,
    // The world is being replaced by another map.
    LevelTransition,
    EndPlayInEditor,
    RemovedFromWorld,
    // The program is shutting down.
    Quit,
};
VELMORA_DECLARE_ENUM(EEndPlayReason);

enum class EComponentMobility : uint8
{
    Static,
    Stationary,
    Movable,
};
VELMORA_DECLARE_ENUM(EComponentMobility);

// Kept as given for callers; nothing collides in this headless world, so every method spawns.
enum class ESpawnActorCollisionHandlingMethod : uint8
{
    Undefined,
    AlwaysSpawn,
    AdjustIfPossibleButAlwaysSpawn,
    AdjustIfPossibleButDontSpawnIfColliding,
    DontSpawnIfColliding,
};
VELMORA_DECLARE_ENUM(ESpawnActorCollisionHandlingMethod);

enum ELevelTick : uint8
{
    LEVELTICK_TimeOnly = 0,
    LEVELTICK_ViewportsOnly = 1,
    LEVELTICK_All = 2,
    LEVELTICK_PauseTick = 3,
};

// Whether an actor or component takes part in the world's tick pass. Set bCanEverTick in the
// constructor; enabling at run time only matters for objects that can tick at all.
struct FTickFunction
{
    bool bCanEverTick = false;
    bool bStartWithTickEnabled = true;

    bool IsTickFunctionEnabled() const { return bCanEverTick && bTickEnabled; }
    void SetTickFunctionEnable(bool bInEnabled) { bTickEnabled = bInEnabled; }

private:
    friend class AActor;
    friend class UActorComponent;
    bool bTickEnabled = true;
};

struct FActorTickFunction : FTickFunction
{
};

struct FActorComponentTickFunction : FTickFunction
{
};

// How the viewport confines the mouse, and when it captures it.
enum class EMouseLockMode : uint8
{
    DoNotLock,
    LockOnCapture,
    LockAlways,
    LockInFullscreen,
};

enum class EMouseCaptureMode : uint8
{
    NoCapture,
    CapturePermanently,
    CapturePermanently_IncludingInitialMouseDown,
    CaptureDuringMouseDown,
    CaptureDuringRightMouseDown,
};
