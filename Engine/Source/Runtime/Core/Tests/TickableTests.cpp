/*
 * Checks how tickable objects join, leave and take part in TickObjects passes. Objects register by
 * being constructed or copied and unregister by being destroyed, so the tests steer the shared
 * registry purely through object lifetimes. A pass is run by hand with a chosen delta and pause
 * flag, and the counters on the test object show who was ticked. The harder cases change the
 * registry from inside a running pass through the OnTick hook.
 */
#include "Tickable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
// Each answer the ticking code asks for comes from a plain field, so a test can set up any
// combination of tick type, tickability and pause.
class FTestTickable : public FTickableGameObject
{
public:
    ETickableTickType TickType = ETickableTickType::Conditional;
    bool bTickable = true;
    bool bWhenPaused = false;
    int Ticks = 0;
    float LastDelta = 0.0f;
    std::function<void()> OnTick;

    void Tick(float DeltaTime) override
    {
        ++Ticks;
        LastDelta = DeltaTime;
        // The hook runs last because it may destroy this very object, after which no member may be
        // touched.
        if (OnTick)
            OnTick();
    }
    bool IsTickable() const override { return bTickable; }
    bool IsTickableWhenPaused() const override { return bWhenPaused; }
    ETickableTickType GetTickableTickType() const override { return TickType; }
};
} // namespace

TEST(TickableGameObject, TickTypeAndPauseTable)
{
    // bTicks is the expected outcome. The table shows that Always overrides IsTickable but not the
    // pause, and that Never wins even when both answers are true.
    struct FCase
    {
        const char* Name;
        ETickableTickType TickType;
        bool bTickable;
        bool bWhenPaused;
        bool bPaused;
        bool bTicks;
    };
    const FCase Cases[] = {
        {"conditional, tickable", ETickableTickType::Conditional, true, false, false, true},
        {"conditional, not tickable", ETickableTickType::Conditional, false, false, false, false},
        {"always ignores IsTickable", ETickableTickType::Always, false, false, false, true},
        {"never", ETickableTickType::Never, true, true, false, false},
        {"paused game skips", ETickableTickType::Conditional, true, false, true, false},
        {"ticks when paused", ETickableTickType::Conditional, true, true, true, true},
        {"always still honours pause", ETickableTickType::Always, true, false, true, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new object for each case starts at zero ticks and unregisters at the end of the loop
        // body, so cases cannot influence each other.
        FTestTickable Object;
        Object.TickType = Case.TickType;
        Object.bTickable = Case.bTickable;
        Object.bWhenPaused = Case.bWhenPaused;
        FTickableGameObject::TickObjects(0.25f, Case.bPaused);
        EXPECT_EQ(Object.Ticks, Case.bTicks ? 1 : 0);
        if (Case.bTicks)
        {
            EXPECT_EQ(Object.LastDelta, 0.25f);
        }
    }
}

TEST(TickableGameObject, DestroyedObjectsStopTicking)
{
    auto Object = std::make_unique<FTestTickable>();
    // Raw is good only until the reset below; the test reads through it just once, before that.
    FTestTickable* Raw = Object.get();
    FTickableGameObject::TickObjects(0.1f, false);
    EXPECT_EQ(Raw->Ticks, 1);
    Object.reset();
    // Would touch freed memory if the object were still registered (caught under sanitizers).
    FTickableGameObject::TickObjects(0.1f, false);
}

TEST(TickableGameObject, CreationDuringThePassTicksFromTheNextPass)
{
    FTestTickable Creator;
    std::unique_ptr<FTestTickable> Created;
    Creator.OnTick = [&]
    {
        // Creates one object only. Replacing it in the second pass would discard the instance
        // whose ticks are being counted.
        if (!Created)
            Created = std::make_unique<FTestTickable>();
    };
    FTickableGameObject::TickObjects(0.1f, false);
    ASSERT_NE(Created, nullptr);
    // Created joined during the first pass and must wait for the second, so it ends with one tick
    // while Creator has two.
    EXPECT_EQ(Created->Ticks, 0);
    FTickableGameObject::TickObjects(0.1f, false);
    EXPECT_EQ(Created->Ticks, 1);
    EXPECT_EQ(Creator.Ticks, 2);
}

TEST(TickableGameObject, DestructionDuringThePass)
{
    // The first object destroys the one registered after it and then itself; the survivor, registered
    // last, still ticks in the same pass.
    auto First = std::make_unique<FTestTickable>();
    // Declaration order is registration order here: First, then Victim, then Survivor. The test
    // depends on it.
    auto Victim = std::make_unique<FTestTickable>();
    FTestTickable Survivor;
    First->OnTick = [&]
    {
        Victim.reset();
        First.reset();
    };
    FTickableGameObject::TickObjects(0.1f, false);
    EXPECT_EQ(First, nullptr);
    EXPECT_EQ(Victim, nullptr);
    // Two removals in the middle of the pass must neither skip the entry after them nor tick it
    // twice.
    EXPECT_EQ(Survivor.Ticks, 1);
    FTickableGameObject::TickObjects(0.1f, false);
    EXPECT_EQ(Survivor.Ticks, 2);
}

TEST(TickableGameObject, CopiesRegisterOnTheirOwn)
{
    FTestTickable Original;
    {
        // The copy constructor has to register the new object itself; copying the fields alone
        // would leave Copy unticked. Original has not ticked yet, so Copy starts from zero.
        FTestTickable Copy(Original);
        FTickableGameObject::TickObjects(0.1f, false);
        EXPECT_EQ(Copy.Ticks, 1);
    }
    FTickableGameObject::TickObjects(0.1f, false);
    // One tick came from the pass shared with Copy and one from the pass after it, so destroying
    // Copy left the original registered.
    EXPECT_EQ(Original.Ticks, 2);
}
