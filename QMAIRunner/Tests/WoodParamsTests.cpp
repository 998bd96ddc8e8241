// Wood parameter files: accepted and refused contents, and the fingerprint.
#include "WoodParams.h"

#include "ParameterFiles.h"
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"

#include <gtest/gtest.h>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
std::string Gate(const std::string& Version, const std::string& BlueMax = "0.2")
{
    // Both arguments go in as raw JSON, so a text version needs its own quotes: Gate("5") writes a
    // number and Gate("\"M5a-r1\"") a string.
    return R"({"version":)" + Version + R"(,"routing":{"blue_max":)" + BlueMax +
           R"(,"fine_min":0.004,"persistence_max":0.6}})";
}

std::string P2(const std::string& Key, const std::string& Value)
{
    // Builds the file with one entry changed: P2("T", "1") starts {"T":1,"c":2.5 and keeps the
    // other defaults. An empty Value drops the entry, and an empty Key matches none, leaving all
    // defaults.
    std::string Text = "{";
    const char* Keys[] = {
        "T", "c", "k", "flip_skew", "flip_tile_share", "a_max", "along_step", "tilt_tolerance"};
    const char* Values[] = {"0.18", "2.5", "0.35", "0.5", "0.75", "64", "1.5", "0.002"};
    // The count must match both arrays, which are paired by index.
    for (int Index = 0; Index < 8; ++Index)
    {
        if (Key == Keys[Index] && Value.empty())
            continue;
        // The comma depends on the text so far rather than on Index, so dropping the first key
        // leaves no leading comma.
        Text += std::string(Text.size() > 1 ? "," : "") + "\"" + Keys[Index] +
                "\":" + (Key == Keys[Index] ? Value : Values[Index]);
    }
    return Text + "}";
}
} // namespace

TEST(WoodParams, FileContentTable)
{
    struct FCase
    {
        const char* Name;
        std::string GateText;
        std::string P2Text;
        const char* Error; // null when accepted
    };
    // The rows probe the edges of each range: T must lie strictly between 0 and 1, flip_tile_share
    // may equal either end, and k and flip_skew may be negative. A wrong type or an absent value
    // gives the numeric message, a number out of range the message naming the file. The last row
    // has both kinds of error and fixes which one is reported.
    const FCase Cases[] = {
        {"shipped defaults", DefaultGateJson, DefaultP2Json, nullptr},
        {"version M5a-r1", Gate("\"M5a-r1\""), P2("", ""), nullptr},
        {"version M5b-r2", Gate("\"M5b-r2\""), P2("", ""), nullptr},
        {"version M5b-r4", Gate("\"M5b-r4\""), P2("", ""), "Invalid gate_params.json"},
        {"version as a number", Gate("5"), P2("", ""), "Invalid gate_params.json"},
        {"threshold as text", Gate("\"M5b-r3\"", "\"0.2\""), P2("", ""), "Invalid numeric parameter"},
        {"threshold as integer", Gate("\"M5b-r3\"", "1"), P2("", ""), nullptr},
        {"threshold missing", R"({"version":"M5b-r3","routing":{"fine_min":0,"persistence_max":1}})",
         P2("", ""), "Invalid numeric parameter"},
        {"routing missing", R"({"version":"M5b-r3"})", P2("", ""), "Invalid numeric parameter"},
        {"T equal to 1", Gate("\"M5b-r3\""), P2("T", "1"), "Invalid p2_params.json"},
        {"T equal to 0", Gate("\"M5b-r3\""), P2("T", "0"), "Invalid p2_params.json"},
        {"c equal to 0", Gate("\"M5b-r3\""), P2("c", "0"), "Invalid p2_params.json"},
        {"flip_tile_share 1.5", Gate("\"M5b-r3\""), P2("flip_tile_share", "1.5"), "Invalid p2_params.json"},
        {"flip_tile_share 0", Gate("\"M5b-r3\""), P2("flip_tile_share", "0"), nullptr},
        {"flip_tile_share 1", Gate("\"M5b-r3\""), P2("flip_tile_share", "1"), nullptr},
        {"negative k", Gate("\"M5b-r3\""), P2("k", "-2"), nullptr},
        {"negative flip_skew", Gate("\"M5b-r3\""), P2("flip_skew", "-0.5"), nullptr},
        {"a_max 0", Gate("\"M5b-r3\""), P2("a_max", "0"), "Invalid p2_params.json"},
        {"along_step negative", Gate("\"M5b-r3\""), P2("along_step", "-1"), "Invalid p2_params.json"},
        {"tilt_tolerance 0", Gate("\"M5b-r3\""), P2("tilt_tolerance", "0"), "Invalid p2_params.json"},
        {"p2 value missing", Gate("\"M5b-r3\""), P2("along_step", ""), "Invalid numeric parameter"},
        {"p2 value as text", Gate("\"M5b-r3\""), P2("k", "\"x\""), "Invalid numeric parameter"},
        {"bad version and bad numbers: numbers first", Gate("\"bad\"", "\"x\""), P2("", ""),
         "Invalid numeric parameter"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A fresh folder per row keeps one case's files from reaching the next.
        FTempFolder Temp;
        WriteTextFile(Temp.Dir() / "gate_params.json", Case.GateText);
        WriteTextFile(Temp.Dir() / "p2_params.json", Case.P2Text);
        if (!Case.Error)
        {
            const auto Loaded = QMAIRunner::LoadWoodParams(Temp.Dir());
            // The fingerprint covers the file texts exactly as written, gate file first.
            EXPECT_EQ(Loaded->AlgoVersion, ParamsFingerprint(Case.GateText, Case.P2Text));
            continue;
        }
        try
        {
            QMAIRunner::LoadWoodParams(Temp.Dir());
            // Non-fatal, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const QMAIRunner::LoadError& Error)
        {
            // Another exception type is not caught here and would end the whole test, rows after
            // it included.
            EXPECT_STREQ(Error.what(), Case.Error);
        }
    }
}

TEST(WoodParams, ReadsTheValuesInTheirFields)
{
    FTempFolder Temp;
    // Apart from T and flip_tile_share, both 0.5, the values differ, so a value stored in the
    // wrong field shows up. Whole numbers such as 3 must load as well, and the unknown entries
    // "extra" and "note" must be ignored. The fractions are exact in binary, which allows
    // comparing with EXPECT_EQ.
    WriteTextFile(
        Temp.Dir() / "gate_params.json",
        R"({"version":"M5b-r3","extra":[1,2],"routing":{"blue_max":0.25,"fine_min":3,"persistence_max":-1}})");
    WriteTextFile(Temp.Dir() / "p2_params.json",
                  R"({"T":0.5,"c":2,"k":-3,"flip_skew":4,"flip_tile_share":0.5,)"
                  R"("a_max":6,"along_step":7,"tilt_tolerance":0.125,"note":"x"})");
    const auto P = QMAIRunner::LoadWoodParams(Temp.Dir());
    EXPECT_EQ(P->BlueMax, 0.25);
    EXPECT_EQ(P->FineMin, 3);
    EXPECT_EQ(P->PersistenceMax, -1);
    EXPECT_EQ(P->T, 0.5);
    EXPECT_EQ(P->C, 2);
    EXPECT_EQ(P->K, -3);
    EXPECT_EQ(P->FlipSkew, 4);
    EXPECT_EQ(P->FlipTileShare, 0.5);
    EXPECT_EQ(P->AMax, 6);
    EXPECT_EQ(P->AlongStep, 7);
    EXPECT_EQ(P->TiltTolerance, 0.125);
}

TEST(WoodParams, MissingOrMalformedFiles)
{
    FTempFolder Temp;
    // Runs the loader on the folder as it stands at that moment, so the order of the writes
    // between the calls matters.
    const auto Expect = [&](const std::string& Message)
    {
        try
        {
            QMAIRunner::LoadWoodParams(Temp.Dir());
            ADD_FAILURE() << "accepted";
        }
        catch (const QMAIRunner::LoadError& Error)
        {
            EXPECT_EQ(std::string(Error.what()), Message);
        }
    };
    // With both files absent the gate file is the one named, which fixes the order in which they
    // are opened. Once it exists, the error moves on to the second file.
    Expect("Cannot open " + (Temp.Dir() / "gate_params.json").string());
    WriteTextFile(Temp.Dir() / "gate_params.json", DefaultGateJson);
    Expect("Cannot open " + (Temp.Dir() / "p2_params.json").string());

    // Malformed JSON surfaces as the reader's own exception, still a standard exception.
    WriteTextFile(Temp.Dir() / "p2_params.json", "{\"T\": 0.2,");
    EXPECT_THROW(QMAIRunner::LoadWoodParams(Temp.Dir()), std::exception);
    // An empty file counts as malformed, not as an empty set of parameters.
    WriteTextFile(Temp.Dir() / "p2_params.json", "");
    EXPECT_THROW(QMAIRunner::LoadWoodParams(Temp.Dir()), std::exception);
}

TEST(WoodParams, NestingIsCountedOutsideStringsOnly)
{
    // Levels(3) gives "[[[]]]".
    const auto Levels = [](int Count) { return std::string(Count, '[') + std::string(Count, ']'); };
    // The limit itself is accepted and one level more is refused.
    EXPECT_TRUE(QMAIRunner::IsJsonNestingWithin(Levels(QMAIRunner::MaxParameterNesting)));
    EXPECT_FALSE(QMAIRunner::IsJsonNestingWithin(Levels(QMAIRunner::MaxParameterNesting + 1)));
    // Objects count like arrays: one brace plus 65 more makes 66 open levels, none of them closed.
    EXPECT_FALSE(QMAIRunner::IsJsonNestingWithin("{\"a\":" + std::string(65, '{')));
    // Brackets inside strings, escaped quotes included, are text.
    EXPECT_TRUE(QMAIRunner::IsJsonNestingWithin("{\"k\":\"" + std::string(500, '[') + "\\\"" +
                                                std::string(500, '{') + "\"}"));
    // The string here holds an escaped backslash, so the quote after it ends the string and the
    // 100 brackets count. Taking that quote for an escaped one would hide them.
    EXPECT_FALSE(QMAIRunner::IsJsonNestingWithin("{\"k\":\"\\\\\"," + std::string(100, '[')));
    // Siblings close their levels again.
    std::string Siblings = "[";
    // Each sibling is one level short of the limit and sits inside the outer array, so the depth
    // peaks exactly at the limit. A counter that did not go down at closing brackets would pass it
    // at the second sibling.
    for (int I = 0; I < 50; ++I)
        Siblings += (I ? "," : "") + Levels(QMAIRunner::MaxParameterNesting - 1);
    EXPECT_TRUE(QMAIRunner::IsJsonNestingWithin(Siblings + "]"));
    // The shipped files are far from the limit.
    for (const char* Name :
         {"gate_params.json", "p2_params.json", "stone_gate_params.json", "stone_params.json"})
        EXPECT_TRUE(QMAIRunner::IsJsonNestingWithin(
            QMAIRunner::ReadWholeFile(std::filesystem::path(QMAI_SOURCE_DATA_DIR) / Name), 4))
            << Name;
}

TEST(WoodParams, FingerprintIsTheDigestPrefixOfBothFilesInOrder)
{
    // SHA-256("abc") = ba7816bf..., SHA-256("") = e3b0c442...
    EXPECT_EQ(ParamsFingerprint("ab", "c"), "ba7816bf");
    // Moving the split between the two texts gives the same result, so the digest runs over the
    // plain concatenation with no separator.
    EXPECT_EQ(ParamsFingerprint("", "abc"), "ba7816bf");
    EXPECT_EQ(ParamsFingerprint("", ""), "e3b0c442");

    const std::string GateText = DefaultGateJson;
    const std::string P2Text = DefaultP2Json;
    const std::string Base = ParamsFingerprint(GateText, P2Text);
    // Swapping the files or adding a single space or newline changes the value: it follows the raw
    // bytes, not the parsed numbers, so reformatting a parameter file also changes AlgoVersion.
    EXPECT_NE(ParamsFingerprint(P2Text, GateText), Base);
    EXPECT_NE(ParamsFingerprint(GateText + " ", P2Text), Base);
    EXPECT_NE(ParamsFingerprint(GateText, P2Text + "\n"), Base);
    // Eight lower-case hex digits stand for the first four bytes of the digest.
    EXPECT_EQ(Base.size(), 8u);
    EXPECT_EQ(Base.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(WoodParams, ShippedDataFilesLoad)
{
    // Loading the data folder itself holds the real files to the loader's version and range
    // checks. The expected fingerprint is computed from the same files, so changing a parameter
    // needs no new constant here.
    const auto P = QMAIRunner::LoadWoodParams(QMAI_SOURCE_DATA_DIR);
    EXPECT_EQ(P->AlgoVersion,
              ParamsFingerprint(
                  QMAIRunner::ReadWholeFile(std::filesystem::path(QMAI_SOURCE_DATA_DIR) / "gate_params.json"),
                  QMAIRunner::ReadWholeFile(std::filesystem::path(QMAI_SOURCE_DATA_DIR) / "p2_params.json")));
}
