// The size rule of the packed geometry buffer, in 64 bits so that counts near the limits are
// refused rather than wrapped. Any thread.
#pragma once
#include "CoreTypes.h"

namespace PackedGeometry
{
constexpr uint64 MaxBytes = 2147483647;

// The buffer's byte size for V vertices and N indices, or 0 when the header cannot hold them
// (V or N zero or above 32 bits, N not a multiple of 3) or the buffer would exceed MaxBytes.
constexpr uint64 PackedSize(uint64 NumVertices, uint64 NumIndices)
{
    constexpr uint64 MaxCount = 0xFFFFFFFFull;
    if (NumVertices < 1 || NumVertices > MaxCount || NumIndices < 1 || NumIndices > MaxCount ||
        NumIndices % 3 != 0)
    {
        return 0;
    }
    const uint64 Words = 3 + 3 * NumVertices + NumIndices;
    return Words > MaxBytes / 4 ? 0 : Words * 4;
}
} // namespace PackedGeometry
