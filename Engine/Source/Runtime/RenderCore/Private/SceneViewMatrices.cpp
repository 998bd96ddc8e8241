#include "SceneViewMatrices.h"

#include <cmath>

FMatrix MakeViewRotationMatrix(const FRotator& ViewRotation)
{
    // Rows say where world X (forward), Y (right) and Z (up) land in view space.
    const FMatrix Swizzle(FVector(0, 0, 1), FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 0));
    return FInverseRotationMatrix(ViewRotation) * Swizzle;
}

FMatrix MakeReversedZPerspectiveMatrix(double HalfFOVRadians, double Width, double Height, double NearZ)
{
    FMatrix M;
    const double InvTan = 1.0 / std::tan(HalfFOVRadians);
    M.M[0][0] = InvTan;
    M.M[1][1] = InvTan * Width / Height;
    M.M[2][2] = 0.0;
    M.M[2][3] = 1.0;
    M.M[3][2] = NearZ;
    M.M[3][3] = 0.0;
    return M;
}

FMatrix MakeTileProjectionMatrix(const FMatrix& FullProjection, const FIntPoint& FullSize,
                                 const FIntRect& TileRect)
{
    // Tile NDC is an affine map of full NDC: x' = Sx * x + Ox, y' = Sy * y + Oy (y up, pixel rows down).
    // Applied in clip space, the offsets scale with w, i.e. with column 3.
    const double W = FullSize.X, H = FullSize.Y;
    const double TW = TileRect.Width(), TH = TileRect.Height();
    const double Sx = W / TW;
    const double Ox = (W - 2.0 * TileRect.Min.X - TW) / TW;
    const double Sy = H / TH;
    const double Oy = (TH - H + 2.0 * TileRect.Min.Y) / TH;
    FMatrix M = FullProjection;
    for (int32 Row = 0; Row < 4; ++Row)
    {
        M.M[Row][0] = Sx * FullProjection.M[Row][0] + Ox * FullProjection.M[Row][3];
        M.M[Row][1] = Sy * FullProjection.M[Row][1] + Oy * FullProjection.M[Row][3];
    }
    return M;
}
