/*
 * Extracts the zero surface of Implicit, positive inside, over a grid of cells. Values are sampled
 * at the cell corners in parallel, then a serial pass cuts each mixed cell's six tetrahedra into
 * triangles and registers one vertex per crossed edge. A second parallel pass places those
 * vertices, and only then can the triangle winding be settled. Implicit is called from several
 * tasks at once, so it must tolerate concurrent calls. The result has vertices and triangles but
 * no UVs, normals or groups.
 */
#include "Implicit/MarchingCubes.h"

#include "Async/ParallelFor.h"
#include "DynamicMesh/DynamicMesh3.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace
{
// Corner c of a cube sits at offset (c & 1, (c >> 1) & 1, (c >> 2) & 1). The six tetrahedra share the
// diagonal 0-7 (Kuhn's triangulation).
constexpr int32 Tetrahedra[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7},
                                    {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
} // namespace

FMeshShapeGenerator& FMarchingCubes::Generate()
{
    Reset();
    const int64 NX = CellCount[0], NY = CellCount[1], NZ = CellCount[2];
    // Invalid settings yield an empty shape, since Reset has already run; the negated test also
    // catches a NaN cell size.
    if (NX <= 0 || NY <= 0 || NZ <= 0 || !(CellSize > 0.0) || !Implicit)
    {
        return *this;
    }
    const int64 CX = NX + 1, CY = NY + 1, CZ = NZ + 1;
    // Each axis needs one more corner than it has cells. With 2 cells per axis CX is 3, corner (1,
    // 2, 1) has index (1 * 3 + 2) * 3 + 1 = 16, and CornerPosition recovers 1, 2, 1 from 16.
    auto CornerIndex = [&](int64 I, int64 J, int64 K) { return (K * CY + J) * CX + I; };
    auto CornerPosition = [&](int64 Index)
    {
        const int64 I = Index % CX;
        const int64 J = (Index / CX) % CY;
        const int64 K = Index / (CX * CY);
        return Origin +
               FVector(static_cast<double>(I), static_cast<double>(J), static_cast<double>(K)) * CellSize;
    };

    // Sample every corner, one Z slice per task.
    std::vector<double> Values(static_cast<size_t>(CX * CY * CZ));
    // Each task writes only its own slice of Values, so no locking is needed.
    ParallelFor("MarchingCubes.Sample", static_cast<int32>(CZ), 1,
                [&](int32 K)
                {
                    for (int64 J = 0; J < CY; ++J)
                    {
                        for (int64 I = 0; I < CX; ++I)
                        {
                            const int64 Index = CornerIndex(I, J, K);
                            const bool bBoundary =
                                I == 0 || J == 0 || K == 0 || I == NX || J == NY || K == NZ;
                            // Forcing the outermost corners to outside closes the surface within
                            // the grid where the solid would run past it.
                            Values[static_cast<size_t>(Index)] =
                                bOutsideAtGridBoundary && bBoundary ? -1.0 : Implicit(CornerPosition(Index));
                        }
                    }
                });

    // One vertex per crossing lattice edge (cube edges, face and cube diagonals alike), keyed by its corners.
    std::unordered_map<uint64, int32> EdgeVertices;
    // Holds the edge behind each placeholder in Vertices, so both lists must grow together for the
    // placement pass.
    std::vector<std::pair<int64, int64>> PendingEdges;
    auto EdgeVertex = [&](int64 Inside, int64 Outside)
    {
        // Corner indices stay below 2^32 for any accepted grid, so the pair packs without collisions.
        const uint64 Key = (static_cast<uint64>(std::min(Inside, Outside)) << 32) |
                           static_cast<uint64>(std::max(Inside, Outside));
        // Neighbouring tetrahedra and cells ask for the same edge; they get the first caller's
        // vertex, which is what welds the triangles together.
        const auto [It, bNew] = EdgeVertices.try_emplace(Key, static_cast<int32>(Vertices.size()));
        if (bNew)
        {
            Vertices.push_back(FVector::ZeroVector);
            PendingEdges.emplace_back(Inside, Outside);
        }
        return It->second;
    };

    for (int64 K = 0; K < NZ; ++K)
    {
        for (int64 J = 0; J < NY; ++J)
        {
            for (int64 I = 0; I < NX; ++I)
            {
                int64 Corners[8];
                bool bAnyInside = false, bAnyOutside = false;
                for (int32 C = 0; C < 8; ++C)
                {
                    Corners[C] = CornerIndex(I + (C & 1), J + ((C >> 1) & 1), K + ((C >> 2) & 1));
                    // Zero counts as outside here, in the tetrahedron split and in the root
                    // search; mixing conventions would break the sign bracket.
                    const bool bInside = Values[static_cast<size_t>(Corners[C])] > 0.0;
                    bAnyInside |= bInside;
                    bAnyOutside |= !bInside;
                }
                if (!bAnyInside || !bAnyOutside)
                    continue;
                // Opposite cube faces are cut along matching diagonals (0-6 and 1-7, for example),
                // so neighbouring cells agree on their shared face and leave no cracks.
                for (const auto& Tet : Tetrahedra)
                {
                    int64 In[4], Out[4];
                    int32 NumIn = 0, NumOut = 0;
                    for (int32 Corner : Tet)
                    {
                        const int64 Index = Corners[Corner];
                        if (Values[static_cast<size_t>(Index)] > 0.0)
                            In[NumIn++] = Index;
                        else
                            Out[NumOut++] = Index;
                    }
                    if (NumIn == 0 || NumOut == 0)
                        continue;
                    FVector InCentre = FVector::ZeroVector, OutCentre = FVector::ZeroVector;
                    for (int32 N = 0; N < NumIn; ++N)
                        InCentre += CornerPosition(In[N]) / static_cast<double>(NumIn);
                    for (int32 N = 0; N < NumOut; ++N)
                        OutCentre += CornerPosition(Out[N]) / static_cast<double>(NumOut);
                    // Points from the inside corners to the outside ones. It need not be
                    // perpendicular to the cut, as only the sign of its dot product with the
                    // triangle normal is used.
                    const FVector Outward = OutCentre - InCentre;
                    // A lone corner is cut off by one triangle across its three edges; a two-two
                    // split crosses four edges and needs two triangles.
                    std::vector<FIndex3i> TetTriangles;
                    if (NumIn == 1)
                        TetTriangles.push_back(FIndex3i(EdgeVertex(In[0], Out[0]), EdgeVertex(In[0], Out[1]),
                                                        EdgeVertex(In[0], Out[2])));
                    else if (NumOut == 1)
                        TetTriangles.push_back(FIndex3i(EdgeVertex(In[0], Out[0]), EdgeVertex(In[1], Out[0]),
                                                        EdgeVertex(In[2], Out[0])));
                    else
                    {
                        // A quad around the tetrahedron: (i0,o0) (i0,o1) (i1,o1) (i1,o0).
                        const int32 Q0 = EdgeVertex(In[0], Out[0]);
                        const int32 Q1 = EdgeVertex(In[0], Out[1]);
                        const int32 Q2 = EdgeVertex(In[1], Out[1]);
                        const int32 Q3 = EdgeVertex(In[1], Out[0]);
                        TetTriangles.push_back(FIndex3i(Q0, Q1, Q2));
                        TetTriangles.push_back(FIndex3i(Q0, Q2, Q3));
                    }
                    for (FIndex3i Tri : TetTriangles)
                    {
                        // Orientation is fixed once the vertex positions are known; remember the direction.
                        Triangles.push_back(Tri);
                        // Borrowed as one entry per triangle, parallel to Triangles, until the
                        // final pass has read it.
                        Normals.push_back(FVector3f(Outward));
                    }
                }
            }
        }
    }

    // Place the edge vertices: bisection on the implicit, then a linear step between the bracketing values.
    ParallelFor("MarchingCubes.Roots", static_cast<int32>(PendingEdges.size()), 64,
                [&](int32 EdgeIndex)
                {
                    const auto [Inside, Outside] = PendingEdges[static_cast<size_t>(EdgeIndex)];
                    FVector A = CornerPosition(Inside);
                    FVector B = CornerPosition(Outside);
                    double FA = Values[static_cast<size_t>(Inside)];
                    double FB = Values[static_cast<size_t>(Outside)];
                    // Keeps FA above zero and FB at or below it while halving the edge: 3 steps
                    // leave an eighth of it. An end forced outside at the grid boundary keeps its
                    // -1 until a midpoint samples outside.
                    for (int32 Step = 0; Step < RootSearchSteps; ++Step)
                    {
                        const FVector Mid = (A + B) * 0.5;
                        const double FM = Implicit(Mid);
                        if (FM > 0.0)
                        {
                            A = Mid;
                            FA = FM;
                        }
                        else
                        {
                            B = Mid;
                            FB = FM;
                        }
                    }
                    // With FA 0.3 and FB -0.1, T is 0.75, nearer to the end whose value is closer
                    // to zero. The midpoint is the fallback when the difference is not positive,
                    // NaN included.
                    const double T = FA - FB > 0.0 ? std::clamp(FA / (FA - FB), 0.0, 1.0) : 0.5;
                    Vertices[static_cast<size_t>(EdgeIndex)] = A + (B - A) * T;
                });
    // PendingEdges was filled in vertex order, so index i of it is vertex i.

    for (size_t Index = 0; Index < Triangles.size(); ++Index)
    {
        FIndex3i& Tri = Triangles[Index];
        const FVector Normal =
            TriNormalUnnormalized(Vertices[static_cast<size_t>(Tri.A)], Vertices[static_cast<size_t>(Tri.B)],
                                  Vertices[static_cast<size_t>(Tri.C)]);
        if ((Normal | FVector(Normals[Index])) < 0.0)
            std::swap(Tri.B, Tri.C);
    }
    // Left in place, these per-triangle directions would pass for normal elements.
    Normals.clear();
    return *this;
}
