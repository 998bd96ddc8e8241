// View rotation, perspective and off-centre tile projections against directions worked out by hand.
#include "SceneViewMatrices.h"

#include "RenderTestScenes.h"
#include "SceneView.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double Pi = 3.14159265358979323846;

FVector ToView(const FMatrix& M, const FVector& V)
{
    // TransformVector treats its input as a direction, so a translation in the matrix would not
    // count.
    const FVector4 R = M.TransformVector(V);
    return {R.X, R.Y, R.Z};
}
} // namespace

TEST(SceneViewMatrices, ViewRotationMapsEngineAxesToViewAxes)
{
    struct FCase
    {
        const char* Name;
        FRotator Rotation;
        // World directions that must land on the view axes: forward on +Z, right on +X and up on
        // +Y.
        FVector WorldForward, WorldRight, WorldUp;
    };
    const FCase Cases[] = {
        {"identity", FRotator(0, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"yaw 90 looks along +Y", FRotator(0, 90, 0), {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {"pitch -90 looks down", FRotator(-90, 0, 0), {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FMatrix M = MakeViewRotationMatrix(Case.Rotation);
        EXPECT_TRUE(ToView(M, Case.WorldForward).Equals(FVector(0, 0, 1), 1e-9));
        EXPECT_TRUE(ToView(M, Case.WorldRight).Equals(FVector(1, 0, 0), 1e-9));
        EXPECT_TRUE(ToView(M, Case.WorldUp).Equals(FVector(0, 1, 0), 1e-9));
    }
}

TEST(SceneViewMatrices, PerspectivePutsTheFieldOfViewEdgeOnTheClipBorder)
{
    // 90 degrees across 200 x 100: a point at 45 degrees right lands on x = 1, the top border is at
    // half that slope vertically.
    const FMatrix P = MakeReversedZPerspectiveMatrix(Pi / 4.0, 200, 100, 10.0);
    // A half angle of 45 degrees has slope 1, so x after the divide is 100 / 100 = 1.
    const FVector4 Right = P.TransformFVector4(FVector4(100.0, 0.0, 100.0, 1.0));
    EXPECT_NEAR(Right.X / Right.W, 1.0, 1e-12);
    // The width is twice the height, so y is scaled by 200 / 100 = 2, and 50 * 2 / 100 = 1.
    const FVector4 Top = P.TransformFVector4(FVector4(0.0, 50.0, 100.0, 1.0));
    EXPECT_NEAR(Top.Y / Top.W, 1.0, 1e-12);
    // Reversed Z: the near plane maps to depth 1, far away towards 0.
    const FVector4 Near = P.TransformFVector4(FVector4(0.0, 0.0, 10.0, 1.0));
    EXPECT_NEAR(Near.Z / Near.W, 1.0, 1e-12);
    const FVector4 Far = P.TransformFVector4(FVector4(0.0, 0.0, 1e6, 1.0));
    // Depth is the near distance over the point's distance: 10 / 1e6 = 1e-5, below the limit.
    EXPECT_LT(Far.Z / Far.W, 1e-4);
}

TEST(SceneViewMatrices, TileProjectionReproducesTheSubRectangleOfTheFullView)
{
    auto Full = RendererTest::MakeView(96, 64, FVector(10, -20, 30), FRotator(-15, 30, 5), 70.0);
    // The whole view, two tiles touching its borders, one at odd offsets and the single last
    // pixel.
    const FIntRect Tiles[] = {
        {0, 0, 96, 64}, {0, 0, 40, 30}, {40, 0, 96, 30}, {13, 29, 57, 64}, {95, 63, 96, 64}};
    for (const FIntRect& Tile : Tiles)
    {
        SCOPED_TRACE(Tile.ToString());
        auto TileView = RendererTest::MakeTileView(*Full, Tile);
        // Corners and centres of pixels alike.
        const double Offsets[] = {0.0, 0.5, 1.0};
        // The strides only thin out the samples. Both loops start at 0, so the 1 x 1 tile is still
        // tested.
        for (int32 Y = 0; Y < Tile.Height(); Y += 7)
            for (int32 X = 0; X < Tile.Width(); X += 5)
                for (double O : Offsets)
                {
                    // A tile pixel plus the tile's corner is the full-view pixel. In the tile at
                    // (13, 29), position (5.5, 7.5) must look the same way as (18.5, 36.5) in the
                    // full view.
                    const FVector InTile = TileView->View.GetPixelDirection(X + O, Y + O);
                    const FVector InFull =
                        Full->View.GetPixelDirection(Tile.Min.X + X + O, Tile.Min.Y + Y + O);
                    ASSERT_TRUE(InTile.Equals(InFull, 1e-12))
                        << InTile.ToString() << " vs " << InFull.ToString();
                }
    }
}
