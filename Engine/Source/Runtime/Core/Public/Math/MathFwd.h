// Forward declarations and aliases of the math records, for headers that only pass them around.
#pragma once

template <typename T> struct TVector;
template <typename T> struct TVector2;
template <typename T> struct TMatrix;
template <typename T> struct TBox;

using FVector = TVector<double>;
using FVector3f = TVector<float>;
using FVector2D = TVector2<double>;
using FVector2f = TVector2<float>;
using FMatrix = TMatrix<double>;
using FMatrix44f = TMatrix<float>;
using FBox = TBox<double>;
using FBox3f = TBox<float>;

struct FVector4;
struct FIntPoint;
struct FIntVector;
struct FIntRect;
struct FRotator;
struct FQuat;
struct FTransform;
struct FBox2D;
struct FBoxSphereBounds;
struct FLinearColor;
struct FColor;
class FFloat16;
struct FFloat16Color;

// Axis selector for matrix and transform axis queries.
enum class EAxis
{
    None,
    X,
    Y,
    Z
};
