// Small index tuples of the mesh types: a triangle's three vertex (or element) ids, an edge's two. Any
// thread.
#pragma once
#include "CoreTypes.h"
#include <iosfwd>

struct FIndex2i
{
    int32 A = -1;
    int32 B = -1;

    constexpr FIndex2i() = default;
    constexpr FIndex2i(int32 InA, int32 InB) : A(InA), B(InB) {}

    static constexpr FIndex2i Invalid() { return {-1, -1}; }

    int32& operator[](int32 Index) { return Index == 0 ? A : B; }
    constexpr int32 operator[](int32 Index) const { return Index == 0 ? A : B; }
    constexpr bool operator==(const FIndex2i& Other) const = default;

    // "(A, B)".
    FString ToString() const;
};

struct FIndex3i
{
    int32 A = -1;
    int32 B = -1;
    int32 C = -1;

    constexpr FIndex3i() = default;
    constexpr FIndex3i(int32 InA, int32 InB, int32 InC) : A(InA), B(InB), C(InC) {}

    static constexpr FIndex3i Invalid() { return {-1, -1, -1}; }

    int32& operator[](int32 Index) { return Index == 0 ? A : (Index == 1 ? B : C); }
    constexpr int32 operator[](int32 Index) const { return Index == 0 ? A : (Index == 1 ? B : C); }
    constexpr bool operator==(const FIndex3i& Other) const = default;

    // "(A, B, C)".
    FString ToString() const;
};

void PrintTo(const FIndex2i& Index, std::ostream* OS);
void PrintTo(const FIndex3i& Index, std::ostream* OS);
