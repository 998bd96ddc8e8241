/*
 * Builds the triangle collision data of a body setup as an Embree scene. GatherTriangles copies
 * the triangles from the owning static mesh or from the TriMeshSource callback, and
 * FCookedTriMesh::Cook filters them and builds the scene. CreatePhysicsMeshes does this in place,
 * while CreatePhysicsMeshesAsync cooks on a thread pool and stores the result back on the game
 * thread. CookSerial ties each async result to the request that started it, so an outdated result
 * is dropped.
 */
#include "PhysicsEngine/BodySetup.h"

#include "Engine/StaticMesh.h"
#include "PhysicsEngine/CollisionDevice.h"
#include "StaticMeshResources.h"

#include "Async/Async.h"
#include "Async/TaskGraphInterfaces.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <atomic>
#include <cmath>
#include <utility>

VELMORA_REGISTER_CLASS(UBodySetup, "Engine") {}

namespace
{
bool IsFinite(const FVector3f& P)
{
    return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z);
}

// Atomic because it is a process-wide switch that may be set on one thread and read on another.
std::atomic<bool> GFailCooksForTesting{false};
} // namespace

// The static local is initialised once even when several threads make the first call together. The
// device can be null if Embree fails to create it, which Cook checks for.
RTCDevice GetCollisionDevice()
{
    // Engine's own device: the renderer's scenes live on the render thread, a frame behind.
    static RTCDevice Device = rtcNewDevice(nullptr);
    return Device;
}

void FKAggregateGeom::EmptyElements()
{
    ConvexElems.clear();
    BoxElems.clear();
    SphereElems.clear();
    SphylElems.clear();
}

// The cooked mesh owns its scene, which is null when no device or buffers were available.
FCookedTriMesh::~FCookedTriMesh()
{
    if (Scene)
    {
        rtcReleaseScene(static_cast<RTCScene>(Scene));
    }
}

// Takes the arrays by value so callers can move them in. Returns null when no usable triangle
// remains, and a mesh with triangles but no Scene when Embree cannot supply a device or buffers,
// so callers must check both.
std::shared_ptr<FCookedTriMesh> FCookedTriMesh::Cook(std::vector<FVector3f> InPositions,
                                                     std::vector<uint32> InIndices)
{
    auto Mesh = std::make_shared<FCookedTriMesh>();
    Mesh->Positions = std::move(InPositions);
    const size_t NumVertices = Mesh->Positions.size();
    // The bound leaves out one or two trailing indices that do not make a whole triangle.
    for (size_t I = 0; I + 2 < InIndices.size(); I += 3)
    {
        const uint32 A = InIndices[I];
        const uint32 B = InIndices[I + 1];
        const uint32 C = InIndices[I + 2];
        if (A >= NumVertices || B >= NumVertices || C >= NumVertices || !IsFinite(Mesh->Positions[A]) ||
            !IsFinite(Mesh->Positions[B]) || !IsFinite(Mesh->Positions[C]))
        {
            continue;
        }
        Mesh->Indices.insert(Mesh->Indices.end(), {A, B, C});
        // Dropping triangles shifts the numbering, so this maps each kept triangle back to its
        // source. If triangle 1 of 0, 1, 2 is dropped, the list is 0, 2, and a hit on kept
        // triangle 1 belongs to source triangle 2.
        Mesh->SourceTriangles.push_back(static_cast<int32>(I / 3));
    }
    if (Mesh->Indices.empty())
    {
        return nullptr;
    }
    RTCDevice Device = GetCollisionDevice();
    if (!Device)
    {
        return Mesh;
    }
    RTCScene Scene = rtcNewScene(Device);
    // Robust mode makes Embree avoid the optimisations that can miss hits along shared edges, at
    // some cost in speed.
    rtcSetSceneFlags(Scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry Geometry = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* Vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        Geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, sizeof(float) * 3, Mesh->Positions.size()));
    uint32* Triangles = static_cast<uint32*>(rtcSetNewGeometryBuffer(
        Geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, sizeof(uint32) * 3, Mesh->Indices.size() / 3));
    if (Vertices && Triangles)
    {
        for (size_t I = 0; I < Mesh->Positions.size(); ++I)
        {
            const FVector3f& P = Mesh->Positions[I];
            // Non-finite corners belong to no kept triangle; keep Embree's bounds finite.
            const bool bFinite = IsFinite(P);
            Vertices[I * 3 + 0] = bFinite ? P.X : 0.0f;
            Vertices[I * 3 + 1] = bFinite ? P.Y : 0.0f;
            Vertices[I * 3 + 2] = bFinite ? P.Z : 0.0f;
        }
        std::copy(Mesh->Indices.begin(), Mesh->Indices.end(), Triangles);
        // The geometry has to be committed before the scene, since the scene commit builds its
        // hierarchy from committed geometry.
        rtcCommitGeometry(Geometry);
        rtcAttachGeometry(Scene, Geometry);
        rtcCommitScene(Scene);
        Mesh->Scene = Scene;
    }
    else
    {
        rtcReleaseScene(Scene);
    }
    // The scene keeps its own reference to an attached geometry, so this gives up only the local
    // one. If the buffers failed, it frees the geometry.
    rtcReleaseGeometry(Geometry);
    return Mesh;
}

UBodySetup::UBodySetup() : BodySetupGuid(FGuid::NewGuid()) {}

// Raising the serial makes async cooks already under way drop their results when they arrive. If a
// cook holds serial 4 and this sets 5, its result is ignored and its callback gets false.
void UBodySetup::InvalidatePhysicsData()
{
    TriMesh.reset();
    ++CookSerial;
}

// A static mesh owner takes priority: if it lacks render data or CPU copies of its buffers, the
// result is false and TriMeshSource is not tried. Only LOD 0 is used for collision.
bool UBodySetup::GatherTriangles(std::vector<FVector3f>& OutPositions, std::vector<uint32>& OutIndices) const
{
    if (const UStaticMesh* Mesh = Cast<UStaticMesh>(GetOuter()))
    {
        const FStaticMeshRenderData* Data = Mesh->GetRenderData();
        if (!Data || Data->LODResources.empty())
        {
            return false;
        }
        const FStaticMeshLODResources& LOD = Data->LODResources[0];
        const FVector3f* Positions = LOD.VertexBuffers.PositionVertexBuffer.GetVertexData();
        if (!Positions || !LOD.IndexBuffer.HasCPUCopy())
        {
            return false;
        }
        OutPositions.assign(Positions, Positions + LOD.VertexBuffers.PositionVertexBuffer.GetNumVertices());
        LOD.IndexBuffer.GetCopy(OutIndices);
        return true;
    }
    return TriMeshSource && TriMeshSource(OutPositions, OutIndices);
}

void UBodySetup::SetFailCooksForTesting(bool bFail)
{
    GFailCooksForTesting = bFail;
}

// Cooks on the calling thread and replaces TriMesh, which becomes null if gathering fails or no
// triangle is usable.
void UBodySetup::CreatePhysicsMeshes()
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    const bool bCook = !GFailCooksForTesting && GatherTriangles(Positions, Indices);
    TriMesh = bCook ? FCookedTriMesh::Cook(std::move(Positions), std::move(Indices)) : nullptr;
}

// OnComplete, if set, is called on the game thread. It gets true only when this request's result
// was stored and is not null, so a superseded request reports false even if its cook succeeded.
void UBodySetup::CreatePhysicsMeshesAsync(TFunction<void(bool)> OnComplete)
{
    // The source is copied now, so the mesh may change while the worker cooks.
    auto Positions = std::make_shared<std::vector<FVector3f>>();
    auto Indices = std::make_shared<std::vector<uint32>>();
    const bool bHasSource = !GFailCooksForTesting && GatherTriangles(*Positions, *Indices);
    const uint32 Serial = ++CookSerial;
    ++PendingCooks;
    // The weak pointer does not keep the setup alive during the cook. If the setup is gone by the
    // time the result returns, the result is dropped and the callback still runs.
    TWeakObjectPtr<UBodySetup> WeakThis(this);
    Async(EAsyncExecution::ThreadPool,
          [WeakThis, Positions, Indices, bHasSource, Serial, OnComplete]()
          {
              std::shared_ptr<FCookedTriMesh> Cooked =
                  bHasSource ? FCookedTriMesh::Cook(std::move(*Positions), std::move(*Indices)) : nullptr;
              AsyncTask(ENamedThreads::GameThread,
                        [WeakThis, Cooked, Serial, OnComplete]()
                        {
                            UBodySetup* Setup = WeakThis.Get();
                            bool bSuccess = false;
                            if (Setup)
                            {
                                // Counted down for outdated results too, since PendingCooks counts
                                // requests in flight and not results kept.
                                --Setup->PendingCooks;
                                // A newer invalidation or cook supersedes this one.
                                if (Serial == Setup->CookSerial)
                                {
                                    Setup->TriMesh = Cooked;
                                    bSuccess = Cooked != nullptr;
                                }
                            }
                            if (OnComplete)
                            {
                                OnComplete(bSuccess);
                            }
                        });
          });
}

UBodySetup* UStaticMesh::CreateBodySetup()
{
    if (!BodySetup)
    {
        // The mesh is passed as the outer because GatherTriangles finds its triangles through
        // GetOuter.
        BodySetup = NewObject<UBodySetup>(this, "BodySetup");
    }
    return BodySetup;
}
