/*
 * Checks that the parallel arrays of a raw mesh agree in size and that its indices are in range,
 * where a wedge is one triangle corner.
 */
#include "RawMesh.h"

namespace
{
template <class T> bool IsEmptyOrSized(const std::vector<T>& Array, size_t Count)
{
    return Array.empty() || Array.size() == Count;
}
} // namespace

// Optional arrays may be empty or full-sized but not partly filled: 6 wedges make 2 faces, so
// FaceMaterialIndices needs 0 or 2 entries. A mesh with no wedges can pass.
bool FRawMesh::IsWellFormed() const
{
    const size_t Wedges = WedgeIndices.size();
    const size_t Faces = Wedges / 3;
    if (Wedges % 3 != 0 || !IsEmptyOrSized(FaceMaterialIndices, Faces) ||
        !IsEmptyOrSized(FaceSmoothingMasks, Faces) || !IsEmptyOrSized(WedgeTangentX, Wedges) ||
        !IsEmptyOrSized(WedgeTangentY, Wedges) || !IsEmptyOrSized(WedgeTangentZ, Wedges) ||
        !IsEmptyOrSized(WedgeColors, Wedges))
    {
        return false;
    }
    for (const std::vector<FVector2f>& Channel : WedgeTexCoords)
    {
        if (!IsEmptyOrSized(Channel, Wedges))
        {
            return false;
        }
    }
    const size_t NumPositions = VertexPositions.size();
    for (uint32 Index : WedgeIndices)
    {
        if (Index >= NumPositions)
        {
            return false;
        }
    }
    return true;
}

// Stricter than IsWellFormed: it needs at least one face, and the material and smoothing arrays
// must be filled. IsValidOrFixable accepts those two arrays empty.
bool FRawMesh::IsValid() const
{
    const size_t Faces = WedgeIndices.size() / 3;
    return Faces > 0 && FaceMaterialIndices.size() == Faces && FaceSmoothingMasks.size() == Faces &&
           IsWellFormed();
}

bool FRawMesh::IsValidOrFixable() const
{
    return !WedgeIndices.empty() && IsWellFormed();
}

void FRawMesh::Empty()
{
    *this = FRawMesh();
}
