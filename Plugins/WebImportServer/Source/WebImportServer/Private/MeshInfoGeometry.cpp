/*
 * Joins mesh records into one vertex list and one index list, clearing both outputs first.
 */
#include "MeshInfoGeometry.h"

void AppendMeshInfoGeometry(const std::vector<FMeshInfo2>& MeshInfos, std::vector<FVector>& OutVertices,
                            std::vector<int32>& OutIndices)
{
    OutVertices.clear();
    OutIndices.clear();
    for (const FMeshInfo2& Info : MeshInfos)
    {
        // Taken before the insert: after a record of 4 vertices, index 2 of the next becomes 6.
        const int32 Offset = static_cast<int32>(OutVertices.size());
        OutVertices.insert(OutVertices.end(), Info.Vertices.begin(), Info.Vertices.end());
        for (const int32 Index : Info.Triangles)
        {
            OutIndices.push_back(Index + Offset);
        }
    }
}
