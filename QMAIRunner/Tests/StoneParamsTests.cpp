// Loading and fingerprinting the stone parameter files.
#include "ParameterFiles.h"
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneParams.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
// Outcome of one load. Message is empty on success, holds the bare text of a LoadError, and starts
// with "other: " for an exception of another type.
struct FLoadResult
{
    bool bLoaded = false;
    std::string Message;
};

// Writes both parameter files into Dir, creating it if needed and replacing files already there,
// then runs the real loader on them. Exceptions derived from std::exception become a result, so
// table-driven tests can compare text.
FLoadResult TryLoad(const std::filesystem::path& Dir, const std::string& GateJson,
                    const std::string& ShapeJson)
{
    std::filesystem::create_directories(Dir);
    WriteTextFile(Dir / "stone_gate_params.json", GateJson);
    WriteTextFile(Dir / "stone_params.json", ShapeJson);
    try
    {
        QMAIRunner::LoadStoneParams(Dir);
        return {true, ""};
    }
    catch (const QMAIRunner::LoadError& Error)
    {
        return {false, Error.what()};
    }
    catch (const std::exception& Error)
    {
        // The prefix keeps a foreign exception from passing as a LoadError with the same text.
        return {false, std::string("other: ") + Error.what()};
    }
}

// Changes only the first occurrence, which leaves the other entries valid. A pattern that is
// absent is recorded as a failure, because the case would then not test what its name says.
std::string Replace(const std::string& Text, const std::string& From, const std::string& To)
{
    const size_t At = Text.find(From);
    EXPECT_NE(At, std::string::npos) << From;
    return Text.substr(0, At) + To + Text.substr(At + From.size());
}

// The gate file with thresholds i and j swapped.
std::string SwapThresholds(int First, int Second)
{
    // A named copy, because the regex iterators and their matches refer to this string while the
    // loop runs.
    const std::string Gate = StoneTest::StoneGateJson;
    std::vector<std::string> Entries;
    // Matches one threshold object up to its first closing brace, which works as long as the
    // entries hold no nested objects. First and Second count these matches from 0.
    const std::regex Entry(R"(\{"feature":[^}]*\})");
    for (auto It = std::sregex_iterator(Gate.begin(), Gate.end(), Entry); It != std::sregex_iterator(); ++It)
        Entries.push_back(It->str());
    std::swap(Entries[First], Entries[Second]);
    std::string Joined;
    for (const std::string& Text : Entries)
        Joined += (Joined.empty() ? "" : ",") + Text;
    // Version and entries are the same as before, so the order is the only thing the loader can
    // object to.
    return R"({"version":"M5c-r2","thresholds":[)" + Joined + "]}";
}

// The test gate has nine thresholds. A count of 10 appends one that is well formed; any other
// argument removes the last one and so gives eight.
std::string WithThresholdCount(int Count)
{
    std::string Gate = StoneTest::StoneGateJson;
    const std::string Extra = R"(,{"feature":"signal","direction":"min","value":0})";
    if (Count == 10)
        return Replace(Gate, "}]}", "}" + Extra + "]}");
    // Cutting at the comma before the last entry and closing the list again leaves valid JSON, so
    // the refusal comes from the count and not from the parser.
    const size_t Last = Gate.rfind(",{\"feature\"");
    return Gate.substr(0, Last) + "]}";
}
} // namespace

TEST(StoneParams, LoadsThresholdsInFileOrderAndTheShapeNumbers)
{
    FTempFolder Temp;
    const FStoneParams P = StoneTest::LoadTestStoneParams(Temp.Dir());
    ASSERT_EQ(P.Thresholds.size(), 9u);
    // block_count appears twice, first as a lower and then as an upper bound, so a lookup by name
    // alone would not tell them apart; the position does.
    EXPECT_EQ(P.Thresholds[0].Feature, "block_count");
    EXPECT_TRUE(P.Thresholds[0].bMin);
    EXPECT_EQ(P.Thresholds[1].Feature, "block_count");
    EXPECT_FALSE(P.Thresholds[1].bMin);
    EXPECT_EQ(P.Thresholds[1].Value, 4000);
    EXPECT_EQ(P.Thresholds[8].Feature, "ai_evidence_q10");
    EXPECT_EQ(P.G, 1.0);
    EXPECT_EQ(P.BevelWidth2k, 12);
    EXPECT_EQ(P.AMax, 64);
    // The fingerprint is taken over the text of the files and not over parsed numbers, so the same
    // two strings must reproduce it.
    EXPECT_EQ(P.Fingerprint, ParamsFingerprint(StoneTest::StoneGateJson, StoneTest::StoneShapeJson));
}

TEST(StoneParams, RefusesMalformedFiles)
{
    FTempFolder Temp;
    const std::string Gate = StoneTest::StoneGateJson;
    const std::string Shape = StoneTest::StoneShapeJson;
    struct FCase
    {
        const char* Name;
        std::string GateJson;
        std::string ShapeJson;
        const char* Message; // empty: accepted
    };
    // Each refused case departs from the accepted form in one place, which ties the message to
    // that place. The limits differ: g and a_max must be above zero, while lambda_ai_low may be
    // zero but not negative. Swapping entries 2 and 3 keeps both valid on their own, so it shows
    // that the order is fixed.
    const FCase Cases[] = {
        {"shipped form", Gate, Shape, ""},
        {"thresholds in another order", SwapThresholds(2, 3), Shape, "Invalid stone threshold"},
        {"eight thresholds", WithThresholdCount(8), Shape, "Invalid stone parameter schema"},
        {"ten thresholds", WithThresholdCount(10), Shape, "Invalid stone parameter schema"},
        {"gate version", Replace(Gate, "M5c-r2", "M5c-r1"), Shape, "Invalid stone parameter schema"},
        {"shape version", Gate, Replace(Shape, "M5c-r3-final", "M5c-r3"), "Invalid stone parameter schema"},
        {"version as number", Replace(Gate, "\"M5c-r2\"", "5"), Shape, "Invalid stone parameter schema"},
        {"thresholds not a list", R"({"version":"M5c-r2","thresholds":{"a":1}})", Shape,
         "Invalid stone parameter schema"},
        {"unknown direction", Replace(Gate, "\"direction\":\"max\"", "\"direction\":\"below\""), Shape,
         "Invalid stone threshold"},
        {"value as text", Replace(Gate, "\"value\":3", "\"value\":\"3\""), Shape,
         "Invalid stone numeric parameter"},
        {"value missing", Replace(Gate, ",\"value\":3", ""), Shape, "Invalid stone numeric parameter"},
        {"shape number as text", Gate, StoneTest::StoneShapeJsonWith("g", "\"1\""),
         "Invalid stone numeric parameter"},
        {"shape number missing", Gate, Replace(Shape, ",\"a_max\":64", ""),
         "Invalid stone numeric parameter"},
        {"g zero", Gate, StoneTest::StoneShapeJsonWith("g", "0"), "Invalid stone shape parameters"},
        {"lambda zero is accepted", Gate, StoneTest::StoneShapeJsonWith("lambda_ai_low", "0"), ""},
        {"lambda negative", Gate, StoneTest::StoneShapeJsonWith("lambda_ai_low", "-0.1"),
         "Invalid stone shape parameters"},
        {"bevel negative", Gate, StoneTest::StoneShapeJsonWith("bevel_width_2k", "-1"),
         "Invalid stone shape parameters"},
        {"a_max zero", Gate, StoneTest::StoneShapeJsonWith("a_max", "0"), "Invalid stone shape parameters"},
    };
    int Index = 0;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FLoadResult Result =
            TryLoad(Temp.Dir() / std::to_string(Index++), Case.GateJson, Case.ShapeJson);
        EXPECT_EQ(Result.bLoaded, std::string(Case.Message).empty()) << Result.Message;
        // Compares the whole text, so an exception of another type fails here through its "other:
        // " prefix.
        EXPECT_EQ(Result.Message, Case.Message);
    }
}

TEST(StoneParams, MissingOrUnparsableFiles)
{
    FTempFolder Temp;
    try
    {
        // Neither file exists in the fresh folder. The message names the gate file, which shows
        // that it is opened first.
        QMAIRunner::LoadStoneParams(Temp.Dir());
        ADD_FAILURE() << "no exception";
    }
    catch (const QMAIRunner::LoadError& Error)
    {
        EXPECT_EQ(Error.what(), "Cannot open " + (Temp.Dir() / "stone_gate_params.json").string());
    }
    const FLoadResult Broken = TryLoad(Temp.Dir() / "broken", "{\"version\": ", StoneTest::StoneShapeJson);
    EXPECT_FALSE(Broken.bLoaded);
    // rfind with position 0 is a test for the beginning of the string. The rest is the JSON
    // reader's wording and is only printed on failure.
    EXPECT_EQ(Broken.Message.rfind("other: ", 0), 0u)
        << "the JSON reader's own exception: " << Broken.Message;
}

TEST(StoneParams, DeeplyNestedFilesFailBeforeTheJsonReader)
{
    FTempFolder Temp;
    // 100000 open braces would send a recursive reader equally deep into the stack. Getting the
    // schema message, without the "other: " prefix, shows that the text is turned away earlier;
    // the second load has a valid gate file and so covers the shape file as well.
    const std::string Deep = "{\"version\":" + std::string(100000, '{');
    const FLoadResult Gate = TryLoad(Temp.Dir() / "gate", Deep, StoneTest::StoneShapeJson);
    EXPECT_FALSE(Gate.bLoaded);
    EXPECT_EQ(Gate.Message, "Invalid stone parameter schema");
    const FLoadResult Shape = TryLoad(Temp.Dir() / "shape", StoneTest::StoneGateJson, Deep);
    EXPECT_FALSE(Shape.bLoaded);
    EXPECT_EQ(Shape.Message, "Invalid stone parameter schema");
}

TEST(StoneParams, FingerprintCoversBothFilesByteForByte)
{
    FTempFolder Temp;
    // Loads twice: TryLoad confirms that the files are accepted and leaves them in place, and the
    // second load supplies the value. The fingerprint is returned as a copy because the loaded
    // parameters end with this call.
    const auto Fingerprint = [&](const std::string& Name, const std::string& Gate, const std::string& Shape)
    {
        const std::filesystem::path Dir = Temp.Dir() / Name;
        EXPECT_TRUE(TryLoad(Dir, Gate, Shape).bLoaded);
        return QMAIRunner::LoadStoneParams(Dir)->Fingerprint;
    };
    const std::string Base = Fingerprint("base", StoneTest::StoneGateJson, StoneTest::StoneShapeJson);
    EXPECT_EQ(Base.size(), 8u);
    // A trailing space changes no parsed value, yet the fingerprint has to differ.
    EXPECT_NE(
        Fingerprint("gate space", std::string(StoneTest::StoneGateJson) + " ", StoneTest::StoneShapeJson),
        Base);
    EXPECT_NE(Fingerprint("shape byte", StoneTest::StoneGateJson, StoneTest::StoneShapeJsonWith("g", "1.5")),
              Base);
    // The bytes are joined: "ab" + "c" and "a" + "bc" agree.
    EXPECT_EQ(ParamsFingerprint("ab", "c"), ParamsFingerprint("a", "bc"));
}

TEST(StoneParams, ShippedFilesLoad)
{
    // Reads the parameter files from the source tree. Only the count and the sign of G are
    // checked, so other numbers can be tuned without touching this test.
    const auto Shipped = QMAIRunner::LoadStoneParams(QMAI_SOURCE_DATA_DIR);
    EXPECT_EQ(Shipped->Thresholds.size(), 9u);
    EXPECT_GT(Shipped->G, 0);
}
