/*
 * Builds an Embree scene from a mesh so that rays can be traced against it, and frees it again.
 * SetupMeshRayScene picks the source triangles or the LOD's, filters them in parallel, copies the
 * kept ones into arrays owned by the scene object, and has Embree build over those arrays. During
 * tracing RayHitFilter reads the same object to report whether a hit triangle is two-sided and to
 * reject one skipped triangle. Cancellation is a byte that is polled between and inside the steps.
 */
#include "MeshRayScene.h"

#include "MeshRayQuery.h"
#include "MeshUtilities2Log.h"

#include "Async/ParallelFor.h"

#include <algorithm>

namespace
{
// The library's code for an operation the progress monitor stopped.
constexpr int32 EmbreeCancelledCode = 6;

void EmbreeErrorCallback(void* /*UserPtr*/, RTCError Code, const char* Message)
{
    // A cancelled build is an expected outcome, so it is not logged as an error.
    if (static_cast<int32>(Code) == EmbreeCancelledCode)
    {
        return;
    }
    UE_LOG(LogMeshUtilities, Error, "Embree error: %s Code=%u", FString(Message ? Message : ""),
           static_cast<uint32>(Code));
}

// Embree calls this during a scene build and stops the build when it returns false. UserPtr must
// not be null here, which holds because the monitor is registered just when there is a cancel
// flag.
bool ContinueUnlessCancelled(void* UserPtr, double /*Progress*/)
{
    const volatile uint8* bCancelled = static_cast<const volatile uint8*>(UserPtr);
    return *bCancelled == 0;
}

// A null flag means the build cannot be cancelled. The volatile read makes each poll load the byte
// again instead of reusing an earlier value.
bool IsCancelled(const uint8* bCancelled)
{
    return bCancelled && *reinterpret_cast<const volatile uint8*>(bCancelled) != 0;
}

// Runs inside Embree's traversal for candidate hits, in packets of N lanes. geometryUserPtr is the
// FMeshRayScene given to SetupMeshRayScene, so that object must stay at the same address while
// rays are traced.
void RayHitFilter(const RTCFilterFunctionNArguments* Args)
{
    const FMeshRayScene* Part = static_cast<const FMeshRayScene*>(Args->geometryUserPtr);
    FMeshRayContext* Context = FMeshRayContext::FromFilter(Args);
    for (uint32 Lane = 0; Lane < Args->N; ++Lane)
    {
        if (Args->valid[Lane] == 0)
        {
            continue;
        }
        const uint32 PrimId = RTCHitN_primID(Args->hit, Args->N, Lane);
        // Primitive ids count the kept triangles, which is also how TwoSided is indexed. An id
        // beyond the table reads as one-sided.
        Context->HitTwoSided =
            PrimId < Part->TwoSided.size() ? static_cast<int32>(Part->TwoSided[PrimId]) : 0;
        if (Context->SkipTriangle != -1 && static_cast<uint32>(Context->SkipTriangle) == PrimId)
        {
            // Clearing the lane's valid entry rejects the hit, and traversal goes on as if the
            // triangle were not there. A SkipTriangle of -1 rejects nothing.
            Args->valid[Lane] = 0;
        }
    }
}

// Reads triangles from the source data when it has indices, else from LOD 0's buffers.
struct FTriangleSource
{
    const FMeshSourceData& Source;
    const FStaticMeshLODResources& LOD;
    bool bUseSource;
    int32 NumVertices;

    uint32 Index(int32 I) const
    {
        return bUseSource ? Source.TriangleIndices[I] : LOD.IndexBuffer.GetIndex(static_cast<uint32>(I));
    }
    FVector3f Position(uint32 VertexIndex) const
    {
        return bUseSource ? Source.VertexPositions[VertexIndex]
                          : LOD.VertexBuffers.PositionVertexBuffer.VertexPosition(VertexIndex);
    }
};

const FStaticMeshSection* FindSection(const FStaticMeshLODResources& LOD, int32 TriangleIndex)
{
    // Sections are ranges in the index buffer, so the triangle number is first turned into an
    // index offset. Triangle 10 starts at index 30 and belongs to a section with FirstIndex 24 and
    // 4 triangles, which covers 24 to 35. The 64-bit arithmetic keeps the multiplication from
    // overflowing.
    const uint64 FirstIndex = 3ull * static_cast<uint64>(TriangleIndex);
    for (const FStaticMeshSection& Section : LOD.Sections)
    {
        const uint64 End = Section.FirstIndex + 3ull * Section.NumTriangles;
        if (FirstIndex >= Section.FirstIndex && FirstIndex < End)
        {
            return &Section;
        }
    }
    return nullptr;
}

bool IsValidSlot(const std::vector<FMaterialBuildFlags>& Flags, int32 MaterialIndex)
{
    return MaterialIndex >= 0 && MaterialIndex < static_cast<int32>(Flags.size());
}

bool DeviceFailed(RTCDevice Device, const char* Step, const FString& MeshName)
{
    // Reading the error also clears it in Embree, so each check covers what happened since the
    // previous one.
    const RTCError Error = rtcGetDeviceError(Device);
    if (Error == RTC_ERROR_NONE)
    {
        return false;
    }
    UE_LOG(LogMeshUtilities, Warning,
           "GenerateSignedDistanceFieldVolumeData failed for %s. Embree %s failed. Code: %d", MeshName,
           FString(Step), static_cast<int32>(Error));
    return true;
}
} // namespace

// Cancelling after the device exists returns with the handles still set, so the caller must call
// ReleaseMeshRayScene in that case too. When creating the scene, attaching buffers or committing
// fails, the handles are released here and left null.
void SetupMeshRayScene(const FString& MeshName, const FMeshSourceData& SourceMeshData,
                       const FStaticMeshLODResources& LODModel,
                       const std::vector<FMaterialBuildFlags>& MaterialBlendModes, bool bGenerateAsIfTwoSided,
                       FMeshRayScene& OutScene, const uint8* bCancelled)
{
    if (IsCancelled(bCancelled))
    {
        return;
    }
    const bool bUseSource = !SourceMeshData.TriangleIndices.empty();
    int32 NumIndices = 0;
    int32 NumVertices = 0;
    if (bUseSource)
    {
        NumIndices = static_cast<int32>(SourceMeshData.TriangleIndices.size());
        NumVertices = static_cast<int32>(SourceMeshData.VertexPositions.size());
    }
    else
    {
        NumIndices = LODModel.IndexBuffer.GetNumIndices();
        NumVertices = LODModel.GetNumVertices();
    }
    OutScene.NumIndices = NumIndices;
    OutScene.NumTriangles = NumIndices / 3;
    const FTriangleSource Triangles{SourceMeshData, LODModel, bUseSource, NumVertices};

    OutScene.Device = rtcNewDevice(nullptr);
    if (OutScene.Device)
    {
        rtcSetDeviceErrorFunction(OutScene.Device, EmbreeErrorCallback, nullptr);
    }
    // Embree accepts a null device here and then returns the reason why rtcNewDevice failed.
    const RTCError DeviceError = rtcGetDeviceError(OutScene.Device);
    if (!OutScene.Device || DeviceError != RTC_ERROR_NONE)
    {
        UE_LOG(LogMeshUtilities, Warning,
               "GenerateSignedDistanceFieldVolumeData failed for %s. Embree rtcNewDevice failed. Code: %d",
               MeshName, static_cast<int32>(DeviceError));
        return;
    }

    OutScene.Scene = rtcNewScene(OutScene.Device);
    if (DeviceFailed(OutScene.Device, "rtcNewScene", MeshName))
    {
        ReleaseMeshRayScene(OutScene);
        return;
    }
    rtcSetSceneFlags(OutScene.Scene, RTC_SCENE_FLAG_NONE);
    if (bCancelled)
    {
        rtcSetSceneProgressMonitorFunction(OutScene.Scene, ContinueUnlessCancelled,
                                           const_cast<uint8*>(bCancelled));
    }

    // A triangle is kept when it has area, its indices name vertices that exist (corrupt data
    // must not send the writes below out of the vertex array) and, on the render-data path, its
    // section's slot is opaque or masked and lights distance fields.
    // The test runs in parallel chunks (it is a serial part of every build otherwise); the kept list
    // keeps the input order, which the triangle ids of hits refer to.
    const int32 NumTriangles = OutScene.NumTriangles;
    constexpr int32 ChunkSize = 4096;
    std::vector<uint8> Keep(static_cast<size_t>(NumTriangles), 0);
    // The division rounds up so that a partial last chunk is included: 10000 triangles give 3
    // chunks, the last covering 8192 to 9999. Each triangle has its own byte in Keep, so workers
    // write without a lock; a packed vector<bool> would make neighbours share a byte.
    ParallelFor("SetupMeshRayScene.PF", (NumTriangles + ChunkSize - 1) / ChunkSize, 1,
                [&](int32 Chunk)
                {
                    const int32 End = std::min(NumTriangles, (Chunk + 1) * ChunkSize);
                    for (int32 Triangle = Chunk * ChunkSize; Triangle < End; ++Triangle)
                    {
                        if ((Triangle & 255) == 0 && IsCancelled(bCancelled))
                        {
                            return;
                        }
                        const uint32 I0 = Triangles.Index(3 * Triangle);
                        const uint32 I1 = Triangles.Index(3 * Triangle + 1);
                        const uint32 I2 = Triangles.Index(3 * Triangle + 2);
                        const uint32 VertexCount = static_cast<uint32>(NumVertices);
                        if (I0 >= VertexCount || I1 >= VertexCount || I2 >= VertexCount)
                        {
                            continue;
                        }
                        const FVector3f V0 = Triangles.Position(I0);
                        const FVector3f V1 = Triangles.Position(I1);
                        const FVector3f V2 = Triangles.Position(I2);
                        // The cross product's length is twice the triangle's area, so the squared
                        // limit of 1e-8 drops areas below about 0.00005. Legs of 0.005 at a right
                        // angle give 6.25e-10 and are dropped.
                        const FVector3f Normal = FVector3f::CrossProduct(V1 - V2, V0 - V2);
                        if (Normal.SizeSquared() < 1e-8f)
                        {
                            continue;
                        }
                        if (!bUseSource)
                        {
                            const FStaticMeshSection* Section = FindSection(LODModel, Triangle);
                            if (!Section || !IsValidSlot(MaterialBlendModes, Section->MaterialIndex))
                            {
                                continue;
                            }
                            const FMaterialBuildFlags& Flags = MaterialBlendModes[Section->MaterialIndex];
                            if (Flags.BlendMode > 1 || !Flags.bAffectDistanceFieldLighting)
                            {
                                continue;
                            }
                        }
                        Keep[static_cast<size_t>(Triangle)] = 1;
                    }
                });
    // Cancelled workers leave their part of Keep at zero, so the list is incomplete and must not
    // be used.
    if (IsCancelled(bCancelled))
    {
        return;
    }
    std::vector<int32> Kept;
    Kept.reserve(static_cast<size_t>(NumTriangles));
    for (int32 Triangle = 0; Triangle < NumTriangles; ++Triangle)
    {
        if (Keep[static_cast<size_t>(Triangle)])
        {
            Kept.push_back(Triangle);
        }
    }

    // Vertices keep their source numbers, so indices are copied without remapping. The extra
    // element is padding: Embree may load 16 bytes for the last 12-byte position.
    OutScene.Vertices.resize(static_cast<size_t>(NumVertices) + 1);
    OutScene.Indices.resize(Kept.size() * 3);
    OutScene.TwoSided.reserve(Kept.size());
    for (size_t K = 0; K < Kept.size(); ++K)
    {
        if ((K & 255) == 0 && IsCancelled(bCancelled))
        {
            return;
        }
        const int32 Triangle = Kept[K];
        bool bTwoSided = bGenerateAsIfTwoSided;
        if (!bTwoSided)
        {
            const FStaticMeshSection* Section = FindSection(LODModel, Triangle);
            bTwoSided = Section && IsValidSlot(MaterialBlendModes, Section->MaterialIndex) &&
                        MaterialBlendModes[Section->MaterialIndex].bTwoSided;
        }
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            const uint32 VertexIndex = Triangles.Index(3 * Triangle + Corner);
            OutScene.Indices[3 * K + Corner] = VertexIndex;
            OutScene.Vertices[VertexIndex] = Triangles.Position(VertexIndex);
        }
        OutScene.TwoSided.push_back(bTwoSided ? 1 : 0);
    }

    // No fault guard exists here to catch a bad attachment, so the device's error state decides.
    RTCGeometry Geometry = rtcNewGeometry(OutScene.Device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree shares these arrays instead of copying them. OutScene.Vertices and OutScene.Indices
    // must not be resized or freed while the scene is in use.
    rtcSetSharedGeometryBuffer(Geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               OutScene.Vertices.data(), 0, sizeof(FVector3f),
                               static_cast<size_t>(NumVertices));
    bool bAttachFailed = rtcGetDeviceError(OutScene.Device) != RTC_ERROR_NONE;
    if (!bAttachFailed)
    {
        rtcSetSharedGeometryBuffer(Geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                   OutScene.Indices.data(), 0, 3 * sizeof(uint32), Kept.size());
        bAttachFailed = rtcGetDeviceError(OutScene.Device) != RTC_ERROR_NONE;
    }
    if (bAttachFailed)
    {
        UE_LOG(LogMeshUtilities, Error, "错误:embree:rtcSetSharedGeometryBuffer,%s", MeshName);
        rtcReleaseGeometry(Geometry);
        ReleaseMeshRayScene(OutScene);
        return;
    }
    rtcSetGeometryUserData(Geometry, &OutScene);
    rtcSetGeometryIntersectFilterFunction(Geometry, RayHitFilter);
    rtcCommitGeometry(Geometry);
    rtcAttachGeometry(OutScene.Scene, Geometry);
    // Attaching gave the scene its own reference, so the local one is dropped and
    // OutScene.Geometry is a non-owning pointer that lives as long as the scene.
    OutScene.Geometry = Geometry;
    rtcReleaseGeometry(Geometry);

    if (IsCancelled(bCancelled))
    {
        return;
    }
    rtcCommitScene(OutScene.Scene);
    // Tested before the device error, because a build stopped by the progress monitor also leaves
    // an error code and would otherwise be logged as a failure.
    if (IsCancelled(bCancelled))
    {
        return;
    }
    if (DeviceFailed(OutScene.Device, "rtcCommitScene", MeshName))
    {
        ReleaseMeshRayScene(OutScene);
        return;
    }

    uint32 Total = 0;
    uint32 TwoSidedTriangles = 0;
    for (const FStaticMeshSection& Section : LODModel.Sections)
    {
        if (IsValidSlot(MaterialBlendModes, Section.MaterialIndex))
        {
            Total += Section.NumTriangles;
            TwoSidedTriangles +=
                MaterialBlendModes[Section.MaterialIndex].bTwoSided ? Section.NumTriangles : 0u;
        }
    }
    // The limit is a quarter, not a half: of 100 triangles, 25 two-sided ones are enough and 24
    // are not. The counts come from whole LOD sections, not from the kept list, and two zero
    // counts also give true.
    OutScene.bMostlyTwoSided = 4u * TwoSidedTriangles >= Total || bGenerateAsIfTwoSided;
}

// Works on a partly built scene, and a second call does nothing because the handles are nulled.
// Geometry needs no release of its own, since the scene holds its reference. The vertex and index
// arrays are left alone.
void ReleaseMeshRayScene(FMeshRayScene& Scene)
{
    if (Scene.Scene)
    {
        rtcReleaseScene(Scene.Scene);
    }
    if (Scene.Device)
    {
        rtcReleaseDevice(Scene.Device);
    }
    Scene.Device = nullptr;
    Scene.Scene = nullptr;
    Scene.Geometry = nullptr;
}
