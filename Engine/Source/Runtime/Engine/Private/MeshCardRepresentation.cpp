/*
 * Reads the mesh card console variables and clamps each one, so callers get a value in a known
 * range whatever was configured.
 */
#include "MeshCardRepresentation.h"

#include "HAL/IConsoleManager.h"

#include <algorithm>

namespace
{
TAutoConsoleVariable<float> CVarCardMinDensity("r.MeshCardRepresentation.MinDensity", 0.2f,
                                               "Min density of surfels per card cluster.", ECVF_ReadOnly);
TAutoConsoleVariable<float>
    CVarCardNormalTreshold("r.MeshCardRepresentation.NormalTreshold", 0.25f,
                           "Normal treshold when surface elements should be clustered together.",
                           ECVF_ReadOnly);
TAutoConsoleVariable<int32>
    CVarCardDebugSurfelDirection("r.MeshCardRepresentation.Debug.SurfelDirection", -1,
                                 "Only generate surfels for the given direction (-1 all).", ECVF_Default);
} // namespace

float MeshCardRepresentation::GetMinDensity()
{
    // A setting of 1.5 is read as 1, and a negative one as 0.
    return std::clamp(CVarCardMinDensity.GetValueOnAnyThread(), 0.0f, 1.0f);
}

float MeshCardRepresentation::GetNormalTreshold()
{
    return std::clamp(CVarCardNormalTreshold.GetValueOnAnyThread(), 0.0f, 1.0f);
}

int32 MeshCardRepresentation::GetDebugSurfelDirection()
{
    // The result is -1 for all directions or a single direction index from 0 to 5: a setting of 9
    // gives 5, and -4 gives -1.
    return std::clamp(CVarCardDebugSurfelDirection.GetValueOnAnyThread(), -1, 5);
}
