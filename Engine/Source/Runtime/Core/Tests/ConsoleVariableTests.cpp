/*
 * Checks how a console variable picks the value it shows, converts it, reports changes and passes
 * it to the render thread. Set stores a value under a priority and Unset withdraws it; the
 * strongest priority still held decides what the getters return. A variable is registered under
 * its name for as long as its object lives, and names must be unique regardless of case. That is
 * why loops can reuse one name for a variable created anew in each pass.
 */
#include "HAL/IConsoleManager.h"

#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// Registered while static data is initialised, the way modules declare theirs.
TAutoConsoleVariable<int32> CVarStaticInit("r.Test.StaticInit", 64, "Registered at static initialisation.");

// One call to Set, kept as data so that a table row can describe a whole sequence of calls.
struct FSet
{
    int32 Value;
    EConsoleVariableFlags SetBy;
};

// Ordered from weakest to strongest. The priority table derives its values from the index, so a
// new priority belongs at its rank here, and the loop bound of 11 has to grow with it.
const EConsoleVariableFlags AllPrioritiesAscending[] = {ECVF_SetByConstructor,
                                                        ECVF_SetByScalability,
                                                        ECVF_SetByGameSetting,
                                                        ECVF_SetByProjectSetting,
                                                        ECVF_SetBySystemSettingsIni,
                                                        ECVF_SetByDeviceProfile,
                                                        ECVF_SetByGameOverride,
                                                        ECVF_SetByConsoleVariablesIni,
                                                        ECVF_SetByCommandline,
                                                        ECVF_SetByCode,
                                                        ECVF_SetByConsole};

// GetFlags also returns behaviour flags such as ECVF_RenderThreadSafe, so the priority has to be
// masked out before it is compared.
EConsoleVariableFlags SetByOf(const IConsoleVariable& Variable)
{
    return Variable.GetFlags() & ECVF_SetByMask;
}
} // namespace

TEST(ConsoleVariable, SetByPriorityDecidesWhichValueShows)
{
    struct FCase
    {
        const char* Name;
        std::vector<FSet> Sets;
        int32 ExpectedValue;
        EConsoleVariableFlags ExpectedSetBy;
    };
    std::vector<FSet> Ascending;
    std::vector<FSet> Descending;
    // Builds the same eleven calls in both directions; inserting at the front reverses the order.
    // The console is at index 10 and gets the value 110, so both sequences must end at 110
    // whichever call comes last.
    for (int32 Index = 0; Index < 11; ++Index)
    {
        Ascending.push_back({Index + 100, AllPrioritiesAscending[Index]});
        Descending.insert(Descending.begin(), {Index + 100, AllPrioritiesAscending[Index]});
    }
    const FCase Cases[] = {
        {"constructor default only", {}, 1, ECVF_SetByConstructor},
        {"stronger replaces weaker",
         {{2, ECVF_SetByScalability}, {3, ECVF_SetByConsole}},
         3,
         ECVF_SetByConsole},
        {"weaker never replaces stronger",
         {{3, ECVF_SetByConsole}, {2, ECVF_SetByScalability}},
         3,
         ECVF_SetByConsole},
        {"same priority replaces", {{4, ECVF_SetByCode}, {5, ECVF_SetByCode}}, 5, ECVF_SetByCode},
        {"code beats command line", {{6, ECVF_SetByCode}, {7, ECVF_SetByCommandline}}, 6, ECVF_SetByCode},
        {"every priority ascending", Ascending, 110, ECVF_SetByConsole},
        {"every priority descending", Descending, 110, ECVF_SetByConsole},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Created inside the loop so that each row starts at 1 with no earlier priorities. The
        // object of the previous row is already destroyed, which frees the name.
        TAutoConsoleVariable<int32> Variable("test.Priority.Table", 1, "priority table");
        for (const FSet& Set : Case.Sets)
        {
            Variable->Set(Set.Value, Set.SetBy);
        }
        EXPECT_EQ(Variable.GetValueOnGameThread(), Case.ExpectedValue);
        EXPECT_EQ(SetByOf(*Variable.AsVariable()), Case.ExpectedSetBy);
    }
    // Fixes the number itself, so renumbering the flag fails here even if the order of priorities
    // stays intact.
    EXPECT_EQ(ECVF_SetByConsole, 0x0E000000u);
}

TEST(ConsoleVariable, UnsetWithdrawsOnePriorityAndRestoresTheNext)
{
    TAutoConsoleVariable<int32> Variable("test.Unset.Int", 8, "unset");
    Variable->Set(3, ECVF_SetByProjectSetting);
    Variable->Set(9, ECVF_SetByConsole);
    Variable->Set(4, ECVF_SetByScalability); // kept underneath, not shown
    EXPECT_EQ(Variable.GetValueOnGameThread(), 9);

    // With 9 withdrawn, the strongest remaining value is 3. The 4 was set later but at a weaker
    // priority, so recency does not matter between different priorities.
    Variable->Unset(ECVF_SetByConsole);
    EXPECT_EQ(Variable.GetValueOnGameThread(), 3);
    EXPECT_EQ(SetByOf(*Variable.AsVariable()), ECVF_SetByProjectSetting);
    Variable->Unset(ECVF_SetByCode); // never set: nothing changes
    EXPECT_EQ(Variable.GetValueOnGameThread(), 3);
    // Now the 4 that was stored while hidden appears, which shows that a weaker Set is remembered
    // and not thrown away.
    Variable->Unset(ECVF_SetByProjectSetting);
    EXPECT_EQ(Variable.GetValueOnGameThread(), 4);
    Variable->Unset(ECVF_SetByScalability);
    Variable->Unset(ECVF_SetByConstructor); // the default stays
    EXPECT_EQ(Variable.GetValueOnGameThread(), 8);
    EXPECT_EQ(SetByOf(*Variable.AsVariable()), ECVF_SetByConstructor);
}

TEST(ConsoleVariable, PinAndRestoreReturnsTheFormerValueAndPriority)
{
    // The way a capture pins a variable at console priority and puts it back afterwards.
    struct FCase
    {
        const char* Name;
        FSet Before;
    };
    const FCase Cases[] = {{"user value at console priority", {5, ECVF_SetByConsole}},
                           {"project value", {3, ECVF_SetByProjectSetting}},
                           {"constructor default", {1, ECVF_SetByConstructor}}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        TAutoConsoleVariable<int32> Variable("test.Pin.Int", 1, "pin");
        Variable->Set(Case.Before.Value, Case.Before.SetBy);
        // Both the value and its priority are read before pinning, because the pin can overwrite
        // them.
        const int32 OldValue = Variable->GetInt();
        const EConsoleVariableFlags OldSetBy = SetByOf(*Variable.AsVariable());
        // A priority holds one value. If the user had already set 5 from the console, this 0
        // replaces it, and Unset alone cannot bring the 5 back.
        Variable->Set(0, ECVF_SetByConsole);
        Variable->Set(7, ECVF_SetByGameSetting); // cannot break through the pin
        EXPECT_EQ(Variable.GetValueOnGameThread(), 0);

        Variable->Unset(ECVF_SetByConsole);
        // Traced through the rows: after Unset the console row shows 7, so 5 is set again at
        // console priority. The project row already shows its 3, which outranks the 7, and needs
        // no Set. The constructor row shows 7 instead of 1, so 1 is set again, but at a priority
        // too weak to hide the 7.
        if (OldSetBy == ECVF_SetByConsole || Variable->GetInt() != OldValue)
        {
            Variable->Set(OldValue, OldSetBy);
        }
        // The game setting arrived during the pin and outranks the constructor, so 7 is the right
        // result for that row and the old value for the others.
        EXPECT_EQ(Variable.GetValueOnGameThread(), Case.Before.SetBy == ECVF_SetByConstructor ? 7 : OldValue);
        // In the constructor row the priority is now that of the game setting, so comparing it
        // with the old one would fail.
        if (Case.Before.SetBy != ECVF_SetByConstructor)
        {
            EXPECT_EQ(SetByOf(*Variable.AsVariable()), OldSetBy);
        }
    }
}

TEST(ConsoleVariable, ValuesConvertBetweenTypes)
{
    TAutoConsoleVariable<int32> Int("test.Convert.Int", 0, "int");
    TAutoConsoleVariable<float> Float("test.Convert.Float", 0.2f, "float");
    TAutoConsoleVariable<bool> Bool("test.Convert.Bool", false, "bool");
    TAutoConsoleVariable<FString> String("test.Convert.String", "NNEDenoiser", "string");
    // The text is the short form "0.2", not the longer decimal expansion of the nearest float.
    EXPECT_EQ(Float->GetString(), "0.2");
    EXPECT_EQ(String.GetValueOnGameThread(), "NNEDenoiser");

    struct FTextCase
    {
        const char* Text;
        int32 AsInt;
        float AsFloat;
        bool AsBool;
    };
    // Numbers are read from the front of the text and the rest is ignored, so "12abc" gives 12,
    // and text without a leading number gives 0. A bool also understands words: "true" is true
    // although its number is 0. A number too large for int32 stops at the maximum instead of
    // wrapping.
    const FTextCase TextCases[] = {
        {"12", 12, 12.0f, true},    {" -3", -3, -3.0f, true},
        {"12abc", 12, 12.0f, true}, {"2.75", 2, 2.75f, true},
        {"abc", 0, 0.0f, false},    {"", 0, 0.0f, false},
        {"0", 0, 0.0f, false},      {"true", 0, 0.0f, true},
        {"False", 0, 0.0f, false},  {"99999999999", std::numeric_limits<int32>::max(), 99999999999.0f, true}};
    for (const FTextCase& Case : TextCases)
    {
        SCOPED_TRACE(Case.Text);
        // All rows use the same priority, so each one replaces the value of the row before it.
        Int->Set(Case.Text, ECVF_SetByCode);
        Float->Set(Case.Text, ECVF_SetByCode);
        Bool->Set(Case.Text, ECVF_SetByCode);
        String->Set(Case.Text, ECVF_SetByCode);
        EXPECT_EQ(Int.GetValueOnGameThread(), Case.AsInt);
        EXPECT_FLOAT_EQ(Float.GetValueOnGameThread(), Case.AsFloat);
        EXPECT_EQ(Bool.GetValueOnGameThread(), Case.AsBool);
        EXPECT_EQ(String.GetValueOnGameThread(), Case.Text);
    }

    Float->Set(2.9f, ECVF_SetByCode);
    EXPECT_EQ(Float->GetInt(), 2);
    // Converting NaN to an integer is undefined in C++, so the variable has to handle it before
    // any cast; the agreed result is 0.
    Float->Set(std::numeric_limits<float>::quiet_NaN(), ECVF_SetByCode);
    EXPECT_EQ(Float->GetInt(), 0);
    Int->Set(2.9f, ECVF_SetByCode);
    EXPECT_EQ(Int.GetValueOnGameThread(), 2);
    // The text follows the type of the variable, not of the argument: true stored in an integer
    // reads "1", while 5 stored in a bool reads "true".
    Int->Set(true, ECVF_SetByCode);
    EXPECT_EQ(Int->GetString(), "1");
    Bool->Set(5, ECVF_SetByCode);
    EXPECT_EQ(Bool->GetString(), "true");
    String->Set(5, ECVF_SetByCode);
    EXPECT_EQ(String->GetString(), "5");
}

TEST(ConsoleVariable, ChangeCallbackRunsOnlyWhenTheShownValueChanges)
{
    TAutoConsoleVariable<int32> Variable("test.Callback.Int", 0, "callback");
    std::vector<int32> Seen;
    // The callback reads the value back through its argument, so it also proves that the new value
    // is in place before the callback runs.
    Variable->SetOnChangedCallback(FConsoleVariableDelegate::CreateLambda(
        [&](IConsoleVariable* Changed) { Seen.push_back(Changed->GetInt()); }));
    Variable->Set(1, ECVF_SetByCode);
    Variable->Set(2, ECVF_SetByScalability); // hidden below Code
    Variable->Set(3, ECVF_SetByConsole);
    Variable->Unset(ECVF_SetByScalability); // not the shown value
    Variable->Unset(ECVF_SetByConsole);
    // Setting 1 is seen, 2 stays hidden, 3 is seen, and withdrawing the console value brings 1
    // back into view. The two calls at scalability priority leave the shown value alone and add no
    // entry.
    EXPECT_EQ(Seen, (std::vector<int32>{1, 3, 1}));

    auto Owner = std::make_shared<int>(0);
    Variable->SetOnChangedCallback(
        FConsoleVariableDelegate::CreateWeakLambda(Owner, [&](IConsoleVariable*) { ++*Owner; }));
    Variable->Set(4, ECVF_SetByCode);
    EXPECT_EQ(*Owner, 1);
    // If the lambda ran after this, it would dereference an empty pointer, so the next Set also
    // tests that the weak binding is checked before the call.
    Owner.reset();
    Variable->Set(5, ECVF_SetByCode); // the owner is gone: nothing runs
    EXPECT_EQ(Variable.GetValueOnGameThread(), 5);
}

TEST(ConsoleVariable, RenderThreadCopyChangesOnlyAtFrameStart)
{
    // This flag gives the variable a separate value for the render thread. Plain lacks it, so its
    // render thread getter returns a new value at once.
    TAutoConsoleVariable<float> Safe("test.Render.Safe", 1.0f, "render safe", ECVF_RenderThreadSafe);
    TAutoConsoleVariable<int32> Plain("test.Render.Plain", 1, "plain");
    Safe->Set(2.0f, ECVF_SetByConsole);
    Plain->Set(2, ECVF_SetByConsole);
    EXPECT_EQ(Safe.GetValueOnGameThread(), 2.0f);
    EXPECT_EQ(Safe.GetValueOnAnyThread(), 2.0f);
    // The getter chooses which copy is read, so the test can look at the render thread value from
    // its own thread. It stays at 1 until UpdateRenderThreadValues copies the 2 over.
    EXPECT_EQ(Safe.GetValueOnRenderThread(), 1.0f);
    EXPECT_EQ(Plain.GetValueOnRenderThread(), 2);

    IConsoleManager::Get().UpdateRenderThreadValues();
    EXPECT_EQ(Safe.GetValueOnRenderThread(), 2.0f);
    // Withdrawing a value is delayed in the same way as setting one: the render thread keeps 2
    // until the next update.
    Safe->Unset(ECVF_SetByConsole);
    EXPECT_EQ(Safe.GetValueOnRenderThread(), 2.0f);
    IConsoleManager::Get().UpdateRenderThreadValues();
    EXPECT_EQ(Safe.GetValueOnRenderThread(), 1.0f);
    EXPECT_EQ(Safe->GetFlags() & ECVF_FlagMask, ECVF_RenderThreadSafe);
}

TEST(ConsoleVariable, ReadOnlyRefusesOnlyTheConsole)
{
    // Starts before the refused Set so that its message is captured.
    FScopedLogCapture Capture;
    TAutoConsoleVariable<int32> Variable("test.ReadOnly.Int", 1, "read only", ECVF_ReadOnly | ECVF_Cheat);
    Variable->Set(2, ECVF_SetByConsole);
    EXPECT_EQ(Variable.GetValueOnGameThread(), 1);
    EXPECT_TRUE(Capture.Contains(
        "Console variable 'test.ReadOnly.Int' is read-only and cannot be set from the console."));
    // Code is weaker than the console, so 3 could not show if the refused 2 had been stored
    // underneath. This proves that the console value was dropped entirely.
    Variable->Set(3, ECVF_SetByCode);
    EXPECT_EQ(Variable.GetValueOnGameThread(), 3);
}

TEST(ConsoleManager, FindsVariablesByNameIgnoringCase)
{
    // Compares pointers, so the lookup must return the very object registered during static
    // initialisation, not one with an equal value.
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("r.test.staticinit"), CVarStaticInit.AsVariable());
    EXPECT_EQ(CVarStaticInit.GetValueOnGameThread(), 64);

    // Held by a pointer so that the test can end the variable's life halfway and look its name up
    // again.
    auto Variable = std::make_unique<TAutoConsoleVariable<int32>>("r.RenderExport.TestLookup", 5, "lookup");
    IConsoleManager& Manager = IConsoleManager::Get();
    EXPECT_EQ(Manager.FindConsoleVariable("r.RenderExport.TestLookup"), Variable->AsVariable());
    EXPECT_EQ(Manager.FindConsoleVariable("R.RENDEREXPORT.testlookup"), Variable->AsVariable());
    EXPECT_EQ(Manager.FindConsoleVariable("r.RenderExport.TestLookup2"), nullptr);
    EXPECT_EQ(Manager.FindConsoleVariable("help"), nullptr); // a command, not a variable
    EXPECT_NE(Manager.FindConsoleObject("help"), nullptr);
    EXPECT_EQ(Manager.FindConsoleVariable(""), nullptr);
    // Destruction has to remove the name from the manager, or the lookup below would return a
    // dangling pointer.
    Variable.reset();
    EXPECT_EQ(Manager.FindConsoleVariable("r.RenderExport.TestLookup"), nullptr);
}

TEST(ConsoleManagerDeathTest, RegisteringANameTwiceIsFatal)
{
    // The statement runs in a child process, so neither the registration nor the abort affects
    // this one. The two names differ in case and the variables in type, yet they clash, and the
    // message quotes the second spelling.
    EXPECT_DEATH(
        {
            TAutoConsoleVariable<int32> First("test.Twice", 1, "first");
            TAutoConsoleVariable<float> Second("TEST.twice", 1.0f, "second");
        },
        "Console object 'TEST.twice' is registered twice");
}
