/*
 * Checks JSON reading and writing against each other and against fixed text. Parse and Condensed
 * wrap the two directions and report a failure themselves, so tests can chain them into round
 * trips. The cases cover field order, layout, number forms, Unicode, refused input and the depth
 * limit. Outputs that must be reset or left alone on failure are filled beforehand, so that either
 * effect can be seen.
 */
#include "Serialization/JsonSerializer.h"

#include "Dom/JsonObject.h"
#include "Dom/JsonValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
std::shared_ptr<FJsonValue> Parse(const FString& Text)
{
    std::shared_ptr<FJsonValue> Value;
    FString Error;
    // EXPECT records a failure and goes on, so a failed parse returns a null pointer. ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(FJsonSerializer::Deserialize(Text, Value, &Error)) << Error;
    return Value;
}

FString Condensed(const std::shared_ptr<FJsonValue>& Value)
{
    FString Text;
    EXPECT_TRUE(FJsonSerializer::Serialize(Value, Text, EJsonPrintStyle::Condensed));
    return Text;
}

// A depth of 3 gives [[[]]], so Depth is exactly the number of containers open at the innermost
// point.
FString NestedArrays(int Depth)
{
    return FString(Depth, '[') + FString(Depth, ']');
}
} // namespace

TEST(JsonSerializer, CondensedRoundTripKeepsTextOrderAndValues)
{
    // The texts are already in condensed form, so the output must equal the input. Having zeta
    // before alpha shows that fields are not sorted.
    const FString Texts[] = {
        R"({"zeta":1,"alpha":[true,false,null],"mid":{"b":"x","a":{}},"empty":[]})",
        R"([1,-2,3.25,"s",{"k":null}])",
        R"("just a string")",
        "null",
        "-17",
    };
    for (const FString& Text : Texts)
    {
        SCOPED_TRACE(Text);
        EXPECT_EQ(Condensed(Parse(Text)), Text);
    }
}

TEST(JsonSerializer, PrettyPrintUsesOneMemberPerLineWithTabs)
{
    auto Object = std::make_shared<FJsonObject>();
    Object->SetStringField("name", "chair");
    Object->SetArrayField("size",
                          {std::make_shared<FJsonValueNumber>(1), std::make_shared<FJsonValueNumber>(2)});
    FString Text;
    // No style is given, so this also checks that Pretty is the default.
    ASSERT_TRUE(FJsonSerializer::Serialize(Object, Text));
    EXPECT_EQ(Text, "{\n\t\"name\": \"chair\",\n\t\"size\": [\n\t\t1,\n\t\t2\n\t]\n}");
    std::shared_ptr<FJsonObject> Back;
    ASSERT_TRUE(FJsonSerializer::Deserialize(Text, Back));
    EXPECT_EQ(Back->GetArrayField("size").size(), 2u);
}

TEST(JsonSerializer, InvalidTextFailsCleanly)
{
    const FString Cases[] = {
        "",
        "   ",
        "{",
        R"({"a":})",
        "[1,]",
        "{'a':1}",
        "tru",
        R"({"a":1} trailing)",
        "// comment\n{}",
        "NaN",
        "01",
        "1e400",
        R"("\ud800")",
        R"("\x41")",
        "\"raw\nline\"",
        "\"\xff\"",
        NestedArrays(FJsonSerializer::MaxDepth + 1),
    };
    for (const FString& Text : Cases)
    {
        // The nesting case is 1026 characters long, so the trace shows only the start.
        SCOPED_TRACE(Text.substr(0, 40));
        // Starts non-null, so the reset on failure is visible.
        std::shared_ptr<FJsonValue> Value = std::make_shared<FJsonValueNull>();
        FString Error;
        EXPECT_FALSE(FJsonSerializer::Deserialize(Text, Value, &Error));
        EXPECT_EQ(Value, nullptr);
        EXPECT_FALSE(Error.empty());
    }
}

TEST(JsonSerializer, NestingUpToTheLimitReadsAndWrites)
{
    // Exactly 512 levels must pass both ways; the writer reaches the innermost array with Depth
    // 511.
    const FString Text = NestedArrays(FJsonSerializer::MaxDepth);
    EXPECT_EQ(Condensed(Parse(Text)), Text);
}

TEST(JsonSerializer, ObjectReaderNeedsAnObjectAtTheTop)
{
    std::shared_ptr<FJsonObject> Object = std::make_shared<FJsonObject>();
    FString Error;
    EXPECT_FALSE(FJsonSerializer::Deserialize(FString("[1]"), Object, &Error));
    EXPECT_EQ(Object, nullptr);
    EXPECT_EQ(Error, "the top-level value is not an object");
    // Without an error string, the failure path must not write through the null default.
    EXPECT_FALSE(FJsonSerializer::Deserialize(FString("{"), Object));
    // The parser skips a UTF-8 byte order mark at the start of the text.
    ASSERT_TRUE(FJsonSerializer::Deserialize(FString("\xEF\xBB\xBF{\"a\":1}"), Object));
    EXPECT_EQ(Object->GetIntegerField("a"), 1);
}

TEST(JsonSerializer, UnicodeEscapesBecomeUtf8AndWriteBackRaw)
{
    const std::shared_ptr<FJsonValue> Value =
        Parse(R"(["\u00e9", "\ud83d\ude00", "\u4ef7\u683c", "a\"b\\c\/d\t"])");
    const FJsonValueArrayType& Items = Value->AsArray();
    ASSERT_EQ(Items.size(), 4u);
    EXPECT_EQ(Items[0]->AsString(), "é");
    EXPECT_EQ(Items[1]->AsString(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Items[2]->AsString(), "价格");
    EXPECT_EQ(Items[3]->AsString(), "a\"b\\c/d\t");
    // Writing escapes only what JSON requires: the quote, backslash and tab stay escaped, while
    // the slash and the non-ASCII letters come out plain.
    EXPECT_EQ(Condensed(Value), R"(["é","😀","价格","a\"b\\c/d\t"])");
    EXPECT_EQ(Condensed(std::make_shared<FJsonValueString>(FString("\x01", 1))), R"("\u0001")");
}

TEST(JsonSerializer, NumbersKeepIntegersExactAndDoublesRoundTrip)
{
    struct FCase
    {
        const char* Text;
        const char* Written;
        double AsDouble;
    };
    // 9007199254740993 is 2^53 + 1, which a double rounds down, so only integer storage keeps the
    // text. The next two are the largest uint64 and the smallest int64; the 30-digit number fits
    // neither and becomes a double. 1.5e3 is a double from the start, hence 1500.0 when written.
    const FCase Cases[] = {
        {"9007199254740993", "9007199254740993", 9007199254740992.0},
        {"18446744073709551615", "18446744073709551615", 18446744073709551615.0},
        {"-9223372036854775808", "-9223372036854775808", -9223372036854775808.0},
        {"1.5e3", "1500.0", 1500.0},
        {"1E-2", "0.01", 0.01},
        {"0.1", "0.1", 0.1},
        {"-0.0", "-0.0", -0.0},
        {"123456789012345678901234567890", "1.2345678901234568e+29", 1.2345678901234568e+29},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        const std::shared_ptr<FJsonValue> Value = Parse(Case.Text);
        ASSERT_NE(Value, nullptr);
        EXPECT_EQ(Value->GetType(), EJson::Number);
        // -0.0 compares equal to 0.0, so only the written text below proves that the sign was
        // kept.
        EXPECT_EQ(Value->AsNumber(), Case.AsDouble);
        EXPECT_EQ(Condensed(Value), Case.Written);
    }
    int64 Exact = 0;
    // The number has no minus sign and is stored as uint64, yet it must read exactly as int64.
    ASSERT_TRUE(Parse("9007199254740993")->TryGetNumber(Exact));
    EXPECT_EQ(Exact, 9007199254740993);
}

TEST(JsonSerializer, RepeatedNamesKeepTheFirstPlaceAndTheLastValue)
{
    std::shared_ptr<FJsonObject> Object;
    // port matches Port, so it takes over the first slot with its own spelling and value, and
    // Debug stays second.
    ASSERT_TRUE(FJsonSerializer::Deserialize(FString(R"({"Port":1,"Debug":true,"port":2})"), Object));
    ASSERT_EQ(Object->Values().size(), 2u);
    EXPECT_EQ(Object->Values()[0].Key, "port");
    EXPECT_EQ(Object->GetIntegerField("Port"), 2);
}

TEST(JsonSerializer, SerializeRefusesWhatJsonCannotHold)
{
    FString Text = "untouched";
    const double Inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(FJsonSerializer::Serialize(std::make_shared<FJsonValueNumber>(Inf), Text));
    EXPECT_FALSE(FJsonSerializer::Serialize(
        std::make_shared<FJsonValueNumber>(std::numeric_limits<double>::quiet_NaN()), Text));
    // 0xC3 starts a two-byte UTF-8 sequence whose second byte is absent.
    EXPECT_FALSE(FJsonSerializer::Serialize(std::make_shared<FJsonValueString>("\xC3"), Text));
    EXPECT_FALSE(FJsonSerializer::Serialize(std::shared_ptr<FJsonObject>(), Text));
    EXPECT_FALSE(FJsonSerializer::Serialize(std::shared_ptr<FJsonValue>(), Text));

    auto Cycle = std::make_shared<FJsonObject>();
    // The writer does not look for cycles; it follows self until the depth limit stops it.
    Cycle->SetObjectField("self", Cycle);
    EXPECT_FALSE(FJsonSerializer::Serialize(Cycle, Text));
    Cycle->RemoveField("self"); // break the cycle so the object is freed
    EXPECT_EQ(Text, "untouched");
}

TEST(JsonSerializer, ReadsModuleSettingsWhateverTheirCase)
{
    std::shared_ptr<FJsonObject> Settings;
    ASSERT_TRUE(FJsonSerializer::Deserialize(FString(R"({"main":{"PORT":9229.9,"debug":true},"Other":null})"),
                                             Settings));
    const std::shared_ptr<FJsonObject>* Module = nullptr;
    ASSERT_TRUE(Settings->TryGetObjectField("Main", Module));
    // GetNumberField gives 9229.9, and the cast drops the fraction.
    EXPECT_EQ(static_cast<int32>((*Module)->GetNumberField("Port")), 9229);
    EXPECT_TRUE((*Module)->GetBoolField("Debug"));
    EXPECT_FALSE((*Module)->GetBoolField("WaitDebug"));
    // Other is present but null, which does not count as an object.
    EXPECT_FALSE(Settings->TryGetObjectField("Other", Module));
}
