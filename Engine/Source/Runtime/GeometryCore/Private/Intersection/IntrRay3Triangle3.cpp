#include "Intersection/IntrRay3Triangle3.h"

#include <cmath>

bool FIntrRay3Triangle3d::Find()
{
    // Moller-Trumbore in double precision; the edge tests are inclusive so a ray through a shared edge hits
    // one of its two triangles at least.
    bIntersects = false;
    const FVector E1 = B - A;
    const FVector E2 = C - A;
    const FVector P = Ray.Direction ^ E2;
    const double Det = E1 | P;
    const double Scale = std::sqrt((E1 | E1) * (E2 | E2));
    if (!(std::abs(Det) > 1e-14 * Scale) || Scale <= 0.0)
    {
        return false;
    }
    const double InvDet = 1.0 / Det;
    const FVector T = Ray.Origin - A;
    const double U = (T | P) * InvDet;
    if (U < 0.0 || U > 1.0)
    {
        return false;
    }
    const FVector Q = T ^ E1;
    const double V = (Ray.Direction | Q) * InvDet;
    if (V < 0.0 || U + V > 1.0)
    {
        return false;
    }
    const double Parameter = (E2 | Q) * InvDet;
    if (Parameter < 0.0)
    {
        return false;
    }
    bIntersects = true;
    RayParameter = Parameter;
    TriangleBaryCoords = FVector(1.0 - U - V, U, V);
    return true;
}
