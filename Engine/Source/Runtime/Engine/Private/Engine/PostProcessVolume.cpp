/*
 * Works out which post-process materials affect a view point and how strongly.
 * BlendPostProcessVolumes collects the enabled volumes, orders them by priority and scales each
 * volume's materials by its blend weight and by how far it reaches the point.
 * MakeFinalPostProcessBlendable then turns each material into a self-contained record of names,
 * weight and parameter values. Results are appended in ascending priority, and weights are neither
 * summed nor normalised across volumes.
 */
#include "Engine/PostProcessVolume.h"

#include "Engine/World.h"
#include "Materials/Material.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

VELMORA_REGISTER_CLASS(APostProcessVolume, "Engine")
{
    Class.Property("Settings", &APostProcessVolume::Settings)
        .Property("Priority", &APostProcessVolume::Priority)
        .Property("BlendRadius", &APostProcessVolume::BlendRadius)
        .Property("BlendWeight", &APostProcessVolume::BlendWeight)
        .Property("bEnabled", &APostProcessVolume::bEnabled)
        .Property("bUnbound", &APostProcessVolume::bUnbound);
}

namespace
{
double DistanceToBox(const FBox& Box, const FVector& P)
{
    // At most one of the outer terms is positive in a valid box, and the zero wins inside. For a
    // box from 0 to 10 and P.X = 13 the terms are -13, 0 and 3, so DX is 3.
    const double DX = std::max({Box.Min.X - P.X, 0.0, P.X - Box.Max.X});
    const double DY = std::max({Box.Min.Y - P.Y, 0.0, P.Y - Box.Max.Y});
    const double DZ = std::max({Box.Min.Z - P.Z, 0.0, P.Z - Box.Max.Z});
    return std::sqrt(DX * DX + DY * DY + DZ * DZ);
}

// How much of a volume reaches Location: 1 inside (or unbound), fading over BlendRadius outside.
float VolumeReach(const APostProcessVolume& Volume, const FVector& Location)
{
    if (Volume.bUnbound)
        return 1.0f;
    const FBox Bounds = Volume.GetComponentsBoundingBox(true);
    // A volume without valid component bounds has no shape to measure against and so has no
    // effect, unless it is unbound.
    if (!Bounds.IsValid)
        return 0.0f;
    const double Distance = DistanceToBox(Bounds, Location);
    if (Distance <= 0.0)
        return 1.0f;
    // With no positive radius the volume ends sharply at its faces. The test also keeps zero and
    // NaN out of the division below.
    if (!(Volume.BlendRadius > 0.0f) || Distance >= Volume.BlendRadius)
        return 0.0f;
    // Falls off linearly: 25 units outside with a BlendRadius of 100 gives 1 - 0.25 = 0.75.
    return float(1.0 - Distance / Volume.BlendRadius);
}
} // namespace

bool MakeFinalPostProcessBlendable(UObject* Object, float Weight, FFinalPostProcessBlendable& OutBlendable)
{
    UMaterialInterface* Material = Cast<UMaterialInterface>(Object);
    const UMaterial* Base = Material ? Material->GetMaterial() : nullptr;
    // Writing the test as !(Weight > 0) rejects NaN along with zero and negatives; infinity needs
    // the separate check. OutBlendable is not written on failure.
    if (!Base || Base->MaterialDomain != MD_PostProcess || !(Weight > 0.0f) || !std::isfinite(Weight))
        return false;
    // Starts from a fresh record so that parameters from an earlier use of OutBlendable do not
    // remain.
    OutBlendable = FFinalPostProcessBlendable();
    OutBlendable.BaseMaterialName = Base->GetName();
    OutBlendable.MaterialDomain = uint8(Base->MaterialDomain);
    OutBlendable.BlendableLocation = uint8(Base->BlendableLocation);
    OutBlendable.Weight = Weight;
    // The base material's parameters, with the values this material shows for them.
    for (const auto& [Name, Default] : Base->ScalarParameterDefaults)
    {
        // Begins with the base default, which stands if the lookup on the material leaves Value
        // alone.
        float Value = Default;
        Material->GetScalarParameterValue(Name, Value);
        OutBlendable.ScalarParameters[Name] = Value;
    }
    for (const auto& [Name, Default] : Base->VectorParameterDefaults)
    {
        FLinearColor Value = Default;
        Material->GetVectorParameterValue(Name, Value);
        OutBlendable.VectorParameters[Name] = Value;
    }
    return true;
}

void BlendPostProcessVolumes(UWorld* World, const FVector& Location,
                             std::vector<FFinalPostProcessBlendable>& OutBlendables)
{
    if (!World)
        return;
    std::vector<APostProcessVolume*> Volumes;
    for (AActor* Actor : World->GetActors())
        if (APostProcessVolume* Volume = Cast<APostProcessVolume>(Actor); Volume && Volume->bEnabled)
            Volumes.push_back(Volume);
    // Lowest priority first. The stable sort keeps volumes of equal priority in the world's actor
    // order, so the result does not vary between frames while that order holds.
    std::stable_sort(Volumes.begin(), Volumes.end(),
                     [](const APostProcessVolume* A, const APostProcessVolume* B)
                     { return A->Priority < B->Priority; });
    for (const APostProcessVolume* Volume : Volumes)
    {
        // Only the volume's own weight is clamped. A BlendWeight of 0.5 at a reach of 0.75 gives
        // 0.375, and a blendable weight of 2 then yields a final 0.75.
        const float VolumeWeight =
            std::clamp(Volume->BlendWeight, 0.0f, 1.0f) * VolumeReach(*Volume, Location);
        if (!(VolumeWeight > 0.0f))
            continue;
        for (const FWeightedBlendable& Blendable : Volume->Settings.WeightedBlendables.Array)
        {
            FFinalPostProcessBlendable Final;
            // Entries that are null, not post-process materials or without positive weight are
            // skipped one by one; the rest of the volume still counts.
            if (MakeFinalPostProcessBlendable(Blendable.Object, Blendable.Weight * VolumeWeight, Final))
                OutBlendables.push_back(std::move(Final));
        }
    }
}
