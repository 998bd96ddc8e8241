// Worker option parsing, pbr option lookup and thread counts.
#include "RunnerOptions.h"

#include "RunnerErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace QMAIRunner;

namespace
{
// Puts a program name in front, because the parser takes the whole argument vector with element 0
// as the program. The name differs from the "QMAIRunner" that each expected pbr list starts with,
// so the table also proves that the parser writes its own fixed name there and does not copy
// element 0.
std::vector<std::string> WithProgram(std::vector<std::string> Args)
{
    Args.insert(Args.begin(), "QMAIRunner-path");
    return Args;
}
} // namespace

TEST(RunnerOptions, CommandLineTable)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Args;
        // Filled by position in the order material type, dump path, ORT library, OpenCV library,
        // library, cancel event. An empty {} stands for the default field values, so those rows
        // check that the parser leaves the defaults alone.
        FRunnerOptions Expected;
        std::vector<std::string> ExpectedPbr;
    };
    // Worker options are read as name and value pairs until "--" stands where a name is due; the
    // rest goes to pbr. In "separator as a value", --dump_rgb consumes the first "--", --dll_path
    // consumes "l.so", and only the next "--" ends the worker options, leaving "x". The material
    // type is "other" unless given, and an explicit empty value replaces even that default.
    const FCase Cases[] = {
        {"no options", {}, {}, {"QMAIRunner"}},
        {"no separator", {"--dll_path", "a.so"}, {"other", "", "", "", "a.so", ""}, {"QMAIRunner"}},
        {"final separator", {"--dll_path", "a.so", "--"}, {"other", "", "", "", "a.so", ""}, {"QMAIRunner"}},
        {"all six",
         {"--material_type", "wood", "--dump_rgb", "d.png", "--ort_dll", "o.so", "--opencv_dll", "c.so",
          "--dll_path", "l.so", "--cancel_event", "Local\\E", "--", "--threads", "4"},
         {"wood", "d.png", "o.so", "c.so", "l.so", "Local\\E"},
         {"QMAIRunner", "--threads", "4"}},
        {"separator as a value",
         {"--dump_rgb", "--", "--dll_path", "l.so", "--", "x"},
         {"other", "--", "", "", "l.so", ""},
         {"QMAIRunner", "x"}},
        {"value beginning with hyphens",
         {"--dll_path", "--threads"},
         {"other", "", "", "", "--threads", ""},
         {"QMAIRunner"}},
        {"repeated option keeps the last",
         {"--dll_path", "a.so", "--dll_path", ""},
         {"other", "", "", "", "", ""},
         {"QMAIRunner"}},
        {"empty values", {"--material_type", "", "--dump_rgb", ""}, {"", "", "", "", "", ""}, {"QMAIRunner"}},
        {"pbr arguments pass unchanged",
         {"--", "--dll_path", "", "--", "中文"},
         {},
         {"QMAIRunner", "--dll_path", "", "--", "中文"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FParsedCommandLine Parsed = ParseRunnerCommandLine(WithProgram(Case.Args));
        EXPECT_EQ(Parsed.Options.MaterialType, Case.Expected.MaterialType);
        EXPECT_EQ(Parsed.Options.DumpPath, Case.Expected.DumpPath);
        EXPECT_EQ(Parsed.Options.OrtLibraryPath, Case.Expected.OrtLibraryPath);
        EXPECT_EQ(Parsed.Options.OpenCvLibraryPath, Case.Expected.OpenCvLibraryPath);
        EXPECT_EQ(Parsed.Options.LibraryPath, Case.Expected.LibraryPath);
        EXPECT_EQ(Parsed.Options.CancelEventName, Case.Expected.CancelEventName);
        EXPECT_EQ(Parsed.PbrArguments, Case.ExpectedPbr);
    }
}

TEST(RunnerOptions, RefusesMalformedOptions)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Args;
        std::string Message;
    };
    // The rows fix the order of the checks: a name without a value is reported as such before the
    // name is looked up, so a lone --bogus is "missing value", not "unknown". Names must match in
    // full and in case. --threads is a pbr option, so it is refused when it comes before the
    // separator.
    const FCase Cases[] = {
        {"last name without value",
         {"--dll_path", "a.so", "--material_type"},
         "参数错误：--material_type 缺少取值"},
        {"unknown last name reports the missing value", {"--bogus"}, "参数错误：--bogus 缺少取值"},
        {"other capitals", {"--Material_type", "wood"}, "参数错误：未知参数 --Material_type"},
        {"unknown name", {"--threads", "4", "--", "x"}, "参数错误：未知参数 --threads"},
        {"prefix of a name", {"--dll", "a.so"}, "参数错误：未知参数 --dll"},
        {"empty name", {"", "x"}, "参数错误：未知参数 "},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        try
        {
            ParseRunnerCommandLine(WithProgram(Case.Args));
            // Reached only when nothing was thrown; without it an accepted bad command line would
            // pass unnoticed. Exceptions of a type other than FRunnerExit leave the handler and
            // fail the test through the framework.
            ADD_FAILURE() << "accepted";
        }
        catch (const FRunnerExit& Exit)
        {
            EXPECT_EQ(Exit.Code, 1);
            EXPECT_EQ(std::string(Exit.what()), Case.Message);
        }
    }
}

TEST(RunnerOptions, MaterialTypesAreExact)
{
    EXPECT_TRUE(IsKnownMaterialType("wood"));
    EXPECT_TRUE(IsKnownMaterialType("stone"));
    EXPECT_TRUE(IsKnownMaterialType("other"));
    // The empty string is refused here although the parser accepts an empty --material_type, so
    // parsing and checking the type are separate steps and a caller needs both.
    for (const char* Refused : {"Wood", "WOOD", "", "wood ", "metal"})
        EXPECT_FALSE(IsKnownMaterialType(Refused)) << Refused;
}

TEST(RunnerOptions, FindPbrOptionLooksOnlyAtNamePositions)
{
    // After the program name, names sit at the odd indexes and values at the even ones. The
    // "--threads" at index 2 is the value of --texture_type, so the lookup goes on to index 5 and
    // returns "3".
    const std::vector<std::string> Args = {"QMAIRunner", "--texture_type", "--threads", "--output_pbr_dir",
                                           "/out",       "--threads",      "3"};
    EXPECT_EQ(FindPbrOption(Args, "--threads"), "3");
    EXPECT_EQ(FindPbrOption(Args, "--output_pbr_dir"), "/out");
    // A value equal to an option name is not mistaken for the option.
    const std::vector<std::string> Tricky = {"QMAIRunner", "--texture_type", "--output_pbr_dir",
                                             "--output_pbr_dir", "/real"};
    EXPECT_EQ(FindPbrOption(Tricky, "--output_pbr_dir"), "/real");

    // Three ways to find nothing: no options at all, the name as last element with no value after
    // it, and the name present only as another option's value. Each must throw, with the bare
    // option name as the text.
    for (const std::vector<std::string>& Missing :
         {std::vector<std::string>{"QMAIRunner"}, std::vector<std::string>{"QMAIRunner", "--threads"},
          std::vector<std::string>{"QMAIRunner", "--texture_type", "--threads"}})
    {
        try
        {
            FindPbrOption(Missing, "--threads");
            ADD_FAILURE() << "found a value";
        }
        catch (const std::invalid_argument& Error)
        {
            EXPECT_STREQ(Error.what(), "--threads");
        }
    }
}

TEST(RunnerOptions, ThreadValueTable)
{
    struct FCase
    {
        const char* Value;
        int Threads;       // when accepted
        const char* Error; // what() when refused
    };
    // The value is read by the rules of std::stoi and then limited to 1 to 12. Leading white space
    // and a sign are accepted and reading stops at the first non-digit, so "8abc" gives 8.
    // "2147483647" still fits an int and is cut to 12, while "2147483648" is one too large and is
    // refused instead of being limited.
    const FCase Cases[] = {
        {"4", 4, nullptr},
        {"0", 1, nullptr},
        {"-3", 1, nullptr},
        {"40", 12, nullptr},
        {"12", 12, nullptr},
        {"  +7", 7, nullptr},
        {"8abc", 8, nullptr},
        {"\t\n5", 5, nullptr},
        {"2147483647", 12, nullptr},
        {"-2147483648", 1, nullptr},
        {"abc", 0, "invalid stoi argument"},
        {"", 0, "invalid stoi argument"},
        {"+", 0, "invalid stoi argument"},
        {" -x", 0, "invalid stoi argument"},
        {"2147483648", 0, "stoi argument out of range"},
        {"-99999999999999999999", 0, "stoi argument out of range"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::string("value \"") + Case.Value + "\"");
        const std::vector<std::string> Args = {"QMAIRunner", "--threads", Case.Value};
        // A null Error marks an accepted row; the 0 in the Threads column of the refused rows is
        // never compared.
        if (!Case.Error)
        {
            EXPECT_EQ(RoutingThreadCount(Args), Case.Threads);
            continue;
        }
        try
        {
            RoutingThreadCount(Args);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::exception& Error)
        {
            EXPECT_STREQ(Error.what(), Case.Error);
        }
    }
}
