/*
 * Serves cube faces from a constant table whose rows pair a rotation with the matching direction
 * vectors, so the two must be changed together.
 */
#include "PanoramaFaces.h"

const FPanoramaCubeFace& GetPanoramaCubeFace(int32 Index)
{
    static const FPanoramaCubeFace Faces[PanoramaFaceCount] = {
        {"PosX", FRotator(0, 0, 0), FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)},
        {"NegX", FRotator(0, 180, 0), FVector(-1, 0, 0), FVector(0, -1, 0), FVector(0, 0, 1)},
        {"PosY", FRotator(0, 90, 0), FVector(0, 1, 0), FVector(-1, 0, 0), FVector(0, 0, 1)},
        {"NegY", FRotator(0, -90, 0), FVector(0, -1, 0), FVector(1, 0, 0), FVector(0, 0, 1)},
        {"PosZ", FRotator(90, 0, 0), FVector(0, 0, 1), FVector(0, 1, 0), FVector(-1, 0, 0)},
        {"NegZ", FRotator(-90, 0, 0), FVector(0, 0, -1), FVector(0, 1, 0), FVector(1, 0, 0)},
    };
    // Out-of-range indices clamp to the nearest end, so -1 gives PosX.
    return Faces[Index < 0 ? 0 : (Index > PanoramaFaceCount - 1 ? PanoramaFaceCount - 1 : Index)];
}
