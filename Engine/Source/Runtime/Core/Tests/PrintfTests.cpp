/*
 * Checks formatted text against exact expected strings, from plain conversions to output longer
 * than a small buffer. The later cases show that an integer's width comes from the argument passed
 * and not from the length modifier in the format, except where the format asks for narrowing.
 */
#include "String/Printf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(Printf, FormatsTheConversionsTheCodeUses)
{
    const std::string Name = "tile";
    EXPECT_EQ(Printf("%s=%d", Name, -3), "tile=-3");
    EXPECT_EQ(Printf("%u %lld %llu", 7u, static_cast<long long>(INT64_MIN),
                     static_cast<unsigned long long>(UINT64_MAX)),
              "7 -9223372036854775808 18446744073709551615");
    // The double nearest to 2.005 lies just below it, so it rounds down to 2.00. Nine digits
    // expose the rounding of 0.1f.
    EXPECT_EQ(Printf("%.2f|%.9g", 2.005, 0.1f), "2.00|0.100000001");
    EXPECT_EQ(Printf("%x %%", 255), "ff %");
    // "(nil)" is how glibc prints a null pointer, so this expectation is tied to it.
    EXPECT_EQ(Printf("%p", static_cast<void*>(nullptr)), "(nil)");
    EXPECT_EQ(Printf("%s", "literal"), "literal");
}

TEST(Printf, GrowsPastTheSmallBuffer)
{
    const std::string Long(1000, 'x');
    const std::string Result = Printf("[%s]", Long);
    ASSERT_EQ(Result.size(), 1002u);
    EXPECT_EQ(Result.front(), '[');
    EXPECT_EQ(Result.back(), ']');
}

TEST(Printf, PassesEnumsAsTheirValue)
{
    enum class EColour : uint8_t
    {
        Red = 4
    };
    EXPECT_EQ(Printf("%d", EColour::Red), "4");
}

TEST(Printf, TakesIntegerWidthsFromTheArgumentsPassed)
{
    enum class EWide : uint64_t
    {
        Big = 1ull << 40
    };
    const std::string Version = "2.3.1";
    struct FCase
    {
        const char* Name;
        std::string Actual;
        const char* Expected;
    };
    // Read as a 32-bit int, 5000000000 would print as 705032704, and a wrong width could also
    // upset the arguments after it. That is why the star cases put a 64-bit value behind the star.
    // The h and hh modifiers still cut: 0x1ff becomes ff and 0x12345 becomes 2345.
    const FCase Cases[] = {
        {"32-bit error code as %lu", Printf("Win32 error %lu", uint32_t{4294967295u}),
         "Win32 error 4294967295"},
        {"32-bit exit code as %08lX", Printf("0x%08lX", uint32_t{0xC0000005u}), "0xC0000005"},
        {"64-bit value as %d", Printf("%d", int64_t{5000000000}), "5000000000"},
        {"32-bit value as %lld", Printf("%lld", int32_t{-3}), "-3"},
        {"zero padded %02lld", Printf("%02lld", int64_t{7}), "07"},
        {"size_t as %zu", Printf("%zu", std::size_t{12}), "12"},
        {"narrowing kept", Printf("%hhx %hx", 0x1ff, 0x12345), "ff 2345"},
        {"small integers promote", Printf("%u %d", uint8_t{255}, int16_t{-2}), "255 -2"},
        {"wide enumeration", Printf("%llu", EWide::Big), "1099511627776"},
        {"star width takes an argument", Printf("[%*d]", 5, int64_t{42}), "[   42]"},
        {"star precision takes an argument", Printf("%.*s|%d", 2, std::string("abcdef"), int64_t{9}), "ab|9"},
        {"narrow text as %hs", Printf("buildVersion=%hs", Version), "buildVersion=2.3.1"},
        {"escaped percent consumes nothing", Printf("%d%%%lu", int64_t{50}, 7u), "50%7"},
        {"floats untouched", Printf("%+.2f %3.3f %.17g", 1.005, 2.0, 0.1), "+1.00 2.000 0.10000000000000001"},
        {"no arguments", Printf("100%% done"), "100% done"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Actual, Case.Expected);
    }
}
