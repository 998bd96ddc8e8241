/*
 * Two read-only console variables hold the resolution cap and default density for mesh distance
 * fields, and the DistanceField getters return their values on any thread. A density of 0.2 voxels
 * per unit means one voxel for every 5 local units.
 */
#include "DistanceFieldAtlas.h"

#include "HAL/IConsoleManager.h"

namespace
{
TAutoConsoleVariable<int32>
    CVarMaxPerMeshResolution("r.DistanceFields.MaxPerMeshResolution", 256,
                             "Highest resolution in voxels along one axis of a mesh's distance field.",
                             ECVF_ReadOnly);
TAutoConsoleVariable<float>
    CVarDefaultVoxelDensity("r.DistanceFields.DefaultVoxelDensity", 0.2f,
                            "Voxels per local unit of a mesh's distance field at resolution scale 1.",
                            ECVF_ReadOnly);
} // namespace

int32 DistanceField::GetMaxPerMeshResolution()
{
    return CVarMaxPerMeshResolution.GetValueOnAnyThread();
}

float DistanceField::GetDefaultVoxelDensity()
{
    return CVarDefaultVoxelDensity.GetValueOnAnyThread();
}
