/*
 * Checks the conversions between UTF-8 and UTF-16 in their strict and lenient forms, along with
 * UTF-8 validation and appending a single code point. Hand-written tables cover the edges of each
 * sequence length and each kind of error, and each strict result is set beside the lenient result
 * for the same input. Two exhaustive tests then compare the converter with references computed in
 * the test itself: one over the scalar values from U+0001 up, the other over all 65536 two-byte
 * texts.
 */
#include "String/Utf.h"

#include <gtest/gtest.h>

#include <string>

using namespace Utf;

namespace
{
const std::u16string Fffd(1, ReplacementCharacter);
} // namespace

TEST(Utf, ConvertsValidTextBothWays)
{
    struct FCase
    {
        const char* Name;
        // A std::string carries its own length, which the row with an embedded NUL needs: built
        // from a plain literal, it would stop after "a".
        std::string Utf8;
        std::u16string Utf16;
    };
    const FCase Cases[] = {
        {"empty", "", u""},
        {"ascii", "albedo.png", u"albedo.png"},
        {"nul byte is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"smallest two-byte", "\xC2\x80", u"\u0080"},
        {"smallest three-byte", "\xE0\xA0\x80", u"\u0800"},
        {"just below surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"just above surrogates", "\xEE\x80\x80", u"\uE000"},
        {"chinese", "\xE5\x8F\x82\xE6\x95\xB0", u"\u53C2\u6570"},
        {"largest BMP", "\xEF\xBF\xBF", u"\uFFFF"},
        {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"smallest four-byte", "\xF0\x90\x80\x80", u"\U00010000"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const TUtfConversion<std::u16string> Wide = Utf8ToUtf16Strict(Case.Utf8);
        ASSERT_TRUE(Wide.IsOk()) << DescribeUtfError(Wide.Error);
        EXPECT_EQ(Wide.Text, Case.Utf16);
        const TUtfConversion<std::string> Narrow = Utf16ToUtf8Strict(Case.Utf16);
        ASSERT_TRUE(Narrow.IsOk()) << DescribeUtfError(Narrow.Error);
        EXPECT_EQ(Narrow.Text, Case.Utf8);
        EXPECT_TRUE(IsValidUtf8(Case.Utf8));
        EXPECT_EQ(Utf8ToUtf16Lenient(Case.Utf8), Case.Utf16);
        EXPECT_EQ(Utf16ToUtf8Lenient(Case.Utf16), Case.Utf8);
    }
}

TEST(Utf, RefusesOrReplacesInvalidUtf8)
{
    struct FCase
    {
        const char* Name;
        std::string Utf8;
        EUtfError Error;
        // Byte index where the faulty sequence starts, not where the fault shows. E5 8F followed
        // by "(" reports 0, although the third byte is the one that breaks it.
        std::size_t Offset;
        // The number of marks depends on the fault. A well-begun sequence that is cut short gives
        // one mark for all its bytes, so F0 9F 98 becomes one. In overlong, surrogate and
        // too-large forms the second byte already fails, so each byte gets its own mark and E0 80
        // AF becomes three.
        std::u16string Lenient;
    };
    const FCase Cases[] = {
        {"lone continuation", "\x80", EUtfError::InvalidLeadByte, 0, Fffd},
        {"invalid byte FF", "ok\xFF", EUtfError::InvalidLeadByte, 2, u"ok" + Fffd},
        {"overlong slash", "a\xC0\xAF", EUtfError::OverlongEncoding, 1, u"a" + Fffd + Fffd},
        {"overlong nul", "\xC1\x80", EUtfError::OverlongEncoding, 0, Fffd + Fffd},
        {"overlong three-byte", "\xE0\x80\xAF", EUtfError::OverlongEncoding, 0, Fffd + Fffd + Fffd},
        {"overlong four-byte", "\xF0\x80\x80\x80", EUtfError::OverlongEncoding, 0, Fffd + Fffd + Fffd + Fffd},
        {"encoded high surrogate", "\xED\xA0\x80", EUtfError::EncodedSurrogate, 0, Fffd + Fffd + Fffd},
        {"encoded low surrogate", "x\xED\xBF\xBF", EUtfError::EncodedSurrogate, 1, u"x" + Fffd + Fffd + Fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", EUtfError::CodePointTooLarge, 0, Fffd + Fffd + Fffd + Fffd},
        {"lead F5", "\xF5\x80", EUtfError::CodePointTooLarge, 0, Fffd + Fffd},
        {"two-byte cut by the end", "\xC3", EUtfError::TruncatedSequence, 0, Fffd},
        {"three-byte cut by the end", "\xE5\x8F", EUtfError::TruncatedSequence, 0, Fffd},
        {"four-byte cut by the end", "\xF0\x9F\x98", EUtfError::TruncatedSequence, 0, Fffd},
        {"three-byte cut by ascii", "\xE5\x8F(", EUtfError::TruncatedSequence, 0, Fffd + u"("},
        {"two-byte cut by a lead byte", "\xC3\xC3\xA9", EUtfError::TruncatedSequence, 0, Fffd + u"\u00E9"},
        {"error after valid text", "\xE5\x8F\x82\x80", EUtfError::InvalidLeadByte, 3, u"\u53C2" + Fffd},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const TUtfConversion<std::u16string> Strict = Utf8ToUtf16Strict(Case.Utf8);
        EXPECT_FALSE(Strict.IsOk());
        EXPECT_EQ(Strict.Error, Case.Error) << DescribeUtfError(Strict.Error);
        EXPECT_EQ(Strict.ErrorOffset, Case.Offset);
        // This holds even when valid text comes before the fault: "ok" followed by FF gives an
        // empty Text, not "ok".
        EXPECT_TRUE(Strict.Text.empty()) << "a refused text yields nothing";
        EXPECT_FALSE(IsValidUtf8(Case.Utf8));
        EXPECT_EQ(Utf8ToUtf16Lenient(Case.Utf8), Case.Lenient);
    }
}

TEST(Utf, RefusesOrReplacesUnpairedSurrogates)
{
    // U+FFFD written as UTF-8, the counterpart of the one-unit UTF-16 string above.
    const std::string Fffd8 = "\xEF\xBF\xBD";
    struct FCase
    {
        const char* Name;
        std::u16string Utf16;
        // Counted in 16-bit units. In the row with two highs and a low, the first high is the
        // unpaired one, at 0; the second still joins the low to form U+1F600.
        std::size_t Offset;
        std::string Lenient;
    };
    const FCase Cases[] = {
        {"high at the end", u"a\xD83D", 1, "a" + Fffd8},
        {"high before a letter",
         u"\xD83D"
         u"b",
         0, Fffd8 + "b"},
        {"two highs then a low", u"\xD83D\xD83D\xDE00", 0, Fffd8 + "\xF0\x9F\x98\x80"},
        {"low alone", u"\xDE00", 0, Fffd8},
        {"pair in the wrong order", u"\xDE00\xD83D", 0, Fffd8 + Fffd8},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const TUtfConversion<std::string> Strict = Utf16ToUtf8Strict(Case.Utf16);
        EXPECT_FALSE(Strict.IsOk());
        EXPECT_EQ(Strict.Error, EUtfError::UnpairedSurrogate);
        EXPECT_EQ(Strict.ErrorOffset, Case.Offset);
        EXPECT_TRUE(Strict.Text.empty());
        EXPECT_EQ(Utf16ToUtf8Lenient(Case.Utf16), Case.Lenient);
    }
}

TEST(Utf, EveryScalarValueRoundTrips)
{
    // Reference UTF-16 built from the code point arithmetic, independent of the converter.
    std::u16string All;
    // Starts at 1, so U+0000 is left out and the one-byte count below is 127, not 128.
    for (char32_t CodePoint = 1; CodePoint <= 0x10FFFF; ++CodePoint)
    {
        // Surrogates are not scalar values and have no valid UTF-8 form. Skipping these 2048
        // values leaves 63488 - 2048 = 61440 three-byte code points.
        if (CodePoint >= 0xD800 && CodePoint <= 0xDFFF)
            continue;
        if (CodePoint < 0x10000)
        {
            All.push_back(static_cast<char16_t>(CodePoint));
        }
        else
        {
            // For U+1F600 the offset is 0xF600: its top bits give 0x3D and so D83D, its low ten
            // bits give 0x200 and so DE00.
            All.push_back(static_cast<char16_t>(0xD800 + ((CodePoint - 0x10000) >> 10)));
            All.push_back(static_cast<char16_t>(0xDC00 + ((CodePoint - 0x10000) & 0x3FF)));
        }
    }
    const TUtfConversion<std::string> Narrow = Utf16ToUtf8Strict(All);
    ASSERT_TRUE(Narrow.IsOk());
    // 127 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte code points.
    EXPECT_EQ(Narrow.Text.size(), 127u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
    EXPECT_TRUE(IsValidUtf8(Narrow.Text));
    const TUtfConversion<std::u16string> Wide = Utf8ToUtf16Strict(Narrow.Text);
    ASSERT_TRUE(Wide.IsOk());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of over two million
    // units each.
    EXPECT_TRUE(Wide.Text == All);
}

TEST(Utf, EveryTwoByteTextFollowsTheWellFormedByteRanges)
{
    // Reference: the table of well-formed UTF-8 byte sequences, restricted to what two bytes can show.
    const auto SecondByteRange = [](int Lead, int& OutLow, int& OutHigh)
    {
        // 80 to BF is the normal range for a second byte. E0 and F0 raise the lower bound to shut
        // out overlong forms, ED lowers the upper bound to shut out surrogates, and F4 lowers it
        // to stop at U+10FFFF.
        OutLow = 0x80;
        OutHigh = 0xBF;
        if (Lead == 0xE0)
            OutLow = 0xA0;
        else if (Lead == 0xED)
            OutHigh = 0x9F;
        else if (Lead == 0xF0)
            OutLow = 0x90;
        else if (Lead == 0xF4)
            OutHigh = 0x8F;
        // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF.
        return (Lead >= 0xC2 && Lead <= 0xF4);
    };
    for (int First = 0; First < 256; ++First)
    {
        for (int Second = 0; Second < 256; ++Second)
        {
            const std::string Text{static_cast<char>(First), static_cast<char>(Second)};
            int Low = 0;
            int High = 0;
            const bool bMultiByteLead = SecondByteRange(First, Low, High);
            const bool bSecondFits = bMultiByteLead && Second >= Low && Second <= High;
            // Leads above DF need three or four bytes, so two bytes can never complete them, even
            // when the second one fits.
            const bool bValid = (First < 0x80 && Second < 0x80) || (First <= 0xDF && bSecondFits);
            ASSERT_EQ(IsValidUtf8(Text), bValid) << First << " " << Second;
            // A lead with a fitting second byte is one (complete or cut) sequence; anything else is two.
            const std::u16string Lenient = Utf8ToUtf16Lenient(Text);
            // E5 8F is one cut sequence and gives one mark. C3 41 gives a mark and "A", and E0 80
            // gives two marks.
            ASSERT_EQ(Lenient.size(), bSecondFits ? 1u : 2u) << First << " " << Second;
            // An ASCII first byte comes through unchanged even if the second is bad: 41 80 gives
            // "A" and then a mark.
            ASSERT_EQ(Lenient[0] == ReplacementCharacter, !bValid && First >= 0x80) << First << " " << Second;
        }
    }
}

TEST(Utf, AppendUtf8WritesTheShortestFormAtEveryLengthBoundary)
{
    struct FCase
    {
        char32_t CodePoint;
        std::string Expected;
    };
    const FCase Cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(static_cast<uint32>(Case.CodePoint));
        // Starting from "a" shows that the call adds to the text and keeps what was there.
        FString Text = "a";
        AppendUtf8(Text, Case.CodePoint);
        EXPECT_EQ(Text, "a" + Case.Expected);
        EXPECT_TRUE(IsValidUtf8(Text));
    }
}
