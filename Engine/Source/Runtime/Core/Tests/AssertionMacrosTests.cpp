/*
 * Runs the check and ensure macros on passing and failing conditions. Passing ones are judged by a
 * call counter, failed ensures by captured log lines, and failed checks by death tests, since
 * those end the process.
 */
#include "Misc/AssertionMacros.h"

#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
struct FPoint
{
    int X = 0;
    int Y = 0;
    bool operator==(const FPoint&) const = default;
    // The last death test expects this format in the checkEQ message.
    FString ToString() const { return Printf("X=%d Y=%d", X, Y); }
};

// Gives several calls one shared ensure site, so a second failure here counts as a repeat.
bool FailingEnsure(int Value)
{
    return ensureMsgf(Value > 0, "value was %d", Value);
}
} // namespace

TEST(AssertionMacros, PassingChecksEvaluateTheirExpressionOnce)
{
    int Calls = 0;
    auto Count = [&] { return ++Calls; };
    check(Count() == 1);
    checkf(Count() == 2, "never printed %d", 0);
    verify(Count() == 3);
    // Count() returns 4, 5 and 6 in these three lines; a macro evaluating its argument twice would
    // break the next comparison.
    checkEQ(Count(), 4);
    checkLT(Count(), 6);
    checkGE(Count(), 6);
    EXPECT_EQ(Calls, 6);
}

TEST(AssertionMacros, EnsureLogsOnlyTheFirstFailureOfEachSiteAndContinues)
{
    FScopedLogCapture Capture;
    EXPECT_TRUE(FailingEnsure(1));
    EXPECT_FALSE(FailingEnsure(-1));
    EXPECT_FALSE(FailingEnsure(-2));
    // A different site, so it logs its own line despite the earlier failures.
    const bool bOther = ensure(1 + 1 == 3);
    EXPECT_FALSE(bOther);
    const std::vector<FCapturedLogLine> Lines = Capture.GetLines();
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].Verbosity, ELogVerbosity::Error);
    EXPECT_NE(Lines[0].Text.find("Value > 0"), FString::npos);
    EXPECT_NE(Lines[0].Text.find("value was -1"), FString::npos);
    EXPECT_NE(Lines[1].Text.find("1 + 1 == 3"), FString::npos);
}

TEST(AssertionMacrosDeathTest, FailedChecksPrintTheExpressionAndValuesThenAbort)
{
    const int Width = 3;
    EXPECT_DEATH(check(Width == 4), "Assertion failed: Width == 4");
    EXPECT_DEATH(checkf(Width > 5, "width %d too small", Width), "Width > 5.*width 3 too small");
    EXPECT_DEATH(checkNoEntry(), "Enclosing block should never be called");
    // The patterns are regular expressions, hence the escaped parentheses.
    EXPECT_DEATH(checkEQ(Width, 4), "Width == 4.*\\(3 vs 4\\)");
    EXPECT_DEATH(checkGT(Width, 3), "Width > 3.*\\(3 vs 3\\)");
    EXPECT_DEATH(checkNE(FString("a"), FString("a")), "\\(a vs a\\)");
    // The extra parentheses stop the preprocessor from splitting the arguments at the commas
    // inside the braces.
    EXPECT_DEATH(checkEQ((FPoint{1, 2}), (FPoint{1, 3})), "\\(X=1 Y=2 vs X=1 Y=3\\)");
}
