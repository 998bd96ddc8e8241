// Pass flags and pass names of the render graph. Any thread.
#pragma once
#include "CoreTypes.h"
#include "RHIDefinitions.h"
#include "String/Printf.h"
#include <utility>

enum class ERDGPassFlags : uint16
{
    None = 0,
    Raster = 1 << 0,
    Compute = 1 << 1,
    Copy = 1 << 2,
    // Kept even when nothing reads what the pass writes (timing, read-backs, side effects).
    NeverCull = 1 << 3,
    Readback = Copy | NeverCull,
};
VELMORA_ENUM_CLASS_FLAGS(ERDGPassFlags)

struct FRDGEventName
{
    FString Name;

    FRDGEventName() = default;
    explicit FRDGEventName(FString InName) : Name(std::move(InName)) {}
};

// RDG_EVENT_NAME("PathTracer %dx%d", Width, Height): the pass name, formatted like Printf.
#define RDG_EVENT_NAME(Format, ...) ::FRDGEventName(::Printf(Format __VA_OPT__(, ) __VA_ARGS__))
