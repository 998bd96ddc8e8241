/*
 * Stops dragged objects at obstacles and lets them through after enough sustained pushing. For a
 * pure translation within an edit, SetTransform reduces the request to an active delta, asks
 * FindBlockingMove how much of it is free and applies the shortened move. The search sweeps the
 * selection's proxy boxes through the physics scene, then falls back to comparing axis-aligned
 * bounds. Block and bypass state persists between calls, so starting or ending an edit,
 * suppression and new settings clear it. Separately, UpdateObjects can turn and scale each object
 * of a selection about its own position.
 */
#include "RTGizmoCollisionTransformProxy.h"

#include "MultiSelectionBoxActor.h"
#include "RuntimeGizmoTypes.h"

#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "Components/BoxComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/HitResult.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "HAL/ConsoleAutoObjects.h"
#include "StaticMeshResources.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>
#include <map>

VELMORA_REGISTER_CLASS(URTGizmoCollisionTransformProxy, "RuntimeGizmo") {}

namespace
{
TAutoConsoleVariable<int32> CVarLogBlocking("rtgizmo.MoveCollision.LogBlocking", 0,
                                            "When 1, log the move-collision blocking decision path so it is "
                                            "clear why a drag does or does not get blocked by "
                                            "a wall/neighbor.");
TAutoConsoleVariable<int32> CVarSurfaceConfirm("rtgizmo.MoveCollision.SurfaceConfirm", 0,
                                               "1: validate move-collision sweep hits against the dragged "
                                               "mesh's real surface (sphere probes) to reject phantom "
                                               "blocks. 0 (default): block at the swept box/mesh contact. "
                                               "Default is 0 because area-weighted surface samples "
                                               "under-sample the mover's forward geometry, deferring the "
                                               "block until the object is already embedded a few cm; "
                                               "the box/mesh sweep contact is the accurate flush point.");
TAutoConsoleVariable<float> CVarSurfaceProbeRadius("rtgizmo.MoveCollision.SurfaceProbeRadius", 1.0f,
                                                   "Radius (cm) of the confirmation sphere probe; 0 = line "
                                                   "trace. Smaller leans toward never false-blocking.");
TAutoConsoleVariable<int32> CVarSurfaceSampleCount(
    "rtgizmo.MoveCollision.SurfaceSampleCount", 32,
    "Target number of area-weighted surface sample points used for move-collision phantom-hit confirmation.");

// Needs both the console switch and an active log category, so the callers skip the formatting
// work during ordinary drags.
bool Logging()
{
    return CVarLogBlocking.GetValueOnGameThread() != 0 && UE_LOG_ACTIVE(LogRTGizmoMoveCollision, Log);
}

FString Vec(const FVector& V)
{
    return Printf("X=%3.3f Y=%3.3f Z=%3.3f", V.X, V.Y, V.Z);
}

FString NameOf(const UObject* Object)
{
    return Object ? Object->GetName() : FString("None");
}

bool NearlyZero(const FVector& V)
{
    return V.IsNearlyZero(0.0001);
}

// Returns zero for a near-zero vector. Dot products with it are then 0, which fails the threshold
// tests in this code instead of spreading NaN.
FVector SafeNormal(const FVector& V)
{
    return V.GetSafeNormal(1e-8);
}

bool QuatEqual(const FQuat& A, const FQuat& B)
{
    return A.Equals(B, 0.0001);
}

// Gizmo parts sit right at the dragged object, so they must count neither as movers nor as
// blockers. Either the owner's or the component's class name is enough to exclude them.
bool IsGizmoComponent(const UPrimitiveComponent* Component)
{
    return ClassNameChainContains(Component->GetOwner(), "TransformGizmoActor") ||
           ClassNameChainContains(Component, "GizmoComponent");
}

// Recognised by asset path alone, ignoring case, so moving meshes into or out of that folder
// changes what can block a drag. A component without a mesh does not match.
bool IsEnvironmentMesh(const UPrimitiveComponent* Component)
{
    const UStaticMeshComponent* Mesh = Cast<UStaticMeshComponent>(Component);
    return Mesh && Mesh->GetStaticMesh() &&
           StringUtils::Contains(Mesh->GetStaticMesh()->GetPathName(), "/Game/EVN/EVN_MESH",
                                 ESearchCase::IgnoreCase);
}

bool IsQueryEnabled(const UPrimitiveComponent* Component)
{
    const ECollisionEnabled Enabled = Component->GetCollisionEnabled();
    return Enabled == ECollisionEnabled::QueryOnly || Enabled == ECollisionEnabled::QueryAndPhysics ||
           Enabled == ECollisionEnabled::QueryAndProbe;
}

bool BlocksProxyChannel(const UPrimitiveComponent* Component)
{
    return Component->GetCollisionResponseToChannel(ECC_GameTraceChannel1) == ECR_Block;
}

// The common entry test for movers and for tagged blockers. The validity check has to stay first
// because the later ones dereference the component.
bool IsUsableProxy(const UPrimitiveComponent* Component)
{
    return IsValid(Component) && Component->IsRegistered() && IsQueryEnabled(Component) &&
           !IsGizmoComponent(Component) && !IsEnvironmentMesh(Component) &&
           Component->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag) && BlocksProxyChannel(Component);
}

FBox BoundsBox(const UPrimitiveComponent* Component)
{
    const FBoxSphereBounds& Bounds = Component->GetBounds();
    return FBox(Bounds.Origin - Bounds.BoxExtent, Bounds.Origin + Bounds.BoxExtent);
}

// Drops null and keeps first-seen order. The search is linear, which suits short lists.
template <class T> void AddUnique(std::vector<T*>& List, T* Item)
{
    if (Item && std::find(List.begin(), List.end(), Item) == List.end())
    {
        List.push_back(Item);
    }
}

template <class T> bool Contains(const std::vector<T*>& List, const T* Item)
{
    return std::find(List.begin(), List.end(), Item) != List.end();
}

// The normal pushing the mover out of the blocker against the move, when they overlap.
bool OpposingOverlapNormal(const FBox& A, const FBox& B, const FVector& Delta, FVector& OutNormal)
{
    const FVector Dir = SafeNormal(Delta);
    if (!A.IsValid || !B.IsValid || !A.Intersect(B) || NearlyZero(Dir))
    {
        return false;
    }
    double Overlap[3];
    for (int32 I = 0; I < 3; ++I)
    {
        // Ai and Bi are the distances A would have to travel to leave B on either side, and the
        // smaller one is the depth. With A from 0 to 10 and B from 8 to 20 they are 2 and 20, so
        // the depth is 2. A gap wider than 0.1 on one axis means no overlap at all.
        const double Ai = A.Max[I] - B.Min[I];
        const double Bi = B.Max[I] - A.Min[I];
        if (Ai < -0.1 || Bi < -0.1)
        {
            return false;
        }
        Overlap[I] = std::max(0.0, std::min(Ai, Bi));
    }
    // Starting at -0.1 means an axis counts only if its normal clearly opposes the move, by more
    // than about 6 degrees off perpendicular. Among those the most opposed axis wins; depth does
    // not rank them.
    double BestDot = -0.1;
    FVector BestNormal = FVector::ZeroVector;
    for (int32 I = 0; I < 3; ++I)
    {
        if (Overlap[I] <= 0.0001)
        {
            continue;
        }
        // Comparing both pairs of faces shows on which side of B the mover sits. With A from 5 to
        // 15 and B from 0 to 10 both gaps are 5, so the normal is +1: moving toward negative is
        // blocked, moving toward positive leaves freely.
        const double MinGap = A.Min[I] - B.Min[I];
        const double MaxGap = A.Max[I] - B.Max[I];
        double Sign = 0.0;
        if (MinGap > 0.1 && MaxGap > 0.1)
        {
            Sign = 1.0;
        }
        else if (MinGap < -0.1 && MaxGap < -0.1)
        {
            Sign = -1.0;
        }
        else if (MinGap < -0.1 && MaxGap > 0.1)
        {
            // A sticks out of B on both sides, so neither side is preferred and the normal is
            // simply turned against the motion.
            Sign = Dir[I] >= 0.0 ? -1.0 : 1.0;
        }
        else
        {
            // A lies inside B on this axis or has a face within 0.1 of B's, so the axis gives no
            // direction. An object wholly inside a larger box can therefore still be moved.
            continue;
        }
        if (Sign * Dir[I] < BestDot)
        {
            BestDot = Sign * Dir[I];
            BestNormal = FVector::ZeroVector;
            BestNormal[I] = Sign;
        }
    }
    OutNormal = BestNormal;
    return !BestNormal.IsZero();
}

// Lengths do not matter, only the angle. The -0.1 threshold lets an object slide along a wall
// despite small errors in the normal, and a zero normal or delta never opposes.
bool NormalOpposes(const FVector& Normal, const FVector& Delta)
{
    if (NearlyZero(Normal) || NearlyZero(Delta))
    {
        return false;
    }
    return (SafeNormal(Normal) | SafeNormal(Delta)) < -0.1;
}

// Entry time of box A moving by Delta into static box B.
bool BoxSweepTime(const FBox& A, const FBox& B, const FVector& Delta, double& OutTime)
{
    if (!A.IsValid || !B.IsValid || NearlyZero(Delta))
    {
        return false;
    }
    // Boxes that already overlap hit at time 0 only when the move drives them deeper. Otherwise no
    // hit is reported, so the mover can be dragged back out.
    if (A.Intersect(B))
    {
        FVector Normal;
        if (!OpposingOverlapNormal(A, B, Delta, Normal))
        {
            return false;
        }
        OutTime = 0.0;
        return true;
    }
    // Times are fractions of Delta. The boxes touch once they overlap on all axes, so the latest
    // entry and the earliest exit count. With A from 0 to 10, B from 30 to 40 and a move of 40
    // along X, entry is (30 - 10) / 40 = 0.5 and exit is 40 / 40 = 1.
    double Entry = -std::numeric_limits<double>::max();
    double Exit = std::numeric_limits<double>::max();
    int32 EntryAxis = -1;
    for (int32 I = 0; I < 3; ++I)
    {
        if (std::abs(Delta[I]) > 1e-8)
        {
            double In = 0.0;
            double Out = 0.0;
            if (Delta[I] > 0.0)
            {
                In = (B.Min[I] - A.Max[I]) / Delta[I];
                Out = (B.Max[I] - A.Min[I]) / Delta[I];
            }
            else
            {
                // Moving toward negative meets B's far face first, so the faces swap and In stays
                // no later than Out.
                In = (B.Max[I] - A.Min[I]) / Delta[I];
                Out = (B.Min[I] - A.Max[I]) / Delta[I];
            }
            if (In > Entry)
            {
                Entry = In;
                EntryAxis = I;
            }
            Exit = std::min(Exit, Out);
        }
        else if (std::min(A.Max[I], B.Max[I]) - std::max(A.Min[I], B.Min[I]) <= 0.1)
        {
            // Without motion on this axis the boxes must already overlap here by more than 0.1.
            // Boxes that merely touch slide past each other.
            return false;
        }
    }
    // Entry after exit means the axes never overlap at the same moment, a negative entry lies
    // behind the mover, and one above 1 lies beyond the end of the move.
    if (EntryAxis < 0 || Entry > Exit || Entry < 0.0 || Entry > 1.0)
    {
        return false;
    }
    FVector Normal = FVector::ZeroVector;
    // The face that is hit points back along the entry axis. A move of (100, 5, 0) entering on Y
    // gives a dot product of about -0.05, which is too shallow to count as a block.
    Normal[EntryAxis] = Delta[EntryAxis] <= 0.0 ? 1.0 : -1.0;
    if (!NormalOpposes(Normal, Delta))
    {
        return false;
    }
    OutTime = Entry;
    return true;
}

// Ties keep the earlier axis. The result serves only the measurements written to the log.
int32 DominantAxis(const FVector& Delta)
{
    int32 Axis = 0;
    for (int32 I = 1; I < 3; ++I)
    {
        if (std::abs(Delta[I]) > std::abs(Delta[Axis]))
        {
            Axis = I;
        }
    }
    return Axis;
}

// Sample cache: keyed by the mesh and the render data sampled, so a rebuilt mesh or a new mesh at
// a reused address is sampled afresh.
struct FSampleKey
{
    const UStaticMesh* Mesh;
    const FStaticMeshRenderData* RenderData;
    bool operator<(const FSampleKey& Other) const
    {
        return std::tie(Mesh, RenderData) < std::tie(Other.Mesh, Other.RenderData);
    }
};
// The weak pointer tells whether the mesh still exists without keeping it alive. The raw pointers
// in the key are only compared, never followed.
struct FSampleEntry
{
    TWeakObjectPtr<UStaticMesh> Weak;
    std::vector<FVector> Samples;
};
std::map<FSampleKey, FSampleEntry>& SampleCache()
{
    static std::map<FSampleKey, FSampleEntry> Cache;
    return Cache;
}

// Spreads roughly Count points evenly by area over the first LOD, in the mesh's local space and
// with no randomness. Count must be at least 1 because the total area is divided by it. The result
// is empty when there is no vertex or index data on the CPU or almost no area.
std::vector<FVector> ComputeSurfaceSamples(const UStaticMesh* Mesh, int32 Count)
{
    std::vector<FVector> Samples;
    const FStaticMeshRenderData* Data = Mesh ? Mesh->GetRenderData() : nullptr;
    if (!Data || Data->LODResources.empty())
    {
        return Samples;
    }
    const FStaticMeshLODResources& LOD = Data->LODResources[0];
    const FVector3f* Positions = LOD.VertexBuffers.PositionVertexBuffer.GetVertexData();
    const uint32 NumVertices = LOD.VertexBuffers.PositionVertexBuffer.GetNumVertices();
    if (!Positions || !LOD.IndexBuffer.HasCPUCopy() || NumVertices == 0 ||
        LOD.IndexBuffer.GetNumIndices() < 3)
    {
        return Samples;
    }
    std::vector<uint32> Indices;
    LOD.IndexBuffer.GetCopy(Indices);
    struct FTri
    {
        FVector P0, P1, P2;
        double Area;
    };
    std::vector<FTri> Used;
    double Total = 0.0;
    // The bound ignores an incomplete last triple, and triangles that index past the vertex buffer
    // are left out before any position is read.
    for (size_t I = 0; I + 2 < Indices.size(); I += 3)
    {
        if (Indices[I] >= NumVertices || Indices[I + 1] >= NumVertices || Indices[I + 2] >= NumVertices)
        {
            continue;
        }
        FTri Tri{FVector(Positions[Indices[I]]), FVector(Positions[Indices[I + 1]]),
                 FVector(Positions[Indices[I + 2]]), 0.0};
        Tri.Area = 0.5 * ((Tri.P1 - Tri.P0) ^ (Tri.P2 - Tri.P0)).Size();
        Total += Tri.Area;
        Used.push_back(Tri);
    }
    if (Total <= 0.0001)
    {
        return Samples;
    }
    const double Spacing = Total / Count;
    // F is the area position of the next sample and G the area of the triangles already passed.
    // With areas 6 and 2 and Count 4 the spacing is 2, so samples fall at 1, 3 and 5 in the first
    // triangle and at 7 in the second. Starting half a step in centres them.
    double F = Spacing / 2.0;
    double G = 0.0;
    // Bounds both memory and loop length at four times the requested number.
    const size_t Cap = static_cast<size_t>(4 * Count);
    for (const FTri& Tri : Used)
    {
        const double C = Tri.Area;
        // Slivers get no sample, but their area still advances G. F may then lie slightly before
        // the next triangle, which is why U is clamped.
        if (C > 0.0001)
        {
            while (F < G + C && Samples.size() < Cap)
            {
                const double U = std::clamp((F - G) / C, 0.0, 1.0);
                // The square root keeps points from crowding at P0, and the golden-ratio fraction
                // scatters them across the triangle. The three weights add up to 1, so the point
                // lies inside: U = 0.25 gives R = 0.5, Phi of about 0.655 and weights of about
                // 0.5, 0.173 and 0.327.
                const double R = std::sqrt(U);
                const double Raw = 0.5 + 0.6180339887498949 * U;
                const double Phi = Raw - std::floor(Raw);
                Samples.push_back(Tri.P0 * (1.0 - R) + Tri.P1 * (R * (1.0 - Phi)) + Tri.P2 * (R * Phi));
                F += Spacing;
            }
        }
        G += C;
        if (Samples.size() >= Cap)
        {
            break;
        }
    }
    return Samples;
}
} // namespace

// The returned reference points into the cache, so use it before the next call, which may erase
// that entry. SurfaceTime finishes one mesh before it asks for another.
const std::vector<FVector>& URTGizmoCollisionTransformProxy::GetSurfaceSamples(const UStaticMesh* Mesh,
                                                                               int32 Count)
{
    static const std::vector<FVector> None;
    auto& Cache = SampleCache();
    // Entries of meshes that are gone can never be served again.
    std::erase_if(Cache, [](const auto& Entry) { return !Entry.second.Weak.Get(); });
    if (!IsValid(Mesh))
    {
        return None;
    }
    const FSampleKey Key{Mesh, Mesh->GetRenderData()};
    auto Found = Cache.find(Key);
    if (Found == Cache.end())
    {
        // A rebuilt mesh drops its earlier samples.
        std::erase_if(Cache, [Mesh](const auto& Entry) { return Entry.first.Mesh == Mesh; });
        Found = Cache.emplace(Key, FSampleEntry{Mesh, ComputeSurfaceSamples(Mesh, Count)}).first;
    }
    return Found->second.Samples;
}

int32 URTGizmoCollisionTransformProxy::GetSurfaceSampleCacheSize()
{
    auto& Cache = SampleCache();
    // Dead entries are dropped first, so the number covers living meshes only.
    std::erase_if(Cache, [](const auto& Entry) { return !Entry.second.Weak.Get(); });
    return static_cast<int32>(Cache.size());
}

// Forgets the block, the bypass and also the last requested location, so the next SetTransform
// counts as the first of a new drag and follows its full delta.
void URTGizmoCollisionTransformProxy::ResetDragState()
{
    bBypassActive = false;
    bHadBlockedMove = false;
    PushDistance = 0.0f;
    BlockedDirection = FVector::ZeroVector;
    LastRequestedLocation = FVector::ZeroVector;
    bHasLastRequestedLocation = false;
    BlockingActor.Reset();
    BlockingComponent.Reset();
    BypassedComponent.Reset();
}

// Unlike ResetDragState this keeps the last requested location. The drag goes on, and the next
// pointer step must still be measured from there.
void URTGizmoCollisionTransformProxy::ClearBlockState()
{
    bBypassActive = false;
    bHadBlockedMove = false;
    PushDistance = 0.0f;
    BlockedDirection = FVector::ZeroVector;
    BlockingActor.Reset();
    BlockingComponent.Reset();
    BypassedComponent.Reset();
}

void URTGizmoCollisionTransformProxy::SetSuppressed(bool bInSuppressed)
{
    bSuppressed = bInSuppressed;
    if (bInSuppressed)
    {
        ResetDragState();
    }
}

// Negative and NaN distances become 0. A pass-through distance of 0 means the second call against
// the same obstacle already goes through. Pushing gathered under the old settings is dropped.
void URTGizmoCollisionTransformProxy::PushSettings(bool bInEnabled, float InPassThroughDistance,
                                                   float InPullbackDistance)
{
    bEnabled = bInEnabled;
    PassThroughDistance = InPassThroughDistance > 0.0f ? InPassThroughDistance : 0.0f;
    PullbackDistance = InPullbackDistance > 0.0f ? InPullbackDistance : 0.0f;
    ResetDragState();
}

// Only between this call and EndTransformEditSequence does SetTransform look for obstacles;
// transforms set outside an edit are applied as given.
void URTGizmoCollisionTransformProxy::BeginTransformEditSequence()
{
    ResetDragState();
    bInEdit = true;
    Super::BeginTransformEditSequence();
}

void URTGizmoCollisionTransformProxy::EndTransformEditSequence()
{
    ResetDragState();
    // Suppression lasts no longer than the edit it was set in, so the next drag is constrained
    // again unless it is suppressed anew.
    bSuppressed = false;
    bInEdit = false;
    Super::EndTransformEditSequence();
}

void URTGizmoCollisionTransformProxy::BeginPivotEditSequence()
{
    ResetDragState();
    Super::BeginPivotEditSequence();
}

void URTGizmoCollisionTransformProxy::EndPivotEditSequence()
{
    ResetDragState();
    bSuppressed = false;
    Super::EndPivotEditSequence();
}

// Calls the base class explicitly. Calling SetTransform here would run the constraint again on its
// own result.
void URTGizmoCollisionTransformProxy::ApplyUnconstrained(const FTransform& Transform)
{
    Super::SetTransform(Transform);
}

// Turns a contact time into the fraction of Delta that may be travelled, leaving PullbackDistance
// free before the obstacle. Contact at 0.5 of a 100-unit move with a pullback of 2 gives 0.5 - 2 /
// 100 = 0.48. A pullback longer than the way to the contact gives 0, never a backward move.
float URTGizmoCollisionTransformProxy::SafeAlpha(double Time, const FVector& Delta) const
{
    if (!(Time > 0.0))
    {
        return 0.0f;
    }
    const float Length = std::max(static_cast<float>(Delta.Size()), 0.0001f);
    const float Alpha = static_cast<float>(Time) - std::max(PullbackDistance, 0.0f) / Length;
    return std::clamp(Alpha, 0.0f, 1.0f);
}

// Delta runs from the object's position to the pointer's request, while Step is only what the
// pointer moved since the last request. They differ once the object has been held back. Following
// Delta blindly would make it jump to the pointer as soon as the way is free.
FVector URTGizmoCollisionTransformProxy::ComputeActiveDelta(const FVector& Requested,
                                                            const FVector& Delta) const
{
    if (!bHasLastRequestedLocation)
    {
        return Delta;
    }
    const FVector Step = Requested - LastRequestedLocation;
    // While blocked, jitter below 0.1 counts as standing still, and the whole Delta is tried again
    // so that the block is confirmed. Without a block, a resting pointer moves nothing.
    const bool bNoNewStep = bHadBlockedMove ? Step.Size() < 0.1 : NearlyZero(Step);
    if (bNoNewStep)
    {
        return bHadBlockedMove ? Delta : FVector::ZeroVector;
    }
    const FVector StepDir = SafeNormal(Step);
    // Step is returned so the object comes off the wall at once although the pointer is still
    // beyond it. Held at 10 with the pointer going from 40 to 35, the object moves by -5, whereas
    // Delta would still point into the wall.
    if (bHadBlockedMove && !NearlyZero(BlockedDirection) &&
        (StepDir | SafeNormal(BlockedDirection)) < -0.0001)
    {
        // The pointer moves back out of the block.
        return Step;
    }
    // Only the part of the remaining offset along the pointer's current motion is followed.
    const double Along = StepDir | Delta;
    // For an object held 30 short on X while the pointer moves 5 along Y, Delta is (30, 5, 0) and
    // the result is (0, 5, 0): it slides along the wall. A step that does not point toward the
    // request gives zero.
    return Along > 0.0001 ? StepDir * Along : FVector::ZeroVector;
}

void URTGizmoCollisionTransformProxy::SetTransform(const FTransform& Transform)
{
    const FVector Cur = SharedTransform.GetTranslation();
    const FVector Delta = Transform.GetTranslation() - Cur;
    const bool bSameRotation = QuatEqual(Transform.GetRotation(), SharedTransform.GetRotation());
    const bool bSameScale = Transform.GetScale3D().Equals(SharedTransform.GetScale3D(), 0.0001);
    const bool bMoved = !Delta.IsNearlyZero(0.0001);
    // Rotations, scalings, pivot edits and changes outside an edit pass unchecked, because the
    // sweep covers translation only.
    const bool bShouldConstrain =
        bEnabled && !bSuppressed && bInEdit && !bSetPivotMode && bSameRotation && bSameScale && bMoved;
    if (Logging())
    {
        UE_LOG(LogRTGizmoMoveCollision, Log,
               "[MoveBlock] SetTransform delta=%s len=%.2f shouldConstrain=%d (enabled=%d suppressed=%d "
               "inEdit=%d "
               "pivotMode=%d)",
               Vec(Delta), Delta.Size(), bShouldConstrain ? 1 : 0, bEnabled ? 1 : 0, bSuppressed ? 1 : 0,
               bInEdit ? 1 : 0, bSetPivotMode ? 1 : 0);
    }
    if (!bShouldConstrain)
    {
        // An unconstrained change ends the current push, so distance gathered earlier cannot carry
        // over into the next block.
        ResetDragState();
        ApplyUnconstrained(Transform);
        return;
    }
    if (NearlyZero(Delta))
    {
        LastRequestedLocation = Transform.GetTranslation();
        bHasLastRequestedLocation = true;
        ApplyUnconstrained(Transform);
        return;
    }
    const FVector Step =
        bHasLastRequestedLocation ? Transform.GetTranslation() - LastRequestedLocation : FVector::ZeroVector;
    // Has to run before LastRequestedLocation is overwritten, as it measures the pointer step from
    // the old value. Step is taken above for the same reason and later feeds the push distance.
    const FVector ActiveDelta = ComputeActiveDelta(Transform.GetTranslation(), Delta);
    LastRequestedLocation = Transform.GetTranslation();
    bHasLastRequestedLocation = true;

    FTransform Held = Transform;
    if (NearlyZero(ActiveDelta))
    {
        // There is nothing to follow, so the object stays where it is and any block is forgotten.
        ClearBlockState();
        Held.SetTranslation(Cur);
        ApplyUnconstrained(Held);
        return;
    }
    const FVector MoveDir = SafeNormal(ActiveDelta);
    FTransform Full = Transform;
    Full.SetTranslation(Cur + ActiveDelta);
    FMoveBlockResult Result;
    const bool bWasBypass = bBypassActive;
    const bool bWasBlocked = bHadBlockedMove;
    // During a bypass only the obstacle being crossed is ignored; the others can still stop the
    // move.
    const bool bSearch =
        FindBlockingMove(ActiveDelta, bBypassActive ? BypassedComponent.Get() : nullptr, Result);
    if (Logging())
    {
        UE_LOG(
            LogRTGizmoMoveCollision, Log,
            "[MoveBlock] SetTransform decision activeDelta=%s len=%.2f found=%d blocked=%d allowedAlpha=%.3f "
            "bypassActive=%d hadBlockedMove=%d",
            Vec(ActiveDelta), ActiveDelta.Size(), bSearch ? 1 : 0, Result.bFound ? 1 : 0, Result.Alpha,
            bWasBypass ? 1 : 0, bWasBlocked ? 1 : 0);
    }
    if (bSearch && Result.bFound)
    {
        AActor* HitActor = Result.HitActor.Get();
        UPrimitiveComponent* HitComponent = Result.HitComponent.Get();
        // Pushing continues only against the same actor and component and within about 32 degrees
        // of the blocked direction, since 0.85 is the cosine of that angle. Anything else starts a
        // new block with no push gathered.
        const bool bSameObstacle = bHadBlockedMove && (MoveDir | BlockedDirection) > 0.85 &&
                                   HitActor == BlockingActor.Get() && HitComponent == BlockingComponent.Get();
        if (bSameObstacle)
        {
            // Only pointer motion into the obstacle counts, and at most 2 units per call, so one
            // fast jump cannot break through. With a pass-through distance of 10, at least five
            // pushing calls are needed after the one that first blocked.
            const double Push = Step | SafeNormal(BlockedDirection);
            if (Push > 0.1)
            {
                PushDistance += static_cast<float>(std::min(Push, 2.0));
            }
            if (PushDistance >= PassThroughDistance)
            {
                // Pushed long enough: the object goes into the obstacle and on through it.
                bBypassActive = true;
                BypassedComponent = HitComponent;
                ApplyUnconstrained(Full);
                // Tested after the move because the bounds must be those of the new position. A
                // long step may already have cleared the obstacle; otherwise the bypass stays on
                // for the following calls.
                if (IsBypassCleared())
                {
                    bBypassActive = false;
                    PushDistance = 0.0f;
                    bHadBlockedMove = false;
                    BlockedDirection = FVector::ZeroVector;
                    BlockingActor.Reset();
                    BlockingComponent.Reset();
                    BypassedComponent.Reset();
                }
                return;
            }
        }
        else
        {
            // A different obstacle or direction ends a running bypass and starts counting from
            // zero. The direction is stored as a unit vector for the comparisons in later calls.
            bBypassActive = false;
            BlockedDirection = MoveDir;
            PushDistance = 0.0f;
            bHadBlockedMove = true;
            BlockingActor = HitActor;
            BlockingComponent = HitComponent;
            BypassedComponent.Reset();
        }
        // Alpha is a fraction of ActiveDelta, not of the full request, so the held position is
        // measured from the current one.
        Held.SetTranslation(Cur + ActiveDelta * static_cast<double>(std::clamp(Result.Alpha, 0.0f, 1.0f)));
        ApplyUnconstrained(Held);
        return;
    }
    ApplyUnconstrained(Full);
    const bool bTurningAway =
        bHadBlockedMove && !NearlyZero(BlockedDirection) && (MoveDir | SafeNormal(BlockedDirection)) < 0.0;
    // While the object is still inside the obstacle the bypass must survive, or the next call
    // would block it halfway. Turning back ends it early, and the obstacle can block again.
    if (bBypassActive && !IsBypassCleared() && !bTurningAway)
    {
        return;
    }
    ClearBlockState();
}

// Walks each dragged component and its attached children. Every primitive found there is ignored
// as an obstacle, and those that are usable proxies become movers. Owners are ignored as whole
// actors, so their other components cannot block the drag either.
void URTGizmoCollisionTransformProxy::CollectMoveComponents(
    std::vector<UPrimitiveComponent*>& MoveComponents, std::vector<AActor*>& IgnoredActors,
    std::vector<UPrimitiveComponent*>& IgnoredComponents) const
{
    UWorld* World = nullptr;
    for (const FRelativeObject& Object : Objects)
    {
        USceneComponent* Component = Object.Component.Get();
        if (!Component)
        {
            continue;
        }
        if (!World)
        {
            World = Component->GetWorld();
        }
        AddUnique(IgnoredActors, Component->GetOwner());
        std::vector<USceneComponent*> Tree{Component};
        Component->GetChildrenComponents(true, Tree);
        for (USceneComponent* Node : Tree)
        {
            UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(Node);
            if (!IsValid(Primitive))
            {
                continue;
            }
            AddUnique(IgnoredComponents, Primitive);
            if (IsUsableProxy(Primitive))
            {
                AddUnique(MoveComponents, Primitive);
            }
        }
    }
    if (Objects.size() >= 2 && World)
    {
        // A selection moves as one box when the multi-selection box is there.
        for (AActor* Actor : World->GetActors())
        {
            AMultiSelectionBoxActor* Box = Cast<AMultiSelectionBoxActor>(Actor);
            if (IsValid(Box) && Box->MoveCollisionProxy && Box->MoveCollisionProxy->IsRegistered())
            {
                // The box replaces the single proxies only if it is usable; otherwise they stay in
                // the list. The first registered box ends the search either way, and the ignore
                // lists keep the selected objects.
                if (IsUsableProxy(Box->MoveCollisionProxy))
                {
                    MoveComponents = {Box->MoveCollisionProxy};
                }
                break;
            }
        }
    }
}

// Finds the obstacle that leaves the least room over all movers and hits. Result is written only
// when true is returned. Without a mover there is nothing to test, and the move counts as free.
bool URTGizmoCollisionTransformProxy::FindBlockingMove(const FVector& Delta,
                                                       UPrimitiveComponent* ExtraIgnored,
                                                       FMoveBlockResult& Result)
{
    std::vector<UPrimitiveComponent*> MoveComponents;
    std::vector<AActor*> IgnoredActors;
    std::vector<UPrimitiveComponent*> IgnoredComponents;
    CollectMoveComponents(MoveComponents, IgnoredActors, IgnoredComponents);
    if (IsValid(ExtraIgnored))
    {
        AddUnique(IgnoredComponents, ExtraIgnored);
    }
    const bool bLog = Logging();
    if (bLog)
    {
        UE_LOG(LogRTGizmoMoveCollision, Log,
               "[MoveBlock] FindBlockingMove moveComps=%d ignoredActors=%d ignoredComps=%d delta=%s len=%.2f",
               static_cast<int32>(MoveComponents.size()), static_cast<int32>(IgnoredActors.size()),
               static_cast<int32>(IgnoredComponents.size()), Vec(Delta), Delta.Size());
    }
    if (MoveComponents.empty())
    {
        if (bLog && UE_LOG_ACTIVE(LogRTGizmoMoveCollision, Warning))
        {
            UE_LOG(LogRTGizmoMoveCollision, Warning,
                   "[MoveBlock] FindBlockingMove aborted: dragged object has no move-collision proxy box to "
                   "sweep "
                   "(nothing to test against walls).");
        }
        return false;
    }
    // An alpha of 1 means the whole delta is free, so only smaller values are recorded as a block.
    float BestAlpha = 1.0f;
    UPrimitiveComponent* BestComponent = nullptr;
    AActor* BestActor = nullptr;
    for (UPrimitiveComponent* Mover : MoveComponents)
    {
        UBoxComponent* Box = Cast<UBoxComponent>(Mover);
        // Only box components are swept, since the shape is built from the box extent.
        if (!IsValid(Mover) || !Box || !IsUsableProxy(Mover) || !Mover->GetWorld())
        {
            continue;
        }
        AActor* DraggedOwner = Mover->GetOwner();
        const bool bDraggedIsWall = IsDynamicStaticActorClass(DraggedOwner);
        const FVector Scale = Mover->GetComponentScale();
        const FVector Extent = Box->GetUnscaledBoxExtent();
        // Scale is applied here because the extent is unscaled. The absolute value keeps a
        // mirrored scale from producing a negative size.
        const FVector HalfExtents(static_cast<float>(std::abs(Extent.X * Scale.X)),
                                  static_cast<float>(std::abs(Extent.Y * Scale.Y)),
                                  static_cast<float>(std::abs(Extent.Z * Scale.Z)));
        const FVector Start = Mover->GetComponentLocation();
        const FVector End = Start + Delta;
        // The dragged objects overlap their own proxies, so without these ignore lists the sweep
        // would start inside the selection itself.
        FCollisionQueryParams Params(RTGizmoNames::MoveCollisionTraceTag, true, DraggedOwner);
        Params.bIgnoreTouches = true;
        Params.AddIgnoredActors(IgnoredActors);
        Params.AddIgnoredComponents(IgnoredComponents);
        std::vector<FHitResult> Hits;
        // The sweep uses the mover's own rotation, so turned boxes are tested exactly, which the
        // later bounds test cannot do. It runs on ECC_WorldDynamic, so each hit is checked below
        // for whether it blocks the proxy channel.
        const bool bBlockingHit = Mover->GetWorld()->SweepMultiByChannel(
            Hits, Start, End, Mover->GetComponentQuat(), ECC_WorldDynamic,
            FCollisionShape::MakeBox(HalfExtents), Params);
        if (bLog)
        {
            UE_LOG(
                LogRTGizmoMoveCollision, Log,
                "[MoveBlock]  sweep move='%s' channel=%d boxExtent=%s start=%s end=%s blockingHit=%d hits=%d",
                NameOf(Mover), static_cast<int32>(ECC_WorldDynamic), Vec(HalfExtents), Vec(Start), Vec(End),
                bBlockingHit ? 1 : 0, static_cast<int32>(Hits.size()));
        }
        for (const FHitResult& Hit : Hits)
        {
            UPrimitiveComponent* HitComponent = Hit.GetComponent();
            if (!Hit.bBlockingHit || !IsValid(HitComponent) || Contains(IgnoredComponents, HitComponent))
            {
                continue;
            }
            AActor* HitOwner = HitComponent->GetOwner();
            const bool bHitIsWall = IsDynamicStaticActorClass(HitOwner);
            const bool bProxyTag = HitComponent->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag);
            bool bUsable = HitComponent->IsRegistered() && !IsGizmoComponent(HitComponent) &&
                           !IsEnvironmentMesh(HitComponent) && IsQueryEnabled(HitComponent);
            if (bUsable)
            {
                const UStaticMeshComponent* HitMesh = Cast<UStaticMeshComponent>(HitComponent);
                // Owners that fail the wall test block through tagged proxies only. A wall's
                // untagged static mesh blocks any mover if it blocks the proxy channel. A wall's
                // tagged proxy, or its component without a static mesh, blocks only when the
                // dragged owner is a wall too.
                if (bHitIsWall)
                {
                    if (HitMesh && HitMesh->GetStaticMesh())
                    {
                        bUsable = (bProxyTag && bDraggedIsWall && IsUsableProxy(HitComponent)) ||
                                  (!bProxyTag && BlocksProxyChannel(HitComponent));
                    }
                    else
                    {
                        bUsable = bDraggedIsWall && IsUsableProxy(HitComponent);
                    }
                }
                else
                {
                    bUsable = IsUsableProxy(HitComponent);
                }
            }
            const bool bChannelBlock = BlocksProxyChannel(HitComponent);
            if (!bUsable || !bChannelBlock)
            {
                if (bLog)
                {
                    UE_LOG(LogRTGizmoMoveCollision, Log,
                           "[MoveBlock]   reject hit='%s' owner='%s'(%s): not a usable blocker "
                           "(canSweepBlock=%d "
                           "channelBlock=%d isProxy=%d queryEnabled=%d isDynActor=%d)",
                           NameOf(HitComponent), NameOf(HitOwner),
                           HitOwner ? HitOwner->GetClass()->GetName() : FString("None"), bUsable ? 1 : 0,
                           bChannelBlock ? 1 : 0, bProxyTag ? 1 : 0, IsQueryEnabled(HitComponent) ? 1 : 0,
                           bHitIsWall ? 1 : 0);
                }
                continue;
            }
            AActor* HitActor = Hit.GetActor();
            // Catches components of a selected actor that lie outside the dragged component's
            // attached tree.
            if (Contains(IgnoredActors, HitActor))
            {
                if (bLog)
                {
                    UE_LOG(LogRTGizmoMoveCollision, Log,
                           "[MoveBlock]   reject hit='%s' owner='%s': owner is in ignored-actors (part of "
                           "the dragged "
                           "selection).",
                           NameOf(HitComponent), NameOf(HitActor));
                }
                continue;
            }
            const int32 Axis = DominantAxis(Delta);
            const double S = Delta[Axis] < 0.0 ? -1.0 : 1.0;
            const FBox MoverBox = BoundsBox(Mover);
            const FBox HitBox = BoundsBox(HitComponent);
            // The face of the obstacle that the mover meets first along the main axis. Like Axis
            // and S, it is used only for logging.
            const double WallNear = S > 0.0 ? HitBox.Min[Axis] : HitBox.Max[Axis];
            if (bLog)
            {
                const double StartFront = S * Mover->GetBounds().BoxExtent[Axis] + Start[Axis];
                UE_LOG(LogRTGizmoMoveCollision, Log,
                       "[MoveBlock]   HIT hit='%s' startPen=%d time=%.3f dist=%.2f impact=%.2f loc=%.2f | "
                       "axis=%d "
                       "startFront=%.2f wallNear=%.2f startFrontVsWall=%.2f(+=already-in-wall)",
                       NameOf(HitComponent), Hit.bStartPenetrating ? 1 : 0, Hit.Time, Hit.Distance,
                       Hit.ImpactPoint[Axis], Hit.Location[Axis], Axis, StartFront, WallNear,
                       (StartFront - WallNear) * S);
            }
            if (Hit.bStartPenetrating)
            {
                // For a sweep that starts inside the obstacle the direction is worked out from the
                // two bounds rather than taken from the hit normals.
                FVector Normal;
                if (!OpposingOverlapNormal(MoverBox, HitBox, Delta, Normal))
                {
                    if (bLog)
                    {
                        UE_LOG(LogRTGizmoMoveCollision, Log,
                               "[MoveBlock]   reject hit='%s' owner='%s': startPenetrating but no opposing "
                               "initial-overlap normal (moveBox=%s blockBox=%s).",
                               NameOf(HitComponent), NameOf(HitActor), MoverBox.ToString(),
                               HitBox.ToString());
                    }
                    // The move leads out of the overlap or along it. Blocking it would trap an
                    // object that already touches the obstacle.
                    continue;
                }
            }
            else if (!NormalOpposes(Hit.ImpactNormal, Delta) && !NormalOpposes(Hit.Normal, Delta))
            {
                if (bLog)
                {
                    UE_LOG(LogRTGizmoMoveCollision, Log,
                           "[MoveBlock]   reject hit='%s' owner='%s': hit normal does not oppose move dir "
                           "(impactN=%s N=%s delta=%s).",
                           NameOf(HitComponent), NameOf(HitActor), Vec(Hit.ImpactNormal), Vec(Hit.Normal),
                           Vec(SafeNormal(Delta)));
                }
                // A grazing contact does not stop the move. The hit is dropped only when neither
                // of its two normals opposes the direction.
                continue;
            }
            // The result has three meanings: 2 for not checked, 0 to 1 for the time at which the
            // real surface touches, and negative when no sample reached the obstacle. The last one
            // discards the hit unless the dragged owner is a wall.
            const float Surface = SurfaceTime(Mover, HitComponent, Delta);
            if (Surface < 0.0f && !bDraggedIsWall)
            {
                if (bLog)
                {
                    UE_LOG(LogRTGizmoMoveCollision, Log,
                           "[MoveBlock]   reject hit='%s' owner='%s': surface-confirm treated it as a "
                           "phantom hit "
                           "(surfaceTime<0, moverIsBoard=0). Test with 'rtgizmo.MoveCollision.SurfaceConfirm "
                           "0' to "
                           "isolate.",
                           NameOf(HitComponent), NameOf(HitActor));
                }
                continue;
            }
            float Alpha = Hit.bStartPenetrating ? 0.0f : SafeAlpha(Hit.Time, Delta);
            if (Surface <= 1.0f)
            {
                const float SurfaceAlpha = Surface <= 0.0f ? 0.0f : SafeAlpha(Surface, Delta);
                // The surface time can only lengthen the move, never shorten it. With no pullback,
                // a box contact at 0.3 and a surface contact at 0.5 allow 0.5. A negative surface
                // time, possible here for walls only, contributes 0 and leaves the box value
                // alone.
                Alpha = std::max(Alpha, SurfaceAlpha);
            }
            if (bLog)
            {
                // Measured only for the log: how far the proxy and the visible meshes already
                // reach past the obstacle's near face, where positive means inside it.
                const double ProxyFront = S > 0.0 ? MoverBox.Max[Axis] : MoverBox.Min[Axis];
                FBox MeshUnion;
                if (DraggedOwner)
                {
                    std::vector<UStaticMeshComponent*> Meshes;
                    DraggedOwner->GetComponents(Meshes);
                    for (const UStaticMeshComponent* Mesh : Meshes)
                    {
                        if (IsValid(Mesh))
                        {
                            MeshUnion += BoundsBox(Mesh);
                        }
                    }
                }
                const double MeshFront =
                    MeshUnion.IsValid ? (S > 0.0 ? MeshUnion.Max[Axis] : MeshUnion.Min[Axis]) : ProxyFront;
                UE_LOG(
                    LogRTGizmoMoveCollision, Log,
                    "[MoveBlock]   ACCEPT hit='%s' owner='%s' startPen=%d hitTime=%.3f surfaceTime=%.3f "
                    "safeAlpha=%.3f | axis=%d wallNear=%.2f proxyFront=%.2f(embed %.2f) meshFront=%.2f(embed "
                    "%.2f  +=in-wall) (prevBest=%.3f)",
                    NameOf(HitComponent), NameOf(HitActor), Hit.bStartPenetrating ? 1 : 0, Hit.Time, Surface,
                    Alpha, Axis, WallNear, ProxyFront, (ProxyFront - WallNear) * S, MeshFront,
                    (MeshFront - WallNear) * S, BestAlpha);
            }
            // Being strict, the comparison keeps the first of equally close obstacles, so its
            // identity stays stable as long as the hit order does.
            if (Alpha < BestAlpha)
            {
                BestAlpha = Alpha;
                BestComponent = HitComponent;
                BestActor = HitActor;
            }
        }
    }
    if (bLog)
    {
        UE_LOG(LogRTGizmoMoveCollision, Log,
               "[MoveBlock] FindBlockingMove sweep result bestAlpha=%.3f blockedBySweep=%d", BestAlpha,
               BestAlpha < 1.0f ? 1 : 0);
    }
    if (BestAlpha < 1.0f)
    {
        Result.bFound = true;
        Result.Alpha = BestAlpha;
        Result.HitComponent = BestComponent;
        Result.HitActor = BestActor;
        return true;
    }
    // Reached when no sweep hit shortened the move. The bounds test then looks for proxies that
    // the sweep did not report as limiting.
    return FindBoundsBlockingMove(Delta, MoveComponents, IgnoredActors, IgnoredComponents, Result);
}

// Moves small spheres from sample points on the dragged meshes along Delta and returns the
// earliest contact. This separates a touch of the real geometry from one that only the surrounding
// box makes.
float URTGizmoCollisionTransformProxy::SurfaceTime(UPrimitiveComponent* Mover, UPrimitiveComponent* Hit,
                                                   const FVector& Delta) const
{
    // With the check switched off or its inputs unusable, 2 tells the caller to rely on the box
    // contact alone.
    if (CVarSurfaceConfirm.GetValueOnGameThread() == 0 || NearlyZero(Delta) || !IsValid(Mover) ||
        !IsValid(Hit) || !IsValid(Mover->GetOwner()))
    {
        return 2.0f;
    }
    UPrimitiveComponent* Probed = Hit;
    // A proxy box only approximates what it is attached to, so the parent primitive is probed when
    // there is one.
    if (Hit->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag))
    {
        if (UPrimitiveComponent* Parent = Cast<UPrimitiveComponent>(Hit->GetAttachParent()))
        {
            Probed = Parent;
        }
    }
    const float Radius = std::max(CVarSurfaceProbeRadius.GetValueOnGameThread(), 0.01f);
    int32 Count = std::min(CVarSurfaceSampleCount.GetValueOnGameThread(), 4096);
    // Together with the limit above this keeps the count between 1 and 4096, so the area is never
    // divided by zero and the number of sweeps stays bounded.
    if (Count < 2)
    {
        Count = 1;
    }
    bool bAnySamples = false;
    float Earliest = 2.0f;
    bool bAnyHit = false;
    std::vector<UStaticMeshComponent*> Meshes;
    Mover->GetOwner()->GetComponents(Meshes);
    for (UStaticMeshComponent* Mesh : Meshes)
    {
        if (!IsValid(Mesh))
        {
            continue;
        }
        // The meshes of the whole owning actor are sampled, not only the one the proxy is attached
        // to. Samples are local, so each is carried into world space before its sweep.
        const std::vector<FVector>& Samples = GetSurfaceSamples(Mesh->GetStaticMesh(), Count);
        bAnySamples = bAnySamples || !Samples.empty();
        const FTransform& Transform = Mesh->GetComponentTransform();
        for (const FVector& Sample : Samples)
        {
            const FVector Point = Transform.TransformPosition(Sample);
            FHitResult Probe;
            // Sweeping over the same Delta makes the time directly comparable with that of the box
            // sweep.
            if (Probed->SweepComponent(Probe, Point, Point + Delta, FQuat::Identity,
                                       FCollisionShape::MakeSphere(Radius), true))
            {
                const float Time = Probe.bStartPenetrating ? 0.0f : static_cast<float>(Probe.Time);
                Earliest = bAnyHit ? std::min(Earliest, Time) : Time;
                bAnyHit = true;
                // Nothing can be earlier than 0, so the remaining samples need no sweep.
                if (Earliest <= 0.0f)
                {
                    return Earliest;
                }
            }
        }
    }
    // Without samples there is no evidence either way, so the box contact stands. Samples that all
    // miss are evidence, and those give -1 below.
    if (!bAnySamples)
    {
        return 2.0f;
    }
    return bAnyHit ? Earliest : -1.0f;
}

// Compares the movers' bounds with those of the proxies in the world, without a physics query. It
// shares the clearance rule of SafeAlpha and fills Result only on success.
bool URTGizmoCollisionTransformProxy::FindBoundsBlockingMove(
    const FVector& Delta, const std::vector<UPrimitiveComponent*>& MoveComponents,
    const std::vector<AActor*>& IgnoredActors, const std::vector<UPrimitiveComponent*>& IgnoredComponents,
    FMoveBlockResult& Result)
{
    if (MoveComponents.empty() || NearlyZero(Delta))
    {
        return false;
    }
    UWorld* World = nullptr;
    for (UPrimitiveComponent* Mover : MoveComponents)
    {
        if (IsValid(Mover))
        {
            World = Mover->GetWorld();
            break;
        }
    }
    if (!World)
    {
        return false;
    }
    // Applied to movers and candidates alike. Bounds equal the box only while it is not rotated: a
    // cube of half extent 50 turned 45 degrees has bounds of about 70.7 and would stop the move
    // too early.
    auto IsBoundsProxy = [](const UPrimitiveComponent* Component)
    {
        return IsUsableProxy(Component) && !IsDynamicStaticActorClass(Component->GetOwner()) &&
               QuatEqual(Component->GetComponentQuat(), FQuat::Identity) &&
               Component->GetComponentScale().Equals(FVector(1, 1, 1), 0.0001);
    };
    std::vector<UPrimitiveComponent*> Candidates;
    for (AActor* Actor : World->GetActors())
    {
        // Leaves out the selection and the gizmo as well as actors on their way to destruction,
        // which may still be listed in the world.
        if (!IsValid(Actor) || Actor->IsActorBeingDestroyed() || Contains(IgnoredActors, Actor) ||
            ClassNameChainContains(Actor, "TransformGizmoActor"))
        {
            continue;
        }
        std::vector<UPrimitiveComponent*> Components;
        Actor->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            if (IsBoundsProxy(Component) && !Contains(IgnoredComponents, Component))
            {
                AddUnique(Candidates, Component);
            }
        }
    }
    const bool bLog = Logging();
    if (bLog)
    {
        UE_LOG(LogRTGizmoMoveCollision, Log,
               "[MoveBlock] FindBoundsBlockingMove fallback: candidate blockers=%d",
               static_cast<int32>(Candidates.size()));
    }
    float Best = 1.0f;
    UPrimitiveComponent* BestComponent = nullptr;
    for (UPrimitiveComponent* Mover : MoveComponents)
    {
        if (!IsValid(Mover) || !IsBoundsProxy(Mover))
        {
            continue;
        }
        for (UPrimitiveComponent* Candidate : Candidates)
        {
            double Time = 0.0;
            if (Candidate == Mover || !BoxSweepTime(BoundsBox(Mover), BoundsBox(Candidate), Delta, Time))
            {
                continue;
            }
            const float Alpha = Time <= 0.0 ? 0.0f : SafeAlpha(Time, Delta);
            // The nearest obstacle over all pairs wins. BestComponent is set whenever Best drops
            // below 1, so the owner lookup below never meets null.
            if (Alpha < Best)
            {
                Best = Alpha;
                BestComponent = Candidate;
            }
        }
    }
    if (bLog)
    {
        UE_LOG(LogRTGizmoMoveCollision, Log,
               "[MoveBlock] FindBoundsBlockingMove result bestAlpha=%.3f blocked=%d", Best,
               Best < 1.0f ? 1 : 0);
    }
    if (Best < 1.0f)
    {
        Result.bFound = true;
        Result.Alpha = Best;
        Result.HitComponent = BestComponent;
        Result.HitActor = BestComponent->GetOwner();
        return true;
    }
    return false;
}

// True once no mover's bounds touch the bypassed obstacle, or when that obstacle no longer exists.
// The test uses axis-aligned bounds, so for rotated shapes the bypass may last slightly longer
// than the real overlap.
bool URTGizmoCollisionTransformProxy::IsBypassCleared() const
{
    const UPrimitiveComponent* Bypassed = BypassedComponent.Get();
    if (!IsValid(Bypassed))
    {
        return true;
    }
    std::vector<UPrimitiveComponent*> MoveComponents;
    std::vector<AActor*> IgnoredActors;
    std::vector<UPrimitiveComponent*> IgnoredComponents;
    CollectMoveComponents(MoveComponents, IgnoredActors, IgnoredComponents);
    const FBox Obstacle = BoundsBox(Bypassed);
    for (const UPrimitiveComponent* Mover : MoveComponents)
    {
        if (IsValid(Mover) && Mover != Bypassed && BoundsBox(Mover).Intersect(Obstacle))
        {
            return false;
        }
    }
    return true;
}

// Applies the shared change to each object about its own position instead of the common pivot.
// Each call starts from the transforms stored at the start, so rounding errors do not build up
// during a drag.
void URTGizmoCollisionTransformProxy::UpdateObjects()
{
    // A single object, or a selection that should turn as a whole, is left to the base class.
    if (!bRotatePerObject || Objects.size() < 2)
    {
        Super::UpdateObjects();
        return;
    }
    const FTransform& S = SharedTransform;
    const FTransform& I = InitialSharedTransform;
    const FVector DeltaT = S.GetTranslation() - I.GetTranslation();
    // The rotation that leads from the initial shared orientation to the current one, expressed in
    // world axes.
    const FQuat DeltaR = S.GetRotation() * I.GetRotation().Inverse();
    // Per axis: a zero initial scale on one axis must not turn that axis into inf or NaN.
    FVector Ratio(1, 1, 1);
    for (int32 J = 0; J < 3; ++J)
    {
        if (std::abs(I.GetScale3D()[J]) > 0.0001)
        {
            Ratio[J] = S.GetScale3D()[J] / I.GetScale3D()[J];
        }
    }
    auto RotationMatrix = [](const FQuat& Q, double M[3][3])
    {
        // A degenerate quaternion is treated as no rotation, since normalising it would divide by
        // almost zero.
        const FQuat Unit = Q.SizeSquared() < 1e-8 ? FQuat::Identity : Q.GetNormalized();
        const FVector Axes[3] = {Unit.GetAxisX(), Unit.GetAxisY(), Unit.GetAxisZ()};
        // Row i, column j: component i of the rotated unit axis j.
        for (int32 Row = 0; Row < 3; ++Row)
        {
            for (int32 Col = 0; Col < 3; ++Col)
            {
                M[Row][Col] = Axes[Col][Row];
            }
        }
    };
    double M[3][3];
    RotationMatrix(S.GetRotation(), M);
    // Converts the scale ratio from the shared axes to world axes, weighting by squared matrix
    // entries. The squares in a row add up to 1, so a ratio of 1 stays 1. With the shared frame
    // turned 90 degrees about Z, a ratio of (2, 1, 1) becomes (1, 2, 1); at 45 degrees it becomes
    // (1.5, 1.5, 1).
    FVector World(0, 0, 0);
    for (int32 Row = 0; Row < 3; ++Row)
    {
        for (int32 Col = 0; Col < 3; ++Col)
        {
            World[Row] += M[Row][Col] * M[Row][Col] * Ratio[Col];
        }
    }
    for (FRelativeObject& Object : Objects)
    {
        if (!Object.Component.Get())
        {
            continue;
        }
        const FTransform& Start = Object.StartTransform;
        double N[3][3];
        RotationMatrix(Start.GetRotation(), N);
        FVector Scale = Start.GetScale3D();
        // The same weighting leads from world axes to the object's own. For a world factor of (1,
        // 2, 1) an unrotated object doubles its Y scale, and one turned 90 degrees about Z doubles
        // its X scale. Scale alone cannot express shear, so angles in between get a blend.
        for (int32 Col = 0; Col < 3; ++Col)
        {
            double Factor = 0.0;
            for (int32 Row = 0; Row < 3; ++Row)
            {
                Factor += N[Row][Col] * N[Row][Col] * World[Row];
            }
            Scale[Col] *= Factor;
        }
        // Multiplying DeltaR from the left turns the object in world axes. Only DeltaT is added to
        // the position, so objects spin in place and do not orbit the shared pivot.
        const FTransform New(DeltaR * Start.GetRotation(), Start.GetTranslation() + DeltaT, Scale);
        SetObjectTransform(Object, New);
    }
}
