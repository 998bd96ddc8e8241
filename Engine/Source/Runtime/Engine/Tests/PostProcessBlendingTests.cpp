// Post-process volumes blended at a point into the blendables the renderer draws, and the material
// package fields (domain, blendable location) those blendables are chosen by.
#include "EngineTestObjects.h"

#include "Components/BoxComponent.h"
#include "Engine/AssetPackage.h"
#include "Engine/PostProcessVolume.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"

#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

namespace
{
// Builds a base material for the blending test; the callers here vary just the name and the
// domain. The package is created on the first call and shared by later ones, so materials made
// here need different names. The non-default blendable location and the two scalar defaults are
// there for the test to find again in the blended result.
UMaterial* MakePostProcessMaterial(const FString& Name, EMaterialDomain Domain = MD_PostProcess)
{
    // A package of its own: the transient package may already hold a material of that name.
    static UPackage* const Package = CreatePackage("/Temp/PostProcessBlendingTests");
    UMaterial* Material = NewObject<UMaterial>(Package, Name);
    Material->MaterialDomain = Domain;
    Material->BlendableLocation = BL_SceneColorAfterDOF;
    Material->ScalarParameterDefaults = {{"FocalDistance", 0.0f}, {"KernelScale", 1.0f}};
    Material->VectorParameterDefaults = {{"OutlineColor", FLinearColor(1, 0.35f, 0, 1)}};
    return Material;
}

// Priority is set here, while BlendRadius and BlendWeight keep their defaults until the caller
// changes them. An unbound volume gets no box from this helper.
APostProcessVolume* SpawnVolume(UWorld* World, bool bUnbound, float Priority,
                                std::vector<FWeightedBlendable> Blendables)
{
    APostProcessVolume* Volume = World->SpawnActor<APostProcessVolume>();
    Volume->bUnbound = bUnbound;
    Volume->Priority = Priority;
    Volume->Settings.WeightedBlendables.Array = std::move(Blendables);
    if (!bUnbound)
    {
        // A 200-unit cube around the origin.
        auto* Box = NewObject<UBoxComponent>(Volume);
        // Extents are half-sizes, so the faces lie at plus and minus 100 on each axis. A point at
        // X = 150 is therefore 50 units outside.
        Box->SetBoxExtent(FVector(100, 100, 100));
        Volume->SetRootComponent(Box);
        Box->RegisterComponent();
    }
    return Volume;
}

// Keeps the order of the blended array, so a comparison also checks the order in which volumes
// were applied. An instance shows up under the name of its base material.
std::vector<std::pair<FString, float>>
NamesAndWeights(const std::vector<FFinalPostProcessBlendable>& Blendables)
{
    std::vector<std::pair<FString, float>> Out;
    for (const FFinalPostProcessBlendable& B : Blendables)
        Out.emplace_back(B.BaseMaterialName, B.Weight);
    return Out;
}
} // namespace

TEST(PostProcessBlending, VolumesReachAPointByBoundsRadiusWeightAndPriority)
{
    FTestWorldScope World;
    UMaterial* Blur = MakePostProcessMaterial("M_Blur");
    UMaterial* Outline = MakePostProcessMaterial("M_SelectionOutline");
    UMaterial* Surface = MakePostProcessMaterial("M_Wall", MD_Surface);
    // Overrides FocalDistance alone. KernelScale stays unset on the instance, so its 1.0 can only
    // come from Blur's defaults.
    UMaterialInstanceDynamic* Focused = UMaterialInstanceDynamic::Create(Blur, nullptr);
    Focused->SetScalarParameterValue("FocalDistance", 350.0f);
    SpawnVolume(World.Get(), true, 5.0f, {{1.0f, Outline}});
    // Of these five entries just the first may contribute. The 1.0 weights on the null, surface
    // and world entries make sure they are dropped for what they are, not for having no weight.
    APostProcessVolume* Bound =
        SpawnVolume(World.Get(), false, 1.0f,
                    {{0.8f, Focused}, {1.0f, nullptr}, {1.0f, Surface}, {0.0f, Blur}, {1.0f, World.Get()}});
    // The expected weight is entry weight times volume weight times distance fade. Inside that is
    // 0.8 * 0.5 * 1 = 0.4; at X = 150 the fade is 1 - 50/100 = 0.5, giving 0.2; at X = 250 the
    // point is 150 units out, past the radius, and the volume adds nothing.
    Bound->BlendRadius = 100.0f;
    Bound->BlendWeight = 0.5f;

    struct FCase
    {
        const char* Name;
        FVector Point;
        std::vector<std::pair<FString, float>> Expected;
    };
    const FCase Cases[] = {
        // Lower priority first; null, non-material, surface and weight-0 blendables are skipped.
        {"inside", FVector(0, 0, 0), {{"M_Blur", 0.4f}, {"M_SelectionOutline", 1.0f}}},
        {"half the blend radius out", FVector(150, 0, 0), {{"M_Blur", 0.2f}, {"M_SelectionOutline", 1.0f}}},
        {"beyond the blend radius", FVector(250, 0, 0), {{"M_SelectionOutline", 1.0f}}},
    };
    for (const FCase& Case : Cases)
    {
        std::vector<FFinalPostProcessBlendable> Blendables;
        BlendPostProcessVolumes(World.Get(), Case.Point, Blendables);
        const auto Got = NamesAndWeights(Blendables);
        // Must stop the test on a mismatch, since the loop below indexes both arrays by the size
        // of one.
        ASSERT_EQ(Got.size(), Case.Expected.size()) << Case.Name;
        for (size_t I = 0; I < Got.size(); ++I)
        {
            EXPECT_EQ(Got[I].first, Case.Expected[I].first) << Case.Name;
            EXPECT_NEAR(Got[I].second, Case.Expected[I].second, 1e-5f) << Case.Name;
        }
        // Beyond the radius the first entry is the outline material, so the parameter checks apply
        // to the two nearer points.
        if (!Blendables.empty() && Blendables[0].BaseMaterialName == "M_Blur")
        {
            // The instance's own value over the base's default; location and domain from the base.
            EXPECT_EQ(Blendables[0].ScalarParameters.at("FocalDistance"), 350.0f);
            EXPECT_EQ(Blendables[0].ScalarParameters.at("KernelScale"), 1.0f);
            EXPECT_EQ(Blendables[0].BlendableLocation, uint8(BL_SceneColorAfterDOF));
            EXPECT_EQ(Blendables[0].MaterialDomain, uint8(MD_PostProcess));
        }
    }
    // The origin lies inside the box, so the flag alone removes this volume and leaves the unbound
    // one.
    Bound->bEnabled = false;
    std::vector<FFinalPostProcessBlendable> Disabled;
    BlendPostProcessVolumes(World.Get(), FVector::ZeroVector, Disabled);
    EXPECT_EQ(Disabled.size(), 1u);
    // A null world leaves the output array untouched: the one entry from the call before is
    // neither cleared nor added to.
    BlendPostProcessVolumes(nullptr, FVector::ZeroVector, Disabled);
    EXPECT_EQ(Disabled.size(), 1u);
}

TEST(PostProcessBlending, MaterialPackagesCarryTheirDomainAndBlendableLocation)
{
    struct FCase
    {
        const char* Properties;
        bool bLoads;
        EMaterialDomain Domain;
        EBlendableLocation Location;
    };
    // Enums may be stored by name or by number. Absent fields take the defaults in the first row,
    // while an out-of-range number or a name without its MD_ prefix fails the whole load. The
    // domain and location in failing rows are never compared.
    const FCase Cases[] = {
        {"{}", true, MD_Surface, BL_SceneColorAfterTonemapping},
        {"{\"MaterialDomain\":\"MD_PostProcess\",\"BlendableLocation\":\"BL_SceneColorAfterDOF\"}", true,
         MD_PostProcess, BL_SceneColorAfterDOF},
        {"{\"MaterialDomain\":4,\"BlendableLocation\":4}", true, MD_PostProcess, BL_SSRInput},
        {"{\"MaterialDomain\":9}", false, MD_Surface, BL_SceneColorAfterTonemapping},
        {"{\"MaterialDomain\":\"PostProcess\"}", false, MD_Surface, BL_SceneColorAfterTonemapping},
        {"{\"BlendableLocation\":-1}", false, MD_Surface, BL_SceneColorAfterTonemapping},
    };
    int32 Index = 0;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Properties);
        // Names run from M_Case0 to M_Case5, so no two cases load under the same object path.
        const FString Name = "M_Case" + std::to_string(Index++);
        FAssetPackageWriter Writer("Material", Name);
        Writer.SetPropertiesJson(Case.Properties);
        UMaterial* Material = Cast<UMaterial>(AssetPackage::LoadFromBytes(
            UMaterial::StaticClass(), "/Game/" + Name + "." + Name, Writer.Build()));
        // Null is the expected result for failing rows, which then skip the field checks.
        ASSERT_EQ(Material != nullptr, Case.bLoads);
        if (!Material)
            continue;
        EXPECT_EQ(Material->MaterialDomain, Case.Domain);
        EXPECT_EQ(Material->BlendableLocation, Case.Location);
    }
}
