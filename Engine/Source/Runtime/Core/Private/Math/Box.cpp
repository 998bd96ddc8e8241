/*
 * Grows, intersects, transforms and prints axis-aligned boxes in 3D and 2D, along with bounds that
 * pair a box with a sphere. A validity flag marks whether a box holds anything: the first point or
 * valid box added sets the corners, and later ones widen them. Transforming by an FTransform goes
 * through its matrix. The result is axis aligned again, so it encloses the rotated shape and can
 * be larger than it.
 */
#include "Math/Box.h"

#include "Math/Box2D.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Matrix.h"
#include "Math/Transform.h"
#include "String/Printf.h"

#include <cmath>
#include <ostream>

template <typename T> TBox<T>::TBox(const std::vector<TVector<T>>& Points)
{
    for (const TVector<T>& Point : Points)
        *this += Point;
}

// The first point replaces both corners; merging it would stretch the box to whatever they held
// before. Adding (1,5,0) and then (3,2,0) gives Min (1,2,0) and Max (3,5,0).
template <typename T> TBox<T>& TBox<T>::operator+=(const TVector<T>& Point)
{
    if (IsValid)
    {
        Min = Min.ComponentMin(Point);
        Max = Max.ComponentMax(Point);
    }
    else
    {
        Min = Max = Point;
        IsValid = true;
    }
    return *this;
}

template <typename T> TBox<T>& TBox<T>::operator+=(const TBox& Other)
{
    // The corners of an invalid box mean nothing, so it must not widen this one.
    if (!Other.IsValid)
        return *this;
    if (IsValid)
    {
        Min = Min.ComponentMin(Other.Min);
        Max = Max.ComponentMax(Other.Max);
    }
    else
        *this = Other;
    return *this;
}

// True unless a gap separates the boxes on some axis. Touching counts: 0..1 and 1..2 on X
// intersect. The corners alone are compared, which is why Overlap checks both flags first.
template <typename T> bool TBox<T>::Intersect(const TBox& Other) const
{
    return !(Min.X > Other.Max.X || Other.Min.X > Max.X || Min.Y > Other.Max.Y || Other.Min.Y > Max.Y ||
             Min.Z > Other.Max.Z || Other.Min.Z > Max.Z);
}

template <typename T> TBox<T> TBox<T>::Overlap(const TBox& Other) const
{
    if (!IsValid || !Other.IsValid || !Intersect(Other))
        return TBox();
    // Takes the larger of the minimums and the smaller of the maximums: 0..5 and 3..8 share 3..5.
    // Boxes that only touch give a valid box of zero thickness.
    return {Min.ComponentMax(Other.Min), Max.ComponentMin(Other.Max)};
}

template <typename T> TBox<T> TBox<T>::TransformBy(const FMatrix& Matrix) const
{
    // Without this check the meaningless corners would be added below and produce a valid box.
    if (!IsValid)
        return TBox();
    TBox Result;
    // Bits 0, 1 and 2 choose the X, Y and Z side, so corner 5 is (Max.X, Min.Y, Max.Z). All eight
    // are needed because after a rotation any of them may be the outermost.
    for (int32 Corner = 0; Corner < 8; ++Corner)
    {
        const FVector P((Corner & 1) ? Max.X : Min.X, (Corner & 2) ? Max.Y : Min.Y,
                        (Corner & 4) ? Max.Z : Min.Z);
        Result += TVector<T>(Matrix.TransformPosition(P).XYZ());
    }
    return Result;
}

template <typename T> TBox<T> TBox<T>::TransformBy(const FTransform& Transform) const
{
    return TransformBy(Transform.ToMatrixWithScale());
}

template <typename T> FString TBox<T>::ToString() const
{
    return Printf("IsValid=%s, Min=(%s), Max=(%s)", IsValid ? "true" : "false", Min.ToString(),
                  Max.ToString());
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here.
template struct TBox<float>;
template struct TBox<double>;

void PrintTo(const FBox& Box, std::ostream* OS)
{
    *OS << "{IsValid=" << (Box.IsValid ? "true" : "false") << ", Min=";
    PrintTo(Box.Min, OS);
    *OS << ", Max=";
    PrintTo(Box.Max, OS);
    *OS << "}";
}

void PrintTo(const FBox3f& Box, std::ostream* OS)
{
    // Widened to FBox so that both precisions print in the same form.
    PrintTo(FBox(Box), OS);
}

// Follows the same rule as the 3D box: the first point sets both corners and later ones widen
// them.
FBox2D& FBox2D::operator+=(const FVector2D& Point)
{
    if (bIsValid)
    {
        Min = Min.ComponentMin(Point);
        Max = Max.ComponentMax(Point);
    }
    else
    {
        Min = Max = Point;
        bIsValid = true;
    }
    return *this;
}

FBox2D& FBox2D::operator+=(const FBox2D& Other)
{
    if (!Other.bIsValid)
        return *this;
    if (bIsValid)
    {
        Min = Min.ComponentMin(Other.Min);
        Max = Max.ComponentMax(Other.Max);
    }
    else
        *this = Other;
    return *this;
}

bool FBox2D::Intersect(const FBox2D& Other) const
{
    // The 3D gap test on two axes; shared edges count as intersecting here too.
    return !(Min.X > Other.Max.X || Other.Min.X > Max.X || Min.Y > Other.Max.Y || Other.Min.Y > Max.Y);
}

FString FBox2D::ToString() const
{
    return Printf("bIsValid=%s, Min=(%s), Max=(%s)", bIsValid ? "true" : "false", Min.ToString(),
                  Max.ToString());
}

void PrintTo(const FBox2D& Box, std::ostream* OS)
{
    *OS << "{bIsValid=" << (Box.bIsValid ? "true" : "false") << ", Min=";
    PrintTo(Box.Min, OS);
    *OS << ", Max=";
    PrintTo(Box.Max, OS);
    *OS << "}";
}

FBoxSphereBounds::FBoxSphereBounds(const FBox& Box)
{
    Box.GetCenterAndExtents(Origin, BoxExtent);
    // Half the box's diagonal, so the sphere passes through the corners: an extent of (1,2,2)
    // gives radius 3.
    SphereRadius = BoxExtent.Size();
}

FBoxSphereBounds FBoxSphereBounds::TransformBy(const FMatrix& Matrix) const
{
    FBoxSphereBounds Result;
    // The centre is moved as a point and so takes the translation, while the axes below carry
    // rotation and scale only.
    Result.Origin = Matrix.TransformPosition(Origin).XYZ();
    const FVector AxisX = Matrix.GetScaledAxis(EAxis::X);
    const FVector AxisY = Matrix.GetScaledAxis(EAxis::Y);
    const FVector AxisZ = Matrix.GetScaledAxis(EAxis::Z);
    // Half size of the box around the transformed box: each axis contributes its absolute projection.
    Result.BoxExtent =
        AxisX.GetAbs() * BoxExtent.X + AxisY.GetAbs() * BoxExtent.Y + AxisZ.GetAbs() * BoxExtent.Z;
    // The largest axis scale bounds how far the sphere can grow: scales 1, 2 and 3 turn radius 10
    // into 30. The new box's half diagonal is a bound as well, so the smaller of the two is kept.
    const double MaxAxisSquared = FMath::Max3(AxisX.SizeSquared(), AxisY.SizeSquared(), AxisZ.SizeSquared());
    Result.SphereRadius = FMath::Min(std::sqrt(MaxAxisSquared) * SphereRadius, Result.BoxExtent.Size());
    return Result;
}

FBoxSphereBounds FBoxSphereBounds::TransformBy(const FTransform& Transform) const
{
    return TransformBy(Transform.ToMatrixWithScale());
}

FString FBoxSphereBounds::ToString() const
{
    return Printf("Origin=%s, BoxExtent=(%s), SphereRadius=(%f)", Origin.ToString(), BoxExtent.ToString(),
                  SphereRadius);
}

// Prints the radius with 17 significant digits, enough to tell any two doubles apart, where
// ToString stops at the six decimals of %f.
void PrintTo(const FBoxSphereBounds& Bounds, std::ostream* OS)
{
    *OS << "{Origin=";
    PrintTo(Bounds.Origin, OS);
    *OS << ", BoxExtent=";
    PrintTo(Bounds.BoxExtent, OS);
    *OS << ", SphereRadius=" << Printf("%.17g", Bounds.SphereRadius) << "}";
}
