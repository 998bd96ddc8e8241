/*
 * Checks the triangulation functions for winding, covered area, ring selection and short input,
 * first by direct calls and then through reflection. Most expected lists come from Earcut or
 * EarcutWithHole on hand-cut slices, so the range and offset variants are compared with the
 * simpler calls. Only the unit square is pinned to literal indices. Output lists are often filled
 * beforehand, which tells replaced output from output left alone.
 */
#include "EarcutBlueprintUtility.h"

#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using FIndices = std::vector<int32>;
using FPoints = std::vector<FVector2D>;

// Counter-clockwise, so its signed area is positive when the triangulator's own order is kept.
const FPoints UnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// A 10 x 10 square (points 0..3, counter-clockwise) followed by a clockwise hexagon inside it
// (points 4..9), as scripts pass an outline and its hole in one array.
FPoints SquareWithHexagon()
{
    FPoints Points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (int32 Corner = 0; Corner < 6; ++Corner)
    {
        // The minus sign makes the hexagon clockwise: corner 0 is at (7, 5), corner 1 near (6,
        // 3.27). With radius 2 around (5, 5) it stays well inside the square.
        const double Angle = -Corner * 3.14159265358979323846 / 3.0;
        Points.push_back({5 + 2 * std::cos(Angle), 5 + 2 * std::sin(Angle)});
    }
    return Points;
}

// Last is inclusive, as in FEarcutPolyIndexPair, hence the + 1: Slice(Points, 4, 9) copies six
// points.
FPoints Slice(const FPoints& Points, size_t First, size_t Last)
{
    return FPoints(Points.begin() + static_cast<std::ptrdiff_t>(First),
                   Points.begin() + static_cast<std::ptrdiff_t>(Last) + 1);
}

// Reorders each triangle (c, b, a) back to (a, b, c).
FIndices SwapEachTriangle(FIndices Indices)
{
    // The swap is its own inverse, so this converts between the two windings in either direction.
    for (size_t Corner = 0; Corner + 2 < Indices.size(); Corner += 3)
    {
        std::swap(Indices[Corner], Indices[Corner + 2]);
    }
    return Indices;
}

// Counter-clockwise triangles count as positive and clockwise ones as negative, so one sum checks
// both coverage and winding. Points must be numbered as the triangulator saw them, outline first
// and then hole.
double SignedArea(const FPoints& Points, const FIndices& Indices)
{
    double Area = 0;
    for (size_t Corner = 0; Corner + 2 < Indices.size(); Corner += 3)
    {
        const FVector2D& A = Points[static_cast<size_t>(Indices[Corner])];
        const FVector2D& B = Points[static_cast<size_t>(Indices[Corner + 1])];
        const FVector2D& C = Points[static_cast<size_t>(Indices[Corner + 2])];
        // Half the cross product of two edges: (0,0), (1,0), (1,1) gives 0.5 * (1 * 1 - 1 * 0) =
        // 0.5.
        Area += 0.5 * ((B.X - A.X) * (C.Y - A.Y) - (C.X - A.X) * (B.Y - A.Y));
    }
    return Area;
}

FIndices WithHole(const FPoints& Outer, const FPoints& Hole, bool bInversed = false)
{
    FIndices Indices;
    UEarcutBlueprintUtility::EarcutWithHole(Indices, Outer, Hole, bInversed);
    return Indices;
}
} // namespace

TEST(EarcutBlueprintUtility, UnitSquareWindingFollowsInversedFlag)
{
    // The leftover 99 shows that the result replaces the list instead of being appended.
    FIndices Raw = {99};
    UEarcutBlueprintUtility::Earcut(Raw, UnitSquare, true);
    EXPECT_EQ(Raw, (FIndices{2, 3, 0, 0, 1, 2}));

    FIndices Default;
    UEarcutBlueprintUtility::Earcut(Default, UnitSquare);
    EXPECT_EQ(Default, (FIndices{0, 3, 2, 2, 1, 0}));
    // The counter-clockwise square comes out clockwise by default, covering its whole area.
    EXPECT_DOUBLE_EQ(SignedArea(UnitSquare, Raw), 1.0);
    EXPECT_DOUBLE_EQ(SignedArea(UnitSquare, Default), -1.0);
}

TEST(EarcutBlueprintUtility, HoleIsLeftUncovered)
{
    const FPoints Points = SquareWithHexagon();
    // The two slices joined give Points again in the same order, so the returned indices can be
    // used on Points directly.
    const FIndices Indices = WithHole(Slice(Points, 0, 3), Slice(Points, 4, 9), true);
    ASSERT_EQ(Indices.size() % 3, 0u);
    // Hexagon of circumradius 2: area 3 * sqrt(3) / 2 * 4. Tolerance covers the cosines' rounding.
    EXPECT_NEAR(SignedArea(Points, Indices), 100.0 - 6.0 * std::sqrt(3.0), 1e-9);
    // The area alone would not show a stray index, so each one is checked against the 10 points.
    for (const int32 Index : Indices)
    {
        EXPECT_TRUE(Index >= 0 && Index < 10) << Index;
    }
}

TEST(EarcutBlueprintUtility, EmptyHoleEqualsOuterAlone)
{
    FIndices Plain;
    UEarcutBlueprintUtility::Earcut(Plain, UnitSquare);
    EXPECT_EQ(WithHole(UnitSquare, {}), Plain);
    // The flag must change only the order within each triangle, not which triangles are made.
    EXPECT_EQ(WithHole(UnitSquare, {}, true), SwapEachTriangle(Plain));
}

TEST(EarcutBlueprintUtility, RangesBecomeRings)
{
    const FPoints Points = SquareWithHexagon();
    FIndices WholeRing;
    UEarcutBlueprintUtility::Earcut(WholeRing, Points);
    // If this list were empty, the cases expecting it would pass for a function that produces
    // nothing.
    ASSERT_FALSE(WholeRing.empty());
    // An empty hole stands for every range that collapses, so those cases must match the square
    // alone.
    const FIndices SquareOnly = WithHole(Slice(Points, 0, 3), {});
    const FIndices SquareAndHole = WithHole(Slice(Points, 0, 3), Slice(Points, 4, 9));

    struct FCase
    {
        const char* Name;
        std::vector<FEarcutPolyIndexPair> Ranges;
        FIndices Expected;
    };
    // With points 0..9, {-5, 100} is cut to 0..9 and {4, 1000} to 4..9. The outline {0, 1} has two
    // points and becomes empty, and the valid hole after it yields no triangles.
    const FCase Cases[] = {
        {"one range over all points", {{0, 9}}, WholeRing},
        {"range clamped to the points", {{-5, 100}}, WholeRing},
        {"outline and hole", {{0, 3}, {4, 9}}, SquareAndHole},
        {"hole range clamped at the end", {{0, 3}, {4, 1000}}, SquareAndHole},
        {"end below start is an empty hole", {{0, 3}, {7, 2}}, SquareOnly},
        {"two-point hole is empty", {{0, 3}, {4, 5}}, SquareOnly},
        {"empty outline gives nothing", {{0, 1}, {4, 9}}, {}},
        {"end below start is an empty outline", {{5, 2}}, {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Old values prove that the output is cleared even in the cases that expect an empty list.
        FIndices Indices = {42, 42, 42};
        UEarcutBlueprintUtility::EarcutPolygons(Indices, Points, Case.Ranges);
        EXPECT_EQ(Indices, Case.Expected);
    }
}

TEST(EarcutBlueprintUtility, OffsetsBecomeRings)
{
    const FPoints Points = SquareWithHexagon();
    FIndices WholeRing;
    UEarcutBlueprintUtility::Earcut(WholeRing, Points);
    const FIndices SquareAndHole = WithHole(Slice(Points, 0, 3), Slice(Points, 4, 9));

    struct FCase
    {
        const char* Name;
        FIndices Offsets;
        FIndices Expected;
    };
    // {-3} is skipped in the loop, then starts the last ring at -3..9, which is clamped to 0..9.
    // In {4, 2} the 4 closes 0..3, the 2 is skipped because 1 <= 4, and the last ring is 2..9.
    const FCase Cases[] = {
        {"no offsets is one ring", {}, WholeRing},
        {"one offset starts the hole", {4}, SquareAndHole},
        {"offset 0 is skipped", {0, 4}, SquareAndHole},
        {"a negative last offset starts a ring clamped to 0", {-3}, WholeRing},
        // 5 would close the one-point ring 4..4: skipped, and point 4 belongs to no ring.
        {"offset closing a one-point ring is skipped",
         {4, 5},
         WithHole(Slice(Points, 0, 3), Slice(Points, 5, 9))},
        // The last ring starts at the last listed offset, even one that was skipped.
        {"last ring starts at the last offset", {4, 2}, WithHole(Slice(Points, 0, 3), Slice(Points, 2, 9))},
        {"offset past the end: the hole is clamped to the points", {4, 20}, SquareAndHole},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FIndices Indices = {42};
        UEarcutBlueprintUtility::EarcutPolygonsByIndexOffset(Indices, Points, Case.Offsets);
        EXPECT_EQ(Indices, Case.Expected);
    }
}

TEST(EarcutBlueprintUtility, TooFewPoints)
{
    const FPoints TwoPoints = {{0, 0}, {1, 0}};
    // The functions differ on short input: Earcut and EarcutWithHole empty the list, while the
    // range and offset variants return early and keep it. Indices is reset before each call so
    // that no result carries over.
    const FIndices Before = {7, 8, 9};

    FIndices Indices = Before;
    UEarcutBlueprintUtility::Earcut(Indices, TwoPoints);
    EXPECT_TRUE(Indices.empty());

    Indices = Before;
    // A valid hole does not make up for an outline of two points.
    UEarcutBlueprintUtility::EarcutWithHole(Indices, TwoPoints, UnitSquare);
    EXPECT_TRUE(Indices.empty());

    Indices = Before;
    UEarcutBlueprintUtility::EarcutPolygons(Indices, TwoPoints, {{0, 1}});
    EXPECT_EQ(Indices, Before);

    Indices = Before;
    // Here the points suffice and only the ranges are missing, which tests the other half of the
    // early return.
    UEarcutBlueprintUtility::EarcutPolygons(Indices, UnitSquare, {});
    EXPECT_EQ(Indices, Before) << "no ranges leaves the output as passed";

    Indices = Before;
    UEarcutBlueprintUtility::EarcutPolygonsByIndexOffset(Indices, TwoPoints, {});
    EXPECT_EQ(Indices, Before);
}

namespace
{
// Builds the script form of a point array: one map per point, with the keys X and Y.
FReflectedValue PointValues(const FPoints& Points)
{
    std::vector<FReflectedValue> Items;
    for (const FVector2D& Point : Points)
    {
        Items.push_back(FReflectedValue::MakeMap({{"X", Point.X}, {"Y", Point.Y}}));
    }
    return FReflectedValue::MakeArray(std::move(Items));
}
} // namespace

TEST(EarcutBlueprintUtility, ScriptsCallByNameWithDefaultWinding)
{
    // The lookup path is built from the registered module name and the class name without its U
    // prefix.
    const UClass* Class = FindObject<UClass>(nullptr, "/Script/EarcutPlugin.EarcutBlueprintUtility");
    ASSERT_NE(Class, nullptr);
    const UFunction* Function = Class->FindFunctionByName("EarcutPolygons");
    ASSERT_NE(Function, nullptr);

    // Arguments follow the registered parameter order. The fourth, bInversed, is left out so that
    // its registered default of false applies.
    std::vector<FReflectedValue> Args = {
        FReflectedValue::MakeArray({}), PointValues(UnitSquare),
        FReflectedValue::MakeArray({FReflectedValue::MakeMap({{"IndexStart", 0}, {"IndexEnd", 3}})})};
    FString Error;
    // The functions are static, so no object is passed. The output parameter is written back into
    // Args[0].
    ASSERT_TRUE(Function->Invoke(nullptr, Args, nullptr, &Error)) << Error;
    EXPECT_EQ(Args[0], FReflectedValue::MakeArray({0, 3, 2, 2, 1, 0}));

    const UFunction* Plain = Class->FindFunctionByName("Earcut");
    ASSERT_NE(Plain, nullptr);
    // Passing true explicitly gives the triangulator's own order, the same list as the direct C++
    // call on this square.
    std::vector<FReflectedValue> InversedArgs = {FReflectedValue::MakeArray({}), PointValues(UnitSquare),
                                                 true};
    ASSERT_TRUE(Plain->Invoke(nullptr, InversedArgs, nullptr, &Error)) << Error;
    EXPECT_EQ(InversedArgs[0], FReflectedValue::MakeArray({2, 3, 0, 0, 1, 2}));
}
