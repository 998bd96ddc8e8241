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
    EXPECT_EQ(Printf("%.2f|%.9g", 2.005, 0.1f), "2.00|0.100000001");
    EXPECT_EQ(Printf("%x %%", 255), "ff %");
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
    enum class EColour : uint8_t { Red = 4 };
    EXPECT_EQ(Printf("%d", EColour::Red), "4");
}
