/*
 * Tracks a component's render state with two flags and gives its changes printable names.
 * MarkDirty and Destroy are refused with false until Create has run, and again after Destroy.
 */
#include "Components/RenderStateEvents.h"

#include <ostream>

const char* ToString(ERenderStateChange Change)
{
    switch (Change)
    {
    case ERenderStateChange::Created:
        return "Created";
    case ERenderStateChange::Dirty:
        return "Dirty";
    case ERenderStateChange::Destroyed:
        return "Destroyed";
    }
    return "Unknown";
}

void PrintTo(ERenderStateChange Change, std::ostream* OS)
{
    *OS << ToString(Change);
}

void FComponentRenderState::Create()
{
    bCreated = true;
    bDirty = false;
}

// Marking an already dirty state still returns true; only a state that is not created is refused.
bool FComponentRenderState::MarkDirty()
{
    if (!bCreated)
    {
        return false;
    }
    bDirty = true;
    return true;
}

bool FComponentRenderState::Destroy()
{
    if (!bCreated)
    {
        return false;
    }
    bCreated = false;
    bDirty = false;
    return true;
}
