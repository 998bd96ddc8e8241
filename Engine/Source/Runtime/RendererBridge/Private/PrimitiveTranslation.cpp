/*
 * Describes engine components in the renderer's own terms: meshes, their materials, lights and the
 * sky. For a mesh, FindDrawnGeometry says what is drawn and in which revision,
 * FillComponentGeometry copies it, and ReadDrawnMaterials lists the materials that the copied
 * sections index. All three branch on procedural or static mesh in the same way and must agree on
 * what counts as drawn. For lights, IsLightShown has to come before MakeLightDesc, which treats
 * any type it does not recognise as directional. Nothing is kept between calls.
 */
#include "PrimitiveTranslation.h"

#include "Components/LightComponent.h"
#include "Components/ProceduralMeshComponent.h"
#include "Components/SkyLightComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "GameFramework/Actor.h"
#include "StaticMeshResources.h"

#include <algorithm>
#include <cmath>

// Null means that there is nothing to draw: another kind of component, no mesh assigned, or a mesh
// without valid render data.
const FStaticMeshRenderData* FindDrawnRenderData(const UPrimitiveComponent& Component)
{
    const UStaticMeshComponent* MeshComponent = Cast<UStaticMeshComponent>(&Component);
    const UStaticMesh* Mesh = MeshComponent ? MeshComponent->GetStaticMesh() : nullptr;
    if (!Mesh || !Mesh->HasValidRenderData())
    {
        return nullptr;
    }
    return Mesh->GetRenderData();
}

// Replaces the geometry arrays of OutDesc and leaves its other fields alone, so a description can
// be reused. LOD 0 is read unchecked and must exist.
void FillMeshGeometry(const FStaticMeshRenderData& RenderData, FMeshPrimitiveDesc& OutDesc)
{
    const FStaticMeshLODResources& LOD = RenderData.LODResources[0];
    const FPositionVertexBuffer& Positions = LOD.VertexBuffers.PositionVertexBuffer;
    const FStaticMeshVertexBuffer& Attributes = LOD.VertexBuffers.StaticMeshVertexBuffer;
    const uint32 NumVertices = Positions.GetNumVertices();
    OutDesc.Positions.resize(NumVertices);
    for (uint32 I = 0; I < NumVertices; ++I)
    {
        OutDesc.Positions[I] = Positions.VertexPosition(I);
    }
    // Attributes of another vertex count would be refused by the scene; flat shading is the safe form.
    const bool bHasAttributes = Attributes.GetNumVertices() == NumVertices;
    OutDesc.Normals.clear();
    OutDesc.UVs.clear();
    if (bHasAttributes)
    {
        OutDesc.Normals.resize(NumVertices);
        for (uint32 I = 0; I < NumVertices; ++I)
        {
            OutDesc.Normals[I] = Attributes.VertexTangentZ(I);
        }
        // Only the first UV channel is used. A mesh without one keeps its normals and gets an
        // empty UV array.
        if (Attributes.GetNumTexCoords() > 0)
        {
            OutDesc.UVs.resize(NumVertices);
            for (uint32 I = 0; I < NumVertices; ++I)
            {
                OutDesc.UVs[I] = Attributes.GetVertexUV(I, 0);
            }
        }
    }
    const int32 NumIndices = LOD.IndexBuffer.GetNumIndices();
    OutDesc.Indices.resize(static_cast<size_t>(std::max(NumIndices, 0)));
    for (int32 I = 0; I < NumIndices; ++I)
    {
        OutDesc.Indices[I] = LOD.IndexBuffer.GetIndex(static_cast<uint32>(I));
    }
    OutDesc.Sections.clear();
    // All sections share one vertex buffer, so index ranges and material slots carry over
    // unchanged.
    for (const FStaticMeshSection& Section : LOD.Sections)
    {
        OutDesc.Sections.push_back({Section.FirstIndex, Section.NumTriangles, Section.MaterialIndex});
    }
}

std::vector<FMaterialParameters> ReadComponentMaterials(const UPrimitiveComponent& Component,
                                                        const FStaticMeshRenderData& RenderData)
{
    // The renderer's sections look materials up by slot, so the list must reach the highest slot
    // in use even where the component has fewer materials. With one material and a section that
    // uses slot 2, three slots are read.
    int32 NumSlots = std::max(Component.GetNumMaterials(), 1);
    for (const FStaticMeshSection& Section : RenderData.LODResources[0].Sections)
    {
        NumSlots = std::max(NumSlots, Section.MaterialIndex + 1);
    }
    std::vector<FMaterialParameters> Result(static_cast<size_t>(NumSlots));
    for (int32 Slot = 0; Slot < NumSlots; ++Slot)
    {
        Result[Slot] = ReadMaterialParameters(Component.GetMaterial(Slot));
    }
    return Result;
}

namespace
{
// Uses the same test as the skip in FillProceduralGeometry. If the two differed, a component could
// count as drawn and yet yield no triangles, or the reverse.
bool HasVisibleTriangles(const UProceduralMeshComponent& Procedural)
{
    for (int32 Index = 0; Index < Procedural.GetNumSections(); ++Index)
    {
        const FProcMeshSection* Section = Procedural.GetProcMeshSection(Index);
        if (Section->bSectionVisible && !Section->ProcIndexBuffer.empty())
            return true;
    }
    return false;
}

void FillProceduralGeometry(const UProceduralMeshComponent& Procedural, FMeshPrimitiveDesc& OutDesc)
{
    OutDesc.Positions.clear();
    OutDesc.Normals.clear();
    OutDesc.UVs.clear();
    OutDesc.Indices.clear();
    OutDesc.Sections.clear();
    for (int32 Index = 0; Index < Procedural.GetNumSections(); ++Index)
    {
        const FProcMeshSection& Section = *Procedural.GetProcMeshSection(Index);
        if (!Section.bSectionVisible || Section.ProcIndexBuffer.empty())
            continue;
        // Each section numbers its vertices from zero, but all go into one array. If the first
        // section has 4 vertices, index 0 of the second becomes 4. The base must be taken before
        // this section's vertices are added.
        const uint32 Base = static_cast<uint32>(OutDesc.Positions.size());
        for (const FProcMeshVertex& Vertex : Section.ProcVertexBuffer)
        {
            OutDesc.Positions.push_back(FVector3f(Vertex.Position));
            OutDesc.Normals.push_back(FVector3f(Vertex.Normal));
            OutDesc.UVs.push_back(
                FVector2f(static_cast<float>(Vertex.UV0.X), static_cast<float>(Vertex.UV0.Y)));
        }
        const uint32 FirstIndex = static_cast<uint32>(OutDesc.Indices.size());
        for (uint32 VertexIndex : Section.ProcIndexBuffer)
            OutDesc.Indices.push_back(Base + VertexIndex);
        // The slot is the section's index in the component, not its place among the visible ones,
        // so hiding section 0 does not shift the material of section 1. Six indices make two
        // triangles.
        OutDesc.Sections.push_back(
            {FirstIndex, static_cast<uint32>(Section.ProcIndexBuffer.size() / 3), Index});
    }
}
} // namespace

// The pointer and revision together identify the geometry. A procedural component keeps its
// address when its mesh is edited, so only the revision shows the change; static meshes are told
// apart by their render data and use revision 0. A null pointer means nothing is drawn.
FDrawnGeometry FindDrawnGeometry(const UPrimitiveComponent& Component)
{
    if (const UProceduralMeshComponent* Procedural = Cast<UProceduralMeshComponent>(&Component))
    {
        return HasVisibleTriangles(*Procedural) ? FDrawnGeometry{Procedural, Procedural->GetMeshRevision()}
                                                : FDrawnGeometry();
    }
    return FDrawnGeometry{FindDrawnRenderData(Component), 0};
}

// A component that is neither procedural nor a drawn static mesh leaves OutDesc as it was, while a
// procedural one with no visible section empties the geometry arrays.
void FillComponentGeometry(const UPrimitiveComponent& Component, FMeshPrimitiveDesc& OutDesc)
{
    if (const UProceduralMeshComponent* Procedural = Cast<UProceduralMeshComponent>(&Component))
    {
        FillProceduralGeometry(*Procedural, OutDesc);
    }
    else if (const FStaticMeshRenderData* RenderData = FindDrawnRenderData(Component))
    {
        FillMeshGeometry(*RenderData, OutDesc);
    }
}

std::vector<FMaterialParameters> ReadDrawnMaterials(const UPrimitiveComponent& Component)
{
    if (const UProceduralMeshComponent* Procedural = Cast<UProceduralMeshComponent>(&Component))
    {
        // Sections use their own index as the slot, so there must be at least as many slots as
        // sections, hidden ones included.
        const int32 NumSlots = std::max({Component.GetNumMaterials(), Procedural->GetNumSections(), 1});
        std::vector<FMaterialParameters> Result(static_cast<size_t>(NumSlots));
        for (int32 Slot = 0; Slot < NumSlots; ++Slot)
            Result[static_cast<size_t>(Slot)] = ReadMaterialParameters(Component.GetMaterial(Slot));
        return Result;
    }
    const FStaticMeshRenderData* RenderData = FindDrawnRenderData(Component);
    return RenderData ? ReadComponentMaterials(Component, *RenderData) : std::vector<FMaterialParameters>();
}

bool IsPrimitiveShown(const UPrimitiveComponent& Component)
{
    // A component without an owner is judged by its own visibility alone.
    const AActor* Owner = Component.GetOwner();
    return Component.IsVisible() && !(Owner && Owner->IsHidden());
}

// Only local and directional lights pass. A sky light is refused even when visible, since it is
// described as an environment by MakeSkyEnvironment instead.
bool IsLightShown(const ULightComponentBase& Light)
{
    const AActor* Owner = Light.GetOwner();
    return Light.bAffectsWorld && Light.IsVisible() && !(Owner && Owner->IsHidden()) &&
           (Light.IsA<ULocalLightComponent>() || Light.IsA<UDirectionalLightComponent>());
}

namespace
{
// The renderer takes candelas or lumens; the engine's other units are turned into candelas.
void SetLocalIntensity(const ULocalLightComponent& Light, float EmitterAreaCm2, FLightDesc& OutDesc)
{
    switch (Light.IntensityUnits)
    {
    case ELightUnits::Lumens:
        // Returns early because the last line of the function would label the value as candelas.
        OutDesc.Intensity = Light.Intensity;
        OutDesc.IntensityUnits = ERenderLightUnits::Lumens;
        return;
    case ELightUnits::EV:
        // EV100 to candelas: 2^(EV - 3).
        OutDesc.Intensity = std::exp2(Light.Intensity - 3.0f);
        break;
    case ELightUnits::Nits:
        // Luminance times the emitting area in square metres.
        OutDesc.Intensity = Light.Intensity * EmitterAreaCm2 * 1.0e-4f;
        break;
    default:
        OutDesc.Intensity = Light.Intensity;
        break;
    }
    OutDesc.IntensityUnits = ERenderLightUnits::Candelas;
}
} // namespace

FLightDesc MakeLightDesc(const ULightComponentBase& Light)
{
    FLightDesc Desc;
    Desc.Location = Light.GetComponentLocation();
    Desc.Rotation = Light.GetComponentRotation();
    Desc.Color = Light.GetLightColor();
    // This value stands only for directional lights; the local types replace it through
    // SetLocalIntensity, which also sets the unit.
    Desc.Intensity = Light.Intensity;
    Desc.bCastShadows = Light.CastShadows;
    constexpr float Pi = 3.14159265358979f;
    if (const URectLightComponent* Rect = Cast<URectLightComponent>(&Light))
    {
        Desc.Type = ELightType::Rect;
        Desc.AttenuationRadius = Rect->AttenuationRadius;
        Desc.SourceWidth = Rect->SourceWidth;
        Desc.SourceHeight = Rect->SourceHeight;
        SetLocalIntensity(*Rect, Rect->SourceWidth * Rect->SourceHeight, Desc);
    }
    else if (const UPointLightComponent* Point = Cast<UPointLightComponent>(&Light))
    {
        // Spot lights are point lights too, so they arrive in this branch and differ only in type
        // and cone angles.
        const USpotLightComponent* Spot = Cast<USpotLightComponent>(&Light);
        Desc.Type = Spot ? ELightType::Spot : ELightType::Point;
        Desc.AttenuationRadius = Point->AttenuationRadius;
        Desc.SourceRadius = Point->SourceRadius;
        if (Spot)
        {
            Desc.InnerConeAngle = Spot->InnerConeAngle;
            Desc.OuterConeAngle = Spot->OuterConeAngle;
        }
        // The emitter counts as a disc of the source radius, which matters only for nits. A radius
        // of 10 cm gives about 314 square centimetres, and a radius of zero gives no light in that
        // unit.
        SetLocalIntensity(*Point, Pi * Point->SourceRadius * Point->SourceRadius, Desc);
    }
    else
    {
        Desc.Type = ELightType::Directional;
    }
    return Desc;
}

// Carries over only the sky light's colour and intensity; other fields of the environment keep
// their defaults.
FSceneEnvironment MakeSkyEnvironment(const USkyLightComponent& SkyLight)
{
    FSceneEnvironment Environment;
    Environment.Type = EEnvironmentType::SkyLight;
    Environment.Color = SkyLight.GetLightColor();
    Environment.Intensity = SkyLight.Intensity;
    return Environment;
}
