/*
 * Pins down the string helpers: case folding, comparison, searching, replacing, trimming,
 * splitting, joining, number parsing, and the hash and comparison functors used by
 * case-insensitive containers. Most tests walk a local table and name the row through
 * SCOPED_TRACE, so a new case is usually just a new row. Two rules run through them: only ASCII
 * letters fold, while other UTF-8 bytes compare as they are, and positions count bytes. The
 * parsing tests also set the strict functions, which reject a text as a whole, against the lenient
 * ones, which take what they can from its start.
 */
#include "String/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

using namespace StringUtils;

namespace
{
constexpr ESearchCase Exact = ESearchCase::CaseSensitive;
constexpr ESearchCase AnyCase = ESearchCase::IgnoreCase;

// Reduces a result to -1, 0 or 1, so the tests depend on the sign of Compare and not on its size.
// For -7 this is 0 - 1 = -1.
int Sign(int32 Value)
{
    return (Value > 0) - (Value < 0);
}
} // namespace

TEST(StringUtils, CaseConversionFoldsAsciiOnly)
{
    struct FCase
    {
        const char* Name;
        std::string Text;
        std::string Lower;
        std::string Upper;
    };
    // '@', '[', '`' and '{' are the direct neighbours of the letter ranges A-Z and a-z, so a range
    // test that is off by one would change them.
    const FCase Cases[] = {
        {"empty", "", "", ""},
        {"ascii", "Tile_07 Ab", "tile_07 ab", "TILE_07 AB"},
        {"punctuation around letters", "@[`{", "@[`{", "@[`{"},
        {"latin letters keep their case", "\xC3\x84gypten \xC3\xA9t\xC3\xA9",
         "\xC3\x84gypten \xC3\xA9t\xC3\xA9", "\xC3\x84GYPTEN \xC3\xA9T\xC3\xA9"},
        {"chinese unchanged", "\xE9\xAB\x98\xE6\xB8\x85\xE5\x9B\xBE OK",
         "\xE9\xAB\x98\xE6\xB8\x85\xE5\x9B\xBE ok", "\xE9\xAB\x98\xE6\xB8\x85\xE5\x9B\xBE OK"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(ToLower(Case.Text), Case.Lower);
        EXPECT_EQ(ToUpper(Case.Text), Case.Upper);
    }
}

TEST(StringUtils, CompareAndEqualsTable)
{
    struct FCase
    {
        const char* A;
        const char* B;
        ESearchCase SearchCase;
        int ExpectedSign;
    };
    // The exact order is by byte value: 'O' is 0x4F and 'o' is 0x6F, so "OIDN" comes before
    // "oidn". When one text is a prefix of the other, the longer one comes last.
    const FCase Cases[] = {
        {"", "", Exact, 0},
        {"", "a", Exact, -1},
        {"abc", "abd", Exact, -1},
        {"abc", "ab", Exact, 1},
        {"OIDN", "oidn", Exact, -1},
        {"OIDN", "oidn", AnyCase, 0},
        {"M_Blur", "m_blur", AnyCase, 0},
        // '_' sits between the upper- and lower-case letters: folding must lower, not raise.
        {"a_", "A[", AnyCase, 1},
        // A UTF-8 lead byte sorts after every ASCII byte.
        {"\xC3\xA4", "z", Exact, 1},
        // Non-ASCII letters are not folded: Ä and ä differ even ignoring case.
        {"\xC3\x84", "\xC3\xA4", AnyCase, -1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string(Case.A) + " vs " + Case.B);
        EXPECT_EQ(Sign(Compare(Case.A, Case.B, Case.SearchCase)), Case.ExpectedSign);
        // Swapping the arguments must flip the sign; sorting and ordered containers rely on this.
        EXPECT_EQ(Sign(Compare(Case.B, Case.A, Case.SearchCase)), -Case.ExpectedSign);
        // Equals must agree with a zero from Compare in both case modes.
        EXPECT_EQ(Equals(Case.A, Case.B, Case.SearchCase), Case.ExpectedSign == 0);
    }
    EXPECT_FALSE(Equals("Abc", "abc")) << "Equals is exact unless told otherwise";
}

TEST(StringUtils, StartsWithAndEndsWithTable)
{
    struct FCase
    {
        const char* Text;
        const char* Affix;
        ESearchCase SearchCase;
        bool bStarts;
        bool bEnds;
    };
    // An empty affix matches at both ends of any text, even an empty one. An affix longer than the
    // text must give false without reading outside it.
    const FCase Cases[] = {
        {"", "", AnyCase, true, true},
        {"abc", "", Exact, true, true},
        {"", "a", AnyCase, false, false},
        {"ab", "abc", AnyCase, false, false},
        {"GizmoSelectable: true", "gizmoselectable:", AnyCase, true, false},
        {"GizmoSelectable: true", "gizmoselectable:", Exact, false, false},
        {"Crash.EXE", ".exe", AnyCase, false, true},
        {"Crash.EXE", ".exe", Exact, false, false},
        {"abab", "ab", Exact, true, true},
        {"\xC3\x84x", "\xC3\xA4", AnyCase, false, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string(Case.Text) + " / " + Case.Affix);
        EXPECT_EQ(StartsWith(Case.Text, Case.Affix, Case.SearchCase), Case.bStarts);
        EXPECT_EQ(EndsWith(Case.Text, Case.Affix, Case.SearchCase), Case.bEnds);
    }
    EXPECT_TRUE(StartsWith("ABC", "ab")) << "prefix tests ignore case unless told otherwise";
    EXPECT_TRUE(EndsWith("ABC", "bc"));
}

TEST(StringUtils, FindAndContainsTable)
{
    struct FCase
    {
        const char* Text;
        const char* Sub;
        ESearchCase SearchCase;
        // A negative start counts as 0. An empty Sub is found at the start itself up to and
        // including the end of the text: in "abc", 3 gives 3, but 4 gives INDEX_NONE.
        int32 Start;
        // A byte index, not a character index: "HI" is at 4 because the one Chinese character
        // before the space takes three bytes.
        int32 Expected;
    };
    const FCase Cases[] = {
        {"", "", AnyCase, 0, 0},
        {"", "a", AnyCase, 0, INDEX_NONE},
        {"abc", "", Exact, 2, 2},
        {"abc", "", Exact, 3, 3},
        {"abc", "", Exact, 4, INDEX_NONE},
        {"xVelquinCrashReporterx", "velquincrashreporter", AnyCase, 0, 1},
        {"xVelquinCrashReporterx", "velquincrashreporter", Exact, 0, INDEX_NONE},
        {"abcabc", "BC", AnyCase, 0, 1},
        {"abcabc", "BC", AnyCase, 2, 4},
        {"abcabc", "bc", Exact, 5, INDEX_NONE},
        {"abcabc", "abc", Exact, -5, 0},
        {"ab", "abc", AnyCase, 0, INDEX_NONE},
        {"\xE9\xAB\x98 hi", "HI", AnyCase, 0, 4},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string(Case.Text) + " / " + Case.Sub + " @" + std::to_string(Case.Start));
        EXPECT_EQ(Find(Case.Text, Case.Sub, Case.SearchCase, Case.Start), Case.Expected);
        // Contains takes no start position, so only rows that search from the beginning can be
        // compared with it.
        if (Case.Start == 0)
        {
            EXPECT_EQ(Contains(Case.Text, Case.Sub, Case.SearchCase), Case.Expected != INDEX_NONE);
        }
    }
}

TEST(StringUtils, ReplaceTable)
{
    struct FCase
    {
        const char* Name;
        const char* Text;
        const char* From;
        const char* To;
        ESearchCase SearchCase;
        const char* Expected;
    };
    // The scan runs left to right and goes on after each match in the source text. In "aaa" the
    // pattern "aa" matches at 0, the search resumes at 2 and the last "a" is copied, giving "ba".
    // Text that was put in is not searched again, so replacing "a" with "aa" comes to an end.
    const FCase Cases[] = {
        {"empty text", "", "a", "b", AnyCase, ""},
        {"empty pattern changes nothing", "abc", "", "x", AnyCase, "abc"},
        {"every match", "a\\b\\c", "\\", "/", Exact, "a/b/c"},
        {"matches do not overlap", "aaa", "aa", "b", Exact, "ba"},
        {"replacement holding the pattern is not rescanned", "aXa", "a", "aa", Exact, "aaXaa"},
        {"ignoring case", "Tile TILE tile", "tile", "T", AnyCase, "T T T"},
        {"exact case", "Tile TILE tile", "tile", "T", Exact, "Tile TILE T"},
        {"to empty", "a\r\nb\r\n", "\r\n", "", Exact, "ab"},
        {"utf-8 pattern", "\xE5\x9B\xBE-\xE5\x9B\xBE", "\xE5\x9B\xBE", "img", Exact, "img-img"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Replace(Case.Text, Case.From, Case.To, Case.SearchCase), Case.Expected);
    }
}

TEST(StringUtils, TrimTable)
{
    struct FCase
    {
        const char* Text;
        const char* Start;
        const char* End;
        const char* Both;
    };
    // Space, tab, carriage return, line feed, vertical tab and form feed all count as white space.
    // White space between words stays, and a text made only of it trims to nothing.
    const FCase Cases[] = {
        {"", "", "", ""},
        {" \t\r\n\v\f", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"x", "x", "x", "x"},
        // U+00A0 (C2 A0) is not ASCII white space and stays.
        {"\xC2\xA0x ", "\xC2\xA0x ", "\xC2\xA0x", "\xC2\xA0x"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Text + "]");
        EXPECT_EQ(TrimStart(Case.Text), Case.Start);
        EXPECT_EQ(TrimEnd(Case.Text), Case.End);
        EXPECT_EQ(TrimStartAndEnd(Case.Text), Case.Both);
    }
}

TEST(StringUtils, ParseIntoArrayTable)
{
    using FItems = std::vector<std::string>;
    struct FCase
    {
        const char* Text;
        const char* Delimiter;
        bool bCullEmpty;
        FItems Expected;
    };
    // An empty text gives no items even without culling, whereas "," gives two empty ones. An
    // empty delimiter never splits and returns the whole text as one item. The delimiter is
    // matched with exact case, so "a" does not split "A,b".
    const FCase Cases[] = {
        {"", ",", false, {}},
        {"", ",", true, {}},
        {",", ",", false, {"", ""}},
        {",", ",", true, {}},
        {"a", ",", false, {"a"}},
        {"a,,b", ",", false, {"a", "", "b"}},
        {"a,,b", ",", true, {"a", "b"}},
        {"a,b,", ",", false, {"a", "b", ""}},
        {",a", ",", true, {"a"}},
        {"a::b:c", "::", false, {"a", "b:c"}},
        {"a,b", "", false, {"a,b"}},
        {"A,b", "a", false, {"A,b"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Text + "] by [" + Case.Delimiter +
                     "] cull=" + (Case.bCullEmpty ? "1" : "0"));
        EXPECT_EQ(ParseIntoArray(Case.Text, Case.Delimiter, Case.bCullEmpty), Case.Expected);
    }
}

// Without culling, n delimiters give n + 1 items, so no position is lost: ",,," becomes four empty
// items, and joining them puts back three commas. Culling would drop the empty items and break
// this round trip.
TEST(StringUtils, JoinUndoesSplitWithoutCulling)
{
    const char* Texts[] = {"a", "a,b", ",a,,b,", ",,,", "no delimiter here"};
    for (const char* Text : Texts)
    {
        SCOPED_TRACE(Text);
        EXPECT_EQ(Join(ParseIntoArray(Text, ",", false), ","), Text);
    }
    EXPECT_EQ(Join({}, ", "), "");
    EXPECT_EQ(Join({"x"}, ", "), "x");
    EXPECT_EQ(Join({"x", "", "y"}, "; "), "x; ; y");
}

TEST(StringUtils, StrictIntegerParsingTable)
{
    struct FCase
    {
        const char* Text;
        // The two widths have separate outcomes because a number can fit one and not the other:
        // 2147483648 fails as 32-bit but parses as 64-bit.
        bool bOk32;
        int32 Value32;
        bool bOk64;
        int64 Value64;
    };
    // Taken from numeric_limits because -9223372036854775808 cannot be written directly: the minus
    // applies to a literal that is already too large for int64.
    const int64 Min64 = std::numeric_limits<int64>::min();
    const int64 Max64 = std::numeric_limits<int64>::max();
    // The whole text must be one optional sign followed by digits. White space on either side, a
    // second sign, a decimal point or trailing letters make it fail, while leading zeros and "-0"
    // are accepted.
    const FCase Cases[] = {
        {"", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"+", false, 0, false, 0},
        {"0", true, 0, true, 0},
        {"-0", true, 0, true, 0},
        {"+17", true, 17, true, 17},
        {"007", true, 7, true, 7},
        {" 7", false, 0, false, 0},
        {"7 ", false, 0, false, 0},
        {"12a", false, 0, false, 0},
        {"--1", false, 0, false, 0},
        {"1.0", false, 0, false, 0},
        {"2147483647", true, 2147483647, true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32>::min(), true, -2147483648LL},
        {"2147483648", false, 0, true, 2147483648LL},
        {"-2147483649", false, 0, true, -2147483649LL},
        {"9223372036854775807", false, 0, true, Max64},
        {"-9223372036854775808", false, 0, true, Min64},
        {"9223372036854775808", false, 0, false, 0},
        {"-9223372036854775809", false, 0, false, 0},
        {"99999999999999999999999", false, 0, false, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Text + "]");
        // No row expects 55, so finding it afterwards proves that a failed parse wrote nothing.
        int32 Value32 = 55;
        ASSERT_EQ(TryParseInt32(Case.Text, Value32), Case.bOk32);
        EXPECT_EQ(Value32, Case.bOk32 ? Case.Value32 : 55) << "a failed parse leaves the output alone";
        int64 Value64 = 55;
        ASSERT_EQ(TryParseInt64(Case.Text, Value64), Case.bOk64);
        EXPECT_EQ(Value64, Case.bOk64 ? Case.Value64 : 55);
    }
}

TEST(StringUtils, LenientIntegerParsingTable)
{
    struct FCase
    {
        const char* Text;
        int32 Value32;
        int64 Value64;
    };
    // Leading white space is skipped, then a sign and digits are read up to the first other
    // character, so "  42MiB" gives 42. With no digit right after the sign, as in "- 8", the
    // result is 0. Values out of range stop at the nearest limit of the result type: 3000000000
    // becomes the int32 maximum but is kept whole in 64 bits.
    const FCase Cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"  42MiB", 42, 42},
        {"\t-5", -5, -5},
        {"+8", 8, 8},
        {"- 8", 0, 0},
        {"3000000000", std::numeric_limits<int32>::max(), 3000000000LL},
        {"-3000000000", std::numeric_limits<int32>::min(), -3000000000LL},
        {"99999999999999999999", std::numeric_limits<int32>::max(), std::numeric_limits<int64>::max()},
        {"-99999999999999999999", std::numeric_limits<int32>::min(), std::numeric_limits<int64>::min()},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Text + "]");
        EXPECT_EQ(Atoi(Case.Text), Case.Value32);
        EXPECT_EQ(Atoi64(Case.Text), Case.Value64);
    }
}

TEST(StringUtils, FloatingPointParsingTable)
{
    const double Inf = std::numeric_limits<double>::infinity();
    struct FCase
    {
        const char* Text;
        bool bStrictOk;
        double Strict;
        double Lenient;
    };
    // Overflow and underflow differ: "1e400" is refused by the strict parser and gives infinity in
    // the lenient one, while "1e-400" is accepted by both as zero. A literal "inf" is a valid
    // value, not an overflow.
    const FCase Cases[] = {
        {"", false, 0.0, 0.0},      {"x", false, 0.0, 0.0},           {"1.5", true, 1.5, 1.5},
        {"+1.5", true, 1.5, 1.5},   {"-2e3", true, -2000.0, -2000.0}, {".25", true, 0.25, 0.25},
        {"5.", true, 5.0, 5.0},     {" 1", false, 0.0, 1.0},          {"3.25 spp", false, 0.0, 3.25},
        {"+-1", false, 0.0, 0.0},   {"1e400", false, 0.0, Inf},       {"-1e400", false, 0.0, -Inf},
        {"1e-400", true, 0.0, 0.0}, {"inf", true, Inf, Inf},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("[") + Case.Text + "]");
        double Value = 7.0;
        ASSERT_EQ(TryParseDouble(Case.Text, Value), Case.bStrictOk);
        // Exact comparison works here because the finite values, such as 1.5 and 3.25, have exact
        // binary forms.
        EXPECT_EQ(Value, Case.bStrictOk ? Case.Strict : 7.0);
        EXPECT_EQ(Atof(Case.Text), Case.Lenient);
    }
    // Needs signbit because -0.0 == 0.0, so an equality check would not notice a lost sign.
    EXPECT_TRUE(std::signbit(Atof("-1e-400"))) << "an underflow keeps its sign";
    double NotANumber = 0.0;
    EXPECT_TRUE(TryParseDouble("nan", NotANumber));
    // NaN is not equal even to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(NotANumber));
}

TEST(StringUtils, CaseInsensitiveContainersMatchAsciiCaseVariants)
{
    // The hash and the equality must fold the same way: keys that compare equal but hash
    // differently could land in different buckets and miss each other.
    std::unordered_map<std::string, int, FCaseInsensitiveHash, FCaseInsensitiveEqual> Registry;
    Registry.emplace("OIDN", 1);
    Registry.emplace("NNEDenoiser", 2);
    EXPECT_FALSE(Registry.emplace("oidn", 3).second) << "a case variant is the same key";
    ASSERT_EQ(Registry.size(), 2u);

    // A string_view does not convert to std::string implicitly, so this find compiles only while
    // both functors allow lookup by other key types.
    const std::string_view Lookup = "nnedenoiser";
    const auto Found = Registry.find(Lookup);
    ASSERT_NE(Found, Registry.end());
    EXPECT_EQ(Found->second, 2);
    EXPECT_EQ(Registry.count("Oidn"), 1u);
    EXPECT_EQ(Registry.count("OIDN2"), 0u);

    std::unordered_map<std::string, int, FCaseInsensitiveHash, FCaseInsensitiveEqual> Accented;
    // The second bytes, 84 and A4, differ by 0x20, the same step as between ASCII cases, so a fold
    // that sets that bit on every byte would merge these keys.
    Accented.emplace("\xC3\x84", 1);
    EXPECT_EQ(Accented.count("\xC3\xA4"), 0u) << "non-ASCII letters are distinct keys";

    std::map<std::string, int, FCaseInsensitiveLess> Ordered{{"beta", 2}, {"Alpha", 1}, {"GAMMA", 3}};
    std::vector<std::string> Keys;
    for (const auto& Entry : Ordered)
        Keys.push_back(Entry.first);
    // Plain byte order would put "GAMMA" before "beta", since upper-case letters have lower codes.
    EXPECT_EQ(Keys, (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));
    EXPECT_EQ(Ordered.count(std::string_view("ALPHA")), 1u);
}

TEST(StringUtils, HashIgnoresAsciiCaseOnly)
{
    const char* Variants[] = {"r.RenderExport.Tiles", "R.RENDEREXPORT.TILES", "r.renderexport.tiles"};
    for (const char* Variant : Variants)
    {
        SCOPED_TRACE(Variant);
        EXPECT_EQ(HashIgnoreCase(Variant), HashIgnoreCase(Variants[0]));
    }
    EXPECT_NE(HashIgnoreCase("ab"), HashIgnoreCase("ba"));
    // The explicit length of 1 keeps the NUL as a character; built from the literal alone, the
    // view would be empty and both sides would be equal.
    EXPECT_NE(HashIgnoreCase(""), HashIgnoreCase(std::string_view("\0", 1)));
}

TEST(StringUtils, HexDigitValueTakesBothCasesAndRefusesTheRest)
{
    const std::string_view Lower = "0123456789abcdef";
    const std::string_view Upper = "0123456789ABCDEF";
    for (int Code = 0; Code < 256; ++Code)
    {
        // Where char is signed, codes from 128 up become negative here, so the loop also covers
        // negative input.
        const char C = static_cast<char>(Code);
        // Digits have the same index in both strings, so the order of the searches matters only
        // for letters: 'B' is missing from Lower and is found in Upper at 11.
        const size_t Index = Lower.find(C) != std::string_view::npos ? Lower.find(C) : Upper.find(C);
        SCOPED_TRACE(Code);
        EXPECT_EQ(HexDigitValue(C), Index == std::string_view::npos ? -1 : static_cast<int32>(Index));
    }
}
