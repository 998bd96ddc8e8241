/*
 * Finds the point of a triangle nearest to a query point and returns the squared distance.
 * ComputeResult works out which corner, edge or face region the point lies in, expresses the
 * answer as barycentric weights, and derives the closest point and distance from them. Triangles
 * without area have no face region and are handled as three segments.
 */
#include "Distance/DistPoint3Triangle3.h"

#include <algorithm>

namespace
{
// Nearest point on segment P0-P1 as the weight t of P1.
double SegmentParameter(const FVector& P, const FVector& P0, const FVector& P1)
{
    const FVector D = P1 - P0;
    const double LengthSquared = D | D;
    // A segment of zero length gives 0, meaning P0, and avoids dividing by zero. With P0 =
    // (0,0,0), P1 = (4,0,0) and P = (1,5,0) the result is 4 / 16 = 0.25.
    return LengthSquared > 0.0 ? std::clamp(((P - P0) | D) / LengthSquared, 0.0, 1.0) : 0.0;
}
} // namespace

double FDistPoint3Triangle3d::ComputeResult()
{
    // Region tests on the barycentric Voronoi regions of the triangle (vertices, edges, face).
    const FVector AB = B - A;
    const FVector AC = C - A;
    const FVector AP = Point - A;
    const double D1 = AB | AP;
    const double D2 = AC | AP;
    FVector Bary;
    const FVector Normal = AB ^ AC;
    if ((Normal | Normal) <= 0.0)
    {
        // Degenerate: the nearest of the three edges.
        const double T0 = SegmentParameter(Point, A, B);
        const double T1 = SegmentParameter(Point, B, C);
        const double T2 = SegmentParameter(Point, C, A);
        const FVector Q0 = A + (B - A) * T0;
        const FVector Q1 = B + (C - B) * T1;
        const FVector Q2 = C + (A - C) * T2;
        const double S0 = FVector::DistSquared(Point, Q0);
        const double S1 = FVector::DistSquared(Point, Q1);
        const double S2 = FVector::DistSquared(Point, Q2);
        // Ties go to the earlier edge. The third edge runs from C to A, so T2 is the weight of A.
        if (S0 <= S1 && S0 <= S2)
            Bary = FVector(1.0 - T0, T0, 0.0);
        else if (S1 <= S2)
            Bary = FVector(0.0, 1.0 - T1, T1);
        else
            Bary = FVector(T2, 0.0, 1.0 - T2);
    }
    else if (D1 <= 0.0 && D2 <= 0.0)
    {
        Bary = FVector(1.0, 0.0, 0.0);
    }
    else
    {
        const FVector BP = Point - B;
        const double D3 = AB | BP;
        const double D4 = AC | BP;
        const FVector CP = Point - C;
        const double D5 = AB | CP;
        const double D6 = AC | CP;
        // These are the unnormalised weights of C, B and A; one at or below zero puts the
        // projected point on or beyond the opposite edge.
        const double VC = D1 * D4 - D3 * D2;
        const double VB = D5 * D2 - D1 * D6;
        const double VA = D3 * D6 - D5 * D4;
        if (D3 >= 0.0 && D4 <= D3)
        {
            Bary = FVector(0.0, 1.0, 0.0);
        }
        else if (VC <= 0.0 && D1 >= 0.0 && D3 <= 0.0)
        {
            // D1 - D3 equals the squared length of AB, which is above zero here because degenerate
            // triangles were handled earlier.
            const double V = D1 / (D1 - D3);
            Bary = FVector(1.0 - V, V, 0.0);
        }
        else if (D6 >= 0.0 && D5 <= D6)
        {
            Bary = FVector(0.0, 0.0, 1.0);
        }
        else if (VB <= 0.0 && D2 >= 0.0 && D6 <= 0.0)
        {
            const double W = D2 / (D2 - D6);
            Bary = FVector(1.0 - W, 0.0, W);
        }
        else if (VA <= 0.0 && (D4 - D3) >= 0.0 && (D5 - D6) >= 0.0)
        {
            const double W = (D4 - D3) / ((D4 - D3) + (D5 - D6));
            Bary = FVector(0.0, 1.0 - W, W);
        }
        else
        {
            // With A = (0,0,0), B = (4,0,0), C = (0,4,0) and Point = (1,1,3), VA, VB and VC are
            // 128, 64 and 64. The weights become 0.5, 0.25, 0.25, the closest point (1,1,0) and
            // the squared distance 9.
            const double Denominator = 1.0 / (VA + VB + VC);
            const double V = VB * Denominator;
            const double W = VC * Denominator;
            Bary = FVector(1.0 - V - W, V, W);
        }
    }
    TriangleBaryCoords = Bary;
    ClosestTrianglePoint = A * Bary.X + B * Bary.Y + C * Bary.Z;
    DistanceSquared = FVector::DistSquared(Point, ClosestTrianglePoint);
    return DistanceSquared;
}
