/*
 * Checks text formatting, generation, parsing, ordering and hashing of the 128-bit identifier made
 * of four 32-bit words. A fixed sample with known text anchors the formatting and parsing tests,
 * so those two directions are checked against literals before a random round trip compares them
 * with each other. Generated values are tested for their fixed bits and for repeats rather than
 * for exact content.
 */
#include "Misc/Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace
{
// Empty text passes, so callers check the length first.
bool IsUpperHex(const std::string& Text)
{
    for (const char C : Text)
    {
        if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')))
            return false;
    }
    return true;
}

// The four words differ, so a swapped or repeated word changes the expected text.
const FGuid Sample(0x01234567u, 0x89ABCDEFu, 0x0F1E2D3Cu, 0x4B5A6978u);
} // namespace

TEST(Guid, FormatsAsUpperCaseHexadecimal)
{
    EXPECT_EQ(Sample.ToString(), "0123456789ABCDEF0F1E2D3C4B5A6978");
    // Hyphens split the middle words in half: B, 89ABCDEF, prints as 89AB-CDEF, and C as
    // 0F1E-2D3C.
    EXPECT_EQ(Sample.ToString(EGuidFormats::DigitsWithHyphens), "01234567-89AB-CDEF-0F1E-2D3C4B5A6978");
    EXPECT_EQ(FGuid().ToString(), std::string(32, '0'));
    EXPECT_EQ(FGuid(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu).ToString(), std::string(32, 'F'));
}

TEST(Guid, NewGuidIsValidRandomAndDistinct)
{
    std::unordered_set<FGuid> Seen;
    for (int Index = 0; Index < 2000; ++Index)
    {
        const FGuid Guid = FGuid::NewGuid();
        ASSERT_TRUE(Guid.IsValid());
        // Bits 12 to 15 of B print as the first digit of the third group, which is 4 for a random
        // UUID.
        EXPECT_EQ((Guid.B >> 12) & 0xFu, 4u) << "version nibble";
        // The top two bits of C must be binary 10, so the fourth group starts with 8, 9, A or B.
        EXPECT_EQ(Guid.C >> 30, 2u) << "variant bits";
        const std::string Text = Guid.ToString();
        ASSERT_EQ(Text.size(), 32u);
        ASSERT_TRUE(IsUpperHex(Text)) << Text;
        ASSERT_TRUE(Seen.insert(Guid).second) << "repeated identifier " << Text;
    }
}

TEST(Guid, ParseTable)
{
    struct FCase
    {
        const char* Name;
        const char* Text;
        bool bOk;
        FGuid Expected;
    };
    // Several bad inputs keep the full 36 characters, such as the moved hyphen and the braces, so
    // a length check alone cannot reject them.
    const FCase Cases[] = {
        {"digits", "0123456789ABCDEF0F1E2D3C4B5A6978", true, Sample},
        {"lower-case digits", "0123456789abcdef0f1e2d3c4b5a6978", true, Sample},
        {"hyphens", "01234567-89AB-CDEF-0F1E-2D3C4B5A6978", true, Sample},
        {"hyphens, mixed case", "01234567-89aB-cDeF-0f1E-2d3C4b5A6978", true, Sample},
        {"all zero", "00000000000000000000000000000000", true, FGuid()},
        {"empty", "", false, {}},
        {"one digit short", "0123456789ABCDEF0F1E2D3C4B5A697", false, {}},
        {"one digit long", "0123456789ABCDEF0F1E2D3C4B5A69780", false, {}},
        {"not hexadecimal", "0123456789ABCDEF0F1E2D3C4B5A697G", false, {}},
        {"sign inside a group", "+1234567-89AB-CDEF-0F1E-2D3C4B5A6978", false, {}},
        {"hyphen replaced by a digit", "01234567-89AB0CDEF-0F1E-2D3C4B5A6978", false, {}},
        {"hyphen moved", "0123456-789AB-CDEF-0F1E-2D3C4B5A6978", false, {}},
        {"braces", "{01234567-89AB-CDEF-0F1E-2D3C4B5A69}", false, {}},
        {"blank", "0123456789ABCDEF 0F1E2D3C4B5A6978", false, {}},
    };
    // A non-zero start value shows whether a failed parse wrote to its output; with a zero start,
    // clearing the output would go unnoticed.
    const FGuid Untouched(1, 2, 3, 4);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FGuid Parsed = Untouched;
        ASSERT_EQ(FGuid::Parse(Case.Text, Parsed), Case.bOk);
        EXPECT_EQ(Parsed, Case.bOk ? Case.Expected : Untouched);
    }
}

TEST(Guid, ParseUndoesBothFormats)
{
    for (int Index = 0; Index < 200; ++Index)
    {
        const FGuid Guid = FGuid::NewGuid();
        for (const EGuidFormats Format : {EGuidFormats::Digits, EGuidFormats::DigitsWithHyphens})
        {
            FGuid Parsed;
            ASSERT_TRUE(FGuid::Parse(Guid.ToString(Format), Parsed));
            EXPECT_EQ(Parsed, Guid);
        }
    }
}

TEST(Guid, OrdersWordByWordAndInvalidates)
{
    // A one in an earlier word outranks a one in a later word. The last entry needs unsigned
    // comparison: read as signed, 0xFFFFFFFF would be -1 and sort before zero.
    const FGuid Ascending[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0},
                               {0, 1, 0, 0}, {1, 0, 0, 0}, {0xFFFFFFFFu, 0, 0, 0}};
    for (std::size_t I = 0; I + 1 < std::size(Ascending); ++I)
    {
        SCOPED_TRACE(I);
        EXPECT_TRUE(Ascending[I] < Ascending[I + 1]);
        EXPECT_FALSE(Ascending[I + 1] < Ascending[I]);
        EXPECT_NE(Ascending[I], Ascending[I + 1]);
    }
    // The set treats two values as equal when neither is less than the other, so a full count
    // shows that operator< tells the six apart.
    const std::set<FGuid> Ordered(std::begin(Ascending), std::end(Ascending));
    EXPECT_EQ(Ordered.size(), std::size(Ascending));

    FGuid Guid = FGuid::NewGuid();
    EXPECT_EQ(GetTypeHash(Guid), GetTypeHash(FGuid(Guid.A, Guid.B, Guid.C, Guid.D)));
    Guid.Invalidate();
    EXPECT_FALSE(Guid.IsValid());
    EXPECT_EQ(Guid, FGuid());
    // A single non-zero word, here the last, is enough to be valid.
    EXPECT_TRUE(FGuid(0, 0, 0, 1).IsValid());
}
