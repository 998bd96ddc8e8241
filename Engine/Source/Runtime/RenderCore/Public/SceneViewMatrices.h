// Projection matrices in the engine's conventions: row vectors, view space X right, Y up, Z forward,
// reversed Z with the far plane at infinity. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/IntRect.h"
#include "Math/Matrix.h"
#include "Math/Rotator.h"

// World axes (X forward, Y right, Z up) to view axes (X right, Y up, Z forward), after the inverse
// rotation of the camera.
FMatrix MakeViewRotationMatrix(const FRotator& ViewRotation);

// Symmetric perspective; HalfFOVRadians is the horizontal half angle, NearZ in cm.
FMatrix MakeReversedZPerspectiveMatrix(double HalfFOVRadians, double Width, double Height, double NearZ);

// The projection that maps TileRect (pixels of the FullSize frame) to the whole clip square, so that a
// view of TileRect's size sees exactly that part of the full projection's image.
FMatrix MakeTileProjectionMatrix(const FMatrix& FullProjection, const FIntPoint& FullSize,
                                 const FIntRect& TileRect);
