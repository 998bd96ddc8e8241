// What a component announces to the renderer's scene: created at registration, dirty after a
// change it shows, destroyed at unregistration. Game thread.
#pragma once
#include "CoreTypes.h"
#include <iosfwd>

enum class ERenderStateChange : uint8
{
    Created,
    Dirty,
    Destroyed,
};

// "Created", "Dirty" or "Destroyed".
const char* ToString(ERenderStateChange Change);
void PrintTo(ERenderStateChange Change, std::ostream* OS);

// The render-state flags of one component; each transition answers whether to announce it.
class FComponentRenderState
{
public:
    void Create();
    // Only a created render state can become dirty.
    bool MarkDirty();
    bool Destroy();
    bool IsCreated() const { return bCreated; }
    bool IsDirty() const { return bDirty; }
    void ClearDirty() { bDirty = false; }

private:
    bool bCreated = false;
    bool bDirty = false;
};
