/*
 * Checks single-target delegates: each binding kind, rebinding and unbinding, and what happens
 * when the target dies before or during a call. Weak bindings are tried both with std::shared_ptr
 * and with FTrackedObject, a type whose death is only a flag and which plugs in through
 * TWeakBindingTraits. Results are read from counters on the targets or in the tests. The death
 * test at the end covers Execute, which aborts where ExecuteIfBound returns false.
 */
#include "Delegates/DelegateCombinations.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct FCounter
{
    int Total = 0;
    void Add(int Amount) { Total += Amount; }
    int Get() const { return Total; }
};

int Twice(int Value)
{
    return Value * 2;
}

// A stand-in for an object model: objects that die while pointers to them still exist.
struct FTrackedObject
{
    bool bAlive = true;
    int Calls = 0;
    void Hit() { ++Calls; }
};
} // namespace

// Binding weakly to an FTrackedObject through the customisation point, as the object model does.
template <> struct TWeakBindingTraits<FTrackedObject*>
{
    static FTrackedObject* MakeWeak(FTrackedObject* Object) { return Object; }
    // Liveness is decided here: a null pointer or a cleared bAlive gives null, which makes the
    // delegate count as unbound. MakeWeak keeps the plain pointer, so the object's memory must
    // outlast the delegates that point to it.
    static FTrackedObject* Pin(FTrackedObject* Weak) { return Weak && Weak->bAlive ? Weak : nullptr; }
    static FTrackedObject* GetRaw(FTrackedObject* Pinned) { return Pinned; }
    static const void* GetAddress(FTrackedObject* Object) { return Object; }
};

DECLARE_DELEGATE_OneParam(FOnAmount, int);
DECLARE_DELEGATE_RetVal_OneParam(int, FTransform, int);
DECLARE_DELEGATE(FOnPing);

TEST(Delegate, EveryBindingKindCallsItsTarget)
{
    FCounter Counter;
    auto Shared = std::make_shared<FCounter>();
    const FOnAmount Delegates[] = {
        FOnAmount::CreateLambda([&](int Amount) { Counter.Add(Amount); }),
        FOnAmount::CreateRaw(&Counter, &FCounter::Add), FOnAmount::CreateSP(Shared, &FCounter::Add),
        FOnAmount::CreateWeakLambda(Shared, [&](int Amount) { Counter.Add(Amount * 10); })};
    for (const FOnAmount& Delegate : Delegates)
    {
        EXPECT_TRUE(Delegate.IsBound());
        EXPECT_TRUE(Delegate.ExecuteIfBound(1));
    }
    // Counter receives 1 from the lambda, 1 from the raw binding and 1 * 10 from the weak lambda,
    // which makes 12. The shared-pointer binding adds its 1 to Shared instead.
    EXPECT_EQ(Counter.Total, 12);
    EXPECT_EQ(Shared->Total, 1);

    EXPECT_EQ(FTransform::CreateStatic(&Twice).Execute(21), 42);
    const FCounter Constant{5};
    // A const object can be bound as long as the method is const too.
    EXPECT_EQ(TDelegate<int()>::CreateRaw(&Constant, &FCounter::Get).Execute(), 5);
}

TEST(Delegate, BindReplacesAndUnbindClears)
{
    FOnPing Ping;
    EXPECT_FALSE(Ping.IsBound());
    EXPECT_FALSE(Ping.ExecuteIfBound());
    int First = 0;
    int Second = 0;
    Ping.BindLambda([&] { ++First; });
    // Binding again drops the first lambda rather than adding to it, so First stays 0.
    Ping.BindLambda([&] { ++Second; });
    Ping.ExecuteIfBound();
    EXPECT_EQ(First, 0);
    EXPECT_EQ(Second, 1);
    Ping.Unbind();
    EXPECT_FALSE(Ping.ExecuteIfBound());
    EXPECT_EQ(Second, 1);
}

TEST(Delegate, WeakBindingsNeverCallADeadTarget)
{
    int LambdaCalls = 0;
    auto Target = std::make_shared<FCounter>();
    FOnAmount ToMethod;
    ToMethod.BindSP(Target, &FCounter::Add);
    FOnAmount ToLambda;
    // This owner is passed as a weak_ptr, while other tests pass the shared_ptr itself; both forms
    // are accepted.
    ToLambda.BindWeakLambda(std::weak_ptr<FCounter>(Target), [&](int) { ++LambdaCalls; });
    // Copied while the target is alive. The copy must hold a weak reference as well, or it would
    // keep the target alive after the reset below.
    const FOnAmount CopyOfMethod = ToMethod;
    ToMethod.ExecuteIfBound(1);
    ToLambda.ExecuteIfBound(1);
    EXPECT_EQ(LambdaCalls, 1);

    Target.reset();
    // The list holds pointers so that the loop tests these very delegates and not fresh copies of
    // them.
    for (const FOnAmount* Delegate :
         std::initializer_list<const FOnAmount*>{&ToMethod, &ToLambda, &CopyOfMethod})
    {
        EXPECT_FALSE(Delegate->IsBound());
        EXPECT_FALSE(Delegate->ExecuteIfBound(1));
    }
    EXPECT_EQ(LambdaCalls, 1);
}

TEST(Delegate, ObjectModelWeakBindingGoesThroughTheTraits)
{
    FTrackedObject Object;
    FOnPing Ping;
    Ping.BindUObject(&Object, &FTrackedObject::Hit);
    // Passing an FTrackedObject* selects the traits specialisation above, so this lambda obeys
    // bAlive just as the BindUObject binding does.
    FOnPing Lambda = FOnPing::CreateWeakLambda(&Object, [&Object] { Object.Hit(); });
    Ping.ExecuteIfBound();
    Lambda.ExecuteIfBound();
    EXPECT_EQ(Object.Calls, 2);
    EXPECT_TRUE(Ping.IsBoundToObject(&Object));

    // Only the flag changes; Object itself is still in scope, so Pin can read bAlive and report
    // the object as dead.
    Object.bAlive = false;
    EXPECT_FALSE(Ping.IsBound());
    EXPECT_FALSE(Ping.ExecuteIfBound());
    EXPECT_FALSE(Lambda.ExecuteIfBound());
    EXPECT_EQ(Object.Calls, 2);
}

TEST(Delegate, AWeakTargetStaysAliveForTheWholeCall)
{
    auto Target = std::make_shared<FCounter>();
    std::weak_ptr<FCounter> Watch = Target;
    FOnAmount Delegate;
    bool bAliveAfterRelease = false;
    // Target is captured by reference on purpose: a copy inside the lambda would be an owner
    // itself and would hide whether the running call keeps the object alive.
    Delegate.BindWeakLambda(Target,
                            [&](int)
                            {
                                Target.reset(); // the last outside owner lets go mid-call
                                bAliveAfterRelease = !Watch.expired();
                            });
    EXPECT_TRUE(Delegate.ExecuteIfBound(0));
    EXPECT_TRUE(bAliveAfterRelease);
    // Once the call returns, its temporary ownership ends and the object is destroyed.
    EXPECT_TRUE(Watch.expired());
}

TEST(Delegate, ATargetMayUnbindItsOwnDelegateWhileRunning)
{
    FOnPing Ping;
    int Calls = 0;
    auto Captured = std::make_shared<int>(7);
    // Captured is copied into the lambda, so that copy lives in the callable the delegate stores.
    // If Unbind destroyed the callable at once, the line after it would read a dead shared_ptr.
    Ping.BindLambda(
        [&, Captured]
        {
            Ping.Unbind();
            Calls += *Captured; // the lambda's captures must still be valid here
        });
    EXPECT_TRUE(Ping.ExecuteIfBound());
    EXPECT_EQ(Calls, 7);
    EXPECT_FALSE(Ping.IsBound());
}

TEST(DelegateDeathTest, ExecuteOnAnUnboundOrDeadDelegateIsFatal)
{
    FTransform Unbound;
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the abort
    // does not end the test run. The two messages tell a delegate that was never bound from one
    // whose target has died.
    EXPECT_DEATH(Unbound.Execute(1), "Execute called on an unbound delegate");
    auto Target = std::make_shared<FCounter>();
    TDelegate<int()> Dead = TDelegate<int()>::CreateSP(Target, &FCounter::Get);
    Target.reset();
    EXPECT_DEATH(Dead.Execute(), "target is gone");
}
