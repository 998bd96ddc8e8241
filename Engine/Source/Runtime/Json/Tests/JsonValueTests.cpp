/*
 * Checks how JSON values convert to C++ types and what happens when a value has the wrong kind.
 * Integer reads go through one table, where NumberAs turns each read into an optional that is
 * compared with the expected result for three integer types. The remaining tests cover readers
 * that refuse and keep the caller's variable, readers that fall back to a default, and the kind
 * each value reports. Each test builds its own values, so the tests share no state and can run in
 * any order.
 */
#include "Dom/JsonObject.h"
#include "Dom/JsonValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace
{
// Folds the success flag and the output into one optional, so a refused read cannot be mistaken
// for a zero. For int32, -0.5 gives 0 while NaN gives nullopt.
template <typename T> std::optional<T> NumberAs(const FJsonValue& Value)
{
    T Out{};
    if (!Value.TryGetNumber(Out))
    {
        return std::nullopt;
    }
    return Out;
}
} // namespace

TEST(JsonValue, IntegerReadsTruncateAndCheckTheirRange)
{
    struct FCase
    {
        const char* Name;
        std::shared_ptr<FJsonValue> Value;
        // In these three columns nullopt means that the read must fail for that type.
        std::optional<int32> Int32;
        std::optional<uint32> UInt32;
        std::optional<int64> Int64;
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    // The fraction is dropped before the range is checked, so -0.5 is a valid uint32 of 0 while
    // -2.7 becomes -2 and is refused. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
    // that row passes only if integers are stored exactly. INT64_MAX rounds up to 2^63 as a
    // double, so a plain "not greater than" test against it would wrongly accept the 2^63 row.
    const FCase Cases[] = {
        {"whole double", std::make_shared<FJsonValueNumber>(9229.0), 9229, 9229u, 9229},
        {"fraction truncates", std::make_shared<FJsonValueNumber>(9229.9), 9229, 9229u, 9229},
        {"negative fraction toward zero", std::make_shared<FJsonValueNumber>(-2.7), -2, std::nullopt, -2},
        {"small negative fraction is zero", std::make_shared<FJsonValueNumber>(-0.5), 0, 0u, 0},
        {"int32 max", std::make_shared<FJsonValueNumber>(2147483647.0), 2147483647, 2147483647u, 2147483647},
        {"just past int32", std::make_shared<FJsonValueNumber>(2147483648.0), std::nullopt, 2147483648u,
         2147483648},
        {"int32 min", std::make_shared<FJsonValueNumber>(-2147483648.0), INT32_MIN, std::nullopt, INT32_MIN},
        {"past uint32", std::make_shared<FJsonValueNumber>(4294967296.0), std::nullopt, std::nullopt,
         4294967296},
        {"2^63 is past int64", std::make_shared<FJsonValueNumber>(9223372036854775808.0), std::nullopt,
         std::nullopt, std::nullopt},
        {"NaN", std::make_shared<FJsonValueNumber>(NaN), std::nullopt, std::nullopt, std::nullopt},
        {"infinity", std::make_shared<FJsonValueNumber>(Inf), std::nullopt, std::nullopt, std::nullopt},
        {"exact int64", std::make_shared<FJsonValueNumber>(int64{9007199254740993}), std::nullopt,
         std::nullopt, 9007199254740993},
        {"uint64 max", std::make_shared<FJsonValueNumber>(UINT64_MAX), std::nullopt, std::nullopt,
         std::nullopt},
        {"string", std::make_shared<FJsonValueString>("12"), std::nullopt, std::nullopt, std::nullopt},
        {"boolean", std::make_shared<FJsonValueBoolean>(true), std::nullopt, std::nullopt, std::nullopt},
        {"null", std::make_shared<FJsonValueNull>(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(NumberAs<int32>(*Case.Value), Case.Int32);
        EXPECT_EQ(NumberAs<uint32>(*Case.Value), Case.UInt32);
        EXPECT_EQ(NumberAs<int64>(*Case.Value), Case.Int64);
    }
    // The table has no uint64 column. These two reads show that the largest value survives and
    // that -1 is refused instead of wrapping round to UINT64_MAX.
    EXPECT_EQ(NumberAs<uint64>(FJsonValueNumber(UINT64_MAX)), UINT64_MAX);
    EXPECT_EQ(NumberAs<uint64>(FJsonValueNumber(int64{-1})), std::nullopt);
}

TEST(JsonValue, WrongKindLeavesTheOutputAlone)
{
    const FJsonValueString Text("abc");
    // The starting values differ from 0 and false, so a reader that cleared its output before
    // failing would be noticed.
    double Number = 4.5;
    bool bFlag = true;
    const FJsonValueArrayType* Array = nullptr;
    const std::shared_ptr<FJsonObject>* Object = nullptr;
    EXPECT_FALSE(Text.TryGetNumber(Number));
    EXPECT_FALSE(Text.TryGetBool(bFlag));
    EXPECT_FALSE(Text.TryGetArray(Array));
    EXPECT_FALSE(Text.TryGetObject(Object));
    EXPECT_EQ(Number, 4.5);
    EXPECT_TRUE(bFlag);
    EXPECT_EQ(Array, nullptr);
    EXPECT_EQ(Object, nullptr);

    FString String = "kept";
    EXPECT_FALSE(FJsonValueNumber(1).TryGetString(String));
    EXPECT_EQ(String, "kept");
    // The As readers have no way to report failure, so a wrong kind yields an empty value of the
    // requested type.
    EXPECT_EQ(Text.AsNumber(), 0.0);
    EXPECT_FALSE(Text.AsBool());
    EXPECT_TRUE(Text.AsArray().empty());
    EXPECT_EQ(Text.AsObject(), nullptr);
    EXPECT_EQ(FJsonValueBoolean(true).AsString(), "");
}

TEST(JsonValue, NullObjectPointerBecomesNullValue)
{
    const FJsonValueObject Value(nullptr);
    EXPECT_EQ(Value.GetType(), EJson::Null);
    EXPECT_TRUE(Value.IsNull());
    const std::shared_ptr<FJsonObject>* Object = nullptr;
    EXPECT_FALSE(Value.TryGetObject(Object));

    const FJsonValueObject Real(std::make_shared<FJsonObject>());
    EXPECT_EQ(Real.GetType(), EJson::Object);
    // This has to be an ASSERT, because the last check dereferences Object, which is still null if
    // the read failed.
    ASSERT_TRUE(Real.TryGetObject(Object));
    EXPECT_NE(*Object, nullptr);
}

TEST(JsonValue, ReportsItsKind)
{
    EXPECT_EQ(FJsonValueNull().GetType(), EJson::Null);
    EXPECT_EQ(FJsonValueString("").GetType(), EJson::String);
    EXPECT_EQ(FJsonValueNumber(0.5f).GetType(), EJson::Number);
    EXPECT_EQ(FJsonValueBoolean(false).GetType(), EJson::Boolean);
    EXPECT_EQ(FJsonValueArray({}).GetType(), EJson::Array);
    EXPECT_FALSE(FJsonValueBoolean(false).IsNull());
}
