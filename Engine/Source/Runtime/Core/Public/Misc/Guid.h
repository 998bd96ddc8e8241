// 128-bit globally unique identifier, four 32-bit words, written as hexadecimal text. Any thread.
#pragma once
#include "CoreTypes.h"
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string_view>

enum class EGuidFormats
{
    Digits,           // 32 upper-case hexadecimal digits: 00000000000000000000000000000000
    DigitsWithHyphens // 8-4-4-4-12 upper-case digits: 00000000-0000-0000-0000-000000000000
};

struct FGuid
{
public:
    uint32 A = 0;
    uint32 B = 0;
    uint32 C = 0;
    uint32 D = 0;

    constexpr FGuid() = default;
    constexpr FGuid(uint32 InA, uint32 InB, uint32 InC, uint32 InD) : A(InA), B(InB), C(InC), D(InD) {}

    // A random (version 4) identifier from the system's random source; never the all-zero value.
    static FGuid NewGuid();
    // Reads the Digits or DigitsWithHyphens form (either letter case). On failure OutGuid is unchanged.
    static bool Parse(std::string_view Text, FGuid& OutGuid);

    // The all-zero identifier is the invalid one.
    bool IsValid() const { return (A | B | C | D) != 0; }
    void Invalidate() { A = B = C = D = 0; }
    FString ToString(EGuidFormats Format = EGuidFormats::Digits) const;

    friend bool operator==(const FGuid& X, const FGuid& Y) = default;
    friend bool operator<(const FGuid& X, const FGuid& Y)
    {
        if (X.A != Y.A)
            return X.A < Y.A;
        if (X.B != Y.B)
            return X.B < Y.B;
        if (X.C != Y.C)
            return X.C < Y.C;
        return X.D < Y.D;
    }
};

std::size_t GetTypeHash(const FGuid& Guid);
// Lets tests print the identifier when an expectation fails.
void PrintTo(const FGuid& Guid, std::ostream* Stream);

template <> struct std::hash<FGuid>
{
    std::size_t operator()(const FGuid& Guid) const { return GetTypeHash(Guid); }
};
