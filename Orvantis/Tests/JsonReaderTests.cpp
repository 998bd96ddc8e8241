// The library's JSON reader: values, escapes, white space, numbers and error offsets.
#include "Failure.h"
#include "JsonReader.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Orvantis;

namespace
{
// Parses Text as a document whose member "v" is inspected; returns the failure text or "".
std::string TryParse(const std::string& Text, JsonValue& OutValue)
{
    // Returns "" on success. When parsing throws, the assignment never happens and OutValue keeps
    // what it held before.
    try
    {
        OutValue = ParseJsonDocument(std::vector<uint8_t>(Text.begin(), Text.end()), "/d/x.json");
        return "";
    }
    catch (const Failure& Error)
    {
        // Each refusal must carry the same code, whether it concerns the format, the top-level
        // type or the depth.
        EXPECT_EQ(Error.GetCode(), ResultCode::LoadFailure);
        return Error.what();
    }
}

// Uses EXPECT_EQ because the ASSERT macros need a function returning void. After a failed parse
// the test is already marked as failed, and the lookup then runs on a default JsonValue.
std::string StringMember(const std::string& Text)
{
    JsonValue Value;
    const std::string Error = TryParse(Text, Value);
    EXPECT_EQ(Error, "");
    return GetStringMember(Value, "v");
}
} // namespace

TEST(JsonReader, UnescapesStrings)
{
    struct FCase
    {
        const char* Name;
        std::string Text;
        std::string Expected;
    };
    // The pair d83d de00 joins to code point 1F600 and so to four UTF-8 bytes, while a lone d800
    // is written as the three bytes ED A0 80. The expected text of "high then letter" is split in
    // two because a hex escape would otherwise take the A as one more digit.
    const FCase Cases[] = {
        {"simple escapes", R"({"v": "a\"b\\c\/d\b\f\n\r\t"})", "a\"b\\c/d\x08\x0C\n\r\t"},
        {"two-byte code point", R"({"v": "\u00e9"})", "\xC3\xA9"},
        {"upper-case hex", R"({"v": "\u00E9"})", "\xC3\xA9"},
        {"surrogate pair", R"({"v": "\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", R"({"v": "\ud800"})", "\xED\xA0\x80"},
        // A high surrogate followed by an escape that is not a low surrogate stands alone.
        {"high then letter", R"({"v": "\ud800\u0041"})",
         "\xED\xA0\x80"
         "A"},
        {"high then high", R"({"v": "\ud800\ud800"})", "\xED\xA0\x80\xED\xA0\x80"},
        {"raw bytes kept", "{\"v\": \"\x01\xE6\x9C\xA8\"}", "\x01\xE6\x9C\xA8"},
        {"last duplicate wins", R"({"v": "first", "v": "second"})", "second"},
        {"byte-order mark dropped", "\xEF\xBB\xBF{\"v\": \"x\"}", "x"},
        {"trailing text ignored", R"({"v": "x"} {garbage)", "x"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(StringMember(Case.Text), Case.Expected);
    }
}

TEST(JsonReader, ReadsLiteralsNumbersAndNesting)
{
    JsonValue Root;
    // Asserted because the lines below dereference what FindMember returns, and it returns null
    // for a missing member.
    ASSERT_EQ(
        TryParse(
            R"( { "t" : true, "f":false, "n":null, "a":[1, -2.5e1, [] , {}], "i": Infinity, "x": nan } )",
            Root),
        "");
    EXPECT_TRUE(FindMember(Root, "t")->boolean);
    EXPECT_EQ(FindMember(Root, "f")->kind, JsonValue::EKind::Boolean);
    EXPECT_FALSE(FindMember(Root, "f")->boolean);
    EXPECT_EQ(FindMember(Root, "n")->kind, JsonValue::EKind::Null);
    const JsonValue& Array = *FindMember(Root, "a");
    // The count has to hold before the four elements are indexed.
    ASSERT_EQ(Array.array.size(), 4u);
    EXPECT_EQ(Array.array[0].number, 1.0);
    EXPECT_EQ(Array.array[1].number, -25.0);
    EXPECT_EQ(Array.array[2].kind, JsonValue::EKind::Array);
    EXPECT_EQ(Array.array[3].kind, JsonValue::EKind::Object);
    // Infinity and nan are not part of standard JSON, but this reader takes them as numbers.
    EXPECT_TRUE(std::isinf(FindMember(Root, "i")->number));
    EXPECT_TRUE(std::isnan(FindMember(Root, "x")->number));
    EXPECT_EQ(FindMember(Root, "missing"), nullptr);
    // A member of another kind gives the empty string and no failure, so a caller cannot tell it
    // from a string that is empty.
    EXPECT_EQ(GetStringMember(Root, "t"), ""); // not a string
}

TEST(JsonReader, ReportsFormatErrorsWithTheirByteOffset)
{
    struct FCase
    {
        const char* Name;
        std::string Text;
        std::string Message;
    };
    const std::string Prefix = "/d/x.json: ";
    // Offsets count from 0 and do not include a byte-order mark, as the second row shows. In {"a":
    // +1} the plus sign is byte 6. A number out of range is reported at its first byte, a bad
    // escape just behind its letter (byte 9 for an x at byte 8), and an unterminated string at the
    // end of the text, byte 10.
    const FCase Cases[] = {
        {"empty", "", Prefix + "JSON 格式错误，位置 0"},
        {"only byte-order mark", "\xEF\xBB\xBF", Prefix + "JSON 格式错误，位置 0"},
        {"unterminated object", "{", Prefix + "JSON 格式错误，位置 1"},
        {"missing colon", R"({"a" 1})", Prefix + "JSON 格式错误，位置 5"},
        {"plus sign", R"({"a": +1})", Prefix + "JSON 格式错误，位置 6"},
        {"overflow", R"({"a": 1e999})", Prefix + "JSON 格式错误，位置 6"},
        {"form feed is not space", "{\f}", Prefix + "JSON 格式错误，位置 1"},
        {"unterminated string", R"({"a": "abc)", Prefix + "JSON 格式错误，位置 10"},
        {"bad escape", R"({"a": "\x"})", Prefix + "JSON 格式错误，位置 9"},
        {"short unicode escape", R"({"a":"\u12)", Prefix + "JSON 格式错误，位置 8"},
        {"trailing comma", R"({"a": 1,})", Prefix + "JSON 格式错误，位置 8"},
        {"top-level array", "[1]", Prefix + "顶层不是对象"},
        {"top-level string", R"("x")", Prefix + "顶层不是对象"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        JsonValue Value;
        EXPECT_EQ(TryParse(Case.Text, Value), Case.Message);
    }
}

TEST(JsonReader, NonHexUnicodeEscapeFailsWithTheConversionText)
{
    JsonValue Value;
    const std::string Message = TryParse(R"({"a": "\uzzzz"})", Value);
    // The path prefix is fixed, but the text behind it comes from the failed conversion, so the
    // test only rules out the usual format message.
    EXPECT_EQ(Message.rfind("/d/x.json: ", 0), 0u) << Message;
    EXPECT_EQ(Message.find("JSON 格式错误"), std::string::npos) << Message;
}

TEST(ReadJsonFile, MissingFileNamesThePath)
{
    try
    {
        // The result is not needed; coming back at all means that the missing file was accepted.
        ReadJsonFile("/nonexistent-folder/config.json");
        ADD_FAILURE() << "accepted";
    }
    catch (const Failure& Error)
    {
        EXPECT_EQ(Error.GetCode(), ResultCode::LoadFailure);
        EXPECT_STREQ(Error.what(), "缺少或无法读取: /nonexistent-folder/config.json");
    }
}

TEST(JsonReader, NestingStopsAtTheEngineReadersDepth)
{
    // The top level counts as the first of 512 levels; the opening bracket of level 513 fails.
    const auto Nested = [](const std::string& Open, const std::string& Close, int Levels)
    {
        std::string Text;
        for (int I = 0; I < Levels; ++I)
        {
            Text += Open;
        }
        // The innermost object needs a value after its "a":, whereas the innermost array may stay
        // empty.
        Text += Close == "}" ? "0" : "";
        for (int I = 0; I < Levels; ++I)
        {
            Text += Close;
        }
        return "{\"v\":" + Text + "}";
    };
    JsonValue Value;
    // One level fewer than MaxDepth, because the object that Nested wraps around the text already
    // uses the first level.
    EXPECT_EQ(TryParse(Nested("[", "]", JsonReader::MaxDepth - 1), Value), "");
    EXPECT_EQ(TryParse(Nested("{\"a\":", "}", JsonReader::MaxDepth - 1), Value), "");
    // The offset of the bracket one level too deep: 5 bytes of "{\"v\":" plus the 511 before it.
    EXPECT_EQ(TryParse(Nested("[", "]", JsonReader::MaxDepth), Value), "/d/x.json: JSON 格式错误，位置 516");
    // A data file of 50,000 open brackets once ran the reader off its stack.
    EXPECT_EQ(TryParse(std::string(50000, '['), Value), "/d/x.json: JSON 格式错误，位置 512");

    // Levels close again: many deep siblings in a row stay within the limit.
    std::string Siblings = "{\"v\":[";
    // The outer object and the array take two levels, so each sibling may open MaxDepth - 2 more
    // and just reach the limit. If closing brackets did not give their levels back, the second
    // sibling would already fail.
    for (int I = 0; I < 100; ++I)
    {
        Siblings += (I ? "," : "") + std::string(JsonReader::MaxDepth - 2, '[') +
                    std::string(JsonReader::MaxDepth - 2, ']');
    }
    EXPECT_EQ(TryParse(Siblings + "]}", Value), "");
    // And a failure deep inside leaves a reader that counts from zero for the next document.
    EXPECT_NE(TryParse(Nested("[", "]", JsonReader::MaxDepth), Value), "");
    EXPECT_EQ(TryParse(Nested("[", "]", JsonReader::MaxDepth - 1), Value), "");
}
