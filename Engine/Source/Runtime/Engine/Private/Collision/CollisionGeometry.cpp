/*
 * Finds where a moving convex shape first meets a fixed one, as a fraction of its move. Sweep
 * picks one of four ways: an axis test for a plain box against a box or triangle, a slab test for
 * a bare point against a box, a ray test for a bare point against a triangle, and a search on the
 * distance between the cores for the rest. That search calls CoreDistance, which rests on the
 * closest-point helpers for each pair of core kinds. No state is kept between calls, and the
 * contact has meaning only when the return value is true.
 */
#include "CollisionGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace CollisionGeometry
{
namespace
{
// Closer than this counts as touching, not as overlapping.
constexpr double PenetrationTolerance = 1e-5;

double Clamp01(double V)
{
    return V < 0.0 ? 0.0 : (V > 1.0 ? 1.0 : V);
}

// Projects P on the line through A and B and clamps the fraction to the segment. A segment without
// length gives A, which also avoids a division by zero.
FVector ClosestPointOnSegment(const FVector& P, const FVector& A, const FVector& B)
{
    const FVector AB = B - A;
    const double LengthSquared = AB | AB;
    if (LengthSquared <= 0.0)
    {
        return A;
    }
    return A + AB * Clamp01(((P - A) | AB) / LengthSquared);
}

// Closest points of segments P1Q1 and P2Q2.
void ClosestSegmentSegment(const FVector& P1, const FVector& Q1, const FVector& P2, const FVector& Q2,
                           FVector& C1, FVector& C2)
{
    // The points sought are P1 + D1 * S and P2 + D2 * T. S is solved first, T follows from it, and
    // when T has to be clamped S is solved again for that end. With P1 (0,0,0), Q1 (2,0,0), P2
    // (1,1,0) and Q2 (1,3,0), S is 8/16 = 0.5, T is -2/4 and becomes 0, S is then 2/4 = 0.5, and
    // the points are (1,0,0) and (1,1,0).
    const FVector D1 = Q1 - P1;
    const FVector D2 = Q2 - P2;
    const FVector R = P1 - P2;
    const double A = D1 | D1;
    const double E = D2 | D2;
    const double F = D2 | R;
    double S = 0.0;
    double T = 0.0;
    // A and E are squared lengths and are divided by below, so segments shrunk to a point are
    // handled apart.
    if (A <= 1e-18 && E <= 1e-18)
    {
        C1 = P1;
        C2 = P2;
        return;
    }
    if (A <= 1e-18)
    {
        T = Clamp01(F / E);
    }
    else
    {
        const double C = D1 | R;
        if (E <= 1e-18)
        {
            S = Clamp01(-C / A);
        }
        else
        {
            const double B = D1 | D2;
            const double Denom = A * E - B * B;
            // Parallel segments make Denom vanish. S then starts at 0, and the clamping of T
            // corrects it where needed. The limit is scaled by A * E so that it does not depend on
            // the segments' lengths.
            S = Denom > 1e-18 * A * E ? Clamp01((B * F - C * E) / Denom) : 0.0;
            T = (B * S + F) / E;
            if (T < 0.0)
            {
                T = 0.0;
                S = Clamp01(-C / A);
            }
            else if (T > 1.0)
            {
                T = 1.0;
                S = Clamp01((B - C) / A);
            }
        }
    }
    C1 = P1 + D1 * S;
    C2 = P2 + D2 * T;
}

// Clamps P along the box's own axes. A point inside is not moved to the surface, so its distance
// comes out as zero, not negative.
FVector ClosestPointOnBox(const FVector& P, const FOrientedBox& Box)
{
    FVector Local = Box.ToLocal(P);
    for (int32 I = 0; I < 3; ++I)
    {
        Local[I] = std::clamp(Local[I], -Box.Extent[I], Box.Extent[I]);
    }
    return Box.ToWorld(Local);
}

// Clips the segment P + t (Q - P), t in [0, 1], to the box; false when it misses.
bool ClipSegmentToBox(const FVector& P, const FVector& Q, const FOrientedBox& Box, double& OutT0,
                      double& OutT1)
{
    // The segment is cut by the three pairs of faces in turn, keeping the part inside all of them.
    // With half extent 1 and a segment from -3 to 1 on one axis, LD is 4, the slab gives 0.5 and
    // 1, and the segment is inside from its middle to its end.
    const FVector LP = Box.ToLocal(P);
    const FVector LD = Box.ToLocal(Q) - LP;
    double T0 = 0.0;
    double T1 = 1.0;
    for (int32 I = 0; I < 3; ++I)
    {
        // A segment parallel to these faces never crosses them: it is either between them all
        // along, and this axis sets no limit, or it misses.
        if (std::abs(LD[I]) < 1e-300)
        {
            if (LP[I] < -Box.Extent[I] || LP[I] > Box.Extent[I])
            {
                return false;
            }
            continue;
        }
        double A = (-Box.Extent[I] - LP[I]) / LD[I];
        double B = (Box.Extent[I] - LP[I]) / LD[I];
        if (A > B)
        {
            std::swap(A, B);
        }
        T0 = std::max(T0, A);
        T1 = std::min(T1, B);
        if (T0 > T1)
        {
            return false;
        }
    }
    OutT0 = T0;
    OutT1 = T1;
    return true;
}

void BoxCorners(const FOrientedBox& Box, FVector Out[8])
{
    // The bits of the index choose the signs: bit 0 is X, bit 1 is Y, bit 2 is Z, so corner 5 is
    // (+X, -Y, +Z). SegmentBoxDistance depends on this numbering to find the edges.
    for (int32 I = 0; I < 8; ++I)
    {
        Out[I] = Box.ToWorld(FVector((I & 1) ? Box.Extent.X : -Box.Extent.X,
                                     (I & 2) ? Box.Extent.Y : -Box.Extent.Y,
                                     (I & 4) ? Box.Extent.Z : -Box.Extent.Z));
    }
}

// A segment that enters the box has distance zero, with the entry point reported for both shapes.
// Otherwise the closest pair involves an end of the segment or an edge of the box, so trying both
// ends and all edges is enough.
double SegmentBoxDistance(const FVector& P, const FVector& Q, const FOrientedBox& Box, FVector& OnSegment,
                          FVector& OnBox)
{
    double T0 = 0.0;
    double T1 = 0.0;
    if (ClipSegmentToBox(P, Q, Box, T0, T1))
    {
        OnSegment = OnBox = P + (Q - P) * T0;
        return 0.0;
    }
    double Best = std::numeric_limits<double>::max();
    auto Consider = [&](const FVector& A, const FVector& B)
    {
        const double D = (A - B).SizeSquared();
        if (D < Best)
        {
            Best = D;
            OnSegment = A;
            OnBox = B;
        }
    };
    Consider(P, ClosestPointOnBox(P, Box));
    Consider(Q, ClosestPointOnBox(Q, Box));
    FVector Corners[8];
    BoxCorners(Box, Corners);
    for (int32 I = 0; I < 8; ++I)
    {
        for (int32 Bit = 1; Bit < 8; Bit <<= 1)
        {
            // Two corners whose indices differ in one bit share an edge. Taking just the corners
            // with that bit clear visits each of the 12 edges once; corner 1 with bit 4, for
            // example, gives the edge from 1 to 5 along Z.
            if ((I & Bit) == 0)
            {
                FVector C1;
                FVector C2;
                ClosestSegmentSegment(P, Q, Corners[I], Corners[I | Bit], C1, C2);
                Consider(C1, C2);
            }
        }
    }
    return std::sqrt(Best);
}

bool SegmentTriangle(const FVector& P, const FVector& Q, const FVector& A, const FVector& B, const FVector& C,
                     double& OutT)
{
    double T = 0.0;
    // The direction is the whole segment, so T is a fraction of it and has to lie in [0, 1];
    // RayTriangle itself accepts hits behind P and beyond Q.
    if (RayTriangle(P, Q - P, A, B, C, T) && T >= 0.0 && T <= 1.0)
    {
        OutT = T;
        return true;
    }
    return false;
}

// Works like SegmentBoxDistance: first a crossing, then both ends against the face and the segment
// against the three edges. A segment lying in the triangle's plane is not reported as a crossing,
// but the ends and edges still bring its distance to zero.
double SegmentTriangleDistance(const FVector& P, const FVector& Q, const FVector& A, const FVector& B,
                               const FVector& C, FVector& OnSegment, FVector& OnTriangle)
{
    double T = 0.0;
    if (SegmentTriangle(P, Q, A, B, C, T))
    {
        OnSegment = OnTriangle = P + (Q - P) * T;
        return 0.0;
    }
    double Best = std::numeric_limits<double>::max();
    auto Consider = [&](const FVector& S, const FVector& R)
    {
        const double D = (S - R).SizeSquared();
        if (D < Best)
        {
            Best = D;
            OnSegment = S;
            OnTriangle = R;
        }
    };
    Consider(P, ClosestPointOnTriangle(P, A, B, C));
    Consider(Q, ClosestPointOnTriangle(Q, A, B, C));
    const FVector Corners[3] = {A, B, C};
    for (int32 I = 0; I < 3; ++I)
    {
        FVector C1;
        FVector C2;
        ClosestSegmentSegment(P, Q, Corners[I], Corners[(I + 1) % 3], C1, C2);
        Consider(C1, C2);
    }
    return std::sqrt(Best);
}

// The closest points of a point or segment (A) and any core (B).
double LowerCoreDistance(const FCore& A, const FCore& B, FVector& OutA, FVector& OutB)
{
    // A must be a point or a segment, since its P array is read as one or two end points.
    // CoreDistance swaps its arguments to ensure this.
    const bool bPoint = A.Kind == FCore::EKind::Point;
    const FVector& P = A.P[0];
    const FVector& Q = bPoint ? A.P[0] : A.P[1];
    switch (B.Kind)
    {
    case FCore::EKind::Point:
        OutB = B.P[0];
        OutA = bPoint ? P : ClosestPointOnSegment(B.P[0], P, Q);
        break;
    case FCore::EKind::Segment:
        if (bPoint)
        {
            OutA = P;
            OutB = ClosestPointOnSegment(P, B.P[0], B.P[1]);
        }
        else
        {
            ClosestSegmentSegment(P, Q, B.P[0], B.P[1], OutA, OutB);
        }
        break;
    case FCore::EKind::Box:
        if (bPoint)
        {
            OutA = P;
            OutB = ClosestPointOnBox(P, B.Box);
        }
        else
        {
            return SegmentBoxDistance(P, Q, B.Box, OutA, OutB);
        }
        break;
    case FCore::EKind::Triangle:
        if (bPoint)
        {
            OutA = P;
            OutB = ClosestPointOnTriangle(P, B.P[0], B.P[1], B.P[2]);
        }
        else
        {
            return SegmentTriangleDistance(P, Q, B.P[0], B.P[1], B.P[2], OutA, OutB);
        }
        break;
    }
    return (OutA - OutB).Size();
}

FVector FaceNormal(const FCore& Triangle)
{
    // The direction follows the winding of the three points, so callers flip it against the move.
    // A triangle without area has no usable direction.
    return ((Triangle.P[1] - Triangle.P[0]) ^ (Triangle.P[2] - Triangle.P[0])).GetSafeNormal(1e-24);
}

// The moving box's vertices deepest towards -Normal at its contact position, averaged.
FVector BoxContactPoint(const FOrientedBox& Box, const FVector& Normal)
{
    FVector Corners[8];
    BoxCorners(Box, Corners);
    double Lowest = std::numeric_limits<double>::max();
    for (const FVector& Corner : Corners)
    {
        // First the lowest height along Normal is found, then the corners at that height are
        // averaged: a corner contact gives that corner, an edge contact the middle of the edge, a
        // flat contact the middle of the face. The lowest corner itself passes the test, so Count
        // is at least one.
        Lowest = std::min(Lowest, Corner | Normal);
    }
    FVector Sum = FVector::ZeroVector;
    int32 Count = 0;
    for (const FVector& Corner : Corners)
    {
        if ((Corner | Normal) <= Lowest + 1e-6)
        {
            Sum += Corner;
            ++Count;
        }
    }
    return Sum / static_cast<double>(Count);
}

// Continuous separating-axis test of a moving box against a box or a triangle.
bool SweepBoxSAT(const FOrientedBox& Moving, const FVector& Delta, const FCore& Target, FContact& Out)
{
    // Two convex shapes are apart exactly when some axis separates their projections. The axes
    // that need testing are the face normals of both and the cross products of their edges: 3 + 3
    // + 9 for two boxes, 3 + 1 + 9 for a box and a triangle.
    std::vector<FVector> TargetPoints;
    std::vector<FVector> Axes;
    std::vector<FVector> TargetEdges;
    for (const FVector& Axis : Moving.Axis)
    {
        Axes.push_back(Axis);
    }
    if (Target.Kind == FCore::EKind::Box)
    {
        FVector Corners[8];
        BoxCorners(Target.Box, Corners);
        TargetPoints.assign(Corners, Corners + 8);
        for (const FVector& Axis : Target.Box.Axis)
        {
            Axes.push_back(Axis);
            TargetEdges.push_back(Axis);
        }
    }
    else
    {
        TargetPoints.assign(Target.P, Target.P + 3);
        Axes.push_back((Target.P[1] - Target.P[0]) ^ (Target.P[2] - Target.P[0]));
        for (int32 I = 0; I < 3; ++I)
        {
            TargetEdges.push_back(Target.P[(I + 1) % 3] - Target.P[I]);
        }
    }
    for (const FVector& A : Moving.Axis)
    {
        for (const FVector& E : TargetEdges)
        {
            Axes.push_back(A ^ E);
        }
    }

    // Enter is the latest time at which the projections begin to overlap on an axis, Exit the
    // earliest at which they part again. The shapes touch only while all axes overlap, that is
    // between Enter and Exit.
    double Enter = -std::numeric_limits<double>::max();
    double Exit = std::numeric_limits<double>::max();
    double MinDepth = std::numeric_limits<double>::max();
    FVector EnterNormal = FVector::ZeroVector;
    for (FVector Axis : Axes)
    {
        const double LengthSquared = Axis.SizeSquared();
        // Parallel edges give a cross product near zero, which has no direction to test. The same
        // check drops the face normal of a triangle without area.
        if (LengthSquared < 1e-18)
        {
            continue;
        }
        Axis = Axis / std::sqrt(LengthSquared);
        // The box's projection is its centre plus or minus Radius, the sum of each half extent
        // times how far its axis leans along the tested one.
        const double Centre = Moving.Center | Axis;
        const double Radius = Moving.Extent.X * std::abs(Moving.Axis[0] | Axis) +
                              Moving.Extent.Y * std::abs(Moving.Axis[1] | Axis) +
                              Moving.Extent.Z * std::abs(Moving.Axis[2] | Axis);
        double TargetMin = std::numeric_limits<double>::max();
        double TargetMax = -std::numeric_limits<double>::max();
        for (const FVector& Point : TargetPoints)
        {
            const double D = Point | Axis;
            TargetMin = std::min(TargetMin, D);
            TargetMax = std::max(TargetMax, D);
        }
        const double Speed = Delta | Axis;
        // Overlap at the start of the move, negative when the shapes are apart on this axis. The
        // smallest over all axes is the penetration depth used below.
        const double Depth = std::min(Centre + Radius - TargetMin, TargetMax - (Centre - Radius));
        MinDepth = std::min(MinDepth, Depth);
        // Without movement along this axis the overlap does not change, so a gap here can never
        // close and rules out a hit.
        if (std::abs(Speed) < 1e-15)
        {
            if (Depth < 0.0)
            {
                return false;
            }
            continue;
        }
        // With the box spanning -1 to 1, the target 3 to 5 and Speed 4, T1 is (3 - 1) / 4 = 0.5
        // and T2 is (5 + 1) / 4 = 1.5. Moving the other way yields them in reverse order, hence
        // the swap.
        double T1 = (TargetMin - (Centre + Radius)) / Speed;
        double T2 = (TargetMax - (Centre - Radius)) / Speed;
        if (T1 > T2)
        {
            std::swap(T1, T2);
        }
        if (T1 > Enter)
        {
            Enter = T1;
            // The axis that closes last is the one the contact happens on. Its sign is chosen
            // against the movement, so the normal points from the target to the box.
            EnterNormal = Speed > 0.0 ? -Axis : Axis;
        }
        Exit = std::min(Exit, T2);
        if (Enter > Exit)
        {
            return false;
        }
    }
    if (Exit < 0.0 || Enter > 1.0)
    {
        return false;
    }
    // Every tested axis overlapped at the start by more than the tolerance. The normal is then the
    // reverse of the move, not the direction of least depth.
    if (MinDepth > PenetrationTolerance)
    {
        Out.Time = 0.0;
        Out.bStartPenetrating = true;
        Out.PenetrationDepth = MinDepth;
        Out.Normal = -Delta.GetSafeNormal(1e-24);
        Out.ImpactPoint = Moving.Center;
        return true;
    }
    if (Exit <= 0.0 || EnterNormal.IsZero())
    {
        // Touching at the start and leaving at once.
        return false;
    }
    // A slightly negative Enter comes from shapes already in touch; the contact is put at the
    // start of the move.
    Out.Time = std::max(Enter, 0.0);
    Out.bStartPenetrating = false;
    Out.Normal = EnterNormal;
    FOrientedBox AtContact = Moving;
    AtContact.Center = Moving.Center + Delta * Out.Time;
    Out.ImpactPoint = BoxContactPoint(AtContact, EnterNormal);
    return true;
}

// Rounded shapes: the gap along the move is convex in the move fraction, so the first contact is
// bracketed between the start and the gap's minimum.
bool SweepByDistance(const FCore& Moving, const FVector& Delta, const FCore& Target, FContact& Out)
{
    // The cores are compared without their radii, and the sum of the radii is subtracted from the
    // distance. Gap is thus positive while the shapes are apart, zero at contact and negative when
    // they overlap.
    const double Radii = Moving.Radius + Target.Radius;
    auto Gap = [&](double T)
    {
        FVector PA;
        FVector PB;
        return CoreDistance(Moving.Translated(Delta * T), Target, PA, PB) - Radii;
    };
    const double Start = Gap(0.0);
    if (Start < -PenetrationTolerance)
    {
        Out.Time = 0.0;
        Out.bStartPenetrating = true;
        // Two spheres of radius 1 and 2 with centres 2.5 apart have a gap of -0.5 and so a depth
        // of 0.5.
        Out.PenetrationDepth = -Start;
        Out.Normal = -Delta.GetSafeNormal(1e-24);
        Out.ImpactPoint = Moving.P[0];
        return true;
    }
    double Lo = 0.0;
    double Hi = 1.0;
    // Overlap at the end of the move means the first contact lies in [0, 1] already. If the shapes
    // end apart, they may still have met on the way, so the lowest point of the gap has to be
    // found first.
    if (Gap(1.0) > 0.0)
    {
        // Golden-section search for the minimum of the gap.
        constexpr double InvPhi = 0.6180339887498949;
        double A = 0.0;
        double B = 1.0;
        // The probes C and D divide the range so that, after one side is cut off, the remaining
        // probe sits where the next round needs it. Each round therefore costs one new distance.
        double C = B - (B - A) * InvPhi;
        double D = A + (B - A) * InvPhi;
        double FC = Gap(C);
        double FD = Gap(D);
        for (int32 Iteration = 0; Iteration < 80 && B - A > 1e-12; ++Iteration)
        {
            if (FC < FD)
            {
                B = D;
                D = C;
                FD = FC;
                C = B - (B - A) * InvPhi;
                FC = Gap(C);
            }
            else
            {
                A = C;
                C = D;
                FC = FD;
                D = A + (B - A) * InvPhi;
                FD = Gap(D);
            }
            // Any time with contact will do as the upper bound for the bisection; the exact
            // minimum is not needed.
            if (std::min(FC, FD) <= 0.0)
            {
                break;
            }
        }
        const double TMin = FC < FD ? C : D;
        if (std::min(FC, FD) > 0.0)
        {
            return false;
        }
        Hi = TMin;
    }
    // Shapes that touch at the start within the tolerance count as a contact at time 0, and the
    // bisection below has nothing left to do.
    if (Start <= 0.0)
    {
        Hi = 0.0;
    }
    // Gap(Lo) is positive and Gap(Hi) is not, and each step keeps it so. A range of 1 falls below
    // the limit after 44 halvings, so the limit normally ends the loop before the count does.
    for (int32 Iteration = 0; Iteration < 60 && Hi - Lo > 1e-13; ++Iteration)
    {
        const double Mid = 0.5 * (Lo + Hi);
        (Gap(Mid) > 0.0 ? Lo : Hi) = Mid;
    }
    Out.Time = Hi;
    Out.bStartPenetrating = false;
    FVector PA;
    FVector PB;
    // The last probe was not necessarily at Hi, so the closest points are measured again at the
    // reported time.
    const FCore AtContact = Moving.Translated(Delta * Out.Time);
    CoreDistance(AtContact, Target, PA, PB);
    FVector Normal = (PA - PB).GetSafeNormal(1e-24);
    // When the cores themselves meet, the closest points coincide and give no direction. The
    // triangle's face or the reversed move stands in, turned against the move.
    if (Normal.IsZero())
    {
        Normal = Target.Kind == FCore::EKind::Triangle ? FaceNormal(Target) : -Delta.GetSafeNormal(1e-24);
        if ((Normal | Delta) > 0.0)
        {
            Normal = -Normal;
        }
    }
    Out.Normal = Normal;
    // PB lies on the target's core; moving out by the target's radius puts the point on its
    // surface.
    Out.ImpactPoint = PB + Normal * Target.Radius;
    return true;
}

// A point without radius against a sphere or capsule needs no method of its own, since the
// distance search works with one radius being zero.
bool RaySphereLike(const FVector& Origin, const FVector& Delta, const FCore& Target, FContact& Out)
{
    return SweepByDistance(FCore::MakePoint(Origin), Delta, Target, Out);
}

bool RayBox(const FVector& Origin, const FVector& Delta, const FOrientedBox& Box, FContact& Out)
{
    // The same slab test as ClipSegmentToBox, but T0 and T1 start unbounded, so that T0 < 0 tells
    // that the origin is already past the entry face. From -3 with Delta 4 and half extent 1, T0
    // is 0.5.
    const FVector LP = Box.ToLocal(Origin);
    const FVector LD = Box.ToLocal(Origin + Delta) - LP;
    double T0 = -std::numeric_limits<double>::max();
    double T1 = std::numeric_limits<double>::max();
    int32 EnterAxis = -1;
    double EnterSign = 0.0;
    bool bInside = true;
    for (int32 I = 0; I < 3; ++I)
    {
        if (LP[I] < -Box.Extent[I] || LP[I] > Box.Extent[I])
        {
            bInside = false;
        }
        if (std::abs(LD[I]) < 1e-300)
        {
            if (LP[I] < -Box.Extent[I] || LP[I] > Box.Extent[I])
            {
                return false;
            }
            continue;
        }
        double A = (-Box.Extent[I] - LP[I]) / LD[I];
        double B = (Box.Extent[I] - LP[I]) / LD[I];
        // Moving in the positive direction enters through the negative face, so the normal's sign
        // is -1; the swap means the opposite direction.
        double Sign = -1.0;
        if (A > B)
        {
            std::swap(A, B);
            Sign = 1.0;
        }
        if (A > T0)
        {
            T0 = A;
            EnterAxis = I;
            EnterSign = Sign;
        }
        T1 = std::min(T1, B);
    }
    if (T0 > T1 || T1 < 0.0 || T0 > 1.0)
    {
        return false;
    }
    // An origin on or within the box counts as a penetrating start. The depth is not computed here
    // and keeps the contact's default.
    if (bInside || T0 < 0.0 || EnterAxis < 0)
    {
        Out.Time = 0.0;
        Out.bStartPenetrating = true;
        Out.Normal = -Delta.GetSafeNormal(1e-24);
        Out.ImpactPoint = Origin;
        return true;
    }
    Out.Time = T0;
    Out.bStartPenetrating = false;
    Out.Normal = Box.Axis[EnterAxis] * EnterSign;
    Out.ImpactPoint = Origin + Delta * T0;
    return true;
}
} // namespace

FOrientedBox::FOrientedBox(const FVector& InCenter, const FQuat& Rotation, const FVector& InExtent)
    : Center(InCenter), Extent(InExtent)
{
    // ToLocal uses dot products with the axes as coordinates, which holds only for unit axes;
    // hence the normalising.
    const FQuat Unit = Rotation.GetNormalized();
    Axis[0] = Unit.GetAxisX();
    Axis[1] = Unit.GetAxisY();
    Axis[2] = Unit.GetAxisZ();
}

FVector FOrientedBox::ToLocal(const FVector& P) const
{
    // The axes are orthogonal unit vectors, so the dot products undo ToWorld exactly, apart from
    // rounding.
    const FVector D = P - Center;
    return FVector(D | Axis[0], D | Axis[1], D | Axis[2]);
}

FVector FOrientedBox::ToWorld(const FVector& Local) const
{
    return Center + Axis[0] * Local.X + Axis[1] * Local.Y + Axis[2] * Local.Z;
}

FCore FCore::MakePoint(const FVector& P0, double InRadius)
{
    FCore Core;
    Core.Kind = EKind::Point;
    Core.P[0] = P0;
    Core.Radius = InRadius;
    return Core;
}

FCore FCore::MakeSegment(const FVector& P0, const FVector& P1, double InRadius)
{
    FCore Core;
    Core.Kind = EKind::Segment;
    Core.P[0] = P0;
    Core.P[1] = P1;
    Core.Radius = InRadius;
    return Core;
}

FCore FCore::MakeBox(const FOrientedBox& InBox)
{
    FCore Core;
    Core.Kind = EKind::Box;
    Core.Box = InBox;
    // The centre is also stored as the first point, because the fallback in CoreDistance and the
    // penetrating case of SweepByDistance read P[0] whatever the kind.
    Core.P[0] = InBox.Center;
    return Core;
}

FCore FCore::MakeTriangle(const FVector& A, const FVector& B, const FVector& C)
{
    FCore Core;
    Core.Kind = EKind::Triangle;
    Core.P[0] = A;
    Core.P[1] = B;
    Core.P[2] = C;
    return Core;
}

FCore FCore::Translated(const FVector& Offset) const
{
    // Both the points and the box centre are moved, whichever the kind uses, so the copy stays
    // consistent without a switch.
    FCore Moved = *this;
    for (FVector& Point : Moved.P)
    {
        Point += Offset;
    }
    Moved.Box.Center += Offset;
    return Moved;
}

// Checks which part of the triangle P lies over: the corners A, B and C, the three edges, and last
// the inside. The dot products D1 to D6 place P along AB and AC as seen from each corner, and the
// order of the tests allows each one to reuse earlier values.
FVector ClosestPointOnTriangle(const FVector& P, const FVector& A, const FVector& B, const FVector& C)
{
    const FVector AB = B - A;
    const FVector AC = C - A;
    const FVector AP = P - A;
    const double D1 = AB | AP;
    const double D2 = AC | AP;
    if (D1 <= 0.0 && D2 <= 0.0)
    {
        return A;
    }
    const FVector BP = P - B;
    const double D3 = AB | BP;
    const double D4 = AC | BP;
    if (D3 >= 0.0 && D4 <= D3)
    {
        return B;
    }
    // VA, VB and VC are the unscaled weights of the corners; a weight that is not positive puts P
    // beyond the edge opposite that corner.
    const double VC = D1 * D4 - D3 * D2;
    if (VC <= 0.0 && D1 >= 0.0 && D3 <= 0.0)
    {
        return A + AB * (D1 / (D1 - D3));
    }
    const FVector CP = P - C;
    const double D5 = AB | CP;
    const double D6 = AC | CP;
    if (D6 >= 0.0 && D5 <= D6)
    {
        return C;
    }
    const double VB = D5 * D2 - D1 * D6;
    if (VB <= 0.0 && D2 >= 0.0 && D6 <= 0.0)
    {
        return A + AC * (D2 / (D2 - D6));
    }
    const double VA = D3 * D6 - D5 * D4;
    if (VA <= 0.0 && (D4 - D3) >= 0.0 && (D5 - D6) >= 0.0)
    {
        return B + (C - B) * ((D4 - D3) / ((D4 - D3) + (D5 - D6)));
    }
    const double Denom = VA + VB + VC;
    if (std::abs(Denom) < 1e-300)
    {
        // A degenerate triangle: the closest of its edges.
        const FVector E1 = ClosestPointOnSegment(P, A, B);
        const FVector E2 = ClosestPointOnSegment(P, B, C);
        const FVector E3 = ClosestPointOnSegment(P, C, A);
        FVector Best = E1;
        if ((E2 - P).SizeSquared() < (Best - P).SizeSquared())
        {
            Best = E2;
        }
        if ((E3 - P).SizeSquared() < (Best - P).SizeSquared())
        {
            Best = E3;
        }
        return Best;
    }
    // With A (0,0,0), B (4,0,0), C (0,4,0) and P (1,1,5), VA is 128 and VB and VC are 64 each, so
    // V and W are 0.25 and the result is (1,1,0).
    const double V = VB / Denom;
    const double W = VC / Denom;
    return A + AB * V + AC * W;
}

// The Moller-Trumbore test: U and V are the hit's weights for B and C, and a hit needs both to be
// non-negative with a sum of at most 1. OutT is written only on a hit and may be negative or above
// 1, so the caller checks its range.
bool RayTriangle(const FVector& Origin, const FVector& Dir, const FVector& A, const FVector& B,
                 const FVector& C, double& OutT)
{
    const FVector E1 = B - A;
    const FVector E2 = C - A;
    const FVector PVec = Dir ^ E2;
    const double Det = E1 | PVec;
    // Det grows with both edges and the direction, so the limit for a parallel ray is scaled by
    // their lengths. Scale is zero for a direction or edge without length, which is refused too.
    const double Scale = E1.Size() * E2.Size() * Dir.Size();
    if (std::abs(Det) <= 1e-14 * Scale || Scale == 0.0)
    {
        return false;
    }
    const double InvDet = 1.0 / Det;
    const FVector TVec = Origin - A;
    const double U = (TVec | PVec) * InvDet;
    if (U < 0.0 || U > 1.0)
    {
        return false;
    }
    const FVector QVec = TVec ^ E1;
    const double V = (Dir | QVec) * InvDet;
    if (V < 0.0 || U + V > 1.0)
    {
        return false;
    }
    OutT = (E2 | QVec) * InvDet;
    return true;
}

// The output points are swapped together with the cores, so OutPointA belongs to A in either
// order.
double CoreDistance(const FCore& A, const FCore& B, FVector& OutPointA, FVector& OutPointB)
{
    if (A.Kind == FCore::EKind::Point || A.Kind == FCore::EKind::Segment)
    {
        return LowerCoreDistance(A, B, OutPointA, OutPointB);
    }
    if (B.Kind == FCore::EKind::Point || B.Kind == FCore::EKind::Segment)
    {
        return LowerCoreDistance(B, A, OutPointB, OutPointA);
    }
    // Box or triangle pairs are the separating-axis sweep's; measure between their centres' closest
    // features as a fallback only.
    OutPointA = A.Kind == FCore::EKind::Box ? ClosestPointOnBox(B.P[0], A.Box) : A.P[0];
    OutPointB = B.Kind == FCore::EKind::Box ? ClosestPointOnBox(OutPointA, B.Box)
                                            : ClosestPointOnTriangle(OutPointA, B.P[0], B.P[1], B.P[2]);
    return (OutPointA - OutPointB).Size();
}

bool Sweep(const FCore& Moving, const FVector& Delta, const FCore& Target, FContact& OutContact)
{
    // A zero move has no direction to take a normal from, and NaN would slip through the
    // comparisons of the tests below.
    if (Delta.IsZero() || Delta.ContainsNaN())
    {
        return false;
    }
    // The axis test knows nothing of rounding, so it is used only when both radii are zero.
    const bool bMovingPolytope = Moving.Kind == FCore::EKind::Box && Moving.Radius == 0.0;
    const bool bTargetPolytope =
        (Target.Kind == FCore::EKind::Box || Target.Kind == FCore::EKind::Triangle) && Target.Radius == 0.0;
    if (bMovingPolytope && bTargetPolytope)
    {
        return SweepBoxSAT(Moving.Box, Delta, Target, OutContact);
    }
    if (Moving.Kind == FCore::EKind::Point && Moving.Radius == 0.0)
    {
        if (Target.Kind == FCore::EKind::Box && Target.Radius == 0.0)
        {
            return RayBox(Moving.P[0], Delta, Target.Box, OutContact);
        }
        if (Target.Kind == FCore::EKind::Triangle)
        {
            double T = 0.0;
            // RayTriangle treats Delta as an endless line; hits behind the start or past the end
            // of the move are dropped here.
            if (!RayTriangle(Moving.P[0], Delta, Target.P[0], Target.P[1], Target.P[2], T) || T < 0.0 ||
                T > 1.0)
            {
                return false;
            }
            FVector Normal = FaceNormal(Target);
            if ((Normal | Delta) > 0.0)
            {
                Normal = -Normal;
            }
            OutContact.Time = T;
            OutContact.bStartPenetrating = false;
            OutContact.Normal = Normal;
            OutContact.ImpactPoint = Moving.P[0] + Delta * T;
            return true;
        }
        return RaySphereLike(Moving.P[0], Delta, Target, OutContact);
    }
    return SweepByDistance(Moving, Delta, Target, OutContact);
}
} // namespace CollisionGeometry
