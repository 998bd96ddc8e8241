/*
 * Implements 4x4 matrix arithmetic and the builders for rotation, translation and scale matrices.
 * Vectors are rows multiplied from the left, so the first three rows hold the transformed X, Y and
 * Z axes and the last row holds the translation. In a product the left matrix therefore acts
 * first. Scale is the length of an axis row, and it has to be taken out before the matrix is read
 * as a quaternion. Inversion and the determinant share one helper for 3x3 minors.
 */
#include "Math/Matrix.h"

#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "String/Printf.h"

#include <cmath>
#include <ostream>

template <typename T>
TMatrix<T>::TMatrix(const TVector<T>& InX, const TVector<T>& InY, const TVector<T>& InZ,
                    const TVector<T>& InW)
{
    const TVector<T>* Rows[4] = {&InX, &InY, &InZ, &InW};
    for (int32 Row = 0; Row < 4; ++Row)
    {
        M[Row][0] = Rows[Row]->X;
        M[Row][1] = Rows[Row]->Y;
        M[Row][2] = Rows[Row]->Z;
        // Column 3 becomes (0, 0, 0, 1), which makes the matrix affine: a point keeps W = 1 and a
        // direction keeps W = 0.
        M[Row][3] = Row == 3 ? T(1) : T(0);
    }
}

// With row vectors, A * B applies A and then B. The sums go into a separate Result because the
// operands are still being read, and Other may be this same matrix.
template <typename T> TMatrix<T> TMatrix<T>::operator*(const TMatrix& Other) const
{
    TMatrix Result;
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
        {
            T Sum = 0;
            for (int32 K = 0; K < 4; ++K)
                Sum += M[Row][K] * Other.M[K][Col];
            Result.M[Row][Col] = Sum;
        }
    return Result;
}

template <typename T> TMatrix<T> TMatrix<T>::operator+(const TMatrix& Other) const
{
    TMatrix Result;
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            Result.M[Row][Col] = M[Row][Col] + Other.M[Row][Col];
    return Result;
}

template <typename T> TMatrix<T> TMatrix<T>::operator*(T Scale) const
{
    TMatrix Result;
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            Result.M[Row][Col] = M[Row][Col] * Scale;
    return Result;
}

// Exact comparison: 0 and -0 match, while a matrix holding a NaN differs even from itself.
template <typename T> bool TMatrix<T>::operator==(const TMatrix& Other) const
{
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            if (M[Row][Col] != Other.M[Row][Col])
                return false;
    return true;
}

// The test is written as a negated <= so that a NaN difference counts as unequal; a plain > would
// let it pass. Two equal infinities also fail, since their difference is NaN.
template <typename T> bool TMatrix<T>::Equals(const TMatrix& Other, T Tolerance) const
{
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            if (!(std::abs(M[Row][Col] - Other.M[Row][Col]) <= Tolerance))
                return false;
    return true;
}

// V.W scales the translation row: 1 adds it in full and 0 leaves it out.
template <typename T> FVector4 TMatrix<T>::TransformFVector4(const FVector4& V) const
{
    FVector4 Result;
    for (int32 Col = 0; Col < 4; ++Col)
        Result[Col] = V.X * M[0][Col] + V.Y * M[1][Col] + V.Z * M[2][Col] + V.W * M[3][Col];
    return Result;
}

// Computes a full inverse on every call, so for many points it is cheaper to invert once and reuse
// the result. A singular matrix acts as identity here, because that is what Inverse returns.
template <typename T> TVector<T> TMatrix<T>::InverseTransformPosition(const TVector<T>& V) const
{
    return TVector<T>(Inverse().TransformPosition(V).XYZ());
}

template <typename T> TVector<T> TMatrix<T>::InverseTransformVector(const TVector<T>& V) const
{
    return TVector<T>(Inverse().TransformVector(V).XYZ());
}

template <typename T> TMatrix<T> TMatrix<T>::GetTransposed() const
{
    TMatrix Result;
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            Result.M[Row][Col] = M[Col][Row];
    return Result;
}

namespace
{
// Determinant of the 3x3 minor that leaves out row SkipRow and column SkipCol.
template <typename T> T Minor3(const T (&M)[4][4], int32 SkipRow, int32 SkipCol)
{
    // R and C list the rows and columns that remain: SkipRow 1 gives R = {0, 2, 3}. The result
    // carries no cofactor sign, so callers apply the alternating sign themselves.
    int32 R[3];
    int32 C[3];
    for (int32 I = 0, N = 0; I < 4; ++I)
        if (I != SkipRow)
            R[N++] = I;
    for (int32 I = 0, N = 0; I < 4; ++I)
        if (I != SkipCol)
            C[N++] = I;
    return M[R[0]][C[0]] * (M[R[1]][C[1]] * M[R[2]][C[2]] - M[R[1]][C[2]] * M[R[2]][C[1]]) -
           M[R[0]][C[1]] * (M[R[1]][C[0]] * M[R[2]][C[2]] - M[R[1]][C[2]] * M[R[2]][C[0]]) +
           M[R[0]][C[2]] * (M[R[1]][C[0]] * M[R[2]][C[1]] - M[R[1]][C[1]] * M[R[2]][C[0]]);
}
} // namespace

// Expands along row 0, with signs +, -, +, - across the columns.
template <typename T> T TMatrix<T>::Determinant() const
{
    T Det = 0;
    for (int32 Col = 0; Col < 4; ++Col)
        Det += ((Col & 1) ? T(-1) : T(1)) * M[0][Col] * Minor3(M, 0, Col);
    return Det;
}

// Covers the upper-left 3x3 block only, leaving out translation and the last column. A negative
// result means the axes are mirrored.
template <typename T> T TMatrix<T>::RotDeterminant() const
{
    return Minor3(M, 3, 3);
}

template <typename T> TMatrix<T> TMatrix<T>::Inverse() const
{
    const T Det = Determinant();
    // A matrix that cannot be inverted yields identity, so callers who need to tell the cases
    // apart must check the determinant themselves. The zero test has no tolerance: a uniform scale
    // of 0.001 has determinant 1e-9 and is still inverted.
    if (Det == T(0) || !std::isfinite(Det))
        return Identity;
    // Adjugate over determinant: entry (Row, Col) is the cofactor of (Col, Row).
    TMatrix Result;
    const T InvDet = T(1) / Det;
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            Result.M[Row][Col] = (((Row + Col) & 1) ? T(-1) : T(1)) * Minor3(M, Col, Row) * InvDet;
    return Result;
}

template <typename T> void TMatrix<T>::SetOrigin(const TVector<T>& Origin)
{
    M[3][0] = Origin.X;
    M[3][1] = Origin.Y;
    M[3][2] = Origin.Z;
}

template <typename T> TVector<T> TMatrix<T>::GetScaledAxis(EAxis Axis) const
{
    switch (Axis)
    {
    case EAxis::X:
        return {M[0][0], M[0][1], M[0][2]};
    case EAxis::Y:
        return {M[1][0], M[1][1], M[1][2]};
    case EAxis::Z:
        return {M[2][0], M[2][1], M[2][2]};
    case EAxis::None:
        break;
    }
    return TVector<T>::ZeroVector;
}

// Index selects a row and is not range-checked; 0 to 2 are the axes and 3 would overwrite the
// translation. Column 3 is left alone.
template <typename T> void TMatrix<T>::SetAxis(int32 Index, const TVector<T>& Axis)
{
    M[Index][0] = Axis.X;
    M[Index][1] = Axis.Y;
    M[Index][2] = Axis.Z;
}

// Tolerance is compared with the squared length, so 0.0001 reports axes up to 0.01 long as 0.
// Lengths are never negative, so a mirror does not show up here.
template <typename T> TVector<T> TMatrix<T>::GetScaleVector(T Tolerance) const
{
    TVector<T> Scale;
    for (int32 Row = 0; Row < 3; ++Row)
    {
        const T SquareSum = M[Row][0] * M[Row][0] + M[Row][1] * M[Row][1] + M[Row][2] * M[Row][2];
        Scale[Row] = SquareSum > Tolerance ? std::sqrt(SquareSum) : T(0);
    }
    return Scale;
}

// Modifies the matrix: each axis longer than the tolerance allows is divided by its length, and
// that length is returned. A row (0, 3, 4) has squared length 25, returns 5 and becomes (0, 0.6,
// 0.8). Shorter rows are not divided, which avoids blowing up a near-zero axis.
template <typename T> TVector<T> TMatrix<T>::ExtractScaling(T Tolerance)
{
    TVector<T> Scale;
    for (int32 Row = 0; Row < 3; ++Row)
    {
        const T SquareSum = M[Row][0] * M[Row][0] + M[Row][1] * M[Row][1] + M[Row][2] * M[Row][2];
        if (SquareSum > Tolerance)
        {
            const T Length = std::sqrt(SquareSum);
            Scale[Row] = Length;
            for (int32 Col = 0; Col < 3; ++Col)
                M[Row][Col] /= Length;
        }
    }
    return Scale;
}

template <typename T> TMatrix<T> TMatrix<T>::GetMatrixWithoutScale(T Tolerance) const
{
    TMatrix Result = *this;
    Result.RemoveScaling(Tolerance);
    return Result;
}

template <typename T> TMatrix<T> TMatrix<T>::RemoveTranslation() const
{
    TMatrix Result = *this;
    Result.SetOrigin(TVector<T>::ZeroVector);
    return Result;
}

// Returns true for infinities as well as NaN.
template <typename T> bool TMatrix<T>::ContainsNaN() const
{
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            if (!std::isfinite(M[Row][Col]))
                return true;
    return false;
}

// Pitch and yaw come from the direction of the X axis alone; an X axis of (0, 1, 0) gives pitch 0
// and yaw 90. Roll has to come last, because it is measured against a matrix built from that pitch
// and yaw with roll still 0.
template <typename T> FRotator TMatrix<T>::Rotator() const
{
    const FVector XAxis(GetScaledAxis(EAxis::X));
    const FVector YAxis(GetScaledAxis(EAxis::Y));
    const FVector ZAxis(GetScaledAxis(EAxis::Z));
    FRotator Rotation(FMath::RadiansToDegrees(
                          std::atan2(XAxis.Z, std::sqrt(FMath::Square(XAxis.X) + FMath::Square(XAxis.Y)))),
                      FMath::RadiansToDegrees(std::atan2(XAxis.Y, XAxis.X)), 0.0);
    // Roll is the angle of the actual Y axis against the Y axis of the roll-free rotation.
    const FVector SYAxis(FRotationMatrix(Rotation).GetScaledAxis(EAxis::Y));
    Rotation.Roll = FMath::RadiansToDegrees(std::atan2(ZAxis | SYAxis, YAxis | SYAxis));
    return Rotation;
}

// The quaternion conversion reads the entries as they stand, so remove scale first; the axes need
// unit length.
template <typename T> FQuat TMatrix<T>::ToQuat() const
{
    return FQuat(FMatrix(*this));
}

template <typename T> FString TMatrix<T>::ToString() const
{
    FString Result;
    for (int32 Row = 0; Row < 4; ++Row)
        Result += Printf("[%g %g %g %g] ", double(M[Row][0]), double(M[Row][1]), double(M[Row][2]),
                         double(M[Row][3]));
    return Result;
}

// The member bodies are defined in this source file, so these instantiations are what other source
// files link against. Another element type would need its own line.
template struct TMatrix<float>;
template struct TMatrix<double>;

// Seventeen significant digits are enough to reproduce a double exactly.
void PrintTo(const FMatrix& Matrix, std::ostream* OS)
{
    for (int32 Row = 0; Row < 4; ++Row)
        *OS << Printf("[%.17g %.17g %.17g %.17g]", Matrix.M[Row][0], Matrix.M[Row][1], Matrix.M[Row][2],
                      Matrix.M[Row][3]);
}

void PrintTo(const FMatrix44f& Matrix, std::ostream* OS)
{
    PrintTo(FMatrix(Matrix), OS);
}

// Applies roll, then pitch, then yaw, then the translation. Yaw 90 turns X to (0, 1, 0) and Y to
// (-1, 0, 0); pitch 90 turns X to (0, 0, 1); roll 90 turns Y to (0, 0, -1). Other conversions in
// the maths code rely on these signs, so they must change together.
FRotationTranslationMatrix::FRotationTranslationMatrix(const FRotator& Rotation, const FVector& Origin)
{
    // Whole turns are dropped before the conversion to radians, which keeps precision for large
    // angles.
    const double P = FMath::DegreesToRadians(std::fmod(Rotation.Pitch, 360.0));
    const double Y = FMath::DegreesToRadians(std::fmod(Rotation.Yaw, 360.0));
    const double R = FMath::DegreesToRadians(std::fmod(Rotation.Roll, 360.0));
    const double SP = std::sin(P), CP = std::cos(P);
    const double SY = std::sin(Y), CY = std::cos(Y);
    const double SR = std::sin(R), CR = std::cos(R);

    M[0][0] = CP * CY;
    M[0][1] = CP * SY;
    M[0][2] = SP;
    M[0][3] = 0;

    M[1][0] = SR * SP * CY - CR * SY;
    M[1][1] = SR * SP * SY + CR * CY;
    M[1][2] = -SR * CP;
    M[1][3] = 0;

    M[2][0] = -(CR * SP * CY + SR * SY);
    M[2][1] = CY * SR - CR * SP * SY;
    M[2][2] = CR * CP;
    M[2][3] = 0;

    M[3][0] = Origin.X;
    M[3][1] = Origin.Y;
    M[3][2] = Origin.Z;
    M[3][3] = 1;
}

FRotationMatrix::FRotationMatrix(const FRotator& Rotation)
    : FRotationTranslationMatrix(Rotation, FVector::ZeroVector)
{
}

// This holds because the rotation matrix has unit, perpendicular axes and a zero origin;
// transposing a translation would move it into column 3.
FInverseRotationMatrix::FInverseRotationMatrix(const FRotator& Rotation)
{
    // A rotation's inverse is its transpose.
    static_cast<FMatrix&>(*this) = FRotationMatrix(Rotation).GetTransposed();
}

FQuatRotationTranslationMatrix::FQuatRotationTranslationMatrix(const FQuat& Q, const FVector& Origin)
{
    // Q must have unit length, as nothing here divides by its size. For Z = W = 0.7071, ZZ and WZ
    // are both 1, so row 0 is (0, 1, 0) and row 1 is (-1, 0, 0), the same as yaw 90 from a
    // rotator.
    const double X2 = Q.X + Q.X, Y2 = Q.Y + Q.Y, Z2 = Q.Z + Q.Z;
    const double XX = Q.X * X2, XY = Q.X * Y2, XZ = Q.X * Z2;
    const double YY = Q.Y * Y2, YZ = Q.Y * Z2, ZZ = Q.Z * Z2;
    const double WX = Q.W * X2, WY = Q.W * Y2, WZ = Q.W * Z2;

    M[0][0] = 1.0 - (YY + ZZ);
    M[0][1] = XY + WZ;
    M[0][2] = XZ - WY;
    M[0][3] = 0;

    M[1][0] = XY - WZ;
    M[1][1] = 1.0 - (XX + ZZ);
    M[1][2] = YZ + WX;
    M[1][3] = 0;

    M[2][0] = XZ + WY;
    M[2][1] = YZ - WX;
    M[2][2] = 1.0 - (XX + YY);
    M[2][3] = 0;

    M[3][0] = Origin.X;
    M[3][1] = Origin.Y;
    M[3][2] = Origin.Z;
    M[3][3] = 1;
}

// Writes just the three diagonal entries; the others keep what default construction of FMatrix
// gives them.
FScaleMatrix::FScaleMatrix(const FVector& Scale)
{
    M[0][0] = Scale.X;
    M[1][1] = Scale.Y;
    M[2][2] = Scale.Z;
}

FTranslationMatrix::FTranslationMatrix(const FVector& Delta)
{
    SetOrigin(Delta);
}
