// Argument-pair parsing of pbr and the strict UTF-8 check of paths.
#include "Failure.h"
#include "PbrArguments.h"
#include "Utf8.h"

#include <gtest/gtest.h>

using namespace Orvantis;

namespace
{
// Feeds argument lists to ParsePbrArguments and compares the outcome with tables of expected
// messages. ParseList turns a list into a C-style argv and folds the result or the thrown Failure
// into this struct, so a test can check either without its own try block. The null-pointer cases
// bypass it, because strings cannot express them. The last two tests exercise the path conversions
// directly, one that refuses malformed bytes and one that replaces them.
struct FParsed
{
    bool bAccepted = false;
    std::string Message;
    PbrArguments Args;
};

FParsed ParseList(const std::vector<std::string>& Tail)
{
    // Owns the characters that Argv points to, so it is filled completely before the first pointer
    // is taken; growing it later could leave those pointers dangling.
    std::vector<std::string> Storage = {"prog"};
    Storage.insert(Storage.end(), Tail.begin(), Tail.end());
    std::vector<const char*> Argv;
    for (const std::string& Arg : Storage)
    {
        Argv.push_back(Arg.c_str());
    }
    FParsed Result;
    try
    {
        Result.Args = ParsePbrArguments(static_cast<int32_t>(Argv.size()), Argv.data());
        Result.bAccepted = true;
    }
    catch (const Failure& Error)
    {
        // Checks the code for each refused list here, which leaves only the message to the
        // callers.
        EXPECT_EQ(Error.GetCode(), ResultCode::BadArguments);
        Result.Message = Error.what();
    }
    return Result;
}

const std::vector<std::string> Required = {"--texture_img_path", "in.jpg", "--output_pbr_dir", "out"};

// Appends after the two mandatory pairs, so a refusal can only come from what Extra adds.
std::vector<std::string> WithRequired(std::vector<std::string> Extra)
{
    std::vector<std::string> List = Required;
    List.insert(List.end(), Extra.begin(), Extra.end());
    return List;
}
} // namespace

TEST(ParsePbrArguments, RefusesBadListsWithTheirMessages)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Tail;
        const char* Message;
    };
    // The rows also fix which error wins. "--bogus" stands last without a value yet is reported as
    // unknown, so the name is looked up before its value is sought. For numbers, "65" is well
    // formed but out of range, while "0100", "+8", " 8" and the empty text are refused for their
    // form and get the other message.
    const FCase Cases[] = {
        {"only element 0", {}, "必需 --texture_img_path 与 --output_pbr_dir"},
        {"unknown name", {"--texture"}, "未知参数: --texture"},
        {"other letter case", {"--Threads", "8"}, "未知参数: --Threads"},
        {"unknown before missing value", {"--output_pbr_dir", "o", "--bogus"}, "未知参数: --bogus"},
        {"last name without value",
         {"--output_pbr_dir", "o", "--texture_img_path"},
         "参数缺少取值: --texture_img_path"},
        {"duplicate even if equal",
         {"--output_pbr_dir", "o", "--output_pbr_dir", "o"},
         "参数重复: --output_pbr_dir"},
        {"empty input path",
         {"--texture_img_path", "", "--output_pbr_dir", "o"},
         "必需 --texture_img_path 与 --output_pbr_dir"},
        {"missing output", {"--texture_img_path", "a"}, "必需 --texture_img_path 与 --output_pbr_dir"},
        {"api name", WithRequired({"--api_name", "PBR"}), "--api_name 只接受 pbr、mat_pbr"},
        {"normal", WithRequired({"--normal", "dx"}), "--normal 只接受 DX、GL"},
        {"height bits 12", WithRequired({"--height_bits", "12"}), "--height_bits 只接受 8、16"},
        {"height bits sign", WithRequired({"--height_bits", "+8"}), "--height_bits 取值非法"},
        {"threads 0", WithRequired({"--threads", "0"}), "--threads 取值 1–64"},
        {"threads 65", WithRequired({"--threads", "65"}), "--threads 取值 1–64"},
        {"threads four digits", WithRequired({"--threads", "0100"}), "--threads 取值非法"},
        {"threads sign", WithRequired({"--threads", "+8"}), "--threads 取值非法"},
        {"threads empty", WithRequired({"--threads", ""}), "--threads 取值非法"},
        {"threads space", WithRequired({"--threads", " 8"}), "--threads 取值非法"},
        // Values are checked after every pair was read, so a later unknown name wins.
        {"range check after pairs", WithRequired({"--threads", "0", "--x", "1"}), "未知参数: --x"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FParsed Parsed = ParseList(Case.Tail);
        EXPECT_FALSE(Parsed.bAccepted);
        // An accepted list leaves Message empty, so this fails too and shows which text was
        // expected.
        EXPECT_EQ(Parsed.Message, Case.Message);
    }
}

TEST(ParsePbrArguments, RefusesMissingOrNullArgv)
{
    // The null sits at index 1, where a name belongs; in NullValue it sits at index 2, where the
    // value of a known name belongs.
    const char* Null[] = {"prog", nullptr, "x"};
    const char* NullValue[] = {"prog", "--texture_img_path", nullptr};
    struct FCase
    {
        const char* Name;
        int32_t Argc;
        const char* const* Argv;
        const char* Message;
    };
    // The first two rows pass a usable array and the third a positive count, so the count and the
    // pointer are each tested alone.
    const FCase Cases[] = {
        {"zero count", 0, Null, "缺少参数"},
        {"negative count", -1, Null, "缺少参数"},
        {"null argv", 3, nullptr, "缺少参数"},
        {"null name", 3, Null, "参数为空指针"},
        {"null value", 3, NullValue, "参数缺少取值: --texture_img_path"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        try
        {
            ParsePbrArguments(Case.Argc, Case.Argv);
            // Reached only when the parser returned without throwing; the macro records the
            // failure and lets the remaining rows run.
            ADD_FAILURE() << "accepted";
        }
        catch (const Failure& Error)
        {
            EXPECT_EQ(Error.GetCode(), ResultCode::BadArguments);
            EXPECT_STREQ(Error.what(), Case.Message);
        }
    }
}

TEST(ParsePbrArguments, AcceptsValuesAndKeepsDefaults)
{
    const FParsed Defaults = ParseList(Required);
    // Stops the test here, since the fields below mean nothing after a refusal.
    ASSERT_TRUE(Defaults.bAccepted);
    EXPECT_EQ(Defaults.Args.api_name, "pbr");
    EXPECT_EQ(Defaults.Args.normal, "");
    EXPECT_EQ(Defaults.Args.threads, 0);
    EXPECT_EQ(Defaults.Args.height_bits, 0);

    // Leading zeros do not switch to octal: "064" must give 64, not 52, and "008" must give 8.
    const FParsed Given =
        ParseList(WithRequired({"--threads", "064", "--height_bits", "008", "--api_name", "mat_pbr",
                                "--normal", "GL", "--texture_type", "--wood\"\n"}));
    ASSERT_TRUE(Given.bAccepted) << Given.Message;
    EXPECT_EQ(Given.Args.threads, 64);
    EXPECT_EQ(Given.Args.height_bits, 8);
    EXPECT_EQ(Given.Args.api_name, "mat_pbr");
    EXPECT_EQ(Given.Args.normal, "GL");
    EXPECT_EQ(Given.Args.texture_type, "--wood\"\n"); // any text, also one that starts with two hyphens
    EXPECT_EQ(Given.Args.texture_img_path, "in.jpg");
    EXPECT_EQ(Given.Args.output_pbr_dir, "out");
}

TEST(Utf8ToWide, AcceptsWellFormedAndRefusesMalformedSequences)
{
    struct FCase
    {
        const char* Name;
        std::string Text;
        bool bValid;
    };
    // The malformed rows hit different limits: C0 is no valid lead, the second byte is below A0
    // after E0, above 9F after ED and above 8F after F4, and the last two rows end before their
    // three-byte sequence is complete.
    const FCase Cases[] = {
        {"empty", "", true},
        {"ascii", "C:/in/a.jpg", true},
        {"chinese", "/tmp/木纹/图.png", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"lone continuation", "a\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated", "\xE6\x9C", false},
        {"latin-1 byte", "caf\xE9", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        try
        {
            // Accepted text must come back byte for byte.
            EXPECT_EQ(Utf8ToWide(Case.Text).native(), Case.Text);
            // Reaching this line means the text was accepted, and the handler below means it was
            // refused; each side checks that bValid agrees.
            EXPECT_TRUE(Case.bValid);
        }
        catch (const Failure& Error)
        {
            EXPECT_FALSE(Case.bValid);
            EXPECT_EQ(Error.GetCode(), ResultCode::BadArguments);
            EXPECT_STREQ(Error.what(), "参数不是合法的 UTF-8");
        }
    }
}

TEST(WideToUtf8, ReplacesInvalidBytesInsteadOfFailing)
{
    EXPECT_EQ(WideToUtf8("/tmp/图"), "/tmp/图");
    // The literals are split before "b" because a hex escape takes in all hex digits that follow,
    // and "b" is one.
    EXPECT_EQ(WideToUtf8(std::string("a\xFF"
                                     "b")),
              "a\xEF\xBF\xBD"
              "b");
}
