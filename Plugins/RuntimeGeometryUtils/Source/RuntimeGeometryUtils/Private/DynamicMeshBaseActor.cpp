/*
 * Keeps one editable triangle mesh in an actor, together with a search tree and a winding tree
 * over it. Each change runs through EditActorMesh, which applies the edit, warns about
 * inward-facing results, rebuilds the trees that the query flags ask for, and then notifies
 * listeners. RebuildActorMesh fills the mesh from the primitive settings or an OBJ file, replacing
 * earlier edits, while the import, copy, boolean, simplify and solidify operations build a
 * separate mesh and move it in. The queries take world positions, bring them into the actor's
 * local space for the trees, and turn resulting points back into world space.
 */
#include "DynamicMeshBaseActor.h"

#include "DynamicMeshOBJReader.h"

#include "Distance/DistPoint3Triangle3.h"
#include "Generators/GridBoxMeshGenerator.h"
#include "Generators/SphereGenerator.h"
#include "Implicit/ImplicitSolidify.h"
#include "Intersection/IntrRay3Triangle3.h"
#include "Logging/LogMacros.h"
#include "Materials/MaterialInterface.h"
#include "MeshNormals.h"
#include "MeshSimplification.h"
#include "MeshTransforms.h"
#include "Misc/Paths.h"
#include "Operations/MeshBoolean.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

VELMORA_REGISTER_ENUM(EDynamicMeshActorSourceType, "RuntimeGeometryUtils")
{
    Enum.Value("Primitive", EDynamicMeshActorSourceType::Primitive)
        .Value("ImportedMesh", EDynamicMeshActorSourceType::ImportedMesh);
}

VELMORA_REGISTER_ENUM(EDynamicMeshActorNormalsMode, "RuntimeGeometryUtils")
{
    Enum.Value("SplitNormals", EDynamicMeshActorNormalsMode::SplitNormals)
        .Value("PerVertexNormals", EDynamicMeshActorNormalsMode::PerVertexNormals)
        .Value("FaceNormals", EDynamicMeshActorNormalsMode::FaceNormals);
}

VELMORA_REGISTER_ENUM(EDynamicMeshActorPrimitiveType, "RuntimeGeometryUtils")
{
    Enum.Value("Sphere", EDynamicMeshActorPrimitiveType::Sphere)
        .Value("Box", EDynamicMeshActorPrimitiveType::Box);
}

VELMORA_REGISTER_ENUM(EDynamicMeshActorCollisionMode, "RuntimeGeometryUtils")
{
    Enum.Value("NoCollision", EDynamicMeshActorCollisionMode::NoCollision)
        .Value("ComplexAsSimple", EDynamicMeshActorCollisionMode::ComplexAsSimple)
        .Value("ComplexAsSimpleAsync", EDynamicMeshActorCollisionMode::ComplexAsSimpleAsync);
}

VELMORA_REGISTER_ENUM(EDynamicMeshActorBooleanOperation, "RuntimeGeometryUtils")
{
    Enum.Value("Union", EDynamicMeshActorBooleanOperation::Union)
        .Value("Subtraction", EDynamicMeshActorBooleanOperation::Subtraction)
        .Value("Intersection", EDynamicMeshActorBooleanOperation::Intersection);
}

// Parameter names follow the order of the C++ parameters, and default values are given as text.
// The mesh itself is not registered as a property, only the settings it is generated from.
VELMORA_REGISTER_CLASS(ADynamicMeshBaseActor, "RuntimeGeometryUtils")
{
    Class.Property("SourceType", &ADynamicMeshBaseActor::SourceType, EPropertyFlags::Edit)
        .Property("NormalsMode", &ADynamicMeshBaseActor::NormalsMode, EPropertyFlags::Edit)
        .Property("Material", &ADynamicMeshBaseActor::Material, EPropertyFlags::Edit)
        .Property("bRegenerateOnTick", &ADynamicMeshBaseActor::bRegenerateOnTick, EPropertyFlags::Edit)
        .Property("ImportPath", &ADynamicMeshBaseActor::ImportPath, EPropertyFlags::Edit)
        .Property("bReverseOrientation", &ADynamicMeshBaseActor::bReverseOrientation, EPropertyFlags::Edit)
        .Property("bCenterPivot", &ADynamicMeshBaseActor::bCenterPivot, EPropertyFlags::Edit)
        .Property("ImportScale", &ADynamicMeshBaseActor::ImportScale, EPropertyFlags::Edit)
        .Property("PrimitiveType", &ADynamicMeshBaseActor::PrimitiveType, EPropertyFlags::Edit)
        .Property("TessellationLevel", &ADynamicMeshBaseActor::TessellationLevel, EPropertyFlags::Edit)
        .Property("MinimumRadius", &ADynamicMeshBaseActor::MinimumRadius, EPropertyFlags::Edit)
        .Property("BoxDepthRatio", &ADynamicMeshBaseActor::BoxDepthRatio, EPropertyFlags::Edit)
        .Property("VariableRadius", &ADynamicMeshBaseActor::VariableRadius, EPropertyFlags::Edit)
        .Property("PulseSpeed", &ADynamicMeshBaseActor::PulseSpeed, EPropertyFlags::Edit)
        .Property("bEnableSpatialQueries", &ADynamicMeshBaseActor::bEnableSpatialQueries,
                  EPropertyFlags::Edit)
        .Property("bEnableInsideQueries", &ADynamicMeshBaseActor::bEnableInsideQueries, EPropertyFlags::Edit)
        .Property("CollisionMode", &ADynamicMeshBaseActor::CollisionMode, EPropertyFlags::Edit);
    Class.Function("BooleanWithMesh", &ADynamicMeshBaseActor::BooleanWithMesh, {"OtherMesh", "Operation"});
    Class.Function("ContainsPoint", &ADynamicMeshBaseActor::ContainsPoint, {"WorldPoint", "WindingThreshold"})
        .Default("WindingThreshold", "0.5");
    Class.Function("CopyFromMesh", &ADynamicMeshBaseActor::CopyFromMesh, {"OtherMesh", "bRecomputeNormals"});
    Class.Function("DistanceToPoint", &ADynamicMeshBaseActor::DistanceToPoint,
                   {"WorldPoint", "NearestMeshWorldPoint", "NearestTriangle", "TriBaryCoords"});
    Class.Function("GetTriangleCount", &ADynamicMeshBaseActor::GetTriangleCount);
    Class.Function("ImportMesh", &ADynamicMeshBaseActor::ImportMesh,
                   {"Path", "bFlipOrientation", "bRecomputeNormals"});
    Class
        .Function("IntersectRay", &ADynamicMeshBaseActor::IntersectRay,
                  {"RayOrigin", "RayDirection", "WorldHitPoint", "HitDistance", "NearestTriangle",
                   "TriBaryCoords", "MaxDistance"})
        .Default("MaxDistance", "0.0");
    Class.Function("IntersectWithMesh", &ADynamicMeshBaseActor::IntersectWithMesh, {"OtherMesh"});
    Class.Function("NearestPoint", &ADynamicMeshBaseActor::NearestPoint, {"WorldPoint"});
    Class.Function("SimplifyMeshToTriCount", &ADynamicMeshBaseActor::SimplifyMeshToTriCount,
                   {"TargetTriangleCount"});
    Class
        .Function("SolidifyMesh", &ADynamicMeshBaseActor::SolidifyMesh,
                  {"VoxelResolution", "WindingThreshold"})
        .Default("VoxelResolution", "64")
        .Default("WindingThreshold", "0.5");
    Class.Function("SubtractMesh", &ADynamicMeshBaseActor::SubtractMesh, {"OtherMesh"});
    Class.Function("UnionWithMesh", &ADynamicMeshBaseActor::UnionWithMesh, {"OtherMesh"});
}

namespace
{
// Positions and triangles only: no colours, groups or attribute layers.
FDynamicMesh3 GeometryOnlyCopy(const FDynamicMesh3& Mesh)
{
    // Triangles keep the vertex IDs of the source while vertices are appended one after another,
    // so this relies on the source numbering its vertices 0, 1, 2 and so on without gaps.
    FDynamicMesh3 Copy;
    Copy.ReserveVertices(Mesh.VertexCount());
    for (int32 VertexID : Mesh.VertexIndicesItr())
        Copy.AppendVertex(Mesh.GetVertex(VertexID));
    Copy.ReserveTriangles(Mesh.TriangleCount());
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
        Copy.AppendTriangle(Mesh.GetTriangle(TriangleID));
    return Copy;
}

// Returned when a distance query has no answer. As the largest float it loses against a real
// distance when a caller looks for the nearest mesh.
constexpr float MaxQueryDistance = std::numeric_limits<float>::max();

// The orientation flags ask for the file's faces turned to the renderer's front. Here the front is
// (b - a) x (c - a), which the file's own counter-clockwise order already gives, so the flag's
// default keeps the file's winding (outward faces and normals) and the other value reverses it.
bool ReverseFileWinding(bool bFacesToRendererFront)
{
    return !bFacesToRendererFront;
}

// Reads an OBJ with the actors' settings and says how many faces the mesh refused, so a model
// with holes from dropped faces does not pass unnoticed.
bool ReadObj(const FString& Path, FDynamicMesh3& Mesh, bool bFacesToRendererFront)
{
    // The total in the warning is refused plus accepted triangles, so 2 refused and 10 kept read
    // as 2 of 12. That holds because both callers pass in an empty mesh.
    int32 Refused = 0;
    if (!LoadObjIntoDynamicMesh(Path, Mesh, true, true, true, ReverseFileWinding(bFacesToRendererFront),
                                &Refused))
    {
        return false;
    }
    if (Refused > 0)
    {
        UE_LOG(LogTemp, Warning,
               "OBJ import: %d of %d triangles of %s were refused (repeated vertex or a third triangle on an "
               "edge)",
               Refused, Refused + Mesh.TriangleCount(), Path.c_str());
    }
    return true;
}

const char* BooleanOperationName(FMeshBoolean::EBooleanOp Op)
{
    switch (Op)
    {
    case FMeshBoolean::EBooleanOp::Union:
        return "union";
    case FMeshBoolean::EBooleanOp::Difference:
        return "subtraction";
    case FMeshBoolean::EBooleanOp::Intersect:
        return "intersection";
    }
    // Reached only by a value outside the three enumerators; it matches BooleanWithMesh, where
    // union is also the starting choice.
    return "union";
}

// Every edge has two triangles.
bool IsClosed(const FDynamicMesh3& Mesh)
{
    // An empty mesh has no open edge but encloses nothing, so it does not count as closed and gets
    // no inward-facing warning.
    if (Mesh.TriangleCount() == 0)
    {
        return false;
    }
    for (int32 EdgeID = 0; EdgeID < Mesh.EdgeCount(); ++EdgeID)
    {
        if (Mesh.IsBoundaryEdge(EdgeID))
        {
            return false;
        }
    }
    return true;
}

// Adds up the signed volumes of the tetrahedra between the origin and each triangle. Outward faces
// give a positive total, inward faces a negative one, and the result is independent of the
// origin's position only for a closed mesh.
double SignedVolume(const FDynamicMesh3& Mesh)
{
    double Sum = 0.0;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        FVector A, B, C;
        Mesh.GetTriVertices(TriangleID, A, B, C);
        // The bar is the dot product, giving six times the tetrahedron's volume. For (1,0,0),
        // (0,1,0), (0,0,1) the normal is (1,1,1), the product is 1, and the division below makes
        // it 1/6.
        Sum += A | TriNormalUnnormalized(A, B, C);
    }
    return Sum / 6.0;
}
} // namespace

// Both trees hold addresses of members: SpatialTree points at ActorMesh and WindingTree at
// SpatialTree. Edits must therefore assign new contents to ActorMesh and never put another object
// in its place.
ADynamicMeshBaseActor::ADynamicMeshBaseActor()
{
    PrimaryActorTick.bCanEverTick = true;
    SpatialTree.SetMesh(&ActorMesh, true);
    WindingTree = std::make_unique<TFastWindingTree<FDynamicMesh3>>(&SpatialTree, false);
}

ADynamicMeshBaseActor::~ADynamicMeshBaseActor() = default;

// Loading restores the settings but not the mesh, so it is generated again here.
void ADynamicMeshBaseActor::PostLoad()
{
    RebuildActorMesh();
}

void ADynamicMeshBaseActor::PostActorCreated()
{
    Super::PostActorCreated();
    RebuildActorMesh();
}

void ADynamicMeshBaseActor::BeginPlay()
{
    Super::BeginPlay();
    // Play starts at sine zero, with a radius of MinimumRadius plus VariableRadius, however long
    // the actor has ticked before.
    PulseTime = 0.0;
    RebuildActorMesh();
}

void ADynamicMeshBaseActor::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    // The pulse clock runs even while regeneration is off, so switching it on later continues at
    // the current phase. Imported meshes are left out below, which avoids reading the file each
    // frame.
    PulseTime += DeltaSeconds;
    if (bRegenerateOnTick && SourceType == EDynamicMeshActorSourceType::Primitive)
    {
        RebuildActorMesh();
    }
}

// The single way to change ActorMesh. Code that wrote to the mesh directly would leave the trees
// describing old triangles and the listeners uninformed.
void ADynamicMeshBaseActor::EditActorMesh(const TFunction<void(FDynamicMesh3&)>& EditFunc)
{
    EditFunc(ActorMesh);
    // A closed mesh that encloses a negative volume faces inward: inside tests and solidify find
    // nothing in it. The edit stands; the user hears why the queries will look empty.
    if (IsClosed(ActorMesh) && SignedVolume(ActorMesh) < 0.0)
    {
        UE_LOG(LogTemp, Warning,
               "Dynamic mesh: the edited mesh is closed but faces inward (volume %g); inside queries and "
               "solidify will find nothing in it",
               SignedVolume(ActorMesh));
    }
    // Inside queries need the spatial tree too, because the winding tree is built on top of it.
    // With both flags off the trees are left as they were, and the queries return early on the
    // same flags.
    if (bEnableSpatialQueries || bEnableInsideQueries)
    {
        SpatialTree.Build();
    }
    if (bEnableInsideQueries)
    {
        // The winding tree must be built from a spatial tree that matches the current mesh. The
        // build above normally ensures that; this repeats it only when there is no root or the
        // change stamps differ.
        if (!SpatialTree.HasRoot() || SpatialTree.GetBuildChangeStamp() != ActorMesh.GetChangeStamp())
        {
            SpatialTree.Build();
        }
        WindingTree->Build();
    }
    // Comes last so that a listener which queries or copies the mesh sees the finished geometry
    // and the rebuilt trees.
    HandleActorMeshEdited();
}

void ADynamicMeshBaseActor::CopyActorMesh(FDynamicMesh3& MeshOut) const
{
    MeshOut = ActorMesh;
}

const FDynamicMesh3& ADynamicMeshBaseActor::GetActorMesh() const
{
    return ActorMesh;
}

// Generation goes through the normal edit path, so trees and listeners follow. The old contents
// are replaced, including the results of booleans, imports or simplification.
void ADynamicMeshBaseActor::RebuildActorMesh()
{
    EditActorMesh([this](FDynamicMesh3& Mesh) { GenerateActorMesh(Mesh); });
}

void ADynamicMeshBaseActor::GenerateActorMesh(FDynamicMesh3& OutputMesh)
{
    if (SourceType == EDynamicMeshActorSourceType::Primitive)
    {
        // The radius swings between MinimumRadius and MinimumRadius plus twice VariableRadius, so
        // a non-negative VariableRadius never takes it below the minimum. With 50 and 20 it starts
        // at 70 and moves between 50 and 90.
        const double Radius =
            (static_cast<double>(MinimumRadius) + VariableRadius) +
            static_cast<double>(VariableRadius) * std::sin(static_cast<double>(PulseSpeed) * PulseTime);
        if (PrimitiveType == EDynamicMeshActorPrimitiveType::Sphere)
        {
            FSphereGenerator Generator;
            Generator.Radius = Radius;
            // The clamp keeps the sphere from degenerating and bounds the cost of regenerating it
            // each tick: a level of 1 becomes 3, and 200 becomes 50.
            Generator.NumPhi = Generator.NumTheta = std::clamp(TessellationLevel, 3, 50);
            Generator.Generate().MakeDynamicMesh(OutputMesh);
        }
        else
        {
            FGridBoxMeshGenerator Generator;
            Generator.Center = FVector::ZeroVector;
            // BoxDepthRatio stretches Z only; X and Y follow the pulsing radius directly.
            Generator.Extents = FVector(Radius, Radius, Radius * BoxDepthRatio);
            // A box may go down to 2 vertices along an edge, which are just its corners, where the
            // sphere needs at least 3.
            const int32 EdgeVertices = std::clamp(TessellationLevel, 2, 50);
            Generator.EdgeVertices = FIndex3i(EdgeVertices, EdgeVertices, EdgeVertices);
            Generator.Generate().MakeDynamicMesh(OutputMesh);
        }
    }
    else if (SourceType == EDynamicMeshActorSourceType::ImportedMesh)
    {
        // The path is tried as given first. Only a relative path that is not found there is looked
        // up in the project's content folder; a missing absolute path goes on to fail in ReadObj.
        FString Path = ImportPath;
        if (!FPaths::FileExists(Path) && FPaths::IsRelative(Path))
        {
            Path = FPaths::Combine(FPaths::ProjectContentDir(), ImportPath);
        }
        // OutputMesh is the live actor mesh and still holds the previous geometry, so it is
        // emptied before the file is read.
        OutputMesh.Clear();
        if (!ReadObj(Path, OutputMesh, bReverseOrientation))
        {
            UE_LOG(LogTemp, Warning, "Error reading mesh file %s", Path.c_str());
            // An unreadable file still leaves the actor with a mesh, a coarse sphere of
            // MinimumRadius. It passes through the same centring and scaling as an imported mesh.
            FSphereGenerator Fallback;
            Fallback.Radius = MinimumRadius;
            Fallback.NumPhi = Fallback.NumTheta = 8;
            Fallback.Generate().MakeDynamicMesh(OutputMesh);
        }
        if (bCenterPivot)
        {
            const FBox Bounds = OutputMesh.GetBounds();
            // A mesh without vertices has no valid bounds and so no centre to move to the origin.
            if (Bounds.IsValid)
            {
                MeshTransforms::Translate(OutputMesh, -Bounds.GetCenter());
            }
        }
        // Scaling is about the origin, so a centred mesh stays centred: bounds of 10 to 30 become
        // -10 to 10, and -20 to 20 at scale 2.
        if (ImportScale != 1.0f)
        {
            MeshTransforms::Scale(OutputMesh, FVector(ImportScale, ImportScale, ImportScale),
                                  FVector::ZeroVector, false);
        }
    }
    // Done after the geometry is final, so that computed normals match the moved and scaled
    // positions.
    ApplyNormalsMode(OutputMesh);
}

// SplitNormals matches neither branch and keeps whatever normals the mesh already has. The other
// modes enable the attributes first because the normal overlay is stored in them.
void ADynamicMeshBaseActor::ApplyNormalsMode(FDynamicMesh3& Mesh)
{
    if (NormalsMode == EDynamicMeshActorNormalsMode::PerVertexNormals)
    {
        Mesh.EnableAttributes();
        FMeshNormals::InitializeOverlayToPerVertexNormals(Mesh);
    }
    else if (NormalsMode == EDynamicMeshActorNormalsMode::FaceNormals)
    {
        Mesh.EnableAttributes();
        FMeshNormals::InitializeOverlayToPerTriangleNormals(Mesh);
    }
}

void ADynamicMeshBaseActor::HandleActorMeshEdited()
{
    OnActorMeshChanged.Broadcast(this);
}

FTransform ADynamicMeshBaseActor::GetWorldTransform() const
{
    // GetActorTransform is the root component's world transform, or the identity without a root.
    return GetActorTransform();
}

// Reads into a separate mesh, so a failed import leaves the actor's mesh, trees and listeners
// untouched. Unlike the ImportedMesh source it uses the path exactly as given, applies no centring
// or scale and leaves ImportPath alone, so the next rebuild replaces the result.
bool ADynamicMeshBaseActor::ImportMesh(const FString& Path, bool bFlipOrientation, bool bRecomputeNormals)
{
    FDynamicMesh3 Imported;
    if (!ReadObj(Path, Imported, bFlipOrientation))
    {
        UE_LOG(LogTemp, Warning, "Error reading mesh file %s", Path.c_str());
        return false;
    }
    if (bRecomputeNormals)
    {
        ApplyNormalsMode(Imported);
    }
    EditActorMesh([&Imported](FDynamicMesh3& Mesh) { Mesh = std::move(Imported); });
    return true;
}

// Copies local coordinates without either actor's transform, so the shape appears at this actor's
// own placement. A null OtherMesh is ignored, and recomputed normals follow this actor's
// NormalsMode, not the other's.
void ADynamicMeshBaseActor::CopyFromMesh(ADynamicMeshBaseActor* OtherMesh, bool bRecomputeNormals)
{
    if (!OtherMesh)
    {
        return;
    }
    FDynamicMesh3 Copy;
    OtherMesh->CopyActorMesh(Copy);
    if (bRecomputeNormals)
    {
        ApplyNormalsMode(Copy);
    }
    EditActorMesh([&Copy](FDynamicMesh3& Mesh) { Mesh = std::move(Copy); });
}

void ADynamicMeshBaseActor::BooleanWithMesh(ADynamicMeshBaseActor* OtherMesh,
                                            EDynamicMeshActorBooleanOperation Operation)
{
    if (!OtherMesh)
    {
        return;
    }
    FDynamicMesh3 Other;
    OtherMesh->CopyActorMesh(Other);
    // The copy goes from the other actor's local space to world space and then into this actor's
    // local space, in that order. Without rotation or scale, a vertex at x = 0 of an actor at 100
    // lands at 60 for an actor at 40.
    MeshTransforms::ApplyTransform(Other, OtherMesh->GetWorldTransform(), false);
    MeshTransforms::ApplyTransformInverse(Other, GetWorldTransform(), false);
    FMeshBoolean::EBooleanOp Op = FMeshBoolean::EBooleanOp::Union;
    if (Operation == EDynamicMeshActorBooleanOperation::Subtraction)
        Op = FMeshBoolean::EBooleanOp::Difference;
    else if (Operation == EDynamicMeshActorBooleanOperation::Intersection)
        Op = FMeshBoolean::EBooleanOp::Intersect;
    EditActorMesh(
        [&](FDynamicMesh3& Mesh)
        {
            FDynamicMesh3 Result;
            // Both operands now share this actor's space, so identity transforms are passed. The
            // result goes to its own mesh because the operands must stay intact while the boolean
            // reads them.
            FMeshBoolean Boolean(&Mesh, FTransform(), &Other, FTransform(), &Result, Op);
            // A best-effort result (the flag false) is still the answer the user sees, with the
            // reason it is not exact.
            if (!Boolean.Compute())
            {
                UE_LOG(LogTemp, Warning, "Mesh boolean %s: best-effort result (%s)", BooleanOperationName(Op),
                       Boolean.GetFallbackReason());
            }
            // Normals are computed on the result before it replaces the mesh, so EditActorMesh
            // only ever sees a finished one.
            ApplyNormalsMode(Result);
            Mesh = std::move(Result);
        });
}

void ADynamicMeshBaseActor::UnionWithMesh(ADynamicMeshBaseActor* OtherMesh)
{
    BooleanWithMesh(OtherMesh, EDynamicMeshActorBooleanOperation::Union);
}

void ADynamicMeshBaseActor::SubtractMesh(ADynamicMeshBaseActor* OtherMesh)
{
    BooleanWithMesh(OtherMesh, EDynamicMeshActorBooleanOperation::Subtraction);
}

void ADynamicMeshBaseActor::IntersectWithMesh(ADynamicMeshBaseActor* OtherMesh)
{
    BooleanWithMesh(OtherMesh, EDynamicMeshActorBooleanOperation::Intersection);
}

void ADynamicMeshBaseActor::SimplifyMeshToTriCount(int32 TargetTriangleCount)
{
    // Zero and negative targets are treated as 1. A mesh already at or below the target returns
    // before any edit, so no trees are rebuilt and no listener is told.
    const int32 Target = std::max(TargetTriangleCount, 1);
    if (Target >= ActorMesh.TriangleCount())
    {
        return;
    }
    // The simplifier works in place on a plain copy, so the actor's mesh is replaced only by the
    // finished result. Colours, groups and attribute layers of the original are not carried over.
    FDynamicMesh3 Simplified = GeometryOnlyCopy(ActorMesh);
    Simplified.EnableTriangleGroups(0);
    FQEMSimplification(&Simplified).SimplifyToTriangleCount(Target);
    // Enabled explicitly because ApplyNormalsMode leaves the mesh alone in SplitNormals mode, and
    // the plain copy has no attributes.
    Simplified.EnableAttributes();
    ApplyNormalsMode(Simplified);
    EditActorMesh([&Simplified](FDynamicMesh3& Mesh) { Mesh = std::move(Simplified); });
}

void ADynamicMeshBaseActor::SolidifyMesh(int32 VoxelResolution, float WindingThreshold)
{
    // Below one cell the grid size would be infinite or negative and the solid empty: nothing to do.
    if (VoxelResolution < 1)
    {
        return;
    }
    // The solidifier, winding tree and search tree each hold pointers to the objects declared
    // before them, so Source, Tree and Winding must outlive Solidifier. Using local trees makes
    // this work whether or not the query flags are set.
    const FDynamicMesh3 Source = GeometryOnlyCopy(ActorMesh);
    const FDynamicMeshAABBTree3 Tree(&Source);
    const TFastWindingTree<FDynamicMesh3> Winding(&Tree);
    TImplicitSolidify<FDynamicMesh3> Solidifier(&Source, &Tree, &Winding);
    Solidifier.WindingThreshold = WindingThreshold;
    Solidifier.ExtendBounds = 2.0;
    Solidifier.bSolidAtBoundaries = true;
    Solidifier.SurfaceSearchSteps = 5;
    const FBox Bounds = Source.GetBounds();
    const double MaxSide = Bounds.IsValid ? Bounds.GetSize().GetMax() : 0.0;
    // The longest side plus the margin at both ends is split into VoxelResolution cells: a side of
    // 60 with margins of 2 gives 64, so resolution 64 means cells of size 1. An empty mesh counts
    // as side 0, and the margin keeps the cell size above zero.
    Solidifier.GridCellSize = (MaxSide + 2.0 * Solidifier.ExtendBounds) / VoxelResolution;
    // Asked only after the margin and cell size are set, and before any cell is evaluated. The
    // count grows roughly with the cube of the resolution, so doubling it means about eight times
    // the cells.
    const int64 CellCount = Solidifier.GetGridCellCount();
    if (CellCount > TImplicitSolidify<FDynamicMesh3>::MaxGridCellCount)
    {
        UE_LOG(LogTemp, Warning,
               "SolidifyMesh: a grid of %lld cells is over the limit of %lld cells; the mesh is unchanged",
               static_cast<long long>(CellCount),
               static_cast<long long>(TImplicitSolidify<FDynamicMesh3>::MaxGridCellCount));
        return;
    }
    FDynamicMesh3 Solid;
    Solidifier.Generate().MakeDynamicMesh(Solid);
    // An empty source is expected to give an empty solid and raises no warning. Otherwise the
    // empty result still replaces the mesh, and the message gives the reason.
    if (Solid.TriangleCount() == 0 && Source.TriangleCount() > 0)
    {
        UE_LOG(LogTemp, Warning,
               "SolidifyMesh: no cell is inside the mesh at winding threshold %g; the mesh is now empty (an "
               "open "
               "or inward-facing mesh encloses nothing)",
               static_cast<double>(WindingThreshold));
    }
    Solid.EnableAttributes();
    ApplyNormalsMode(Solid);
    EditActorMesh([&Solid](FDynamicMesh3& Mesh) { Mesh = std::move(Solid); });
}

// Answers false when inside queries are off or when either tree is missing or out of date, so
// false does not always mean outside.
bool ADynamicMeshBaseActor::ContainsPoint(const FVector& WorldPoint, float WindingThreshold) const
{
    if (!bEnableInsideQueries || !SpatialTree.HasRoot() || !SpatialTree.IsValid() || !WindingTree->IsValid())
    {
        return false;
    }
    const FVector Local = GetWorldTransform().InverseTransformPosition(WorldPoint);
    // For a closed outward-facing mesh the winding number is near 1 inside and 0 outside, and 0.5
    // separates them. Inward faces give about -1 inside, which is why such a mesh contains
    // nothing.
    return WindingTree->FastWindingNumber(Local) > static_cast<double>(WindingThreshold);
}

float ADynamicMeshBaseActor::DistanceToPoint(const FVector& WorldPoint, FVector& NearestMeshWorldPoint,
                                             int32& NearestTriangle, FVector& TriBaryCoords) const
{
    // These defaults hold when no triangle is found: the query point itself and ID -1.
    // TriBaryCoords is written only on success.
    NearestMeshWorldPoint = WorldPoint;
    NearestTriangle = -1;
    if (!bEnableSpatialQueries)
    {
        return MaxQueryDistance;
    }
    const FTransform Transform = GetWorldTransform();
    const FVector Local = Transform.InverseTransformPosition(WorldPoint);
    double DistSqr = 0.0;
    NearestTriangle = SpatialTree.FindNearestTriangle(Local, DistSqr);
    if (NearestTriangle < 0)
    {
        return MaxQueryDistance;
    }
    FVector A, B, C;
    ActorMesh.GetTriVertices(NearestTriangle, A, B, C);
    // The tree yields just the triangle ID and squared distance, so the closest point and its
    // barycentric coordinates are worked out again on that one triangle.
    FDistPoint3Triangle3d Distance(Local, A, B, C);
    Distance.ComputeResult();
    NearestMeshWorldPoint = Transform.TransformPosition(Distance.ClosestTrianglePoint);
    TriBaryCoords = Distance.TriangleBaryCoords;
    return static_cast<float>(std::sqrt(DistSqr));
}

// With spatial queries off the input point comes back unchanged, which a caller cannot tell from a
// point lying on the surface.
FVector ADynamicMeshBaseActor::NearestPoint(const FVector& WorldPoint) const
{
    if (!bEnableSpatialQueries)
    {
        return WorldPoint;
    }
    const FTransform Transform = GetWorldTransform();
    return Transform.TransformPosition(
        SpatialTree.FindNearestPoint(Transform.InverseTransformPosition(WorldPoint)));
}

bool ADynamicMeshBaseActor::IntersectRay(const FVector& RayOrigin, const FVector& RayDirection,
                                         FVector& WorldHitPoint, float& HitDistance, int32& NearestTriangle,
                                         FVector& TriBaryCoords, float MaxDistance) const
{
    if (!bEnableSpatialQueries)
    {
        return false;
    }
    // Vectors shorter than about 0.0001 are returned unchanged, which avoids a division by zero.
    auto Normalized = [](const FVector& V) { return V.SizeSquared() > 1e-8 ? V / V.Size() : V; };
    const FTransform Transform = GetWorldTransform();
    // Normalized before the transform so that the caller's vector length does not matter, and
    // again after it because the actor's scale changes the length: at scale 2 a unit vector comes
    // back with length 0.5.
    const FVector LocalDirection = Normalized(Transform.InverseTransformVector(Normalized(RayDirection)));
    const FRay3d LocalRay(Transform.InverseTransformPosition(RayOrigin), LocalDirection, true);
    // Zero or a negative MaxDistance means no limit, which is what the registered default of 0.0
    // selects.
    const double Limit =
        MaxDistance > 0.0f ? static_cast<double>(MaxDistance) : std::numeric_limits<double>::max();
    NearestTriangle = SpatialTree.FindNearestHitTriangle(LocalRay, Limit);
    // A miss gives an ID that is no triangle of the mesh. NearestTriangle has been overwritten by
    // then, while the other outputs keep the caller's values, so they are meaningful only when
    // this returns true.
    if (!ActorMesh.IsTriangle(NearestTriangle))
    {
        return false;
    }
    FVector A, B, C;
    ActorMesh.GetTriVertices(NearestTriangle, A, B, C);
    // The tree reports which triangle is hit; intersecting that one again gives the ray parameter
    // and the barycentric coordinates of the hit.
    FIntrRay3Triangle3d Intersection(LocalRay, A, B, C);
    if (!Intersection.Find())
    {
        return false;
    }
    HitDistance = static_cast<float>(Intersection.RayParameter);
    WorldHitPoint = Transform.TransformPosition(LocalRay.PointAt(Intersection.RayParameter));
    TriBaryCoords = Intersection.TriangleBaryCoords;
    return true;
}

int32 ADynamicMeshBaseActor::GetTriangleCount() const
{
    return ActorMesh.TriangleCount();
}
