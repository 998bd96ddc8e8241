// Gathering the geometry of mesh components into raw meshes in a root's space, one per level of
// detail, for the component conversion. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Transform.h"
#include "RawMesh.h"
#include <array>
#include <vector>

class UMaterialInterface;
class UPrimitiveComponent;

struct FGatheredComponentMeshes
{
    // Which optional channels some component supplied, per level.
    struct FChannels
    {
        bool bColors = false;
        std::array<bool, MAX_MESH_TEXTURE_COORDS> bTexCoords{};
    };
    std::vector<FRawMesh> LODs;
    std::vector<FChannels> Channels;
    // In gathering order, repeats kept; face material indices count into this list.
    std::vector<UMaterialInterface*> Materials;
};

// Static-mesh components add their render data (instanced ones once per instance); every level
// gets every component, from its own last level where it has fewer. Other components add nothing:
// this engine has no skinned meshes.
void GatherComponentMeshes(const std::vector<UPrimitiveComponent*>& Components,
                           const FTransform& RootTransform, FGatheredComponentMeshes& Out);
