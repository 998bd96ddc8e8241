/*
 * Keeps a list of instance transforms relative to the component, converting from and to world
 * space at the edges.
 */
#include "Components/InstancedStaticMeshComponent.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UInstancedStaticMeshComponent, "Engine")
{
    Class.Function("GetInstanceCount", &UInstancedStaticMeshComponent::GetInstanceCount);
    Class.Function("ClearInstances", &UInstancedStaticMeshComponent::ClearInstances);
}

// With the component at X 100, unrotated and unscaled, an instance at world X 150 is stored as X
// 50.
int32 UInstancedStaticMeshComponent::AddInstance(const FTransform& InstanceTransform, bool bWorldSpace)
{
    // Relative = instance-to-world times world-to-component.
    PerInstanceTransforms.push_back(bWorldSpace ? InstanceTransform * GetComponentTransform().Inverse()
                                                : InstanceTransform);
    MarkRenderStateDirty();
    // The index of the new last entry; it holds until ClearInstances empties the list.
    return static_cast<int32>(PerInstanceTransforms.size()) - 1;
}

bool UInstancedStaticMeshComponent::GetInstanceTransform(int32 InstanceIndex, FTransform& OutTransform,
                                                         bool bWorldSpace) const
{
    // On a bad index OutTransform is left untouched.
    if (InstanceIndex < 0 || InstanceIndex >= GetInstanceCount())
    {
        return false;
    }
    const FTransform& Relative = PerInstanceTransforms[static_cast<size_t>(InstanceIndex)];
    // World space uses the component's current transform, so instances follow when it moves.
    OutTransform = bWorldSpace ? Relative * GetComponentTransform() : Relative;
    return true;
}

void UInstancedStaticMeshComponent::ClearInstances()
{
    PerInstanceTransforms.clear();
    MarkRenderStateDirty();
}
