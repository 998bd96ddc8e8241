/*
 * Builds a set of axis-aligned cards that cover the visible surfaces of a mesh, by tracing rays
 * through it from six directions. Each direction has a grid: rays down its columns collect surface
 * samples, samples in one cell are merged into surfels, surfels seen from a common near plane are
 * grouped into clusters, and each cluster that survives the card limit becomes one card. The grid
 * in the build parameters must be the one that produced the surfels, because clusters hold only
 * cell coordinates and are turned back into positions through it. The ray scene and parameters are
 * shared by the parallel direction tasks, while each task fills its own list. A cancel flag is
 * polled throughout, and results cut short by it are dropped by the callers.
 */
#include "MeshCardRepresentationUtilities.h"

#include "DistanceFieldGeneration.h"
#include "MeshRayQuery.h"
#include "MeshRayScene.h"
#include "MeshUtilities2Log.h"

#include "Async/ParallelFor.h"
#include "DistanceFieldAtlas.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTime.h"
#include "Math/BoxSphereBounds.h"
#include "MeshCardRepresentation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Each ray that lands in a cell adds 1/32 to the coverage of a surfel there.
constexpr int32 NumColumnRays = 32;
// Compared with the sum over all six directions. Going over it repeats the pass on a coarser grid,
// which also keeps surfel indices small enough for the 16-bit entries in a cluster.
constexpr int32 MaxSurfelsPerPass = 10000;

bool IsCancelled(const uint8* bCancelled)
{
    // A null pointer means the build can't be cancelled. The volatile read forces a fresh load on
    // each poll, so a flag set by another thread is not missed because a loop kept an old value.
    return bCancelled && *reinterpret_cast<const volatile uint8*>(bCancelled) != 0;
}

// Mirrors the 32 bits around the binary point by swapping ever smaller groups, then scales by
// 2^-32. Inputs 1, 2, 3 give 0.5, 0.25, 0.75, so successive values spread evenly over 0 to 1.
float RadicalInverse(uint32 Bits)
{
    Bits = (Bits << 16u) | (Bits >> 16u);
    Bits = ((Bits & 0x55555555u) << 1u) | ((Bits & 0xAAAAAAAAu) >> 1u);
    Bits = ((Bits & 0x33333333u) << 2u) | ((Bits & 0xCCCCCCCCu) >> 2u);
    Bits = ((Bits & 0x0F0F0F0Fu) << 4u) | ((Bits & 0xF0F0F0F0u) >> 4u);
    Bits = ((Bits & 0x00FF00FFu) << 8u) | ((Bits & 0xFF00FF00u) >> 8u);
    return static_cast<float>(static_cast<double>(Bits) * 2.3283064365386963e-10);
}

FVector3f UnitAxis(int32 Axis, float Sign)
{
    FVector3f V(0.0f, 0.0f, 0.0f);
    V[Axis] = Sign;
    return V;
}

bool ParallelBuildEnabled()
{
    const IConsoleVariable* Variable =
        IConsoleManager::Get().FindConsoleVariable("r.MeshCardRepresentation.ParallelBuild");
    // Parallel building is the default when the console variable isn't registered.
    return Variable == nullptr || Variable->GetInt() != 0;
}

// The outward normal of a hit. This tree winds front faces counter-clockwise seen from outside, so
// the library's geometric normal already points out of the surface.
FVector3f HitNormal(const RTCRayHit& RayHit)
{
    FVector3f Normal(RayHit.hit.Ng_x, RayHit.hit.Ng_y, RayHit.hit.Ng_z);
    // The library's normal is not unit length: it scales with the triangle's area. Below a length
    // of 0.0001 the division would be unreliable, so a sliver gets a zero normal, whose dot
    // product with any ray is 0 and which therefore counts as neither front nor back.
    const float LengthSquared = Normal.SizeSquared();
    if (LengthSquared < 1e-8f)
        return FVector3f(0.0f, 0.0f, 0.0f);
    return Normal * (1.0f / std::sqrt(LengthSquared));
}

// The two-sided flag of the reported hit, read by its triangle: the ray context holds the flag of
// the last candidate the filter saw, which can be a rejected (skipped) one.
bool IsHitTwoSided(const FMeshRayScene& RayScene, uint32 PrimId)
{
    // A triangle with no entry in the flag table is treated as one-sided.
    return PrimId < RayScene.TwoSided.size() && RayScene.TwoSided[PrimId] != 0;
}

// Traces one ray with no far limit and returns the closest hit beyond Near. SkipTriangle lets a
// caller that continues along the same line leave out the triangle it has just hit; -1 is passed
// when there is none. The context is made per ray, so parallel tasks share no ray state.
RTCRayHit MakeRay(const FVector3f& Start, const FVector3f& Direction, float Near, int32 SkipTriangle,
                  const FMeshRayScene& RayScene)
{
    const float Origin[3] = {Start.X, Start.Y, Start.Z};
    const float Dir[3] = {Direction.X, Direction.Y, Direction.Z};
    RTCRayHit RayHit = EmbreeShim::MakeRayHit(Origin, Dir, Near, std::numeric_limits<float>::max());
    FMeshRayContext Context;
    Context.SkipTriangle = SkipTriangle;
    IntersectWithContext(RayScene.Scene, Context, RayHit);
    return RayHit;
}

bool IsHit(const RTCRayHit& RayHit)
{
    return RayHit.hit.geomID != RTC_INVALID_GEOMETRY_ID && RayHit.hit.primID != RTC_INVALID_GEOMETRY_ID;
}

// Walks every column of the grid with 32 rays, and lets each ray pass through the surfaces it
// meets to find the deeper ones. The samples of a column are sorted by cell, and those that share
// a cell and the same free space in front become one surfel. On cancel it returns with the list
// partly filled.
void GenerateSurfelsForDirection(std::vector<FSurfel>& OutSurfels, const FSurfelDirectionGrid& Grid,
                                 const std::vector<FVector3f>& HemisphereDirections,
                                 const FMeshRayScene& RayScene, const uint8* bCancelled)
{
    const float NormalTreshold = MeshCardRepresentation::GetNormalTreshold();
    const float VoxelSize = Grid.VoxelSize;
    const FVector3f R = Grid.RayDirection();
    const int32 NumDepth = Grid.NumCells[2];
    std::vector<FSurfelSample> Samples;
    std::vector<int32> Counts(static_cast<size_t>(NumDepth));
    std::vector<int32> Offsets(static_cast<size_t>(NumDepth));

    for (int32 Y = 0; Y < Grid.NumCells[1]; ++Y)
    {
        for (int32 X = 0; X < Grid.NumCells[0]; ++X)
        {
            if (IsCancelled(bCancelled))
                return;
            Samples.clear();
            std::fill(Counts.begin(), Counts.end(), 0);
            std::fill(Offsets.begin(), Offsets.end(), 0);

            for (int32 K = 0; K < NumColumnRays; ++K)
            {
                // The 32 start points form a low-discrepancy pattern: X advances in equal steps
                // while Y follows the bit-reversed index. Ray 1 starts at (1.5/32, 0.5) within the
                // cell, so no row or corner is favoured.
                const float SX = static_cast<float>(X) + (static_cast<float>(K) + 0.5f) / NumColumnRays;
                const float SY = static_cast<float>(Y) + RadicalInverse(static_cast<uint32>(K));
                // Rays start two voxels in front of the grid because the grid's rounded cell count
                // can leave it slightly smaller than the bounds. Surfaces just outside are still
                // hit, and the two voxels are taken off again when the depth cell is computed.
                const FVector3f Start =
                    Grid.Origin + (Grid.T1() * SX + Grid.T2() * SY) * VoxelSize - R * (2.0f * VoxelSize);
                // Starting at -2 lets a hit in cell 0 pass the gap test below, since 0 > -1. With
                // -1 the frontmost cell could never yield a sample.
                int32 LastZ = -2;
                int32 SkipTriangle = -1;
                float Near = 0.0f;
                while (LastZ + 1 < NumDepth)
                {
                    if (IsCancelled(bCancelled))
                        return;
                    const RTCRayHit RayHit = MakeRay(Start, R, Near, SkipTriangle, RayScene);
                    if (!IsHit(RayHit))
                        break;
                    const float Distance = RayHit.ray.tfar;
                    // With a voxel of 10, a hit at distance 57 is 37 units into the grid and falls
                    // in cell 3. Hits before or behind the grid are clamped into its first or last
                    // cell.
                    const float DepthCell = std::clamp((Distance - 2.0f * VoxelSize) / VoxelSize, 0.0f,
                                                       static_cast<float>(NumDepth - 1));
                    const int32 Z = static_cast<int32>(DepthCell);
                    FVector3f Normal = HitNormal(RayHit);
                    float NdotD = (-R) | Normal;
                    // A two-sided triangle hit from behind counts as facing the ray, so its normal
                    // is turned round too; the visibility rays must leave on the side the ray came
                    // from. A one-sided back face keeps its negative dot product.
                    if (NdotD < 0.0f && IsHitTwoSided(RayScene, RayHit.hit.primID))
                    {
                        NdotD = -NdotD;
                        Normal = -Normal;
                    }
                    // The surface must face the ray closely enough, and at least one empty cell
                    // must lie between it and the previous hit. After a hit in cell 3, a hit in
                    // cell 4 gives no sample, but one in cell 5 does.
                    if (NdotD >= NormalTreshold && Z > LastZ + 1)
                    {
                        FSurfelSample Sample;
                        Sample.Position = Start + R * Distance;
                        Sample.Normal = Normal;
                        // The first cell from which this ray sees the sample unobstructed. After a
                        // hit in cell 3, a sample in cell 5 gets 4; with nothing in front it gets
                        // 0.
                        Sample.MinRayZ = LastZ >= 0 ? LastZ + 1 : 0;
                        Sample.CellZ = Z;
                        Samples.push_back(Sample);
                    }
                    // Updated for rejected hits as well, because a back face or grazing surface
                    // still blocks the view of what lies behind it.
                    LastZ = Z;
                    SkipTriangle = static_cast<int32>(RayHit.hit.primID);
                    // Resumes just past the far side of the hit cell, so one ray gives at most one
                    // sample per cell. For cell 3 and a voxel of 10 that is just over 60, counting
                    // the 20 units before the grid. Taking the larger of this and the hit distance
                    // keeps the ray moving forward when the cell was clamped.
                    Near = std::nextafter(
                        std::max((static_cast<float>(Z) + 1.0f) * VoxelSize + 2.0f * VoxelSize, Distance),
                        std::numeric_limits<float>::max());
                }
            }

            // Cell order makes the offsets below valid, and the second key puts equal MinRayZ
            // values next to each other so that runs can be found in one scan.
            std::sort(Samples.begin(), Samples.end(),
                      [](const FSurfelSample& A, const FSurfelSample& B)
                      { return A.CellZ != B.CellZ ? A.CellZ < B.CellZ : A.MinRayZ < B.MinRayZ; });
            for (const FSurfelSample& Sample : Samples)
                ++Counts[static_cast<size_t>(Sample.CellZ)];
            // Running sum that gives the index of each cell's first sample: counts of 3, 0, 2 give
            // offsets 0, 3, 3.
            for (int32 Z = 1; Z < NumDepth; ++Z)
                Offsets[static_cast<size_t>(Z)] =
                    Offsets[static_cast<size_t>(Z - 1)] + Counts[static_cast<size_t>(Z - 1)];

            for (int32 Z = 0; Z < NumDepth; ++Z)
            {
                const int32 Count = Counts[static_cast<size_t>(Z)];
                if (Count < 2)
                    continue;
                const int32 Offset = Offsets[static_cast<size_t>(Z)];
                int32 RunStart = 0;
                while (RunStart + 1 < Count)
                {
                    const int32 RunMinRayZ = Samples[static_cast<size_t>(Offset + RunStart)].MinRayZ;
                    int32 RunEnd = RunStart + 1;
                    while (RunEnd < Count &&
                           Samples[static_cast<size_t>(Offset + RunEnd)].MinRayZ == RunMinRayZ)
                        ++RunEnd;
                    const int32 RunLength = RunEnd - RunStart;
                    const FSurfelVisibility Visibility = TestSurfelVisibility(
                        Samples, Offset + RunStart, RunLength, HemisphereDirections, RayScene, bCancelled);
                    const float Coverage = static_cast<float>(RunLength) / NumColumnRays;
                    if (Visibility.bValid)
                    {
                        FSurfel Surfel;
                        Surfel.Coord = {X, Y, Z};
                        Surfel.MinRayZ = RunMinRayZ;
                        Surfel.Coverage = Coverage;
                        // Open surfaces weigh up to twice as much as enclosed ones. A run of 8
                        // rays has coverage 0.25; if half its visibility rays escape, the weighted
                        // value is 1.5 * 0.25 = 0.375.
                        Surfel.WeightedCoverage = (1.0f + Visibility.Visibility) * Coverage;
                        OutSurfels.push_back(Surfel);
                    }
                    RunStart = RunEnd;
                }
            }
        }
    }
}

// Collects the unused surfels that a card placed at NearPlane would see, with their cell bounds
// and summed coverage. Used is only read here, so the caller can try many planes before it commits
// to one. On cancel the cluster is incomplete, so the caller has to check the flag.
void GrowCluster(FSurfelCluster& Cluster, int32 NearPlane, const std::vector<FSurfel>& Surfels,
                 const std::vector<bool>& Used, const uint8* bCancelled)
{
    // The caller reuses one object for plane after plane, so what the last plane left must go
    // first.
    Cluster = FSurfelCluster();
    Cluster.NearPlane = NearPlane;
    for (size_t I = 0; I < Surfels.size(); ++I)
    {
        if ((I & 255u) == 0 && IsCancelled(bCancelled))
            return;
        if (Used[I])
            continue;
        const FSurfel& Surfel = Surfels[I];
        // The plane has to lie between the surfel's first unobstructed cell and the surfel itself.
        // A surfel in cell 9 with MinRayZ 4 can join planes 4 to 9; from plane 3 another surface
        // would hide it.
        if (Surfel.Coord[2] >= NearPlane && Surfel.MinRayZ <= NearPlane)
        {
            Cluster.SurfelIndices.push_back(static_cast<uint16>(I));
            for (int32 A = 0; A < 3; ++A)
            {
                Cluster.Min[A] = std::min(Cluster.Min[A], Surfel.Coord[A]);
                Cluster.Max[A] = std::max(Cluster.Max[A], Surfel.Coord[A]);
            }
            Cluster.Coverage += Surfel.Coverage;
            Cluster.WeightedCoverage += Surfel.WeightedCoverage;
        }
    }
}

bool IsClusterValid(const FSurfelCluster& Cluster, const FCardBuildParams& Params)
{
    // The frontmost plane has its own threshold, which is lower on small grids, so small meshes
    // can still get a card.
    const float MinCoverage =
        Cluster.NearPlane == 0 ? Params.MinNearPlaneCoverage : Params.MinClusterCoverage;
    // Written as a negated comparison so that a NaN coverage is rejected too. Refusing empty
    // clusters matters to the search loop, which ends because each accepted cluster uses up at
    // least one surfel.
    if (!(Cluster.WeightedCoverage >= MinCoverage) || Cluster.SurfelIndices.empty())
        return false;
    // Cell bounds are inclusive, hence the +1: columns 2 to 5 are 4 wide. Coverage 10 over 4 by 5
    // cells gives a density of 0.5, so a few surfels scattered over a wide rectangle fail.
    const float Area = static_cast<float>(Cluster.Max[0] - Cluster.Min[0] + 1) *
                       static_cast<float>(Cluster.Max[1] - Cluster.Min[1] + 1);
    return Cluster.Coverage / Area > Params.MinDensityPerCluster;
}

void MarkUsed(const FSurfelCluster& Cluster, std::vector<bool>& Used)
{
    for (uint16 Index : Cluster.SurfelIndices)
        Used[Index] = true;
}

// Greedy search for one direction. Plane 0 is tried first, and unless it gives a valid cluster the
// direction gets no cards at all. After that, each round tries every deeper plane on the surfels
// still left and keeps the one with the highest weighted coverage, until no plane is valid.
void BuildClustersForDirection(std::vector<FSurfelCluster>& OutClusters, const std::vector<FSurfel>& Surfels,
                               const FSurfelDirectionGrid& Grid, const FCardBuildParams& Params,
                               bool bMostlyTwoSided, const uint8* bCancelled)
{
    if (IsCancelled(bCancelled))
        return;
    std::vector<bool> Used(Surfels.size(), false);
    FSurfelCluster Cluster;
    GrowCluster(Cluster, 0, Surfels, Used, bCancelled);
    const bool bNearValid = IsClusterValid(Cluster, Params);
    if (bNearValid)
    {
        MarkUsed(Cluster, Used);
        OutClusters.push_back(Cluster);
    }
    // For mostly two-sided meshes only the frontmost cluster is kept.
    if (bMostlyTwoSided || !bNearValid)
        return;
    for (;;)
    {
        FSurfelCluster Best;
        bool bHaveBest = false;
        for (int32 Plane = 1; Plane < Grid.NumCells[2]; ++Plane)
        {
            GrowCluster(Cluster, Plane, Surfels, Used, bCancelled);
            if (IsCancelled(bCancelled))
                return;
            // The strict comparison means that on a tie the plane nearest the front wins.
            if (IsClusterValid(Cluster, Params) &&
                Cluster.WeightedCoverage > (bHaveBest ? Best.WeightedCoverage : 0.0f))
            {
                Best = Cluster;
                bHaveBest = true;
            }
        }
        if (!bHaveBest)
            return;
        // Must come before the move below, which takes the surfel indices out of Best.
        MarkUsed(Best, Used);
        OutClusters.push_back(std::move(Best));
    }
}

// Turns a cluster's cell range into a box in mesh space. The card bounds are first projected onto
// the grid's axes, so that both are measured from the grid origin and the cells can be clipped
// against them.
FLumenCardBuildData MakeCard(const FSurfelCluster& Cluster, const FSurfelDirectionGrid& Grid,
                             const FBox& CardBounds, int32 Direction)
{
    const FVector3f BoundsCentre((CardBounds.Min + CardBounds.Max) * 0.5);
    const FVector3f BoundsExtent((CardBounds.Max - CardBounds.Min) * 0.5);
    float Lo[3];
    float Hi[3];
    for (int32 A = 0; A < 3; ++A)
    {
        const FVector3f& Axis = Grid.LocalToWorld[static_cast<size_t>(A)];
        const float Centre = (BoundsCentre - Grid.Origin) | Axis;
        // Projecting the half-size through absolute axis components gives the right reach for
        // negative axes as well.
        const float Half = std::abs(Axis.X) * BoundsExtent.X + std::abs(Axis.Y) * BoundsExtent.Y +
                           std::abs(Axis.Z) * BoundsExtent.Z;
        Lo[A] = Centre - Half;
        Hi[A] = Centre + Half;
    }
    const float V = Grid.VoxelSize;
    const float X0 = std::max(static_cast<float>(Cluster.Min[0]) * V, Lo[0]);
    const float X1 = std::min(static_cast<float>(Cluster.Max[0] + 1) * V, Hi[0]);
    const float Y0 = std::max(static_cast<float>(Cluster.Min[1]) * V, Lo[1]);
    const float Y1 = std::min(static_cast<float>(Cluster.Max[1] + 1) * V, Hi[1]);
    // Depth gets half a voxel of slack at each end, so surfaces on a cell border stay inside.
    // Cells 2 to 4 with a voxel of 10 cover 20 to 50 and become 15 to 55. The slack may pass the
    // card bounds by up to 10 units.
    const float Z0 = std::max((static_cast<float>(Cluster.Min[2]) - 0.5f) * V, Lo[2] - 10.0f);
    const float Z1 = std::min((static_cast<float>(Cluster.Max[2]) + 1.5f) * V, Hi[2] + 10.0f);

    FLumenCardBuildData Card;
    Card.Center = Grid.Origin + Grid.T1() * ((X0 + X1) * 0.5f) + Grid.T2() * ((Y0 + Y1) * 0.5f) +
                  Grid.RayDirection() * ((Z0 + Z1) * 0.5f);
    Card.AxisX = Grid.T1();
    Card.AxisY = Grid.T2();
    // The card faces back towards where the rays came from.
    Card.AxisZ = -Grid.RayDirection();
    Card.Extent = FVector3f((X1 - X0) * 0.5f, (Y1 - Y0) * 0.5f, (Z1 - Z0) * 0.5f);
    Card.AxisAlignedDirectionIndex = Direction;
    return Card;
}
} // namespace

int32 FSurfelScene::NumSurfels() const
{
    int32 Total = 0;
    for (const std::vector<FSurfel>& List : Directions)
        Total += static_cast<int32>(List.size());
    return Total;
}

FBox MakeCardBounds(const FBox& MeshBox)
{
    FVector Min;
    FVector Max;
    for (int32 A = 0; A < 3; ++A)
    {
        const double Centre = (MeshBox.Min[A] + MeshBox.Max[A]) * 0.5;
        // One unit of padding on each side gives flat meshes some thickness: a plane at Z 0 gets
        // bounds from -1 to 1. The lower limit keeps the extent positive even for an inverted box.
        const double Extent = std::max((MeshBox.Max[A] - MeshBox.Min[A]) * 0.5 + 1.0, 1.0);
        Min[A] = Centre - Extent;
        Max[A] = Centre + Extent;
    }
    return FBox(Min, Max);
}

// Derives the voxel size, the thresholds and the six grids from the bounds. Resolution caps the
// cells along each axis, so calling again with half the value gives a coarser grid for the same
// mesh.
void SetupSurfelGrid(FCardBuildParams& OutParams, const FBox& CardBounds, int32 Resolution, int32 MaxCards)
{
    const FVector3f Size((CardBounds.Max - CardBounds.Min));
    const FVector3f Centre((CardBounds.Min + CardBounds.Max) * 0.5);
    const float MaxSize = std::max({Size.X, Size.Y, Size.Z});
    // The cell count and the 10-unit floor are tuned for meshes of a hundred units and more: below
    // that a mesh a few units across fits one cell and gets no card at all. Smaller bounds are
    // measured as if grown to 100 units, so they get the grid of the same shape at 100 units, scaled
    // down; from 100 units up nothing changes.
    const float Scale = MaxSize > 0.0f ? std::min(MaxSize / 100.0f, 1.0f) : 1.0f;
    // Aims for 10-unit voxels until the resolution cap is reached. At resolution 64, a size of 400
    // gives voxels of 10 and 40 cells, while 1000 is capped at 64 cells of 15.625. A size of 20
    // has scale 0.2 and gets 10 cells of 2.
    const float Divisor = std::clamp(MaxSize / Scale * 0.1f + 0.5f, 1.0f, static_cast<float>(Resolution));
    const float VoxelSize = std::max(MaxSize / Divisor, 10.0f * Scale);
    std::array<int32, 3> N;
    for (int32 A = 0; A < 3; ++A)
        N[static_cast<size_t>(A)] =
            std::clamp(static_cast<int32>(std::floor(Size[A] / VoxelSize + 0.5f)), 1, Resolution);
    // Cell counts are rounded, so the grid is centred on the bounds and any difference is shared
    // by both sides: 64 units at a voxel of 10 become 6 cells, leaving 2 units out at each end.
    const FVector3f GridHalf(N[0] * VoxelSize * 0.5f, N[1] * VoxelSize * 0.5f, N[2] * VoxelSize * 0.5f);
    const FVector3f GridMin = Centre - GridHalf;
    const FVector3f GridMax = Centre + GridHalf;

    OutParams.VoxelSize = VoxelSize;
    OutParams.MinClusterCoverage = 15.0f;
    // A sixth of the summed side areas, in cells, capped at 15. A 4x4x4 grid needs 48 / 6 = 8,
    // while 10x10x10 would give 50 and is held at 15.
    OutParams.MinNearPlaneCoverage =
        std::min(static_cast<float>(N[0] * N[1] + N[1] * N[2] + N[0] * N[2]) / 6.0f, 15.0f);
    OutParams.MinDensityPerCluster = MeshCardRepresentation::GetMinDensity() / 3.0f;
    OutParams.MaxCards = MaxCards;
    OutParams.bSingleThreaded = !ParallelBuildEnabled();

    for (int32 Direction = 0; Direction < 6; ++Direction)
    {
        // The index encodes axis and sign: even directions shoot towards positive from the minimum
        // face, odd ones towards negative from the maximum face. Direction 5 therefore looks down
        // Z from the top. The two tangents stay positive, so only the origin's depth component
        // changes.
        const int32 Axis = Direction / 2;
        const bool bPositive = (Direction & 1) != 0;
        const int32 TangentA = Axis == 0 ? 1 : 0;
        const int32 TangentB = Axis == 2 ? 1 : 2;
        FSurfelDirectionGrid& Grid = OutParams.Directions[static_cast<size_t>(Direction)];
        Grid.LocalToWorld = {UnitAxis(TangentA, 1.0f), UnitAxis(TangentB, 1.0f),
                             UnitAxis(Axis, bPositive ? -1.0f : 1.0f)};
        Grid.Origin = GridMin;
        if (bPositive)
            Grid.Origin[Axis] = GridMax[Axis];
        Grid.NumCells = {N[static_cast<size_t>(TangentA)], N[static_cast<size_t>(TangentB)],
                         N[static_cast<size_t>(Axis)]};
        Grid.VoxelSize = VoxelSize;
    }
}

// Shoots the hemisphere directions from the samples of one surfel and measures how many escape the
// mesh. The rays are dealt out to the samples in turn, so the cost per surfel is the same however
// many samples it has.
FSurfelVisibility TestSurfelVisibility(const std::vector<FSurfelSample>& Samples, int32 FirstSample,
                                       int32 NumSamples, const std::vector<FVector3f>& HemisphereDirections,
                                       const FMeshRayScene& RayScene, const uint8* bCancelled)
{
    const int32 NumRays = static_cast<int32>(HemisphereDirections.size());
    int32 Escaped = 0;
    int32 Hits = 0;
    int32 BackHits = 0;
    if (NumSamples <= 0 || NumRays == 0)
        return {};
    for (int32 I = 0; I < NumRays; ++I)
    {
        if (IsCancelled(bCancelled))
            return {};
        const FSurfelSample& Sample = Samples[static_cast<size_t>(FirstSample + I % NumSamples)];
        const FVector3f& N = Sample.Normal;
        FVector3f T;
        FVector3f B;
        // The general formula below divides by 1 + N.Z, which goes to zero for a normal pointing
        // straight down, so that case has a fixed basis.
        if (N.Z < -0.9999999f)
        {
            T = FVector3f(0.0f, -1.0f, 0.0f);
            B = FVector3f(-1.0f, 0.0f, 0.0f);
        }
        else
        {
            const float A = 1.0f / (1.0f + N.Z);
            const float Bxy = -N.X * N.Y * A;
            T = FVector3f(1.0f - N.X * N.X * A, Bxy, -N.X);
            B = FVector3f(Bxy, 1.0f - N.Y * N.Y * A, -N.Y);
        }
        const FVector3f& H = HemisphereDirections[static_cast<size_t>(I)];
        const FVector3f Direction = T * H.X + B * H.Y + N * H.Z;
        // The 0.1 unit start offset keeps the ray from hitting the surface it leaves.
        const RTCRayHit RayHit = MakeRay(Sample.Position, Direction, 0.1f, -1, RayScene);
        if (!IsHit(RayHit))
        {
            ++Escaped;
            continue;
        }
        ++Hits;
        // The triangle was struck from behind, which suggests that the ray started inside the
        // mesh. Two-sided triangles say nothing about that and are left out.
        if ((HitNormal(RayHit) | Direction) > 0.0f && !IsHitTwoSided(RayScene, RayHit.hit.primID))
            ++BackHits;
    }
    FSurfelVisibility Result;
    Result.Visibility = static_cast<float>(Escaped) / static_cast<float>(NumRays);
    // Rejects surfels that are probably buried: nearly closed in and seeing many back faces. With
    // 32 rays this takes at least 26 hits and 7 back hits; a deep cavity with proper front faces
    // stays valid.
    Result.bValid =
        !(static_cast<float>(Hits) > 0.8f * NumRays && static_cast<float>(BackHits) > 0.2f * NumRays);
    return Result;
}

void GenerateSurfelScene(FSurfelScene& OutScene, const FCardBuildParams& Params,
                         const std::vector<FVector3f>& HemisphereDirections, const FMeshRayScene& RayScene,
                         const uint8* bCancelled)
{
    const int32 DebugDirection = MeshCardRepresentation::GetDebugSurfelDirection();
    ParallelFor(
        "InitSurfelScene.PF", 6, 1,
        [&](int32 Direction)
        {
            if (IsCancelled(bCancelled))
                return;
            // A debug direction of 0 or more limits the work to that one direction; the others
            // keep their lists as passed in.
            if (DebugDirection >= 0 && DebugDirection != Direction)
                return;
            std::vector<FSurfel>& Surfels = OutScene.Directions[static_cast<size_t>(Direction)];
            Surfels.clear();
            GenerateSurfelsForDirection(Surfels, Params.Directions[static_cast<size_t>(Direction)],
                                        HemisphereDirections, RayScene, bCancelled);
        },
        Params.bSingleThreaded ? EParallelForFlags::ForceSingleThread : EParallelForFlags::None);
}

// Drops the weakest clusters over all directions until the limit is met. Each list is sorted
// strongest first, so the overall weakest is at the back of one of them. With a limit of 2, lists
// of {30, 16} and {20} lose the 16. On a tie the lower direction index loses its cluster.
void ApplyCardLimit(std::array<std::vector<FSurfelCluster>, 6>& Clusters, int32 MaxCards)
{
    size_t Total = 0;
    for (std::vector<FSurfelCluster>& List : Clusters)
    {
        std::stable_sort(List.begin(), List.end(),
                         [](const FSurfelCluster& A, const FSurfelCluster& B)
                         { return A.WeightedCoverage > B.WeightedCoverage; });
        Total += List.size();
    }
    while (Total > static_cast<size_t>(std::max(MaxCards, 0)))
    {
        int32 Weakest = -1;
        for (int32 Direction = 0; Direction < 6; ++Direction)
        {
            const std::vector<FSurfelCluster>& List = Clusters[static_cast<size_t>(Direction)];
            if (List.empty())
                continue;
            if (Weakest < 0 ||
                List.back().WeightedCoverage < Clusters[static_cast<size_t>(Weakest)].back().WeightedCoverage)
                Weakest = Direction;
        }
        Clusters[static_cast<size_t>(Weakest)].pop_back();
        --Total;
    }
}

// Runs the whole build for one mesh. It returns false when cancelled or when no ray scene could be
// made. A true result with MaxCards of zero or less leaves OutData untouched, whereas a mesh
// without triangles gets its bounds and an empty card list. Once the ray scene is set up, every
// way out has to release it.
bool GenerateMeshCardRepresentation(FString MeshName, const FMeshSourceData& SourceMeshData,
                                    const FStaticMeshLODResources& LODModel,
                                    const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
                                    const FBoxSphereBounds& Bounds,
                                    const FDistanceFieldVolumeData* DistanceFieldVolumeData, int32 MaxCards,
                                    bool bGenerateAsIfTwoSided, FCardRepresentationData& OutData,
                                    const uint8* bCancelled)
{
    if (IsCancelled(bCancelled))
        return false;
    if (MaxCards <= 0)
        return !IsCancelled(bCancelled);

    const double StartTime = FPlatformTime::Seconds();
    FMeshRayScene RayScene;
    SetupMeshRayScene(MeshName, SourceMeshData, LODModel, MaterialBlendModes, bGenerateAsIfTwoSided, RayScene,
                      bCancelled);
    if (IsCancelled(bCancelled) || RayScene.Scene == nullptr)
    {
        ReleaseMeshRayScene(RayScene);
        return false;
    }

    const FBox MeshBox = DistanceFieldVolumeData && DistanceFieldVolumeData->LocalSpaceMeshBounds.IsValid
                             ? FBox(DistanceFieldVolumeData->LocalSpaceMeshBounds)
                             : FBox(Bounds.Origin - Bounds.BoxExtent, Bounds.Origin + Bounds.BoxExtent);
    const FBox CardBounds = MakeCardBounds(MeshBox);

    FCardBuildParams Params;
    FSurfelScene SurfelScene;
    bool bStopped = false;
    if (!RayScene.Indices.empty())
    {
        // The fixed seed gives the same directions on each run, so that equal input leads to equal
        // cards.
        FRandomStream RandomStream(0);
        std::vector<FVector3f> HemisphereDirections;
        GenerateHemisphereSampleDirections(32, RandomStream, HemisphereDirections);
        int32 Resolution = 64;
        for (;;)
        {
            if (IsCancelled(bCancelled))
            {
                bStopped = true;
                break;
            }
            SetupSurfelGrid(Params, CardBounds, Resolution, MaxCards);
            SurfelScene = FSurfelScene();
            GenerateSurfelScene(SurfelScene, Params, HemisphereDirections, RayScene, bCancelled);
            if (IsCancelled(bCancelled))
            {
                bStopped = true;
                break;
            }
            const int32 Count = SurfelScene.NumSurfels();
            // Halved before the test, so the passes run at 64, 32, 16, 8, 4 and at most 2. Params
            // and SurfelScene are both left from the last pass and therefore match.
            Resolution /= 2;
            if (!(Count > MaxSurfelsPerPass && Resolution > 1))
                break;
        }
    }
    else
    {
        // The clustering below still reads Params, so it is filled in even when there is nothing
        // to trace.
        SetupSurfelGrid(Params, CardBounds, 64, MaxCards);
    }

    if (!bStopped && !IsCancelled(bCancelled))
    {
        std::array<std::vector<FSurfelCluster>, 6> Clusters;
        ParallelFor(
            "BuildMeshCards.PF", 6, 1,
            [&](int32 Direction)
            {
                const size_t D = static_cast<size_t>(Direction);
                BuildClustersForDirection(Clusters[D], SurfelScene.Directions[D], Params.Directions[D],
                                          Params, RayScene.bMostlyTwoSided, bCancelled);
            },
            Params.bSingleThreaded ? EParallelForFlags::ForceSingleThread : EParallelForFlags::None);
        if (!IsCancelled(bCancelled))
            ApplyCardLimit(Clusters, MaxCards);
        // Output is written only once all clusters are final, so a build cancelled earlier leaves
        // the previous card data in place.
        if (!IsCancelled(bCancelled))
        {
            FMeshCardsBuildData& BuildData = OutData.MeshCardsBuildData;
            BuildData.Bounds = FBox3f(CardBounds);
            BuildData.CardBuildData.clear();
            for (int32 Direction = 0; Direction < 6; ++Direction)
            {
                for (const FSurfelCluster& Cluster : Clusters[static_cast<size_t>(Direction)])
                    BuildData.CardBuildData.push_back(MakeCard(
                        Cluster, Params.Directions[static_cast<size_t>(Direction)], CardBounds, Direction));
            }
            BuildData.NumSurfels = SurfelScene.NumSurfels();
        }
    }

    if (IsCancelled(bCancelled))
    {
        ReleaseMeshRayScene(RayScene);
        return false;
    }
    const double Elapsed = FPlatformTime::Seconds() - StartTime;
    if (Elapsed > 1.0)
    {
        UE_LOG(LogMeshUtilities, Log, "Finished mesh card build in %.1fs %s tris:%d surfels:%d", Elapsed,
               MeshName.c_str(), RayScene.NumTriangles, OutData.MeshCardsBuildData.NumSurfels);
    }
    ReleaseMeshRayScene(RayScene);
    return !IsCancelled(bCancelled);
}
