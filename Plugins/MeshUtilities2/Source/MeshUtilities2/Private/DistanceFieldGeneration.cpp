/*
 * Builds a sparse signed distance field of a mesh as a chain of mips made of small voxel bricks.
 * GenerateSignedDistanceFieldVolumeDataImpl sets up a ray scene, sizes the grid and runs one
 * FDistanceFieldBrickTask per cell in parallel. Each task finds the distance to the nearest
 * triangle by a point query, decides the sign by casting rays, and quantises the result to bytes.
 * Bricks with nothing but one limit value are dropped, and an indirection table in front of the
 * kept ones says where each cell's brick is. The scene and the sample directions are shared
 * read-only by the tasks, and a cancel flag is polled throughout.
 */
#include "DistanceFieldGeneration.h"

#include "MeshRayQuery.h"
#include "MeshRayScene.h"
#include "MeshUtilities2Log.h"

#include "Async/ParallelFor.h"
#include "DistanceFieldAtlas.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

using namespace DistanceFieldLayout;

namespace
{
std::atomic<bool> GForceSingleThreadBricks{false};

// A null pointer means that the build cannot be cancelled. The volatile read makes each poll fetch
// the byte again instead of reusing an earlier value.
bool IsCancelled(const uint8* bCancelled)
{
    return bCancelled && *reinterpret_cast<const volatile uint8*>(bCancelled) != 0;
}

// Handed to the point query through userPtr. BestDistanceSquared carries the starting limit in and
// the nearest squared distance out.
struct FPointQueryData
{
    const FMeshRayScene* Scene;
    float BestDistanceSquared;
};

// Closest point of triangle ABC to P (region tests on the triangle's Voronoi areas).
FVector ClosestPointOnTriangle(const FVector& P, const FVector& A, const FVector& B, const FVector& C)
{
    // Example for the whole function: A (0, 0, 0), B (4, 0, 0), C (0, 4, 0). P (1, 1, 3) lies over
    // the face and gives (1, 1, 0). P (2, -1, 0) lies beyond AB and gives (2, 0, 0).
    const FVector AB = B - A;
    const FVector AC = C - A;
    const FVector AP = P - A;
    const double D1 = AB | AP;
    const double D2 = AC | AP;
    if (D1 <= 0.0 && D2 <= 0.0)
        return A;
    const FVector BP = P - B;
    const double D3 = AB | BP;
    const double D4 = AC | BP;
    if (D3 >= 0.0 && D4 <= D3)
        return B;
    // VC, VB and VA are the unnormalised weights of C, B and A at P's projection. A weight of zero
    // or less puts P on or beyond the opposite edge, and the dot products then confirm that it
    // projects between that edge's ends. For P (2, -1, 0), VC is -64, D1 is 8 and D3 is -8, so the
    // point is 8 / 16 = 0.5 of the way along AB.
    const double VC = D1 * D4 - D3 * D2;
    if (VC <= 0.0 && D1 >= 0.0 && D3 <= 0.0)
        return A + AB * (D1 / (D1 - D3));
    const FVector CP = P - C;
    const double D5 = AB | CP;
    const double D6 = AC | CP;
    if (D6 >= 0.0 && D5 <= D6)
        return C;
    const double VB = D5 * D2 - D1 * D6;
    if (VB <= 0.0 && D2 >= 0.0 && D6 <= 0.0)
        return A + AC * (D2 / (D2 - D6));
    const double VA = D3 * D6 - D5 * D4;
    if (VA <= 0.0 && (D4 - D3) >= 0.0 && (D5 - D6) >= 0.0)
        return B + (C - B) * ((D4 - D3) / ((D4 - D3) + (D5 - D6)));
    // The sum is the squared length of AB x AC, so it is zero for a triangle without area. For P
    // (1, 1, 3) the weights are 128, 64 and 64, the sum is 256, and V and W are both 0.25.
    const double Denominator = VA + VB + VC;
    if (Denominator == 0.0)
        return A;
    const double V = VB / Denominator;
    const double W = VC / Denominator;
    return A + AB * V + AC * W;
}

// Embree calls this for candidate triangles near the query point. Returning true tells it that the
// radius changed, so it can skip whatever lies farther than the best triangle so far. Returning
// false leaves the search as it was.
bool ClosestTrianglePointQuery(RTCPointQueryFunctionArguments* Args)
{
    FPointQueryData* Data = static_cast<FPointQueryData*>(Args->userPtr);
    const FMeshRayScene& Scene = *Data->Scene;
    const uint32 PrimId = Args->primID;
    const FVector A(Scene.Vertices[Scene.Indices[3 * PrimId + 0]]);
    const FVector B(Scene.Vertices[Scene.Indices[3 * PrimId + 1]]);
    const FVector C(Scene.Vertices[Scene.Indices[3 * PrimId + 2]]);
    const FVector Position(Args->query->x, Args->query->y, Args->query->z);
    const float DistanceSquared =
        static_cast<float>((ClosestPointOnTriangle(Position, A, B, C) - Position).SizeSquared());
    if (DistanceSquared < Data->BestDistanceSquared)
    {
        Data->BestDistanceSquared = DistanceSquared;
        Args->query->radius = std::sqrt(DistanceSquared);
        return true;
    }
    return false;
}

// Whether the segment Start..End meets Box (slab test over the segment's parameter). Direction and
// its reciprocal are the segment's unit direction; a zero component uses the segment's own extent.
bool LineBoxIntersection(const FBox& Box, const FVector& Start, const FVector& End,
                         const FVector& /*Direction*/, const FVector& /*OneOverDirection*/)
{
    // TMin..TMax is the part of the segment that is inside all slabs tested so far, starting with
    // the whole segment.
    double TMin = 0.0;
    double TMax = 1.0;
    const FVector Delta = End - Start;
    for (int32 Axis = 0; Axis < 3; ++Axis)
    {
        const double S = Start[Axis];
        if (Delta[Axis] == 0.0)
        {
            if (S < Box.Min[Axis] || S > Box.Max[Axis])
                return false;
            continue;
        }
        // For a slab from 0 to 10 and a segment from -5 to 15, T0 is 0.25 and T1 is 0.75. A
        // segment running the other way gives them in reverse, hence the swap. Touching the box at
        // one parameter still counts, as only TMin > TMax fails.
        double T0 = (Box.Min[Axis] - S) / Delta[Axis];
        double T1 = (Box.Max[Axis] - S) / Delta[Axis];
        if (T0 > T1)
            std::swap(T0, T1);
        TMin = std::max(TMin, T0);
        TMax = std::min(TMax, T1);
        if (TMin > TMax)
            return false;
    }
    return true;
}

// One cell of one mip. The fields down to bCancelled are input, and Scene and SampleDirections
// must outlive the task. The last three are output, and the extremes start reversed so that the
// first voxel replaces both.
struct FDistanceFieldBrickTask
{
    const FMeshRayScene* Scene;
    const std::vector<FVector3f>* SampleDirections;
    float TraceDistance;
    FBox VolumeBounds;
    float LocalToVolumeScale;
    FVector2D DistanceFieldToVolumeScaleBias;
    FIntVector BrickCoordinate;
    FIntVector IndirectionSize;
    const uint8* bCancelled;
    uint8 BrickMaxDistance = 0;
    uint8 BrickMinDistance = 255;
    std::vector<uint8> DistanceFieldVolume;

    void DoWork();
};

// Fills the brick voxel by voxel. A cancelled task returns with its volume empty or partly filled,
// so the caller has to check the flag again before it reads any result.
void FDistanceFieldBrickTask::DoWork()
{
    if (IsCancelled(bCancelled))
        return;
    const FVector IndirectionVoxelSize = (VolumeBounds.Max - VolumeBounds.Min) /
                                         FVector(IndirectionSize.X, IndirectionSize.Y, IndirectionSize.Z);
    // Voxels are spaced by UniqueDataBrickSize while the loops run to BrickSize. Samples beyond
    // the unique ones fall on the first samples of the next cell, so adjacent bricks agree along
    // their border.
    const FVector VoxelSize = IndirectionVoxelSize / static_cast<double>(UniqueDataBrickSize);
    const FVector BrickMin =
        VolumeBounds.Min +
        FVector(BrickCoordinate.X, BrickCoordinate.Y, BrickCoordinate.Z) * IndirectionVoxelSize;
    DistanceFieldVolume.assign(BrickSize * BrickSize * BrickSize, 0);
    const std::vector<FVector3f>& Directions = *SampleDirections;

    for (int32 Z = 0; Z < BrickSize; ++Z)
    {
        for (int32 Y = 0; Y < BrickSize; ++Y)
        {
            if (IsCancelled(bCancelled))
                return;
            for (int32 X = 0; X < BrickSize; ++X)
            {
                const FVector Position = BrickMin + FVector(X, Y, Z) * VoxelSize;
                float Distance = TraceDistance;

                RTCPointQueryContext QueryContext;
                rtcInitPointQueryContext(&QueryContext);
                RTCPointQuery Query;
                Query.x = static_cast<float>(Position.X);
                Query.y = static_cast<float>(Position.Y);
                Query.z = static_cast<float>(Position.Z);
                Query.time = 0.0f;
                Query.radius = TraceDistance;
                // The limit starts at twice TraceDistance. If no triangle is found,
                // ClosestDistance comes out as 2 * TraceDistance, which fails the range test below
                // and leaves Distance at +TraceDistance.
                FPointQueryData QueryData{Scene, (2.0f * TraceDistance) * (2.0f * TraceDistance)};
                rtcPointQuery(Scene->Scene, &Query, &QueryContext, ClosestTrianglePointQuery, &QueryData);
                const float ClosestDistance = std::sqrt(QueryData.BestDistanceSquared);
                Distance = std::min(Distance, ClosestDistance);

                // Rays are cast only where the distance fits the encoded band. A voxel farther
                // from the surface keeps +TraceDistance, whichever side it is on.
                if (ClosestDistance <= TraceDistance)
                {
                    int32 Hits = 0;
                    int32 BackHits = 0;
                    for (const FVector3f& Direction : Directions)
                    {
                        const FVector UnitDirection(Direction);
                        const FVector End = Position + UnitDirection * TraceDistance;
                        const FVector OneOver(UnitDirection.X != 0.0 ? 1.0 / UnitDirection.X : 3.4e38,
                                              UnitDirection.Y != 0.0 ? 1.0 / UnitDirection.Y : 3.4e38,
                                              UnitDirection.Z != 0.0 ? 1.0 / UnitDirection.Z : 3.4e38);
                        if (!LineBoxIntersection(VolumeBounds, Position, End, UnitDirection, OneOver))
                            continue;
                        // Starting slightly behind the voxel lets a surface that passes through
                        // the voxel itself be hit. Ray is not a unit vector but spans
                        // TraceDistance, so the parameter range 0 to 1 covers the whole trace.
                        const FVector Origin = Position - UnitDirection * (TraceDistance * 1e-4);
                        const FVector Ray = End - Position;
                        const float OriginF[3] = {static_cast<float>(Origin.X), static_cast<float>(Origin.Y),
                                                  static_cast<float>(Origin.Z)};
                        const float RayF[3] = {static_cast<float>(Ray.X), static_cast<float>(Ray.Y),
                                               static_cast<float>(Ray.Z)};
                        RTCRayHit RayHit = EmbreeShim::MakeRayHit(OriginF, RayF, 0.0f, 1.0f);
                        FMeshRayContext Context;
                        IntersectWithContext(Scene->Scene, Context, RayHit);
                        if (RayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID &&
                            RayHit.hit.primID != RTC_INVALID_GEOMETRY_ID)
                        {
                            ++Hits;
                            // Front faces here wind counter-clockwise seen from outside, so the
                            // library's geometric normal already faces out; negating it, as for the
                            // opposite winding, would turn every inside voxel positive.
                            FVector3f Normal(RayHit.hit.Ng_x, RayHit.hit.Ng_y, RayHit.hit.Ng_z);
                            // A degenerate triangle gets a zero normal. Its dot product is 0, so
                            // it counts as a hit but not as a back hit, and no division by a tiny
                            // length takes place.
                            const float LengthSquared = Normal.SizeSquared();
                            if (LengthSquared < 1e-8f)
                                Normal = FVector3f(0.0f, 0.0f, 0.0f);
                            else if (LengthSquared != 1.0f)
                                Normal = Normal * (1.0f / std::sqrt(LengthSquared));
                            // Ray and outward normal pointing the same way means that the ray
                            // leaves through the surface from inside. Two-sided surfaces have no
                            // inside, so they do not vote.
                            if ((Direction | Normal) > 0.0f && Context.HitTwoSided != 1)
                                ++BackHits;
                        }
                    }
                    // The share is taken of all directions, not of the hits, so rays that miss
                    // count against being inside. With 98 directions the threshold is 24.5, and 25
                    // back hits make the voxel negative.
                    if (Hits > 0 &&
                        static_cast<float>(BackHits) > 0.25f * static_cast<float>(Directions.size()))
                        Distance = -Distance;
                }

                // Distance is scaled to volume space and mapped from the band -M..M to 0..1, as
                // Scale is 2M and Bias is -M. So -M is stored as 0, the surface as 128 (0.5 * 255
                // + 0.5, rounded down) and +M as 255.
                const double Scale = DistanceFieldToVolumeScaleBias.X;
                const double Bias = DistanceFieldToVolumeScaleBias.Y;
                const float Rescaled = static_cast<float>((Distance * LocalToVolumeScale - Bias) / Scale);
                const int32 Quantized =
                    std::clamp(static_cast<int32>(std::floor(Rescaled * 255.0f + 0.5f)), 0, 255);
                const uint8 Value = static_cast<uint8>(Quantized);
                // X varies fastest, then Y, then Z.
                DistanceFieldVolume[Z * BrickSize * BrickSize + Y * BrickSize + X] = Value;
                BrickMaxDistance = std::max(BrickMaxDistance, Value);
                BrickMinDistance = std::min(BrickMinDistance, Value);
            }
        }
    }
}

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
int32 RoundHalfUp(double Value)
{
    return static_cast<int32>(std::floor(Value + 0.5));
}
} // namespace

void SetDistanceFieldSingleThreadForTests(bool bSingleThread)
{
    GForceSingleThreadBricks.store(bSingleThread);
}

// Splits a square into Steps x Steps cells, takes one random point in each, and maps the square
// through a disk onto the +Z hemisphere. One point per cell spreads the directions more evenly
// than free random points would. Two random numbers are drawn per cell, so the result depends on
// the state of the stream.
void GenerateHemisphereSampleDirections(int32 NumThetaSteps, FRandomStream& RandomStream,
                                        std::vector<FVector3f>& OutDirections)
{
    // Rounds down to a square grid: 49 and 50 both give 7 steps and 49 directions. A negative
    // count is treated as 0 and gives none.
    const int32 Steps = static_cast<int32>(std::sqrt(static_cast<float>(std::max(NumThetaSteps, 0))));
    OutDirections.clear();
    OutDirections.reserve(static_cast<size_t>(Steps) * Steps);
    constexpr double Pi = std::numbers::pi;
    for (int32 I = 0; I < Steps; ++I)
    {
        for (int32 J = 0; J < Steps; ++J)
        {
            const float U1 = RandomStream.GetFraction();
            const float U2 = RandomStream.GetFraction();
            const double A = 2.0 * (I + U1) / Steps - 1.0;
            const double B = 2.0 * (J + U2) / Steps - 1.0;
            if (A == 0.0 && B == 0.0)
            {
                OutDirections.emplace_back(0.0f, 0.0f, 0.0f);
                continue;
            }
            double R;
            double Phi;
            // Dividing by the larger coordinate keeps the ratio within -1..1 and Phi within a
            // quarter of Pi of its axis. R keeps the sign of that coordinate, so a negative R
            // turns the point to the opposite side of the disk without an extra angle.
            if (std::abs(A) > std::abs(B))
            {
                R = A;
                Phi = Pi / 4.0 * (B / A);
            }
            else
            {
                R = B;
                Phi = Pi / 2.0 - Pi / 4.0 * (A / B);
            }
            // Lift and 1 - R * R form a unit vector. With A = 0.5 and B = 0, R is 0.5, Lift is
            // about 0.661 and Z is 0.75, and 0.4375 + 0.5625 = 1.
            const double Lift = R * std::sqrt(2.0 - R * R);
            OutDirections.emplace_back(static_cast<float>(std::cos(Phi) * Lift),
                                       static_cast<float>(std::sin(Phi) * Lift),
                                       static_cast<float>(1.0 - R * R));
        }
    }
}

// Two hemispheres of 49 directions make 98 around the full sphere. The fixed seed gives every
// build the same directions, so equal input is sampled equally.
std::vector<FVector3f> MakeDistanceFieldSampleDirections()
{
    FRandomStream RandomStream(0);
    std::vector<FVector3f> Directions;
    GenerateHemisphereSampleDirections(49, RandomStream, Directions);
    std::vector<FVector3f> Lower;
    // Continues the same stream, so the lower half gets its own jitter and is not a mirror image
    // of the upper one.
    GenerateHemisphereSampleDirections(49, RandomStream, Lower);
    for (const FVector3f& Direction : Lower)
    {
        Directions.emplace_back(Direction.X, Direction.Y, -Direction.Z);
    }
    return Directions;
}

int32 ComputeMaxBricksPerAxis(float ResolutionScale, int32 MaxPerMeshResolution)
{
    // At a scale of 1 or less a mesh may use only half the voxel limit: a setting of 128 allows 64
    // voxels per axis. The voxels are then converted to bricks and capped by what the indirection
    // can address.
    const int32 Limit = ResolutionScale > 1.0f ? MaxPerMeshResolution : MaxPerMeshResolution / 2;
    return std::min(RoundHalfUp(Limit / static_cast<double>(UniqueDataBrickSize)), MaxIndirectionDimension);
}

// Extent times density is the number of voxels wanted, and dividing by the brick size gives
// bricks. A thin axis still gets one brick. The inner max keeps the clamp's upper bound from
// falling below its lower one when MaxBricks is 0.
FIntVector ComputeBrickCounts(const FVector3f& Size, float VoxelDensity, int32 MaxBricks)
{
    const auto Count = [&](float Extent)
    {
        return std::clamp(RoundHalfUp(static_cast<double>(Extent) * VoxelDensity / UniqueDataBrickSize), 1,
                          std::max(MaxBricks, 1));
    };
    return FIntVector(Count(Size.X), Count(Size.Y), Count(Size.Z));
}

bool GenerateSignedDistanceFieldVolumeDataImpl(const FString& MeshName, const FMeshSourceData& SourceMeshData,
                                               const FStaticMeshLODResources& LODModel,
                                               const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
                                               const FBoxSphereBounds3f& Bounds,
                                               float DistanceFieldResolutionScale, bool bGenerateAsIfTwoSided,
                                               FDistanceFieldVolumeData& OutData, const uint8* bCancelled)
{
    if (IsCancelled(bCancelled))
        return false;
    // Written as a negation so that NaN is caught too. Nothing is built, OutData stays as it was,
    // and the result still counts as success.
    if (!(DistanceFieldResolutionScale > 0.0f))
        return true;

    const auto StartTime = std::chrono::steady_clock::now();
    FMeshRayScene Scene;
    SetupMeshRayScene(MeshName, SourceMeshData, LODModel, MaterialBlendModes, bGenerateAsIfTwoSided, Scene,
                      bCancelled);
    if (IsCancelled(bCancelled))
    {
        ReleaseMeshRayScene(Scene);
        return false;
    }
    if (!Scene.Scene)
    {
        ReleaseMeshRayScene(Scene);
        return false;
    }
    // From here on every return releases the scene through this guard, whereas the exits above do
    // it by hand. It is declared after Scene, so it is destroyed first.
    struct FSceneRelease
    {
        FMeshRayScene& Scene;
        ~FSceneRelease() { ReleaseMeshRayScene(Scene); }
    } SceneRelease{Scene};

    const std::vector<FVector3f> SampleDirections = MakeDistanceFieldSampleDirections();

    const int32 MaxBricks =
        ComputeMaxBricksPerAxis(DistanceFieldResolutionScale, DistanceField::GetMaxPerMeshResolution());
    const float VoxelDensity = DistanceFieldResolutionScale * DistanceField::GetDefaultVoxelDensity();
    const FVector3f Centre = Bounds.Origin;
    // A flat mesh has no extent on one axis. At least 1 unit on each side keeps the box sizes,
    // which are divisors further down, above zero.
    const FVector3f HalfSize(std::max(Bounds.BoxExtent.X, 1.0f), std::max(Bounds.BoxExtent.Y, 1.0f),
                             std::max(Bounds.BoxExtent.Z, 1.0f));
    FBox3f LocalBox(Centre - HalfSize, Centre + HalfSize);
    FIntVector Mip0Bricks = ComputeBrickCounts(LocalBox.Max - LocalBox.Min, VoxelDensity, MaxBricks);
    // Adds one mip 0 voxel on each side for a mostly two-sided mesh. The larger box may need more
    // bricks, so the counts are worked out again.
    if (Scene.bMostlyTwoSided)
    {
        const FVector3f Size = LocalBox.Max - LocalBox.Min;
        const FVector3f Grow(Size.X / (UniqueDataBrickSize * Mip0Bricks.X),
                             Size.Y / (UniqueDataBrickSize * Mip0Bricks.Y),
                             Size.Z / (UniqueDataBrickSize * Mip0Bricks.Z));
        LocalBox = FBox3f(LocalBox.Min - Grow, LocalBox.Max + Grow);
        Mip0Bricks = ComputeBrickCounts(LocalBox.Max - LocalBox.Min, VoxelDensity, MaxBricks);
    }
    const FVector3f LocalSize = LocalBox.Max - LocalBox.Min;
    // Scales the longest side to 2 units, so volume space runs from -1 to 1 along it. A box of 200
    // x 100 x 50 gets 0.01 and becomes 2 x 1 x 0.5.
    const float LocalToVolumeScale = 1.0f / (std::max({LocalSize.X, LocalSize.Y, LocalSize.Z}) * 0.5f);

    std::vector<uint8> StreamableMipData;
    // The | binds tighter than ?:, so the test switch selects ForceSingleThread alone and the
    // other two flags go together.
    const EParallelForFlags Flags = GForceSingleThreadBricks.load() ? EParallelForFlags::ForceSingleThread
                                                                    : EParallelForFlags::BackgroundPriority |
                                                                          EParallelForFlags::Unbalanced;
    for (int32 MipIndex = 0; MipIndex < DistanceField_NumMips; ++MipIndex)
    {
        const int32 Divisor = 1 << MipIndex;
        // Rounds up, so no axis falls to zero cells: 5 bricks become 5, 3 and 2 for divisors 1, 2
        // and 4.
        const FIntVector Cells((Mip0Bricks.X + Divisor - 1) / Divisor, (Mip0Bricks.Y + Divisor - 1) / Divisor,
                               (Mip0Bricks.Z + Divisor - 1) / Divisor);
        const FVector LocalMin(LocalBox.Min);
        const FVector LocalMax(LocalBox.Max);
        const FVector Size(LocalSize);
        // Leaves a margin of exactly one voxel around the mesh box. With K voxels on an axis the
        // margin is Size / (K - 2), and the grown box is Size * K / (K - 2), whose K voxels have
        // that same size. For K = 16 both are Size / 14.
        const FVector Grow(Size.X / (UniqueDataBrickSize * Cells.X - 2),
                           Size.Y / (UniqueDataBrickSize * Cells.Y - 2),
                           Size.Z / (UniqueDataBrickSize * Cells.Z - 2));
        const FBox VolumeBounds(LocalMin - Grow, LocalMax + Grow);
        const FVector CellSize = (VolumeBounds.Max - VolumeBounds.Min) / FVector(Cells.X, Cells.Y, Cells.Z);
        // The encoded band is BandSizeInVoxels voxel diagonals in volume space. Voxel sides of
        // 0.02, 0.01 and 0.02 have a diagonal of 0.03. TraceDistance is the same length in mesh
        // units, in which the queries and rays work.
        const float MaxEncoded = static_cast<float>(
            BandSizeInVoxels *
            (CellSize * LocalToVolumeScale / static_cast<double>(UniqueDataBrickSize)).Size());
        const float TraceDistance = MaxEncoded / LocalToVolumeScale;
        const FVector2D ScaleBias(2.0 * MaxEncoded, -static_cast<double>(MaxEncoded));

        const int32 NumCells = Cells.X * Cells.Y * Cells.Z;
        std::vector<FDistanceFieldBrickTask> Tasks;
        Tasks.reserve(static_cast<size_t>(NumCells / 8));
        for (int32 Z = 0; Z < Cells.Z; ++Z)
        {
            if (IsCancelled(bCancelled))
                return false;
            for (int32 Y = 0; Y < Cells.Y; ++Y)
            {
                for (int32 X = 0; X < Cells.X; ++X)
                {
                    // The values are matched to the fields of FDistanceFieldBrickTask by position,
                    // so a field added or moved there must be added or moved here as well.
                    Tasks.push_back(FDistanceFieldBrickTask{&Scene,
                                                            &SampleDirections,
                                                            TraceDistance,
                                                            VolumeBounds,
                                                            LocalToVolumeScale,
                                                            ScaleBias,
                                                            FIntVector(X, Y, Z),
                                                            Cells,
                                                            bCancelled,
                                                            0,
                                                            255,
                                                            {}});
                }
            }
        }
        // Each index touches only its own element and Tasks is not resized meanwhile, so the tasks
        // need no lock.
        ParallelFor(
            "GenerateSignedDistanceFieldVolumeData.PF", static_cast<int32>(Tasks.size()), 1,
            [&Tasks](int32 TaskIndex) { Tasks[TaskIndex].DoWork(); }, Flags);
        // Has to follow the loop: a cancelled task looks finished but holds incomplete data.
        if (IsCancelled(bCancelled))
            return false;

        // The front of MipData is reserved for the indirection table and the bricks are appended
        // behind it. The table is copied in only at the end, when all brick numbers are known.
        std::vector<uint8> MipData(static_cast<size_t>(NumCells) * sizeof(uint32));
        std::vector<uint32> Indirection(static_cast<size_t>(NumCells), InvalidBrickIndex);
        uint32 NumBricks = 0;
        for (size_t TaskIndex = 0; TaskIndex < Tasks.size(); ++TaskIndex)
        {
            if ((TaskIndex & 255) == 0 && IsCancelled(bCancelled))
                return false;
            const FDistanceFieldBrickTask& Task = Tasks[TaskIndex];
            // Drops a brick whose voxels are all 0 or all 255, as it lies wholly at one end of the
            // band. Its cell keeps InvalidBrickIndex. Kept bricks are numbered in task order,
            // which is also the order of their data, so the result does not depend on how the
            // threads ran.
            if (Task.BrickMaxDistance > 0 && Task.BrickMinDistance < 255)
            {
                const FIntVector& C = Task.BrickCoordinate;
                Indirection[(C.Z * Cells.Y + C.Y) * Cells.X + C.X] = NumBricks++;
                MipData.insert(MipData.end(), Task.DistanceFieldVolume.begin(),
                               Task.DistanceFieldVolume.end());
            }
        }
        std::memcpy(MipData.data(), Indirection.data(), Indirection.size() * sizeof(uint32));

        FSparseDistanceFieldMip& Mip = OutData.Mips[MipIndex];
        // The last and coarsest mip goes to AlwaysLoadedMip. The others are joined in one
        // streamable block, where BulkOffset and BulkSize mark each mip's part.
        if (MipIndex == DistanceField_NumMips - 1)
        {
            OutData.AlwaysLoadedMip.clear();
            OutData.AlwaysLoadedMip.reserve(MipData.size());
            OutData.AlwaysLoadedMip.insert(OutData.AlwaysLoadedMip.end(), MipData.begin(), MipData.end());
        }
        else
        {
            Mip.BulkOffset = static_cast<uint32>(StreamableMipData.size());
            StreamableMipData.insert(StreamableMipData.end(), MipData.begin(), MipData.end());
            Mip.BulkSize = static_cast<uint32>(StreamableMipData.size()) - Mip.BulkOffset;
        }
        Mip.IndirectionDimensions = Cells;
        Mip.NumDistanceFieldBricks = static_cast<int32>(NumBricks);
        const int32 CellCounts[3] = {Cells.X, Cells.Y, Cells.Z};
        const float Sizes[3] = {LocalSize.X, LocalSize.Y, LocalSize.Z};
        float UVScale[3];
        float UVAdd[3];
        for (int32 Axis = 0; Axis < 3; ++Axis)
        {
            // Maps a volume space position to 0..1 across the mip with the margin left out. The
            // low face of the mesh box lands on 1 / K and the high face on (K - 1) / K. For K = 16
            // the mesh covers 1/16 to 15/16.
            const float K = static_cast<float>(UniqueDataBrickSize * CellCounts[Axis]);
            UVScale[Axis] = (K - 2.0f) / (K * Sizes[Axis] * LocalToVolumeScale);
            UVAdd[Axis] = Sizes[Axis] * LocalToVolumeScale / 2.0f * UVScale[Axis] + 1.0f / K;
        }
        Mip.VolumeToVirtualUVScale = FVector3f(UVScale[0], UVScale[1], UVScale[2]);
        Mip.VolumeToVirtualUVAdd = FVector3f(UVAdd[0], UVAdd[1], UVAdd[2]);
        Mip.DistanceFieldToVolumeScaleBias =
            FVector2f(static_cast<float>(ScaleBias.X), static_cast<float>(ScaleBias.Y));
    }
    // The mips in OutData are already written here, but the bounds and the streamable payload are
    // not. A false result therefore does not mean that OutData is unchanged.
    if (IsCancelled(bCancelled))
        return false;

    OutData.LocalSpaceMeshBounds = LocalBox;
    OutData.bMostlyTwoSided = Scene.bMostlyTwoSided;
    void* Payload = OutData.StreamableMips.Lock(LOCK_READ_WRITE);
    // Resizing is done under the lock, and the pointer it returns replaces the one from Lock. The
    // copy must come before Unlock and is skipped when there is nothing to stream.
    Payload = OutData.StreamableMips.Realloc(static_cast<int64>(StreamableMipData.size()));
    if (!StreamableMipData.empty())
        std::memcpy(Payload, StreamableMipData.data(), StreamableMipData.size());
    OutData.StreamableMips.Unlock();
    OutData.StreamableMips.SetBulkDataFlags(BULKDATA_Force_NOT_InlinePayload);

    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - StartTime).count();
    const FSparseDistanceFieldMip& Mip0 = OutData.Mips[0];
    const int32 Mip0Cells =
        Mip0.IndirectionDimensions.X * Mip0.IndirectionDimensions.Y * Mip0.IndirectionDimensions.Z;
    const double TotalMb =
        static_cast<double>(sizeof(FDistanceFieldVolumeData) + OutData.AlwaysLoadedMip.capacity() +
                            StreamableMipData.size()) /
        1048576.0;
    const double AlwaysLoadedMb = static_cast<double>(OutData.AlwaysLoadedMip.capacity()) / 1048576.0;
    // Share of mip 0 cells that kept a brick, rounded to a whole percent: 3 of 8 is logged as 38.
    const uint32 Occupancy = static_cast<uint32>(
        std::lround(100.0 * Mip0.NumDistanceFieldBricks / static_cast<double>(std::max(Mip0Cells, 1))));
    UE_LOG(LogMeshUtilities, Log,
           "完成:距离场构建 %.1fs - %ux%ux%u 稀疏距离场, %.1fMb total, %.1fMb 总是加载, %u%% occupied, %u "
           "三角形, %s",
           Seconds, static_cast<uint32>(Mip0Bricks.X * UniqueDataBrickSize),
           static_cast<uint32>(Mip0Bricks.Y * UniqueDataBrickSize),
           static_cast<uint32>(Mip0Bricks.Z * UniqueDataBrickSize), TotalMb, AlwaysLoadedMb, Occupancy,
           static_cast<uint32>(Scene.NumTriangles), MeshName);
    return !IsCancelled(bCancelled);
}
