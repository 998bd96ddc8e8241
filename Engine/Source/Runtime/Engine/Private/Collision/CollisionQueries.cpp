// World and component collision queries: candidates by bounds, then the narrow phase of
// CollisionGeometry against each component's shape (boxes, a static mesh's body setup, a
// procedural mesh's cooked sections). Game thread.
#include "CollisionBroadphase.h"
#include "CollisionGeometry.h"
#include "PhysicsEngine/CollisionDevice.h"

#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "Components/BoxComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Components/ProceduralMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/HitResult.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "PhysicsEngine/BodySetup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace CollisionGeometry;

const FCollisionQueryParams FCollisionQueryParams::DefaultQueryParam;
const FCollisionResponseParams FCollisionResponseParams::DefaultResponseParam;

// InIgnoreActor may be null, since AddIgnoredActor skips null.
FCollisionQueryParams::FCollisionQueryParams(const FString& InTraceTag, bool bInTraceComplex,
                                             const AActor* InIgnoreActor)
    : TraceTag(InTraceTag), bTraceComplex(bInTraceComplex)
{
    AddIgnoredActor(InIgnoreActor);
}

void FCollisionQueryParams::AddIgnoredActor(const AActor* InIgnoreActor)
{
    // Null and repeated actors are left out, so an empty list really means nothing to ignore.
    // GatherWorldHits uses that to skip the search.
    if (InIgnoreActor && !IsIgnoredActor(InIgnoreActor))
    {
        IgnoredActors.push_back(InIgnoreActor);
    }
}

void FCollisionQueryParams::AddIgnoredActors(const std::vector<AActor*>& InIgnoreActors)
{
    for (const AActor* Actor : InIgnoreActors)
    {
        AddIgnoredActor(Actor);
    }
}

void FCollisionQueryParams::AddIgnoredComponent(const UPrimitiveComponent* InIgnoreComponent)
{
    // Follows the same rule as for actors: no null and no duplicates.
    if (InIgnoreComponent && !IsIgnoredComponent(InIgnoreComponent))
    {
        IgnoredComponents.push_back(InIgnoreComponent);
    }
}

void FCollisionQueryParams::AddIgnoredComponents(const std::vector<UPrimitiveComponent*>& InIgnoreComponents)
{
    for (const UPrimitiveComponent* Component : InIgnoreComponents)
    {
        AddIgnoredComponent(Component);
    }
}

bool FCollisionQueryParams::IsIgnoredActor(const AActor* Actor) const
{
    // Pointers are compared one by one and not followed. The cost grows with the list, once for
    // each candidate that gets this far.
    return std::find(IgnoredActors.begin(), IgnoredActors.end(), Actor) != IgnoredActors.end();
}

bool FCollisionQueryParams::IsIgnoredComponent(const UPrimitiveComponent* Component) const
{
    return std::find(IgnoredComponents.begin(), IgnoredComponents.end(), Component) !=
           IgnoredComponents.end();
}

FCollisionShape FCollisionShape::MakeBox(const FVector& BoxHalfExtent)
{
    FCollisionShape Shape;
    Shape.ShapeType = ECollisionShape::Box;
    // Negative half extents are mirrored to positive ones, as the clamping to a box in the narrow
    // phase needs a lower bound below the upper.
    Shape.Data = BoxHalfExtent.GetAbs();
    return Shape;
}

FCollisionShape FCollisionShape::MakeSphere(double SphereRadius)
{
    FCollisionShape Shape;
    Shape.ShapeType = ECollisionShape::Sphere;
    Shape.Data = FVector(std::abs(SphereRadius), 0.0, 0.0);
    return Shape;
}

FCollisionShape FCollisionShape::MakeCapsule(double CapsuleRadius, double CapsuleHalfHeight)
{
    FCollisionShape Shape;
    Shape.ShapeType = ECollisionShape::Capsule;
    const double Radius = std::abs(CapsuleRadius);
    // The half height includes the round caps, so it can't be less than the radius: radius 50 with
    // half height 30 is stored as 50, which is a sphere.
    Shape.Data = FVector(Radius, std::max(std::abs(CapsuleHalfHeight), Radius), 0.0);
    return Shape;
}

// Decides whether a sweep is treated as a line trace. A box has to be tiny along all three axes; a
// flat one still sweeps as a box. A type without a case here counts as having no size.
bool FCollisionShape::IsNearlyZero() const
{
    switch (ShapeType)
    {
    case ECollisionShape::Box:
        return Data.X <= KINDA_SMALL_NUMBER && Data.Y <= KINDA_SMALL_NUMBER && Data.Z <= KINDA_SMALL_NUMBER;
    case ECollisionShape::Sphere:
        return Data.X <= KINDA_SMALL_NUMBER;
    case ECollisionShape::Capsule:
        return Data.X <= KINDA_SMALL_NUMBER && Data.Y <= KINDA_SMALL_NUMBER;
    default:
        return true;
    }
}

// Half extents of the shape before rotation, with a capsule standing along Z. MakeMovingShape
// works out the rotated extents itself.
FVector FCollisionShape::GetExtent() const
{
    switch (ShapeType)
    {
    case ECollisionShape::Box:
        return Data;
    case ECollisionShape::Sphere:
        return FVector(Data.X);
    case ECollisionShape::Capsule:
        return FVector(Data.X, Data.X, Data.Y);
    default:
        return FVector::ZeroVector;
    }
}

namespace
{
// The query's shape placed at the start of the move, in the form the narrow phase takes. The core
// is used for exact tests, the world extent for growing bounds before them.
struct FMovingShape
{
    FCore Core;
    // Half extents of the world box around the shape.
    FVector WorldExtent = FVector::ZeroVector;
    // Set when the shape has no size. Such queries may use Embree's ray traversal, which can't
    // sweep a volume.
    bool bLine = true;
};

FMovingShape MakeMovingShape(const FCollisionShape& Shape, const FVector& Start, const FQuat& Rot)
{
    FMovingShape Moving;
    // A shape without size becomes a bare point with zero extent, and the defaults of bLine and
    // WorldExtent already fit that.
    if (Shape.IsNearlyZero())
    {
        Moving.Core = FCore::MakePoint(Start);
        return Moving;
    }
    Moving.bLine = false;
    const FQuat Unit = Rot.GetNormalized();
    switch (Shape.ShapeType)
    {
    case ECollisionShape::Box:
    {
        const FOrientedBox Box(Start, Unit, Shape.GetBox());
        Moving.Core = FCore::MakeBox(Box);
        for (int32 I = 0; I < 3; ++I)
        {
            // Adds up how far each box axis reaches along the world axes. A unit half-extent box
            // turned 45 degrees about Z reaches 0.707 + 0.707 = 1.414 along X and Y.
            Moving.WorldExtent += Box.Axis[I].GetAbs() * Box.Extent[I];
        }
        break;
    }
    case ECollisionShape::Sphere:
        Moving.Core = FCore::MakePoint(Start, Shape.GetSphereRadius());
        Moving.WorldExtent = FVector(Shape.GetSphereRadius());
        break;
    default:
    {
        const double Radius = Shape.GetCapsuleRadius();
        // The core segment ends at the centres of the caps, so the radius is taken off: half
        // height 80 with radius 30 gives 50 to each side of the centre.
        const FVector Axis = Unit.GetAxisZ() * std::max(Shape.GetCapsuleHalfHeight() - Radius, 0.0);
        Moving.Core = FCore::MakeSegment(Start - Axis, Start + Axis, Radius);
        Moving.WorldExtent = Axis.GetAbs() + FVector(Radius);
        break;
    }
    }
    return Moving;
}

// The earliest contact found so far on one component. ImpactNormal is kept beside the contact's
// own normal because the two differ when a shape meets a triangle's edge or corner.
struct FGeometryHit
{
    FContact Contact;
    FVector ImpactNormal = FVector::ZeroVector;
    int32 FaceIndex = -1;
    bool bHit = false;
};

void Consider(const FContact& Contact, int32 FaceIndex, const FVector& ImpactNormal, FGeometryHit& Best)
{
    // The comparison is strict, so of several contacts at the same time the first one offered
    // stays. The order in which shapes and triangles are tried therefore decides ties.
    if (!Best.bHit || Contact.Time < Best.Contact.Time)
    {
        Best.bHit = true;
        Best.Contact = Contact;
        Best.FaceIndex = FaceIndex;
        Best.ImpactNormal = ImpactNormal;
    }
}

void SweepCore(const FMovingShape& Moving, const FVector& Delta, const FCore& Target, FGeometryHit& Best)
{
    FContact Contact;
    if (Sweep(Moving.Core, Delta, Target, Contact))
    {
        // Simple shapes have no faces to number, hence -1, and the contact's normal serves as the
        // surface normal too.
        Consider(Contact, -1, Contact.Normal, Best);
    }
}

void SweepTriangle(const FMovingShape& Moving, const FVector& Delta, const FVector& A, const FVector& B,
                   const FVector& C, int32 FaceIndex, FGeometryHit& Best)
{
    FContact Contact;
    if (!Sweep(Moving.Core, Delta, FCore::MakeTriangle(A, B, C), Contact))
    {
        return;
    }
    // Triangles are hit from both sides; their normal faces the query.
    FVector Face = ((B - A) ^ (C - A)).GetSafeNormal(1e-24);
    // The flip also makes winding irrelevant, including winding reversed by a negative scale.
    if ((Face | Delta) > 0.0)
    {
        Face = -Face;
    }
    Consider(Contact, FaceIndex, Face, Best);
}

FVector ToWorld(const FTransform& Transform, const FVector3f& P)
{
    return Transform.TransformPosition(FVector(P));
}

// Passed through Embree's user pointer to GatherTriangle. Centre and Radius are in the component's
// space, like the mesh positions, and Triangles receives the indices.
struct FPointQueryGather
{
    const FCookedTriMesh* Mesh = nullptr;
    FVector3f Centre;
    float Radius = 0.0f;
    std::vector<uint32>* Triangles = nullptr;
};

// Embree calls this for primitives whose bounds come near the query sphere. The exact distance to
// the triangle is checked here, which thins out the candidates for the costlier sweep.
bool GatherTriangle(RTCPointQueryFunctionArguments* Args)
{
    FPointQueryGather& Gather = *static_cast<FPointQueryGather*>(Args->userPtr);
    const uint32 Tri = Args->primID;
    const FCookedTriMesh& Mesh = *Gather.Mesh;
    const FVector A(Mesh.Positions[Mesh.Indices[Tri * 3]]);
    const FVector B(Mesh.Positions[Mesh.Indices[Tri * 3 + 1]]);
    const FVector C(Mesh.Positions[Mesh.Indices[Tri * 3 + 2]]);
    const FVector Centre(Gather.Centre);
    const FVector Closest = ClosestPointOnTriangle(Centre, A, B, C);
    if ((Closest - Centre).Size() <= static_cast<double>(Gather.Radius))
    {
        Gather.Triangles->push_back(Tri);
    }
    // False tells Embree that the query radius was not changed, so the search goes on over the
    // full sphere.
    return false;
}

// Offers the mesh's nearest contact to Best. A line goes through Embree's ray query and takes its
// closest hit; other shapes gather the triangles near their path with a point query and sweep
// against each in world space. Without a scene every triangle is tried, lines included.
void QueryTriMesh(const FCookedTriMesh& Mesh, const FTransform& Transform, const FBox& WorldBounds,
                  const FMovingShape& Moving, const FVector& Start, const FVector& Delta, FGeometryHit& Best)
{
    const RTCScene Scene = static_cast<RTCScene>(Mesh.Scene);
    // Triangles are moved to world space before sweeping, because a non-uniform scale would turn a
    // sphere or capsule into something the narrow phase can't express if the shape went into
    // component space instead.
    auto TriangleWorld = [&](uint32 Tri, FVector& A, FVector& B, FVector& C)
    {
        A = ToWorld(Transform, Mesh.Positions[Mesh.Indices[Tri * 3]]);
        B = ToWorld(Transform, Mesh.Positions[Mesh.Indices[Tri * 3 + 1]]);
        C = ToWorld(Transform, Mesh.Positions[Mesh.Indices[Tri * 3 + 2]]);
    };
    if (Moving.bLine && Scene)
    {
        // In component space with an unnormalised direction, so t stays the world fraction.
        const FVector LocalStart = Transform.InverseTransformPosition(Start);
        const FVector LocalDir = Transform.InverseTransformPosition(Start + Delta) - LocalStart;
        const float Org[3] = {static_cast<float>(LocalStart.X), static_cast<float>(LocalStart.Y),
                              static_cast<float>(LocalStart.Z)};
        const float Dir[3] = {static_cast<float>(LocalDir.X), static_cast<float>(LocalDir.Y),
                              static_cast<float>(LocalDir.Z)};
        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, Dir, 0.0f, 1.0f + 1e-5f);
        EmbreeShim::Intersect1(Scene, RayHit);
        // An invalid geometry id is how Embree reports that the ray hit nothing.
        if (RayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        {
            return;
        }
        const uint32 Tri = RayHit.hit.primID;
        const double T = RayHit.ray.tfar;
        // The ray was allowed to run slightly past the end of the move; hits out there don't
        // belong to it.
        if (T < 0.0 || T > 1.0)
        {
            return;
        }
        // Embree's geometric normal is in component space: normals go through the inverse
        // transpose, which for scale then rotation is the rotation of N divided by the scale.
        const FVector LocalNormal(RayHit.hit.Ng_x, RayHit.hit.Ng_y, RayHit.hit.Ng_z);
        // The safe reciprocal guards against scale components near zero. With scale (2,1,1) a
        // normal along (1,1,0) becomes (0.5,1,0) before it is normalised, which is how stretching
        // along X tilts a slope.
        const FVector InvScale = FTransform::GetSafeScaleReciprocal(Transform.GetScale3D(), 1e-8);
        FVector Face = Transform.GetRotation().RotateVector(LocalNormal * InvScale).GetSafeNormal(1e-24);
        if ((Face | Delta) > 0.0)
        {
            Face = -Face;
        }
        FContact Contact;
        Contact.Time = T;
        Contact.Normal = Face;
        // The point is computed from the world path in double precision, not from Embree's
        // single-precision ray in component space.
        Contact.ImpactPoint = Start + Delta * T;
        // Cooked triangles are numbered differently from the source mesh's, so the index is mapped
        // back before it is reported.
        Consider(Contact, Mesh.SourceTriangles[Tri], Face, Best);
        return;
    }

    std::vector<uint32> Candidates;
    const FVector Scale = Transform.GetScale3D().GetAbs();
    const double MinScale = Scale.GetMin();
    // The radius is divided by the smallest scale below. A nearly flat component would make it
    // explode, so all triangles are tested instead.
    if (Scene && MinScale > 1e-8)
    {
        // Clip the centre's path to the component's bounds grown by the shape.
        const FBox Grown = WorldBounds.ExpandBy(Moving.WorldExtent + FVector(1e-3));
        double T0 = 0.0;
        double T1 = 1.0;
        for (int32 I = 0; I < 3; ++I)
        {
            if (std::abs(Delta[I]) < 1e-300)
            {
                // The path does not move along this axis, so it has to lie between the two faces
                // from the start.
                if (Start[I] < Grown.Min[I] || Start[I] > Grown.Max[I])
                {
                    return;
                }
                continue;
            }
            // Entry and exit as fractions of the move: for grown bounds from 20 to 60 on an axis,
            // a start at 0 and a delta of 100, the path is inside from 0.2 to 0.6.
            double A = (Grown.Min[I] - Start[I]) / Delta[I];
            double B = (Grown.Max[I] - Start[I]) / Delta[I];
            if (A > B)
            {
                std::swap(A, B);
            }
            T0 = std::max(T0, A);
            T1 = std::min(T1, B);
        }
        if (T0 > T1)
        {
            // The shape's path passes the component's bounds by, so none of its triangles can be
            // touched.
            return;
        }
        const FVector P0 = Start + Delta * T0;
        const FVector P1 = Start + Delta * T1;
        const FVector Centre = (P0 + P1) * 0.5;
        // One sphere around the clipped path: half its length plus the diagonal of the shape's
        // extents, so the shape stays inside at every point of the path. Clipping first keeps the
        // sphere small for long sweeps.
        const double WorldRadius = ((P1 - P0) * 0.5).GetAbs().Size() + Moving.WorldExtent.Size() + 1e-3;
        const FVector LocalCentre = Transform.InverseTransformPosition(Centre);
        FPointQueryGather Gather;
        Gather.Mesh = &Mesh;
        Gather.Centre = FVector3f(LocalCentre);
        // Dividing by the smallest scale gives a local sphere that contains the world one: radius
        // 10 under scale (0.5,1,2) becomes 20. The small additions make up for the loss of
        // precision when going to float.
        Gather.Radius = static_cast<float>(WorldRadius / MinScale) * 1.0001f + 1e-4f;
        Gather.Triangles = &Candidates;
        const float CentreArray[3] = {Gather.Centre.X, Gather.Centre.Y, Gather.Centre.Z};
        EmbreeShim::PointQuery(Scene, CentreArray, Gather.Radius, &GatherTriangle, &Gather);
    }
    else
    {
        for (uint32 Tri = 0; Tri < static_cast<uint32>(Mesh.NumTriangles()); ++Tri)
        {
            Candidates.push_back(Tri);
        }
    }
    // The point query reports triangles in no set order. Sorting makes the lowest index win among
    // equal times, since Consider keeps the first.
    std::sort(Candidates.begin(), Candidates.end());
    for (uint32 Tri : Candidates)
    {
        FVector A;
        FVector B;
        FVector C;
        TriangleWorld(Tri, A, B, C);
        SweepTriangle(Moving, Delta, A, B, C, Mesh.SourceTriangles[Tri], Best);
    }
}

// Sweeps against each simple element after bringing it to world space, leaving the earliest
// contact in Best. Scale is taken without sign, because extents and radii can't be negative;
// mirrored positions come from TransformPosition.
void QuerySimpleElements(const FKAggregateGeom& Geom, const FTransform& Transform, const FMovingShape& Moving,
                         const FVector& Delta, FGeometryHit& Best)
{
    const FVector Scale = Transform.GetScale3D().GetAbs();
    for (const FKBoxElem& Elem : Geom.BoxElems)
    {
        const FOrientedBox Box(Transform.TransformPosition(Elem.Center),
                               Transform.GetRotation() * FQuat(Elem.Rotation),
                               FVector(Elem.X, Elem.Y, Elem.Z) * 0.5 * Scale);
        SweepCore(Moving, Delta, FCore::MakeBox(Box), Best);
    }
    for (const FKSphereElem& Elem : Geom.SphereElems)
    {
        // A sphere stays a sphere under non-uniform scale, with the largest component used: radius
        // 10 under scale (1,1,3) is tested as 30.
        SweepCore(Moving, Delta,
                  FCore::MakePoint(Transform.TransformPosition(Elem.Center), Elem.Radius * Scale.GetMax()),
                  Best);
    }
    for (const FKSphylElem& Elem : Geom.SphylElems)
    {
        const FVector Centre = Transform.TransformPosition(Elem.Center);
        // Length covers just the straight part between the cap centres, so half of it reaches from
        // the centre to each end of the core segment. It follows the Z scale, the radius the
        // larger of X and Y.
        const FVector Axis =
            (Transform.GetRotation() * FQuat(Elem.Rotation)).GetAxisZ() * (Elem.Length * 0.5 * Scale.Z);
        SweepCore(Moving, Delta,
                  FCore::MakeSegment(Centre - Axis, Centre + Axis, Elem.Radius * std::max(Scale.X, Scale.Y)),
                  Best);
    }
    for (const FKConvexElem& Elem : Geom.ConvexElems)
    {
        // A convex element is represented by the box around its vertices, aligned with the
        // component's axes. An element without vertices leaves that box invalid and is skipped.
        const FBox Local(Elem.VertexData);
        if (!Local.IsValid)
        {
            continue;
        }
        const FOrientedBox Box(Transform.TransformPosition(Local.GetCenter()), Transform.GetRotation(),
                               Local.GetExtent() * Scale);
        SweepCore(Moving, Delta, FCore::MakeBox(Box), Best);
    }
}

// A complex query uses triangles unless the setup says its simple shapes serve for both; a simple
// query uses them only if the setup says the triangles serve for both.
bool UsesTriangles(const UBodySetup& Setup, bool bTraceComplex)
{
    if (bTraceComplex)
    {
        return Setup.CollisionTraceFlag != CTF_UseSimpleAsComplex;
    }
    return Setup.CollisionTraceFlag == CTF_UseComplexAsSimple;
}

void QueryBodySetup(const UBodySetup& Setup, const FTransform& Transform, const FBox& WorldBounds,
                    const FMovingShape& Moving, const FVector& Start, const FVector& Delta,
                    bool bTraceComplex, FGeometryHit& Best)
{
    // Complex queries fall back to the simple elements while nothing is cooked.
    if (UsesTriangles(Setup, bTraceComplex) && Setup.GetTriMesh())
    {
        QueryTriMesh(*Setup.GetTriMesh(), Transform, WorldBounds, Moving, Start, Delta, Best);
        return;
    }
    QuerySimpleElements(Setup.AggGeom, Transform, Moving, Delta, Best);
}

bool IsFiniteQuery(const FVector& Start, const FVector& End, const FQuat& Rot)
{
    // The slab tests and the sorting by time depend on ordered comparisons, which NaN breaks, so
    // such input ends as a miss.
    return !Start.ContainsNaN() && !End.ContainsNaN() && !Rot.ContainsNaN();
}

// The narrow phase of one component; fills OutHit (not its blocking flag) on a hit.
bool QueryComponentGeometry(const UPrimitiveComponent& Component, const FVector& Start, const FVector& End,
                            const FQuat& Rot, const FCollisionShape& Shape, bool bTraceComplex,
                            FHitResult& OutHit)
{
    const FVector Delta = End - Start;
    // A query without length has no direction for normals or time fractions and reports no hit,
    // even if it starts inside the component.
    if (Delta.IsNearlyZero(1e-12) || !IsFiniteQuery(Start, End, Rot))
    {
        return false;
    }
    const FMovingShape Moving = MakeMovingShape(Shape, Start, Rot);
    const FTransform& Transform = Component.GetComponentTransform();
    // Each branch below offers its contacts to Best. A component that is none of these three types
    // gets no contact and so is never hit.
    FGeometryHit Best;
    if (const UBoxComponent* Box = Cast<UBoxComponent>(&Component))
    {
        // The extent passed on already includes the component's scale, so just location and
        // rotation are needed.
        SweepCore(Moving, Delta,
                  FCore::MakeBox(FOrientedBox(Component.GetComponentLocation(), Component.GetComponentQuat(),
                                              Box->GetScaledBoxExtent())),
                  Best);
    }
    else if (const UStaticMeshComponent* MeshComponent = Cast<UStaticMeshComponent>(&Component))
    {
        const UStaticMesh* Mesh = MeshComponent->GetStaticMesh();
        if (Mesh && Mesh->GetBodySetup())
        {
            QueryBodySetup(*Mesh->GetBodySetup(), Transform, Component.GetBounds().GetBox(), Moving, Start,
                           Delta, bTraceComplex, Best);
        }
    }
    else if (const UProceduralMeshComponent* Procedural = Cast<UProceduralMeshComponent>(&Component))
    {
        // A procedural mesh has no simple elements to fall back on here: it is tested against its
        // triangles whatever bTraceComplex says, and not at all before they exist.
        if (const UBodySetup* Setup = Procedural->GetBodySetup(); Setup && Setup->GetTriMesh())
        {
            QueryTriMesh(*Setup->GetTriMesh(), Transform, Component.GetBounds().GetBox(), Moving, Start,
                         Delta, Best);
        }
    }
    if (!Best.bHit)
    {
        return false;
    }
    // Starts from a fresh result so that nothing from an earlier query is left in the caller's
    // struct.
    OutHit = FHitResult(Start, End);
    OutHit.bStartPenetrating = Best.Contact.bStartPenetrating;
    OutHit.Time = Best.Contact.Time;
    OutHit.Distance = Delta.Size() * Best.Contact.Time;
    // Location is where the centre of the swept shape stands at contact; ImpactPoint is where the
    // surfaces meet. For a sphere of radius 10 on a floor they are 10 apart, for a line they
    // coincide.
    OutHit.Location = Start + Delta * Best.Contact.Time;
    OutHit.ImpactPoint = Best.Contact.ImpactPoint;
    OutHit.Normal = Best.Contact.Normal;
    // A penetrating start has no single face that was hit, so both normals then carry the
    // contact's own.
    OutHit.ImpactNormal = Best.Contact.bStartPenetrating ? Best.Contact.Normal : Best.ImpactNormal;
    OutHit.PenetrationDepth = Best.Contact.PenetrationDepth;
    OutHit.FaceIndex = Best.FaceIndex;
    OutHit.Component = &Component;
    OutHit.HitActor = Component.GetOwner();
    return true;
}

// The entry check for queries on a single component. World queries make comparable checks on their
// candidates, and in addition look at the owning actor and the channel responses, which play no
// part here.
bool CanBeQueried(const UPrimitiveComponent& Component)
{
    return IsValid(&Component) && Component.IsRegistered() && Component.IsPhysicsStateCreated() &&
           Component.IsQueryCollisionEnabled();
}

// The primitives registered with each world, kept from the render-state events, with a bounds
// hierarchy over them that is rebuilt lazily after any bounds change. A world is seeded from its
// actors the first time it is queried; later registrations arrive through the events.
struct FBroadphaseNode
{
    // Encloses the bounds of everything below this node, so a path that misses it can skip the
    // whole subtree.
    FBox Bounds;
    // Leaves: First and Count into Order; inner nodes: Count 0 and the two children.
    int32 First = 0;
    // More than zero marks a leaf, which is the test the traversal in GatherWorldHits uses.
    int32 Count = 0;
    int32 Left = -1;
    int32 Right = -1;
};

// One world's primitives and the search structures built over them. Bounds runs parallel to
// Primitives, Order holds indices into both, and the nodes refer to ranges of Order. Any change to
// Primitives therefore makes the rest stale until RebuildBroadphase has run.
struct FWorldPrimitives
{
    // Weak, so that an entry whose world has died can be told from a new world at the same
    // address.
    TWeakObjectPtr<UWorld> World;
    std::vector<TWeakObjectPtr<UPrimitiveComponent>> Primitives;
    std::vector<FBox> Bounds;
    std::vector<int32> Order;
    std::vector<FBroadphaseNode> Nodes;
    // Starts at a value the generation counter doesn't begin with, so a new entry counts as out of
    // date.
    uint64 BuiltGeneration = ~0ull;
    bool bMembershipChanged = true;
    // Line traces walk an Embree scene of the same boxes, made on the first trace after a rebuild.
    RTCScene LineScene = nullptr;
    // Means that a build was tried, not that a scene exists. Without a device LineScene stays
    // null, and the flag prevents another try at every trace.
    bool bLineSceneValid = false;

    FWorldPrimitives() = default;
    // The entry owns its scene, and the scene keeps a pointer to the entry; a copy would release
    // the scene twice and leave that pointer on the wrong object.
    FWorldPrimitives(const FWorldPrimitives&) = delete;
    FWorldPrimitives& operator=(const FWorldPrimitives&) = delete;
    ~FWorldPrimitives() { ReleaseLineScene(); }
    void ReleaseLineScene()
    {
        if (LineScene)
        {
            rtcReleaseScene(LineScene);
        }
        LineScene = nullptr;
        bLineSceneValid = false;
    }
};

// The candidate list the box callbacks of the line scene fill (game thread only).
std::vector<int32>* GLineCandidates = nullptr;

// Embree calls this while the scene is committed, with primID as the index into Bounds. The line
// scene can thus report candidates in the same numbering as the node tree.
void LineBoxBounds(const RTCBoundsFunctionArguments* Args)
{
    const FWorldPrimitives& Entry = *static_cast<const FWorldPrimitives*>(Args->geometryUserPtr);
    // The margin has a part relative to the box's size and its distance from the origin, where
    // float steps grow, and a fixed part for boxes that are small and near.
    const FBox& Box = Entry.Bounds[Args->primID];
    // Grown a little so float rounding never drops a box the ray touches.
    const FVector Margin = (Box.Max - Box.Min).GetAbs() * 1e-5 + Box.Min.GetAbs() * 1e-6 +
                           Box.Max.GetAbs() * 1e-6 + FVector(1e-3);
    Args->bounds_o->lower_x = static_cast<float>(Box.Min.X - Margin.X);
    Args->bounds_o->lower_y = static_cast<float>(Box.Min.Y - Margin.Y);
    Args->bounds_o->lower_z = static_cast<float>(Box.Min.Z - Margin.Z);
    Args->bounds_o->upper_x = static_cast<float>(Box.Max.X + Margin.X);
    Args->bounds_o->upper_y = static_cast<float>(Box.Max.Y + Margin.Y);
    Args->bounds_o->upper_z = static_cast<float>(Box.Max.Z + Margin.Z);
}

// Records the box and reports no hit, so the traversal goes on to every box the ray meets.
void LineBoxIntersect(const RTCIntersectFunctionNArguments* Args)
{
    // A ray is traced alone, so slot 0 is the only one to look at; a zero there marks it as
    // inactive. The list pointer is set only while GatherWorldHits is tracing.
    if (Args->valid[0] && GLineCandidates)
    {
        GLineCandidates->push_back(static_cast<int32>(Args->primID));
    }
}

void BuildLineScene(FWorldPrimitives& Entry)
{
    Entry.ReleaseLineScene();
    // Set before the early return, so that a failed attempt counts as done until the next rebuild.
    Entry.bLineSceneValid = true;
    RTCDevice Device = GetCollisionDevice();
    if (!Device || Entry.Bounds.empty())
    {
        return;
    }
    RTCScene Scene = rtcNewScene(Device);
    RTCGeometry Geometry = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(Geometry, static_cast<unsigned int>(Entry.Bounds.size()));
    // Embree stores this address and uses it during the commit, so the entry must not move while
    // the scene lives. The map in PrimitivesByWorld keeps its elements in place.
    rtcSetGeometryUserData(Geometry, &Entry);
    rtcSetGeometryBoundsFunction(Geometry, &LineBoxBounds, nullptr);
    rtcSetGeometryIntersectFunction(Geometry, &LineBoxIntersect);
    // The callbacks and user data have to be set before this commit, and the geometry committed
    // before the scene.
    rtcCommitGeometry(Geometry);
    rtcAttachGeometry(Scene, Geometry);
    // The scene holds its own reference after attaching, so this one can be given up; releasing
    // the scene later frees both.
    rtcReleaseGeometry(Geometry);
    rtcCommitScene(Scene);
    Entry.LineScene = Scene;
}

// Counts bounds changes across all worlds. Each entry remembers the value it was built at, and a
// difference means it must be rebuilt.
uint64 GBoundsGeneration = 0;

// A std::map, because references to its elements stay good while others are added or erased; the
// line scenes and GetWorldPrimitives depend on that. The function-local static is made on first
// use.
std::map<const UWorld*, FWorldPrimitives>& PrimitivesByWorld()
{
    static std::map<const UWorld*, FWorldPrimitives> Map;
    return Map;
}

void OnPrimitiveRenderState(UPrimitiveComponent* Component, ERenderStateChange Change)
{
    // Other render-state changes leave the set of registered primitives as it was.
    if (Change != ERenderStateChange::Created && Change != ERenderStateChange::Destroyed)
    {
        return;
    }
    const UWorld* World = Component ? Component->GetWorld() : nullptr;
    auto Found = PrimitivesByWorld().find(World);
    // A world that has not been queried has no entry and needs none yet: its first query reads the
    // components from its actors. A null component ends here too.
    if (Found == PrimitivesByWorld().end())
    {
        return;
    }
    std::vector<TWeakObjectPtr<UPrimitiveComponent>>& List = Found->second.Primitives;
    auto Same = [Component](const TWeakObjectPtr<UPrimitiveComponent>& Weak)
    { return Weak.Get() == Component; };
    auto Existing = std::find_if(List.begin(), List.end(), Same);
    if (Change == ERenderStateChange::Created)
    {
        // The component may already be in the list from the seeding or an earlier event; a second
        // entry would report each hit twice.
        if (Existing == List.end())
        {
            List.push_back(Component);
        }
    }
    else if (Existing != List.end())
    {
        *Existing = List.back();
        // The last element takes the freed place, which avoids shifting the list. The order of
        // Primitives changes, but the queries do not depend on it, as they break ties by unique
        // ID.
        List.pop_back();
    }
    // Indices in Order and the line scene no longer match the list, so the next query has to
    // rebuild before using them.
    Found->second.bMembershipChanged = true;
}

// Builds the subtree over Order[Begin, End) and returns its node index. The node is appended
// before its children, so the first call on an empty list puts the root at index 0, where the
// traversal starts.
int32 BuildNodes(FWorldPrimitives& Entry, int32 Begin, int32 End)
{
    const int32 NodeIndex = static_cast<int32>(Entry.Nodes.size());
    Entry.Nodes.emplace_back();
    FBox Box;
    for (int32 I = Begin; I < End; ++I)
    {
        Box += Entry.Bounds[Entry.Order[I]];
    }
    // The node is reached by index each time, not through a kept reference, because the recursive
    // calls append to Nodes and may move its storage.
    Entry.Nodes[NodeIndex].Bounds = Box;
    // Four or fewer primitives are tested one by one. A range whose bounds are all invalid also
    // ends as a leaf, since it has no centres to split by.
    if (End - Begin <= 4 || !Box.IsValid)
    {
        Entry.Nodes[NodeIndex].First = Begin;
        Entry.Nodes[NodeIndex].Count = End - Begin;
        return NodeIndex;
    }
    // Median split along the widest axis of the centres.
    FBox Centres;
    for (int32 I = Begin; I < End; ++I)
    {
        Centres += Entry.Bounds[Entry.Order[I]].GetCenter();
    }
    const FVector Size = Centres.GetSize();
    const int32 Axis = Size.X >= Size.Y && Size.X >= Size.Z ? 0 : (Size.Y >= Size.Z ? 1 : 2);
    // Splitting by count, not by position, halves the range even if all centres coincide, so the
    // recursion ends: 10 items become 5 and 5, and each 5 becomes leaves of 2 and 3.
    const int32 Mid = (Begin + End) / 2;
    // Puts the smaller centres before Mid and the larger ones after it, without the cost of
    // sorting either half.
    std::nth_element(Entry.Order.begin() + Begin, Entry.Order.begin() + Mid, Entry.Order.begin() + End,
                     [&Entry, Axis](int32 A, int32 B)
                     { return Entry.Bounds[A].GetCenter()[Axis] < Entry.Bounds[B].GetCenter()[Axis]; });
    const int32 Left = BuildNodes(Entry, Begin, Mid);
    const int32 Right = BuildNodes(Entry, Mid, End);
    Entry.Nodes[NodeIndex].Count = 0;
    Entry.Nodes[NodeIndex].Left = Left;
    Entry.Nodes[NodeIndex].Right = Right;
    return NodeIndex;
}

void RebuildBroadphase(FWorldPrimitives& Entry)
{
    // Components that have died without an event are dropped first; the loop below follows each
    // weak pointer without a check.
    std::erase_if(Entry.Primitives,
                  [](const TWeakObjectPtr<UPrimitiveComponent>& Weak) { return !Weak.Get(); });
    Entry.Bounds.clear();
    Entry.Order.clear();
    Entry.Nodes.clear();
    for (size_t I = 0; I < Entry.Primitives.size(); ++I)
    {
        Entry.Bounds.push_back(Entry.Primitives[I].Get()->GetBounds().GetBox());
        Entry.Order.push_back(static_cast<int32>(I));
    }
    if (!Entry.Order.empty())
    {
        BuildNodes(Entry, 0, static_cast<int32>(Entry.Order.size()));
    }
    // The generation is recorded so that the entry counts as current until the next bounds change.
    Entry.BuiltGeneration = GBoundsGeneration;
    Entry.bMembershipChanged = false;
    // The line scene was built from the former bounds and numbering. It is made again only if a
    // line trace needs it.
    Entry.ReleaseLineScene();
}

// Returns the world's entry, created and brought up to date as needed. The reference holds until
// the entry is erased, while its indices hold only until the next change in registration.
FWorldPrimitives& GetWorldPrimitives(const UWorld& World)
{
    static const bool bListening = []
    {
        // Subscribes once, on the first query of any world, and before that world is seeded, so no
        // registration falls between the two.
        FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddStatic(&OnPrimitiveRenderState);
        return true;
    }();
    (void)bListening;
    FWorldPrimitives* Entry = &PrimitivesByWorld()[&World];
    if (Entry->World.Get() != &World)
    {
        // A new world, or a new one at the address of a world that is gone.
        std::erase_if(PrimitivesByWorld(), [&World](const auto& Pair)
                      { return Pair.first != &World && !Pair.second.World.Get(); });
        // Erasing before creating anew runs the destructor, which releases a scene left from the
        // former world, and gives a clean entry.
        PrimitivesByWorld().erase(&World);
        Entry = &PrimitivesByWorld()[&World];
        Entry->World = &World;
        for (AActor* Actor : World.GetActors())
        {
            for (UActorComponent* Owned : Actor->GetComponents())
            {
                // Unregistered components are left out here; they come in through the event when
                // they are registered.
                if (UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(Owned);
                    Primitive && Primitive->IsRegistered())
                {
                    Entry->Primitives.push_back(Primitive);
                }
            }
        }
    }
    // Many changes between two queries cost just one rebuild. As the generation is shared,
    // movement in one world also makes the others rebuild at their next query.
    if (Entry->bMembershipChanged || Entry->BuiltGeneration != GBoundsGeneration)
    {
        RebuildBroadphase(*Entry);
    }
    return *Entry;
}

// Whether the centre's path Start + t Delta, t in [0, 1], meets Box grown by Extent.
bool PathMeetsBox(const FVector& Start, const FVector& InvDelta, const FVector&, const FBox& Box,
                  const FVector& Extent)
{
    // Slabs with an infinite reciprocal for a zero delta; a NaN from 0 * inf leaves the range be.
    double T0 = 0.0;
    double T1 = 1.0;
    for (int32 I = 0; I < 3; ++I)
    {
        // Growing the box by the shape's extent allows the path to be tested as that of a point.
        // With a box from 4 to 6, extent 1, start 0 and delta 10, the slab runs from 0.3 to 0.7.
        const double A = (Box.Min[I] - Extent[I] - Start[I]) * InvDelta[I];
        const double B = (Box.Max[I] + Extent[I] - Start[I]) * InvDelta[I];
        const double Near = A < B ? A : B;
        const double Far = A < B ? B : A;
        T0 = Near > T0 ? Near : T0;
        T1 = Far < T1 ? Far : T1;
    }
    // An invalid box encloses nothing and is never met.
    return T0 <= T1 && Box.IsValid;
}

// Every hit of the world's seen components, unsorted.
void GatherWorldHits(const UWorld& World, const FVector& Start, const FVector& End, const FQuat& Rot,
                     const FCollisionShape& Shape, ECollisionChannel TraceChannel,
                     const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParam,
                     std::vector<FHitResult>& OutHits)
{
    // Cleared before the checks, because the callers reuse the vector and a refused query must
    // leave no old hits.
    OutHits.clear();
    if ((End - Start).IsNearlyZero(1e-12) || !IsFiniteQuery(Start, End, Rot))
    {
        return;
    }
    const FMovingShape Moving = MakeMovingShape(Shape, Start, Rot);
    const bool bIgnoresActors = !Params.GetIgnoredActors().empty();
    const bool bIgnoresComponents = !Params.GetIgnoredComponents().empty();
    FWorldPrimitives& Entry = GetWorldPrimitives(World);
    const FVector Delta = End - Start;
    constexpr double Inf = std::numeric_limits<double>::infinity();
    const FVector InvDelta(Delta.X != 0.0 ? 1.0 / Delta.X : Inf, Delta.Y != 0.0 ? 1.0 / Delta.Y : Inf,
                           Delta.Z != 0.0 ? 1.0 / Delta.Z : Inf);
    // The small addition keeps rounding in the slab test from losing a box the shape just touches;
    // the narrow phase decides exactly.
    const FVector Grow = Moving.WorldExtent + FVector(1e-3);
    // Reused between queries (game thread only) so a query allocates nothing in the common case.
    static std::vector<int32> Candidates;
    Candidates.clear();
    // With few primitives the node tree is used for lines too, which saves building a scene after
    // every rebuild.
    if (Moving.bLine && Entry.Bounds.size() > 32)
    {
        if (!Entry.bLineSceneValid)
        {
            BuildLineScene(Entry);
        }
    }
    if (Moving.bLine && Entry.LineScene)
    {
        const float Org[3] = {static_cast<float>(Start.X), static_cast<float>(Start.Y),
                              static_cast<float>(Start.Z)};
        const float Dir[3] = {static_cast<float>(Delta.X), static_cast<float>(Delta.Y),
                              static_cast<float>(Delta.Z)};
        RTCRayHit RayHit = EmbreeShim::MakeRayHit(Org, Dir, 0.0f, 1.0f + 1e-4f);
        // The callback has no parameter for the list, so it is passed through the global for the
        // length of this call and reset right after, before anything else can trace.
        GLineCandidates = &Candidates;
        EmbreeShim::Intersect1(Entry.LineScene, RayHit);
        GLineCandidates = nullptr;
        // Sorting brings repeated indices together so that unique can remove them; a component
        // reported twice by the traversal would otherwise give two hits.
        std::sort(Candidates.begin(), Candidates.end());
        Candidates.erase(std::unique(Candidates.begin(), Candidates.end()), Candidates.end());
    }
    else if (!Entry.Nodes.empty())
    {
        // Each inner node takes one entry off and puts two on, so the stack grows by one per
        // level. The median split keeps the depth near the base-2 logarithm of the count, far
        // below 64.
        int32 Stack[64];
        int32 Depth = 0;
        Stack[Depth++] = 0;
        while (Depth > 0)
        {
            const FBroadphaseNode& Node = Entry.Nodes[Stack[--Depth]];
            if (!PathMeetsBox(Start, InvDelta, Delta, Node.Bounds, Grow))
            {
                continue;
            }
            if (Node.Count > 0)
            {
                for (int32 I = Node.First; I < Node.First + Node.Count; ++I)
                {
                    const int32 Index = Entry.Order[I];
                    if (PathMeetsBox(Start, InvDelta, Delta, Entry.Bounds[Index], Grow))
                    {
                        Candidates.push_back(Index);
                    }
                }
            }
            else if (Depth + 2 <= 64)
            {
                Stack[Depth++] = Node.Left;
                Stack[Depth++] = Node.Right;
            }
        }
    }
    for (int32 Index : Candidates)
    {
        UPrimitiveComponent* Component = Entry.Primitives[Index].Get();
        // The broadphase holds registered primitives whatever their collision settings, so these
        // are read anew for each query, and changing them needs no rebuild.
        if (!Component || !Component->IsPhysicsStateCreated() || !Component->IsQueryCollisionEnabled() ||
            !Component->IsRegistered())
        {
            continue;
        }
        // The weaker of both sides' responses wins, relying on the enum's order from ignore over
        // overlap to block. A component that blocks the channel, met by a query that only overlaps
        // its object type, gives an overlap.
        const ECollisionResponse Response =
            std::min(Component->GetCollisionResponseToChannel(TraceChannel),
                     ResponseParam.CollisionResponse.GetResponse(Component->GetCollisionObjectType()));
        if (Response == ECR_Ignore || (Response == ECR_Overlap && Params.bIgnoreTouches) ||
            (Response == ECR_Block && Params.bIgnoreBlocks))
        {
            continue;
        }
        if (bIgnoresComponents && Params.IsIgnoredComponent(Component))
        {
            continue;
        }
        const AActor* Actor = Component->GetOwner();
        // The checks on the actor and the ignore lists come before the exact test, as they cost
        // far less than the narrow phase.
        if (!IsValid(Actor) || Actor->IsActorBeingDestroyed() || !Actor->GetActorEnableCollision() ||
            (bIgnoresActors && Params.IsIgnoredActor(Actor)))
        {
            continue;
        }
        FHitResult Hit;
        if (QueryComponentGeometry(*Component, Start, End, Rot, Shape, Params.bTraceComplex, Hit))
        {
            // The narrow phase leaves this flag to its caller, because it knows the geometry but
            // not the channel.
            Hit.bBlockingHit = Response == ECR_Block;
            OutHits.push_back(Hit);
        }
    }
}

// Gathers all hits and keeps the earliest blocking one; overlaps are passed over. If nothing
// blocks, OutHit is a fresh result for this start and end, and the return value is false.
bool SingleQuery(const UWorld& World, FHitResult& OutHit, const FVector& Start, const FVector& End,
                 const FQuat& Rot, const FCollisionShape& Shape, ECollisionChannel TraceChannel,
                 const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParam)
{
    // Static so that its storage is reused from query to query; GatherWorldHits clears it each
    // time.
    static std::vector<FHitResult> Hits;
    GatherWorldHits(World, Start, End, Rot, Shape, TraceChannel, Params, ResponseParam, Hits);
    OutHit = FHitResult(Start, End);
    const FHitResult* Best = nullptr;
    for (const FHitResult& Hit : Hits)
    {
        // Equal times are decided by the lower unique ID, so the answer does not depend on the
        // order in which the broadphase lists the candidates.
        if (Hit.bBlockingHit && (!Best || Hit.Time < Best->Time ||
                                 (Hit.Time == Best->Time &&
                                  Hit.GetComponent()->GetUniqueID() < Best->GetComponent()->GetUniqueID())))
        {
            Best = &Hit;
        }
    }
    if (!Best)
    {
        return false;
    }
    OutHit = *Best;
    return true;
}

// Gathers all hits, sorts them by time and returns the overlaps up to the first block, followed by
// that block. The return value tells only whether something blocked: a query that met just
// overlaps fills OutHits and returns false.
bool MultiQuery(const UWorld& World, std::vector<FHitResult>& OutHits, const FVector& Start,
                const FVector& End, const FQuat& Rot, const FCollisionShape& Shape,
                ECollisionChannel TraceChannel, const FCollisionQueryParams& Params,
                const FCollisionResponseParams& ResponseParam)
{
    std::vector<FHitResult> Hits;
    GatherWorldHits(World, Start, End, Rot, Shape, TraceChannel, Params, ResponseParam, Hits);
    // Equal times keep one order whatever the order of the world's list.
    std::sort(Hits.begin(), Hits.end(),
              [](const FHitResult& A, const FHitResult& B)
              {
                  return A.Time < B.Time || (A.Time == B.Time && A.GetComponent()->GetUniqueID() <
                                                                     B.GetComponent()->GetUniqueID());
              });
    OutHits.clear();
    const FHitResult* Block = nullptr;
    for (const FHitResult& Hit : Hits)
    {
        // The hits are sorted, so the first blocking one is also the closest.
        if (Hit.bBlockingHit)
        {
            Block = &Hit;
            break;
        }
    }
    // Touches up to the closest block, in time order, then that block; nothing after it.
    for (const FHitResult& Hit : Hits)
    {
        // An overlap at the same time as the block is kept even if it was sorted behind it.
        // Overlaps at 0.2, 0.5 and 0.8 with a block at 0.5 give 0.2, 0.5 and the block.
        if (!Hit.bBlockingHit && (!Block || Hit.Time <= Block->Time))
        {
            OutHits.push_back(Hit);
        }
    }
    if (Block)
    {
        OutHits.push_back(*Block);
    }
    return Block != nullptr;
}
} // namespace

bool UWorld::LineTraceSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                      ECollisionChannel TraceChannel, const FCollisionQueryParams& Params,
                                      const FCollisionResponseParams& ResponseParam) const
{
    // A line trace is a sweep with a default shape, which counts as having no size; the rotation
    // then has no effect.
    return SingleQuery(*this, OutHit, Start, End, FQuat::Identity, FCollisionShape(), TraceChannel, Params,
                       ResponseParam);
}

bool UWorld::LineTraceMultiByChannel(std::vector<FHitResult>& OutHits, const FVector& Start,
                                     const FVector& End, ECollisionChannel TraceChannel,
                                     const FCollisionQueryParams& Params,
                                     const FCollisionResponseParams& ResponseParam) const
{
    return MultiQuery(*this, OutHits, Start, End, FQuat::Identity, FCollisionShape(), TraceChannel, Params,
                      ResponseParam);
}

bool UWorld::SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                  const FQuat& Rot, ECollisionChannel TraceChannel,
                                  const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params,
                                  const FCollisionResponseParams& ResponseParam) const
{
    // A shape of nearly no size is turned into a line by MakeMovingShape, so it gives the same
    // result as a line trace.
    return SingleQuery(*this, OutHit, Start, End, Rot, CollisionShape, TraceChannel, Params, ResponseParam);
}

bool UWorld::SweepMultiByChannel(std::vector<FHitResult>& OutHits, const FVector& Start, const FVector& End,
                                 const FQuat& Rot, ECollisionChannel TraceChannel,
                                 const FCollisionShape& CollisionShape, const FCollisionQueryParams& Params,
                                 const FCollisionResponseParams& ResponseParam) const
{
    return MultiQuery(*this, OutHits, Start, End, Rot, CollisionShape, TraceChannel, Params, ResponseParam);
}

bool UPrimitiveComponent::LineTraceComponent(FHitResult& OutHit, const FVector Start, const FVector End,
                                             const FCollisionQueryParams& Params)
{
    // Tests this component alone, without the broadphase. Of Params just bTraceComplex is used:
    // ignore lists and channel responses have no influence here.
    OutHit = FHitResult(Start, End);
    if (!CanBeQueried(*this) || !QueryComponentGeometry(*this, Start, End, FQuat::Identity, FCollisionShape(),
                                                        Params.bTraceComplex, OutHit))
    {
        return false;
    }
    // The caller asked for this very component, so a hit counts as blocking whatever its responses
    // are.
    OutHit.bBlockingHit = true;
    return true;
}

bool UPrimitiveComponent::SweepComponent(FHitResult& OutHit, const FVector Start, const FVector End,
                                         const FQuat& ShapeWorldRotation,
                                         const FCollisionShape& CollisionShape, bool bTraceComplex)
{
    // Works like LineTraceComponent with a shape and its rotation. On a miss OutHit remains the
    // fresh result made here.
    OutHit = FHitResult(Start, End);
    if (!CanBeQueried(*this) ||
        !QueryComponentGeometry(*this, Start, End, ShapeWorldRotation, CollisionShape, bTraceComplex, OutHit))
    {
        return false;
    }
    OutHit.bBlockingHit = true;
    return true;
}

namespace CollisionBroadphase
{
void NotifyBoundsChanged()
{
    // Only counts; the rebuild waits for the next query, so moving many components in a row stays
    // cheap.
    ++GBoundsGeneration;
}

uint64 GetBoundsGeneration()
{
    // Two equal results mean that no bounds change was announced between the calls, in any world.
    return GBoundsGeneration;
}
} // namespace CollisionBroadphase
