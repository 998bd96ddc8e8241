/*
 * Checks axis-aligned boxes in three and two dimensions and the combined box and sphere bounds:
 * growing, measuring, containment, overlap, transforming and printing. Expected values are small
 * enough to work out by hand. Exact comparison is used where the arithmetic is exact in floating
 * point, and a tolerance where rotations or square roots round. A recurring rule is that an empty
 * box is marked by IsValid, not by its corner values, and stays empty until something real is
 * added.
 */
#include "Math/Box.h"
#include "Math/Box2D.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Matrix.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(Box, GrowsFromEmpty)
{
    FBox Box;
    EXPECT_FALSE(Box.IsValid);
    Box += FBox();
    EXPECT_FALSE(Box.IsValid) << "adding an empty box must not make a box";
    // The first point sets both corners. Merging it with the zero corners of the empty box would
    // wrongly stretch the box to the origin.
    Box += FVector(1, 2, 3);
    EXPECT_EQ(Box, FBox(FVector(1, 2, 3), FVector(1, 2, 3)));
    // Each axis grows separately: x becomes -1 to 1, y 2 to 5 and z 0 to 3.
    Box += FVector(-1, 5, 0);
    EXPECT_EQ(Box, FBox(FVector(-1, 2, 0), FVector(1, 5, 3)));
    // Adding an empty box leaves the box alone; if its zero corners were merged, the lower y would
    // drop from 2 to 0.
    Box += FBox();
    EXPECT_EQ(Box, FBox(FVector(-1, 2, 0), FVector(1, 5, 3)));
    Box += FBox(FVector(0, 0, 0), FVector(2, 2, 2));
    EXPECT_EQ(Box, FBox(FVector(-1, 0, 0), FVector(2, 5, 3)));

    EXPECT_FALSE(FBox(std::vector<FVector>{}).IsValid);
    EXPECT_EQ(FBox(std::vector<FVector>{{3, 0, 0}, {0, -3, 1}, {1, 1, -1}}),
              FBox(FVector(0, -3, -1), FVector(3, 1, 1)));
}

TEST(Box, ReportsCentreExtentSizeAndVolume)
{
    const FBox Box(FVector(-1, 0, 2), FVector(3, 2, 8));
    EXPECT_EQ(Box.GetCenter(), FVector(1, 1, 5));
    EXPECT_EQ(Box.GetExtent(), FVector(2, 1, 3));
    // The extent is half the size, so (4, 2, 6) goes with an extent of (2, 1, 3).
    EXPECT_EQ(Box.GetSize(), FVector(4, 2, 6));
    EXPECT_EQ(Box.GetVolume(), 48.0);
    FVector Center, Extent;
    Box.GetCenterAndExtents(Center, Extent);
    EXPECT_EQ(Center, FVector(1, 1, 5));
    EXPECT_EQ(Extent, FVector(2, 1, 3));
    EXPECT_EQ(FBox::BuildAABB(FVector(1, 1, 5), FVector(2, 1, 3)), Box);
    // The box grows by 1 on both sides of an axis, so its size rises by 2.
    EXPECT_EQ(Box.ExpandBy(1.0), FBox(FVector(-2, -1, 1), FVector(4, 3, 9)));
    EXPECT_EQ(Box.ShiftBy(FVector(1, 0, 0)), FBox(FVector(0, 0, 2), FVector(4, 2, 8)));
    // Each coordinate is clamped to the box: 10 becomes 3, 1 is kept and -10 becomes 2.
    EXPECT_EQ(Box.GetClosestPointTo(FVector(10, 1, -10)), FVector(3, 1, 2));
}

TEST(Box, InsideTestsAndIntersection)
{
    const FBox Box(FVector(0, 0, 0), FVector(2, 2, 2));
    struct FCase
    {
        const char* Name;
        FVector Point;
        bool bInside;
        bool bInsideOrOn;
    };
    // IsInside is strict and leaves out the surface, while IsInsideOrOn includes it. The face and
    // corner cases tell the two apart.
    const FCase Cases[] = {{"centre", {1, 1, 1}, true, true},
                           {"on a face", {2, 1, 1}, false, true},
                           {"on a corner", {0, 0, 0}, false, true},
                           {"outside", {1, 1, 2.001}, false, false}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Box.IsInside(Case.Point), Case.bInside);
        EXPECT_EQ(Box.IsInsideOrOn(Case.Point), Case.bInsideOrOn);
    }
    // Intersect includes the surface, unlike IsInside: these boxes share only the corner (2, 2,
    // 2).
    EXPECT_TRUE(Box.Intersect(FBox(FVector(2, 2, 2), FVector(3, 3, 3)))) << "touching counts";
    EXPECT_FALSE(Box.Intersect(FBox(FVector(2.5, 0, 0), FVector(3, 1, 1))));
    // The overlap takes the larger of the minimums and the smaller of the maximums: y runs from
    // max(0, -1) = 0 to min(2, 1) = 1.
    EXPECT_EQ(Box.Overlap(FBox(FVector(1, -1, 1), FVector(5, 1, 5))),
              FBox(FVector(1, 0, 1), FVector(2, 1, 2)));
    // Separate boxes give an invalid box rather than one whose minimum exceeds its maximum.
    EXPECT_FALSE(Box.Overlap(FBox(FVector(5, 5, 5), FVector(6, 6, 6))).IsValid);
}

TEST(Box, TransformByBoundsTheMovedCorners)
{
    const FBox Unit(FVector(-1, -1, -1), FVector(1, 1, 1));
    const FTransform T(FRotator(0, 45, 0), FVector(10, 0, 0), FVector(1, 1, 2));
    const FBox Moved = Unit.TransformBy(T);
    // A 45 degree yaw turns the unit square's corners onto the axes at distance sqrt(2).
    const double R = std::sqrt(2.0);
    EXPECT_TRUE(Moved.Min.Equals(FVector(10 - R, -R, -2), 1e-12)) << Moved.ToString();
    EXPECT_TRUE(Moved.Max.Equals(FVector(10 + R, R, 2), 1e-12));
    EXPECT_EQ(Unit.TransformBy(T.ToMatrixWithScale()), Moved);
    // An empty box stays empty; its zero corners must not turn into a point at the translation.
    EXPECT_FALSE(FBox().TransformBy(T).IsValid);
    // Single-precision bounds carry larger rounding errors, hence the wider tolerance than 1e-12.
    const FBox3f Single(Unit);
    EXPECT_TRUE(FBox(Single.TransformBy(T)).Max.Equals(Moved.Max, 1e-6));
}

TEST(Box2D, GrowsAndMeasures)
{
    FBox2D Box;
    Box += FVector2D(1, 1);
    Box += FVector2D(-1, 3);
    EXPECT_EQ(Box, FBox2D(FVector2D(-1, 1), FVector2D(1, 3)));
    EXPECT_EQ(Box.GetCenter(), FVector2D(0, 2));
    EXPECT_EQ(Box.GetExtent(), FVector2D(1, 1));
    EXPECT_EQ(Box.GetArea(), 4.0);
    EXPECT_TRUE(Box.IsInside(FVector2D(0, 2)));
    // The point lies on the edge x = 1, which the strict test leaves out.
    EXPECT_FALSE(Box.IsInside(FVector2D(1, 2)));
    EXPECT_TRUE(Box.Intersect(FBox2D(FVector2D(1, 3), FVector2D(2, 4))));
    // The y ranges overlap, but x starts at 1.5, past the edge at 1; a gap on one axis is enough.
    EXPECT_FALSE(Box.Intersect(FBox2D(FVector2D(1.5, 0), FVector2D(2, 4))));
    Box += FBox2D();
    EXPECT_EQ(Box, FBox2D(FVector2D(-1, 1), FVector2D(1, 3)));
}

TEST(BoxSphereBounds, BuildsFromABoxAndTransforms)
{
    const FBoxSphereBounds Bounds(FBox(FVector(4, -2, -3), FVector(6, 2, 3)));
    EXPECT_EQ(Bounds.Origin, FVector(5, 0, 0));
    EXPECT_EQ(Bounds.BoxExtent, FVector(1, 2, 3));
    // The radius is the distance from centre to corner: 1 + 4 + 9 = 14 under the root.
    EXPECT_DOUBLE_EQ(Bounds.SphereRadius, std::sqrt(14.0));
    EXPECT_EQ(Bounds.GetBox(), FBox(FVector(4, -2, -3), FVector(6, 2, 3)));

    // Scale X by 2 then yaw 90: axis rows (0, 2, 0), (-1, 0, 0), (0, 0, 1).
    const FTransform T(FRotator(0, 90, 0), FVector(0, 0, 10), FVector(2, 1, 1));
    // The origin x of 5 doubles to 10, turns onto y and is then raised by 10 in z. Each new extent
    // sums the absolute row entries times the old extents: x is 1 * 2, y is 2 * 1 and z stays 3.
    // The smaller of the scaled radius and the new corner distance is kept.
    const FBoxSphereBounds Moved = Bounds.TransformBy(T);
    EXPECT_TRUE(Moved.Origin.Equals(FVector(0, 10, 10), 1e-12));
    EXPECT_TRUE(Moved.BoxExtent.Equals(FVector(2, 2, 3), 1e-12));
    // The scaled sphere (radius 2 * sqrt(14)) is wider than the new box's corner distance sqrt(17).
    EXPECT_NEAR(Moved.SphereRadius, std::sqrt(17.0), 1e-12);

    // With equal scale on the axes and no rotation, the scaled sphere and the new corner distance
    // agree, so neither tightens the other.
    const FBoxSphereBounds Uniform =
        Bounds.TransformBy(FTransform(FQuat::Identity, FVector::ZeroVector, FVector(3)));
    EXPECT_NEAR(Uniform.SphereRadius, 3 * std::sqrt(14.0), 1e-12);
}

TEST(Box, PrintsForLogs)
{
    EXPECT_EQ(FBox(FVector(0, 0, 0), FVector(1, 2, 3)).ToString(),
              "IsValid=true, Min=(X=0.000 Y=0.000 Z=0.000), Max=(X=1.000 Y=2.000 Z=3.000)");
    // The test printer has its own format, separate from ToString.
    EXPECT_EQ(::testing::PrintToString(FBox()), "{IsValid=false, Min=(0, 0, 0), Max=(0, 0, 0)}");
}
