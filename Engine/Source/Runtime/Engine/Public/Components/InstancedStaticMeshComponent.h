// UInstancedStaticMeshComponent: one static mesh placed many times, each instance with its own
// transform relative to the component. Only the instance list is kept here: the renderer and
// collision see the component as a plain static-mesh component. Game thread.
#pragma once
#include "Components/StaticMeshComponent.h"
#include "CoreTypes.h"
#include "Math/Transform.h"
#include <vector>

class UInstancedStaticMeshComponent : public UStaticMeshComponent
{
    VELMORA_CLASS(UInstancedStaticMeshComponent, UStaticMeshComponent)

    // Adds an instance; InstanceTransform is relative to the component unless bWorldSpace. Returns
    // its index.
    int32 AddInstance(const FTransform& InstanceTransform, bool bWorldSpace = false);
    int32 GetInstanceCount() const { return static_cast<int32>(PerInstanceTransforms.size()); }
    // False, OutTransform untouched, for an index out of range.
    bool GetInstanceTransform(int32 InstanceIndex, FTransform& OutTransform, bool bWorldSpace = false) const;
    void ClearInstances();

private:
    std::vector<FTransform> PerInstanceTransforms;
};
