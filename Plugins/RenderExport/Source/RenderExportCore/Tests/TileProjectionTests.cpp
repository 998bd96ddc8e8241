/*
 * Checks ComputeTileProjection, which turns the projection of a whole image into that of one
 * padded tile. A tile's matrix scales x and y by output size over padded size and shifts the
 * tile's centre to the middle of the view. One test works the terms out by hand for a single tile,
 * the other compares whole matrices with the renderer's own function over a full grid.
 */
#include "CaptureRuntime.h"

#include "SceneViewMatrices.h"

#include <gtest/gtest.h>

namespace
{
FCaptureTilePlan PlanFor(FIntPoint Output, FIntPoint Grid, double Apron)
{
    FCaptureTilePlan Plan = MakeCaptureTilePlan(Output, Grid, Apron);
    Plan.FullProjection = MakeReversedZPerspectiveMatrix(0.7, Output.X, Output.Y, 10.0);
    return Plan;
}
} // namespace

TEST(TileProjectionTest, MatchesTheWorkedExampleOfAThreeByTwoGrid)
{
    // 3000 x 2000 in 3 x 2 tiles with a 30 px apron: core 1000 x 1000, padded 1060 x 1060.
    const FCaptureTilePlan Plan = PlanFor({3000, 2000}, {3, 2}, 0.03);
    ASSERT_EQ(Plan.PaddedSize, FIntPoint(1060, 1060));
    const FMatrix M = ComputeTileProjection(Plan, 2, 1);
    const FMatrix& F = Plan.FullProjection;
    EXPECT_DOUBLE_EQ(M.M[0][0], F.M[0][0] * 3000.0 / 1060.0);
    EXPECT_DOUBLE_EQ(M.M[1][1], F.M[1][1] * 2000.0 / 1060.0);
    // Column 2 spans 2000 to 3000, so twice its centre is 5000 and the shift is (3000 - 5000) /
    // 1060. Row 1 is centred on 1500, and its shift has the opposite sign because clip space y
    // points up.
    EXPECT_DOUBLE_EQ(M.M[2][0], 3000.0 / 1060.0 * F.M[2][0] + (3000.0 - 5000.0) / 1060.0);
    EXPECT_DOUBLE_EQ(M.M[2][1], 2000.0 / 1060.0 * F.M[2][1] + (3000.0 - 2000.0) / 1060.0);
    EXPECT_EQ(M.M[3][2], F.M[3][2]);
}

TEST(TileProjectionTest, AgreesWithTheRenderersTileProjectionOfThePaddedRect)
{
    // Neither 997 / 4 nor 541 / 3 is whole, so the comparison also covers a core size that does
    // not divide the output evenly.
    const FCaptureTilePlan Plan = PlanFor({997, 541}, {4, 3}, 0.35);
    for (int32 Row = 0; Row < Plan.Grid.Y; ++Row)
        for (int32 Column = 0; Column < Plan.Grid.X; ++Column)
        {
            // In the first column and row this is minus the apron, so the padded rectangle starts
            // outside the image.
            const FIntPoint Min(Column * Plan.CoreSize.X - Plan.Apron.X,
                                Row * Plan.CoreSize.Y - Plan.Apron.Y);
            const FIntRect Padded(Min.X, Min.Y, Min.X + Plan.PaddedSize.X, Min.Y + Plan.PaddedSize.Y);
            const FMatrix Ours = ComputeTileProjection(Plan, Column, Row);
            const FMatrix Renderer = MakeTileProjectionMatrix(Plan.FullProjection, Plan.OutputSize, Padded);
            for (int32 I = 0; I < 4; ++I)
                for (int32 J = 0; J < 4; ++J)
                    ASSERT_NEAR(Ours.M[I][J], Renderer.M[I][J], 1e-12)
                        << Column << "," << Row << " [" << I << "][" << J << "]";
        }
    const FCaptureTilePlan Single = PlanFor({640, 480}, {1, 1}, 0.35);
    // A single tile gets no apron although 0.35 was asked for, so its matrix must equal the full
    // projection exactly, with no tolerance.
    EXPECT_EQ(Single.Apron, FIntPoint(0, 0));
    const FMatrix Same = ComputeTileProjection(Single, 0, 0);
    for (int32 I = 0; I < 4; ++I)
        for (int32 J = 0; J < 4; ++J)
            EXPECT_EQ(Same.M[I][J], Single.FullProjection.M[I][J]);
}
