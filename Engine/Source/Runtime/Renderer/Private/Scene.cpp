// FScene: validates and records primitives, lights and the environment; SceneAccel keeps Embree in
// step. Render thread.
#include "Scene.h"

#include "RendererLog.h"
#include "SceneAccel.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>

namespace
{
bool IsFinite(const FVector3f& V)
{
    return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}

// Empty string when the mesh can be traced as given.
FString ValidateMesh(const FMeshPrimitiveDesc& Desc)
{
    const size_t NumVertices = Desc.Positions.size();
    if (NumVertices == 0 || Desc.Indices.empty())
        return "mesh has no triangles";
    if (NumVertices > 0xFFFFFFFFull)
        return "mesh has too many vertices";
    if (Desc.Indices.size() % 3 != 0)
        return Printf("index count %d is not a multiple of 3", static_cast<int32>(Desc.Indices.size()));
    // Normals and UVs are optional: an empty array passes, while a filled one needs exactly one
    // entry per vertex.
    if (!Desc.Normals.empty() && Desc.Normals.size() != NumVertices)
        return "normal count does not match the vertex count";
    if (!Desc.UVs.empty() && Desc.UVs.size() != NumVertices)
        return "UV count does not match the vertex count";
    for (const FVector3f& P : Desc.Positions)
        if (!IsFinite(P))
            return "mesh has a non-finite position";
    for (const FVector3f& N : Desc.Normals)
        if (!IsFinite(N))
            return "mesh has a non-finite normal";
    // AddPrimitive reads Normals straight through these indices, so this check keeps that read in
    // bounds.
    for (uint32 Index : Desc.Indices)
        if (Index >= NumVertices)
            return Printf("index %u is out of range for %d vertices", Index, static_cast<int32>(NumVertices));
    const uint64 NumTriangles = Desc.Indices.size() / 3;
    for (const FMeshSection& Section : Desc.Sections)
    {
        // The sum is taken in 64 bits so that large values cannot wrap round and pass. With 12
        // indices there are 4 triangles: a section at FirstIndex 6 with 2 triangles fits (2 + 2),
        // and one with 3 is refused.
        if (Section.FirstIndex % 3 != 0 ||
            static_cast<uint64>(Section.FirstIndex) / 3 + Section.NumTriangles > NumTriangles)
            return "section lies outside the index buffer";
        if (Section.MaterialIndex < 0)
            return "section has a negative material index";
    }
    if (Desc.LocalToWorld.ContainsNaN())
        return "transform is not finite";
    return {};
}

// Empty string when the light can be shaded as given.
FString ValidateLight(const FLightDesc& Desc)
{
    const bool bFinite = !Desc.Location.ContainsNaN() && !Desc.Rotation.ContainsNaN() &&
                         std::isfinite(Desc.Intensity) && std::isfinite(Desc.AttenuationRadius) &&
                         std::isfinite(Desc.InnerConeAngle) && std::isfinite(Desc.OuterConeAngle) &&
                         std::isfinite(Desc.SourceRadius) && std::isfinite(Desc.SourceWidth) &&
                         std::isfinite(Desc.SourceHeight) && std::isfinite(Desc.Color.R) &&
                         std::isfinite(Desc.Color.G) && std::isfinite(Desc.Color.B);
    // Tested before the signs, because a NaN compares false with everything and would slip through
    // the < 0 tests below.
    if (!bFinite)
        return "light has a non-finite value";
    if (Desc.Intensity < 0.0f || Desc.AttenuationRadius < 0.0f || Desc.SourceRadius < 0.0f ||
        Desc.SourceWidth < 0.0f || Desc.SourceHeight < 0.0f)
        return "light has a negative intensity or size";
    return {};
}

// Builds the failed result for an unknown id. Callers return it before they change anything, so
// Revision stays put.
FSceneResult NotFound(const char* What, uint32 Id)
{
    return {false, Printf("%s %u is not in the scene", What, Id)};
}
} // namespace

FScene::FScene() : Accel(std::make_unique<FSceneAccel>()) {}

// Defined here because std::unique_ptr needs the complete FSceneAccel type to destroy it, and
// SceneAccel.h supplies that.
FScene::~FScene() = default;

// Validates the whole mesh first, so a refused one returns 0, uses up no id and leaves the scene
// as it was. An accepted mesh is copied into data the scene owns. No Embree object is made here;
// the top scene is only marked dirty, ahead of the Commit in PrepareForRendering.
FPrimitiveId FScene::AddPrimitive(const FMeshPrimitiveDesc& Desc, FString* OutError)
{
    const FString Error = ValidateMesh(Desc);
    if (!Error.empty())
    {
        UE_LOG(LogRenderer, Warning, "Refused primitive: %s", Error);
        if (OutError)
            *OutError = Error;
        return 0;
    }
    auto Data = std::make_unique<FPrimitiveData>();
    Data->Positions = Desc.Positions;
    if (!Desc.Normals.empty())
    {
        Data->CornerNormals.resize(Desc.Indices.size());
        for (size_t I = 0; I < Desc.Indices.size(); ++I)
            Data->CornerNormals[I] = Desc.Normals[Desc.Indices[I]];
    }
    Data->UVs = Desc.UVs;
    Data->Indices = Desc.Indices;
    Data->NumTriangles = static_cast<int64>(Desc.Indices.size() / 3);
    // Triangles that no section covers keep slot 0.
    Data->TriangleMaterial.assign(static_cast<size_t>(Data->NumTriangles), 0);
    // Where sections overlap, the later one wins. FirstIndex 6 with 2 triangles writes entries 2
    // and 3; ValidateMesh has already bounded that range.
    for (const FMeshSection& Section : Desc.Sections)
        for (uint32 T = 0; T < Section.NumTriangles; ++T)
            Data->TriangleMaterial[Section.FirstIndex / 3 + T] = Section.MaterialIndex;
    // True only when every triangle uses slot 0; a mesh lying wholly on slot 1 gives false.
    Data->bSingleSlot = std::all_of(Data->TriangleMaterial.begin(), Data->TriangleMaterial.end(),
                                    [](int32 Slot) { return Slot == 0; });
    Data->Materials = Desc.Materials;
    Data->LocalToWorld = Desc.LocalToWorld;
    Data->bVisible = Desc.bVisible;
    Data->bCastShadow = Desc.bCastShadow;
    Data->bRenderCustomDepth = Desc.bRenderCustomDepth;
    Data->CustomDepthStencilValue = Desc.CustomDepthStencilValue;

    const FPrimitiveId Id = Accel->NextPrimitiveId++;
    // A running total that GetNumTriangles returns as is, so RemovePrimitive has to subtract the
    // same amount.
    Accel->NumTriangles += Data->NumTriangles;
    Accel->Primitives.emplace(Id, std::move(Data));
    Accel->bTopSceneDirty = true;
    ++Accel->Revision;
    if (OutError)
        OutError->clear();
    return Id;
}

// Moves a primitive without touching its stored vertices: the instance is flagged for a new commit
// and the top scene marked dirty. A non-finite transform is refused and the old one stays in
// force.
FSceneResult FScene::UpdatePrimitiveTransform(FPrimitiveId Id, const FTransform& LocalToWorld)
{
    auto It = Accel->Primitives.find(Id);
    if (It == Accel->Primitives.end())
        return NotFound("primitive", Id);
    if (LocalToWorld.ContainsNaN())
        return {false, "transform is not finite"};
    It->second->LocalToWorld = LocalToWorld;
    It->second->bNeedsInstanceCommit = true;
    Accel->bTopSceneDirty = true;
    ++Accel->Revision;
    return {};
}

FSceneResult FScene::UpdatePrimitiveMaterials(FPrimitiveId Id, const std::vector<FRenderMaterial>& Materials)
{
    auto It = Accel->Primitives.find(Id);
    if (It == Accel->Primitives.end())
        return NotFound("primitive", Id);
    // The new array may differ in length from the old one; the per-triangle slots recorded by
    // AddPrimitive are left as they were.
    It->second->Materials = Materials;
    // Opacity decides which shadow query is valid.
    Accel->bShadowModeDirty = true;
    ++Accel->Revision;
    return {};
}

// Both flags are replaced together, so a caller changing one must pass the current value of the
// other.
FSceneResult FScene::SetPrimitiveVisibility(FPrimitiveId Id, bool bVisible, bool bCastShadow)
{
    auto It = Accel->Primitives.find(Id);
    if (It == Accel->Primitives.end())
        return NotFound("primitive", Id);
    It->second->bVisible = bVisible;
    It->second->bCastShadow = bCastShadow;
    It->second->bNeedsInstanceCommit = true;
    Accel->bTopSceneDirty = true;
    ++Accel->Revision;
    return {};
}

// Raises Revision but, unlike a transform or visibility change, asks for no instance or top-scene
// commit.
FSceneResult FScene::SetPrimitiveCustomDepth(FPrimitiveId Id, bool bRenderCustomDepth, int32 StencilValue)
{
    auto It = Accel->Primitives.find(Id);
    if (It == Accel->Primitives.end())
        return NotFound("primitive", Id);
    It->second->bRenderCustomDepth = bRenderCustomDepth;
    It->second->CustomDepthStencilValue = StencilValue;
    ++Accel->Revision;
    return {};
}

std::vector<std::pair<FPrimitiveId, int32>> FScene::GetCustomDepthPrimitives() const
{
    std::vector<std::pair<FPrimitiveId, int32>> Out;
    // A hidden primitive is left out even when its custom depth flag is set.
    for (const auto& [Id, Data] : Accel->Primitives)
        if (Data->bVisible && Data->bRenderCustomDepth)
            Out.emplace_back(Id, Data->CustomDepthStencilValue);
    return Out;
}

// Gives up the Embree handles before erasing the entry that holds them, since nothing could reach
// them afterwards.
FSceneResult FScene::RemovePrimitive(FPrimitiveId Id)
{
    auto It = Accel->Primitives.find(Id);
    if (It == Accel->Primitives.end())
        return NotFound("primitive", Id);
    FPrimitiveData& Data = *It->second;
    // AddPrimitive creates no instance, so a primitive removed before the next PrepareForRendering
    // has nothing to detach.
    if (Data.Instance)
    {
        // Detaching drops the top scene's reference to the geometry; the release below drops the
        // one held in Data.
        rtcDetachGeometry(Accel->TopScene, Data.InstanceId);
        rtcReleaseGeometry(Data.Instance);
        // The slot is nulled, not erased, so the other instances keep their positions in the
        // table.
        Accel->InstanceToPrimitive[Data.InstanceId] = nullptr;
    }
    if (Data.MeshScene)
        rtcReleaseScene(Data.MeshScene);
    // Must come before the erase, which destroys the object Data refers to.
    Accel->NumTriangles -= Data.NumTriangles;
    Accel->Primitives.erase(It);
    Accel->bTopSceneDirty = true;
    ++Accel->Revision;
    return {};
}

int32 FScene::GetNumPrimitives() const
{
    return static_cast<int32>(Accel->Primitives.size());
}

int64 FScene::GetNumTriangles() const
{
    return Accel->NumTriangles;
}

FLightId FScene::AddLight(const FLightDesc& Desc, FString* OutError)
{
    const FString Error = ValidateLight(Desc);
    // Written on success too, when it becomes an empty string, so an old message never lingers.
    if (OutError)
        *OutError = Error;
    if (!Error.empty())
    {
        UE_LOG(LogRenderer, Warning, "Refused light: %s", Error);
        return 0;
    }
    const FLightId Id = Accel->NextLightId++;
    Accel->LightDescs.emplace(Id, Desc);
    // Lights are rebuilt at once on every add, update or removal, with no dirty flag left for
    // later.
    Accel->RebuildLights();
    ++Accel->Revision;
    return Id;
}

// The id is looked up before the description is checked, so an unknown id is what gets reported
// when both are bad. A refused description leaves the old light in place.
FSceneResult FScene::UpdateLight(FLightId Id, const FLightDesc& Desc)
{
    auto It = Accel->LightDescs.find(Id);
    if (It == Accel->LightDescs.end())
        return NotFound("light", Id);
    const FString Error = ValidateLight(Desc);
    if (!Error.empty())
        return {false, Error};
    It->second = Desc;
    Accel->RebuildLights();
    ++Accel->Revision;
    return {};
}

FSceneResult FScene::RemoveLight(FLightId Id)
{
    // The erase doubles as the lookup: it returns how many entries went, and 0 means the id was
    // unknown.
    if (Accel->LightDescs.erase(Id) == 0)
        return NotFound("light", Id);
    Accel->RebuildLights();
    ++Accel->Revision;
    return {};
}

int32 FScene::GetNumLights() const
{
    return static_cast<int32>(Accel->LightDescs.size());
}

void FScene::SetEnvironment(const FSceneEnvironment& Environment)
{
    Accel->Environment = Environment;
    // This case only warns. The environment is already stored, and Revision rises as for any
    // other.
    if (Accel->Environment.Type == EEnvironmentType::DirectionOnly && !Accel->Environment.Radiance)
    {
        UE_LOG(LogRenderer, Warning, "Direction-only environment without a radiance function renders black");
    }
    ++Accel->Revision;
}

const FSceneEnvironment& FScene::GetEnvironment() const
{
    return Accel->Environment;
}

// Comparing this with an earlier value tells whether an edit was accepted in between. Setting an
// identical value still raises it, while refused calls do not.
uint64 FScene::GetRevision() const
{
    return Accel->Revision;
}

FSceneBuildStats FScene::GetBuildStats() const
{
    return {Accel->MeshBuilds, Accel->TopLevelBuilds};
}

// Call this after the edits and before tracing: they leave dirty flags behind, and several edits
// can share the one Commit here. The returned reference is to data the scene owns, so it must not
// outlive the scene, and later edits change what it shows.
const FSceneAccel& FScene::PrepareForRendering()
{
    Accel->Commit();
    return *Accel;
}
