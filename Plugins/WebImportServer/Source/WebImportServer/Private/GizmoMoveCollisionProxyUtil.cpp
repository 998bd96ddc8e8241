/*
 * Stands in for a static mesh with at most 64 hidden boxes, attached to its component, that block
 * the gizmo's collision queries. BuildMoveCollisionProxies takes triangles from the caller and
 * RefreshMoveCollisionProxies finds a source itself; both first let PrepareProxySource set up the
 * source component or end the call. Geometry is dropped onto a grid in the XY plane of the mesh,
 * and neighbouring cells are merged into boxes that ApplyProxyBoxes turns into components. A
 * shared cache keeps the boxes of a component's last build or trace in mesh space, so they stay
 * right when the component moves.
 */
#include "GizmoMoveCollisionProxyUtil.h"

#include "GizmoMoveCollisionProxyLibrary.h"
#include "RuntimeGizmoTypes.h"

#include "CollisionQueryParams.h"
#include "Components/BoxComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/HitResult.h"
#include "Engine/StaticMesh.h"
#include "GameFramework/Actor.h"
#include "HAL/ConsoleAutoObjects.h"
#include "Logging/LogMacros.h"
#include "Math/Box.h"
#include "PhysicsEngine/BodySetup.h"
#include "StaticMeshResources.h"
#include "String/StringUtils.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

VELMORA_REGISTER_CLASS(UGizmoMoveCollisionProxyLibrary, "WebImportServer")
{
    constexpr EFunctionFlags Callable =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::ScriptCallable;
    Class.Function("RefreshActor", &UGizmoMoveCollisionProxyLibrary::RefreshActor, {"Actor"}, Callable);
    Class.Function("RefreshStaticMeshComponent", &UGizmoMoveCollisionProxyLibrary::RefreshStaticMeshComponent,
                   {"SourceComponent"}, Callable);
}

namespace
{
// Marks a component that ConfigureSourceCollision has already handled; a wall with this tag can
// skip a second cook.
constexpr const char* SourceTag = "RTGizmoMoveCollisionSource";
constexpr int32 MaxBoxes = 64;
// Limit along each axis, so a grid has at most 12 * 12 = 144 cells.
constexpr int32 MaxCells = 12;

TAutoConsoleVariable<int32> CVarForceSourceGeometry("r.GizmoProxy.ForceSourceGeometry", 0,
                                                    "When 1, skip the RenderData CPU-buffer decomposition so "
                                                    "the editor reproduces packaged (CPU-stripped) proxy "
                                                    "behavior.");
TAutoConsoleVariable<int32> CVarLogCollisionInfo(
    "r.GizmoProxy.LogCollisionInfo", 0,
    "When 1, log the cooked-collision inventory of meshes that fall back to a single-box proxy.");

// The footprint of a mesh in its own space: columns run along X, rows along Y, and cell arrays are
// indexed as Row * Columns + Column.
struct FProxyGrid
{
    FVector Min;
    FVector Max;
    int32 Columns = 1;
    int32 Rows = 1;
    double Width = 0.0;
    double Depth = 0.0;
};

// The heights start inverted, so the first std::min and std::max take whatever value arrives. They
// mean nothing while bOccupied is false.
struct FProxyCell
{
    bool bOccupied = false;
    double MinZ = std::numeric_limits<double>::max();
    double MaxZ = std::numeric_limits<double>::lowest();
};

// Pads each half size to at least 1, so a flat mesh still has volume: a floor with Z from 0 to 0
// gets a grid from -1 to 1.
bool MakeGrid(const FBox& Bounds, FProxyGrid& Grid)
{
    const FVector Centre = (Bounds.Min + Bounds.Max) * 0.5;
    FVector Half = (Bounds.Max - Bounds.Min) * 0.5;
    for (int32 I = 0; I < 3; ++I)
    {
        Half[I] = std::max(Half[I], 1.0);
    }
    Grid.Min = Centre - Half;
    Grid.Max = Centre + Half;
    Grid.Columns = GizmoMoveCollisionProxy::ProxyCellCount(Grid.Max.X - Grid.Min.X);
    Grid.Rows = GizmoMoveCollisionProxy::ProxyCellCount(Grid.Max.Y - Grid.Min.Y);
    Grid.Width = (Grid.Max.X - Grid.Min.X) / Grid.Columns;
    Grid.Depth = (Grid.Max.Y - Grid.Min.Y) / Grid.Rows;
    // NaN sizes fail these comparisons, so broken bounds are refused here too.
    return Grid.Width > 0.0001 && Grid.Depth > 0.0001;
}

// Greedy cover by rectangles: from the first free occupied cell it grows along the row as far as
// it can, then by whole rows of that width. Each occupied cell ends up in exactly one box. With
// bStrict, cells join only when their top and bottom lie within 5 units of the seed's; a seed top
// of 100 takes 104 but not 106.
std::vector<FProxyBox> MergeCellsIntoBoxes(const FProxyGrid& Grid, const std::vector<FProxyCell>& Cells,
                                           bool bStrict)
{
    std::vector<FProxyBox> Boxes;
    std::vector<bool> Visited(Cells.size(), false);
    auto Index = [&Grid](int32 Column, int32 Row)
    { return static_cast<size_t>(Row * Grid.Columns + Column); };
    for (int32 Row = 0; Row < Grid.Rows; ++Row)
    {
        for (int32 Column = 0; Column < Grid.Columns; ++Column)
        {
            const FProxyCell& Seed = Cells[Index(Column, Row)];
            if (!Seed.bOccupied || Visited[Index(Column, Row)])
            {
                continue;
            }
            // Compared with the seed and not with the neighbour, so a gentle slope cannot drift
            // away step by step within one box.
            auto Joins = [&](int32 C, int32 R)
            {
                const FProxyCell& Cell = Cells[Index(C, R)];
                return !Visited[Index(C, R)] && Cell.bOccupied &&
                       (!bStrict ||
                        (std::abs(Cell.MaxZ - Seed.MaxZ) <= 5.0 && std::abs(Cell.MinZ - Seed.MinZ) <= 5.0));
            };
            int32 Width = 1;
            while (Column + Width < Grid.Columns && Joins(Column + Width, Row))
            {
                ++Width;
            }
            int32 Height = 1;
            while (Row + Height < Grid.Rows)
            {
                bool bAll = true;
                for (int32 C = Column; C < Column + Width && bAll; ++C)
                {
                    bAll = Joins(C, Row + Height);
                }
                if (!bAll)
                {
                    break;
                }
                ++Height;
            }
            double LowZ = std::numeric_limits<double>::max();
            double HighZ = std::numeric_limits<double>::lowest();
            for (int32 R = Row; R < Row + Height; ++R)
            {
                for (int32 C = Column; C < Column + Width; ++C)
                {
                    Visited[Index(C, R)] = true;
                    LowZ = std::min(LowZ, Cells[Index(C, R)].MinZ);
                    HighZ = std::max(HighZ, Cells[Index(C, R)].MaxZ);
                }
            }
            FProxyBox Box;
            // Dividing by 2.0 keeps the half cell: three columns of 50 from Grid.Min.X = 0 give a
            // centre of 1.5 * 50 = 75 and an extent of 75, where an integer division would put the
            // centre at 50.
            Box.Center = FVector(Grid.Min.X + (Column + Width / 2.0) * Grid.Width,
                                 Grid.Min.Y + (Row + Height / 2.0) * Grid.Depth, (LowZ + HighZ) / 2.0);
            Box.Extent =
                FVector(std::max(Width * Grid.Width / 2.0, 1.0), std::max(Height * Grid.Depth / 2.0, 1.0),
                        std::max((HighZ - LowZ) / 2.0, 1.0));
            Boxes.push_back(Box);
        }
    }
    return Boxes;
}

// Tries to keep height steps first, and gives them up only when that takes more than 64 boxes. A
// full checkerboard of 12 by 12 has 72 cells without a side neighbour, so even the loose merge
// fails and the caller needs another source.
std::optional<std::vector<FProxyBox>> MergeWithinLimit(const FProxyGrid& Grid,
                                                       const std::vector<FProxyCell>& Cells)
{
    std::vector<FProxyBox> Boxes = MergeCellsIntoBoxes(Grid, Cells, true);
    if (Boxes.size() > MaxBoxes)
    {
        Boxes = MergeCellsIntoBoxes(Grid, Cells, false);
    }
    if (Boxes.empty() || Boxes.size() > MaxBoxes)
    {
        return std::nullopt;
    }
    return Boxes;
}

bool IsFinite(const FVector& V)
{
    return !V.ContainsNaN();
}

// The proxies stand for this component of the model; keyed by component and its mesh.
struct FCacheEntry
{
    TWeakObjectPtr<UStaticMeshComponent> Component;
    TWeakObjectPtr<UStaticMesh> Mesh;
    std::vector<FProxyBox> Boxes;
};

std::map<const UStaticMeshComponent*, FCacheEntry>& ProxyBoxCache()
{
    static std::map<const UStaticMeshComponent*, FCacheEntry> Cache;
    return Cache;
}

// Runs only on a store, so entries of destroyed components may linger until then.
void PurgeStaleEntries()
{
    std::erase_if(ProxyBoxCache(), [](const auto& Entry) { return !Entry.second.Component.Get(); });
}

void StoreInCache(UStaticMeshComponent* Component, const std::vector<FProxyBox>& Boxes)
{
    PurgeStaleEntries();
    ProxyBoxCache()[Component] = FCacheEntry{Component, Component->GetStaticMesh(), Boxes};
}

// The pointer leads into the cache and is good only until the entry is replaced or purged.
const std::vector<FProxyBox>* FindInCache(const UStaticMeshComponent* Component)
{
    auto Found = ProxyBoxCache().find(Component);
    if (Found == ProxyBoxCache().end())
    {
        return nullptr;
    }
    const FCacheEntry& Entry = Found->second;
    // Boxes of another mesh (the component was given a new one) or of a dead component at a reused
    // address do not fit.
    if (Entry.Component.Get() != Component || Entry.Mesh.Get() != Component->GetStaticMesh())
    {
        return nullptr;
    }
    return &Entry.Boxes;
}

// The finder returns its own list, so destroying proxies does not disturb the loop even as they
// detach from the component.
void RemoveMoveCollisionProxies(UStaticMeshComponent* Component)
{
    for (UBoxComponent* Proxy : GizmoMoveCollisionProxy::FindMoveCollisionProxies(Component))
    {
        if (AActor* Owner = Proxy->GetOwner())
        {
            Owner->RemoveInstanceComponent(Proxy);
        }
        Proxy->DestroyComponent();
    }
}

void RemoveSourceTag(UStaticMeshComponent* Component)
{
    std::erase(Component->ComponentTags, FString(SourceTag));
}

// Splits by owner: ordinary models ignore both channels used for drags so that their boxes answer
// instead, while walls block with their cooked triangles. The caller must have checked that the
// component has a mesh, as it is used here without a test.
void ConfigureSourceCollision(UStaticMeshComponent* Component, bool bForce)
{
    const bool bHadTag = Component->ComponentHasTag(SourceTag);
    if (!bHadTag)
    {
        Component->ComponentTags.push_back(SourceTag);
    }
    AActor* Owner = Component->GetOwner();
    if (!IsDynamicStaticActorClass(Owner))
    {
        // Ordinary models: the proxies stand in for the mesh.
        Component->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Ignore);
        Component->SetCollisionResponseToChannel(ECC_WorldDynamic, ECR_Ignore);
        return;
    }
    // Walls stop drags with their own triangles.
    Component->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    Component->SetCollisionObjectType(ECC_WorldDynamic);
    Component->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    Component->SetCollisionResponseToChannel(ECC_WorldDynamic, ECR_Block);
    Component->SetGenerateOverlapEvents(false);
    UStaticMesh* Mesh = Component->GetStaticMesh();
    Mesh->bAllowCPUAccess = true;
    const FStaticMeshRenderData* Data = Mesh->GetRenderData();
    UBodySetup* Setup = Mesh->GetBodySetup();
    // Cooking from triangles needs the positions and indices of LOD 0 in CPU memory; without them
    // the collision data stays as it was.
    if (!Data || Data->LODResources.empty() || !Data->LODResources[0].IndexBuffer.HasCPUCopy() ||
        !Data->LODResources[0].VertexBuffers.PositionVertexBuffer.GetAllowCPUAccess() || !Setup)
    {
        return;
    }
    // A repeated unforced refresh of a wall ends here, which spares a cook each time; a new mesh
    // whose trace flag is not yet set still gets through.
    if (!bForce && bHadTag && Setup->CollisionTraceFlag == CTF_UseComplexAsSimple)
    {
        return;
    }
    Setup->CollisionTraceFlag = CTF_UseComplexAsSimple;
    Setup->InvalidatePhysicsData();
    Setup->BodySetupGuid = FGuid::NewGuid();
    // The cook can end after the component is gone, so the callback holds it weakly. The new
    // triangles reach the component's physics state when it is recreated there.
    TWeakObjectPtr<UStaticMeshComponent> Weak(Component);
    Setup->CreatePhysicsMeshesAsync(
        [Weak](bool)
        {
            if (UStaticMeshComponent* Live = Weak.Get())
            {
                Live->RecreatePhysicsState();
            }
        });
}

// Either finishes the call (true) or hands back the owner and the mesh to build for.
bool PrepareProxySource(UStaticMeshComponent* Component, bool bForce, AActor*& OutOwner,
                        UStaticMesh*& OutMesh)
{
    if (!IsValid(Component))
    {
        return true;
    }
    AActor* Owner = Component->GetOwner();
    if ((Owner && ClassNameChainContains(Owner, "TransformGizmoActor")) ||
        ClassNameChainContains(Component, "GizmoComponent"))
    {
        RemoveMoveCollisionProxies(Component);
        RemoveSourceTag(Component);
        return true;
    }
    UStaticMesh* Mesh = Component->GetStaticMesh();
    if (!Mesh)
    {
        RemoveMoveCollisionProxies(Component);
        return true;
    }
    // Meshes under this path take no part in collision, and the owner's collision goes off too,
    // which also affects its other components.
    if (StringUtils::Contains(Mesh->GetPathName(), "/Game/EVN/EVN_MESH", ESearchCase::IgnoreCase))
    {
        RemoveMoveCollisionProxies(Component);
        RemoveSourceTag(Component);
        Component->SetCollisionEnabled(ECollisionEnabled::NoCollision);
        Component->SetCollisionResponseToAllChannels(ECR_Ignore);
        Component->SetGenerateOverlapEvents(false);
        if (Owner)
        {
            Owner->SetActorEnableCollision(false);
        }
        return true;
    }
    // Done before the owner check, so a component without an owner still gets its channel setup;
    // only the boxes need an actor to own them.
    ConfigureSourceCollision(Component, bForce);
    if (!Owner)
    {
        return true;
    }
    OutOwner = Owner;
    OutMesh = Mesh;
    return false;
}

// Reuses the proxies already attached, by position in the list: with five proxies and three boxes
// the last two are destroyed and the first three are moved and resized. An empty list removes them
// all.
void ApplyProxyBoxes(UStaticMeshComponent* Component, AActor* Owner, const std::vector<FProxyBox>& Boxes)
{
    std::vector<UBoxComponent*> Proxies = GizmoMoveCollisionProxy::FindMoveCollisionProxies(Component);
    while (Proxies.size() > Boxes.size())
    {
        UBoxComponent* Last = Proxies.back();
        Proxies.pop_back();
        if (AActor* ProxyOwner = Last->GetOwner())
        {
            ProxyOwner->RemoveInstanceComponent(Last);
        }
        Last->DestroyComponent();
    }
    while (Proxies.size() < Boxes.size() && Component && Owner)
    {
        UBoxComponent* Proxy =
            NewObject<UBoxComponent>(Owner, RTGizmoNames::MoveCollisionProxyTag, RF_Transient);
        if (!Proxy)
        {
            break;
        }
        // Attaching comes before registration, and it is also how FindMoveCollisionProxies sees
        // the box on the next call.
        Proxy->SetupAttachment(Component);
        Owner->AddInstanceComponent(Proxy);
        Proxies.push_back(Proxy);
    }
    for (size_t I = 0; I < Proxies.size() && I < Boxes.size(); ++I)
    {
        UBoxComponent* Proxy = Proxies[I];
        const FProxyBox& Box = Boxes[I];
        Proxy->SetMobility(Component->Mobility);
        Proxy->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
        Proxy->SetCollisionObjectType(ECC_WorldDynamic);
        Proxy->SetCollisionResponseToAllChannels(ECR_Ignore);
        Proxy->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
        // On walls the mesh's own triangles already block this channel, so the boxes stay out of
        // it.
        Proxy->SetCollisionResponseToChannel(
            ECC_WorldDynamic, IsDynamicStaticActorClass(Proxy->GetOwner()) ? ECR_Ignore : ECR_Block);
        Proxy->SetGenerateOverlapEvents(false);
        Proxy->SetCanEverAffectNavigation(false);
        Proxy->SetHiddenInGame(true, false);
        Proxy->SetVisibility(false, true);
        if (!Proxy->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag))
        {
            Proxy->ComponentTags.push_back(RTGizmoNames::MoveCollisionProxyTag);
        }
        // The boxes are in mesh space, so zero rotation and unit scale let the component's own
        // transform carry them along.
        Proxy->SetRelativeLocation(Box.Center);
        Proxy->SetRelativeRotation(FRotator::ZeroRotator);
        Proxy->SetRelativeScale3D(FVector(1, 1, 1));
        Proxy->SetBoxExtent(
            FVector(std::max(Box.Extent.X, 1.0), std::max(Box.Extent.Y, 1.0), std::max(Box.Extent.Z, 1.0)),
            false);
        if (!Proxy->IsRegistered())
        {
            Proxy->RegisterComponent();
        }
        // A reused proxy is already registered, so its changed size and responses are pushed to
        // physics here.
        Proxy->RecreatePhysicsState();
    }
}

void LogCollisionInventory(const UStaticMeshComponent* Component, const UStaticMesh* Mesh)
{
    if (CVarLogCollisionInfo.GetValueOnGameThread() == 0 || !UE_LOG_ACTIVE(LogTemp, Warning))
    {
        return;
    }
    const FStaticMeshRenderData* Data = Mesh->GetRenderData();
    const bool bIndexCPU =
        Data && !Data->LODResources.empty() && Data->LODResources[0].IndexBuffer.HasCPUCopy();
    const UBodySetup* Setup = Mesh->GetBodySetup();
    const AActor* Owner = Component->GetOwner();
    UE_LOG(
        LogTemp, Warning,
        "[ProxyCollision] mesh='%s' owner='%s' allowCPU=%d idxCPU=%d traceFlag=%d convex=%d box=%d sphere=%d "
        "sphyl=%d",
        Mesh->GetName(), Owner ? Owner->GetName() : FString("None"), Mesh->bAllowCPUAccess ? 1 : 0,
        bIndexCPU ? 1 : 0, Setup ? static_cast<int32>(Setup->CollisionTraceFlag) : -1,
        Setup ? static_cast<int32>(Setup->AggGeom.ConvexElems.size()) : 0,
        Setup ? static_cast<int32>(Setup->AggGeom.BoxElems.size()) : 0,
        Setup ? static_cast<int32>(Setup->AggGeom.SphereElems.size()) : 0,
        Setup ? static_cast<int32>(Setup->AggGeom.SphylElems.size()) : 0);
}
} // namespace

namespace GizmoMoveCollisionProxy
{
// About one cell per 50 units, from 1 to 12: a length of 40 gives 1, 120 gives ceil(2.4) = 3, and
// 1000 gives 20, cut to 12. The negated comparison also catches NaN.
int32 ProxyCellCount(double Length)
{
    if (!(Length > 0.0001))
    {
        return 1;
    }
    const double Count = std::min(std::ceil(Length * 0.02), static_cast<double>(MaxCells));
    return Count < 2.0 ? 1 : static_cast<int32>(Count);
}

// Marks for each triangle all cells under its XY bounding rectangle, with the triangle's full
// height range. This errs on the large side: a long diagonal triangle also fills cells it does not
// cross. Returns nothing when no usable triangle is left or the merge exceeds its limit.
std::optional<std::vector<FProxyBox>> BoxesFromTriangles(const std::vector<FVector>& Vertices,
                                                         const std::vector<int32>& Indices)
{
    if (Vertices.empty() || Indices.size() < 3)
    {
        return std::nullopt;
    }
    // A non-finite vertex counts for neither the bounds nor any triangle.
    FBox Bounds;
    for (const FVector& Vertex : Vertices)
    {
        if (IsFinite(Vertex))
        {
            Bounds += Vertex;
        }
    }
    FProxyGrid Grid;
    if (!Bounds.IsValid || !MakeGrid(Bounds, Grid))
    {
        return std::nullopt;
    }
    std::vector<FProxyCell> Cells(static_cast<size_t>(Grid.Columns * Grid.Rows));
    const int32 Count = static_cast<int32>(Vertices.size());
    bool bAny = false;
    for (size_t I = 0; I + 2 < Indices.size(); I += 3)
    {
        const int32 Corner[3] = {Indices[I], Indices[I + 1], Indices[I + 2]};
        // The range tests must come first, as they guard the read of the vertex.
        if (std::any_of(std::begin(Corner), std::end(Corner),
                        [&](int32 Index)
                        { return Index < 0 || Index >= Count || !IsFinite(Vertices[Index]); }))
        {
            continue;
        }
        const FVector& P0 = Vertices[Corner[0]];
        const FVector& P1 = Vertices[Corner[1]];
        const FVector& P2 = Vertices[Corner[2]];
        // The clamp is for the far edge: with Origin 0, Size 50 and Limit 3, a value of 150 gives
        // 3, one past the end, and is put into cell 2.
        auto CellOf = [](double Value, double Origin, double Size, int32 Limit)
        { return std::clamp(static_cast<int32>(std::floor((Value - Origin) / Size)), 0, Limit - 1); };
        const int32 C0 = CellOf(std::min({P0.X, P1.X, P2.X}), Grid.Min.X, Grid.Width, Grid.Columns);
        const int32 C1 = CellOf(std::max({P0.X, P1.X, P2.X}), Grid.Min.X, Grid.Width, Grid.Columns);
        const int32 R0 = CellOf(std::min({P0.Y, P1.Y, P2.Y}), Grid.Min.Y, Grid.Depth, Grid.Rows);
        const int32 R1 = CellOf(std::max({P0.Y, P1.Y, P2.Y}), Grid.Min.Y, Grid.Depth, Grid.Rows);
        const double MinZ = std::min({P0.Z, P1.Z, P2.Z});
        const double MaxZ = std::max({P0.Z, P1.Z, P2.Z});
        for (int32 R = R0; R <= R1; ++R)
        {
            for (int32 C = C0; C <= C1; ++C)
            {
                FProxyCell& Cell = Cells[static_cast<size_t>(R * Grid.Columns + C)];
                bAny = bAny || !Cell.bOccupied;
                Cell.bOccupied = true;
                Cell.MinZ = std::min(Cell.MinZ, MinZ);
                Cell.MaxZ = std::max(Cell.MaxZ, MaxZ);
            }
        }
    }
    if (!bAny)
    {
        return std::nullopt;
    }
    return MergeWithinLimit(Grid, Cells);
}

// Works only while LOD 0 still has its buffers in CPU memory; each missing piece gives no result,
// so the caller can move on.
std::optional<std::vector<FProxyBox>> BoxesFromRenderBuffers(const UStaticMesh* Mesh)
{
    if (CVarForceSourceGeometry.GetValueOnGameThread() != 0 || !Mesh)
    {
        return std::nullopt;
    }
    const FStaticMeshRenderData* Data = Mesh->GetRenderData();
    if (!Data || Data->LODResources.empty())
    {
        return std::nullopt;
    }
    const FStaticMeshLODResources& LOD = Data->LODResources[0];
    const FVector3f* Positions = LOD.VertexBuffers.PositionVertexBuffer.GetVertexData();
    if (!LOD.IndexBuffer.HasCPUCopy() || !LOD.VertexBuffers.PositionVertexBuffer.GetAllowCPUAccess() ||
        !Positions)
    {
        return std::nullopt;
    }
    std::vector<FVector> Vertices;
    Vertices.reserve(LOD.VertexBuffers.PositionVertexBuffer.GetNumVertices());
    for (uint32 I = 0; I < LOD.VertexBuffers.PositionVertexBuffer.GetNumVertices(); ++I)
    {
        Vertices.push_back(FVector(Positions[I]));
    }
    std::vector<uint32> Raw;
    LOD.IndexBuffer.GetCopy(Raw);
    std::vector<int32> Indices;
    Indices.reserve(Raw.size());
    for (uint32 Index : Raw)
    {
        // Out-of-range indices stay out of range, and are skipped.
        Indices.push_back(
            Index > static_cast<uint32>(std::numeric_limits<int32>::max()) ? -1 : static_cast<int32>(Index));
    }
    return BoxesFromTriangles(Vertices, Indices);
}

// Probes the cooked triangles with one vertical ray per cell, so it needs no vertex data on the
// CPU. Geometry that lies between cell centres is missed.
std::optional<std::vector<FProxyBox>> BoxesFromComplexTrace(UStaticMeshComponent* Component,
                                                            const UStaticMesh* Mesh)
{
    if (!IsValid(Component) || !Mesh || !Mesh->GetBodySetup() || !Mesh->GetBodySetup()->HasCookedTriMesh())
    {
        return std::nullopt;
    }
    const FBoxSphereBounds Bounds = Mesh->GetBounds();
    FProxyGrid Grid;
    if (!MakeGrid(FBox(Bounds.Origin - Bounds.BoxExtent, Bounds.Origin + Bounds.BoxExtent), Grid))
    {
        return std::nullopt;
    }
    const FCollisionQueryParams Params("GizmoProxyComplexTrace", true);
    const FTransform& Transform = Component->GetComponentTransform();
    std::vector<FProxyCell> Cells(static_cast<size_t>(Grid.Columns * Grid.Rows));
    bool bAny = false;
    for (int32 Row = 0; Row < Grid.Rows; ++Row)
    {
        for (int32 Column = 0; Column < Grid.Columns; ++Column)
        {
            const double X = Grid.Min.X + (Column + 0.5) * Grid.Width;
            const double Y = Grid.Min.Y + (Row + 0.5) * Grid.Depth;
            // The grid lives in mesh space and the trace in world space, so the ends are
            // transformed; one extra unit above and below keeps the start off the surface even for
            // a hit at the very top.
            const FVector Start = Transform.TransformPosition(FVector(X, Y, Grid.Max.Z + 1.0));
            const FVector End = Transform.TransformPosition(FVector(X, Y, Grid.Min.Z - 1.0));
            FHitResult Hit;
            if (Component->LineTraceComponent(Hit, Start, End, Params))
            {
                FProxyCell& Cell = Cells[static_cast<size_t>(Row * Grid.Columns + Column)];
                Cell.bOccupied = true;
                // The ray tells only where the top is, so the column is taken as solid down to the
                // bottom of the bounds: a table becomes a block. Equal bottoms also mean that only
                // tops decide the strict merge.
                Cell.MinZ = Grid.Min.Z;
                Cell.MaxZ = Transform.InverseTransformPosition(Hit.ImpactPoint).Z;
                bAny = true;
            }
        }
    }
    if (!bAny)
    {
        return std::nullopt;
    }
    return MergeWithinLimit(Grid, Cells);
}

// Looks at direct children only and needs the tag as well as the type, so other boxes on the
// component are left alone.
std::vector<UBoxComponent*> FindMoveCollisionProxies(const UStaticMeshComponent* Component)
{
    std::vector<UBoxComponent*> Proxies;
    if (!Component)
    {
        return Proxies;
    }
    for (USceneComponent* Child : Component->GetAttachChildren())
    {
        UBoxComponent* Box = Cast<UBoxComponent>(Child);
        if (IsValid(Box) && Box->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag))
        {
            Proxies.push_back(Box);
        }
    }
    return Proxies;
}

// Counts entries of destroyed components too, until the next store purges them.
int32 GetProxyBoxCacheSize()
{
    return static_cast<int32>(ProxyBoxCache().size());
}
} // namespace GizmoMoveCollisionProxy

// Uses the caller's triangles and, if they give nothing, one box around the mesh bounds, so past
// the setup there is always at least one box. The result replaces the cached one, and later
// refreshes of the same mesh reuse it.
void BuildMoveCollisionProxies(UStaticMeshComponent* Component, const std::vector<FVector>& Vertices,
                               const std::vector<int32>& Indices, bool bForce)
{
    AActor* Owner = nullptr;
    UStaticMesh* Mesh = nullptr;
    if (PrepareProxySource(Component, bForce, Owner, Mesh))
    {
        return;
    }
    std::vector<FProxyBox> Boxes;
    if (auto FromTriangles = GizmoMoveCollisionProxy::BoxesFromTriangles(Vertices, Indices))
    {
        Boxes = std::move(*FromTriangles);
    }
    else
    {
        const FBoxSphereBounds Bounds = Mesh->GetBounds();
        FProxyBox Box;
        Box.Center = Bounds.Origin;
        Box.Extent = FVector(std::max(Bounds.BoxExtent.X, 1.0), std::max(Bounds.BoxExtent.Y, 1.0),
                             std::max(Bounds.BoxExtent.Z, 1.0));
        Boxes.push_back(Box);
    }
    StoreInCache(Component, Boxes);
    ApplyProxyBoxes(Component, Owner, Boxes);
}

// Tries sources in order of preference: cached boxes, traces against the cooked collision, then
// the render buffers.
void RefreshMoveCollisionProxies(UStaticMeshComponent* Component, bool bForce)
{
    AActor* Owner = nullptr;
    UStaticMesh* Mesh = nullptr;
    if (PrepareProxySource(Component, bForce, Owner, Mesh))
    {
        return;
    }
    if (const std::vector<FProxyBox>* Cached = FindInCache(Component))
    {
        // The copy stays whole even if the cache entry changes while the boxes are applied.
        const std::vector<FProxyBox> Copy = *Cached;
        ApplyProxyBoxes(Component, Owner, Copy);
        return;
    }
    if (auto Traced = GizmoMoveCollisionProxy::BoxesFromComplexTrace(Component, Mesh))
    {
        StoreInCache(Component, *Traced);
        ApplyProxyBoxes(Component, Owner, *Traced);
        return;
    }
    if (auto FromBuffers = GizmoMoveCollisionProxy::BoxesFromRenderBuffers(Mesh))
    {
        // Not stored, so a later refresh tries the trace again, which can succeed once the
        // collision is cooked.
        ApplyProxyBoxes(Component, Owner, *FromBuffers);
        return;
    }
    LogCollisionInventory(Component, Mesh);
    ApplyProxyBoxes(Component, Owner, {});
}

void UGizmoMoveCollisionProxyLibrary::RefreshActor(AActor* Actor)
{
    if (!IsValid(Actor))
    {
        return;
    }
    std::vector<UStaticMeshComponent*> Components;
    Actor->GetComponents(Components);
    for (UStaticMeshComponent* Component : Components)
    {
        RefreshMoveCollisionProxies(Component, false);
    }
}

// A null or dying component is caught by PrepareProxySource.
void UGizmoMoveCollisionProxyLibrary::RefreshStaticMeshComponent(UStaticMeshComponent* SourceComponent)
{
    RefreshMoveCollisionProxies(SourceComponent, false);
}
