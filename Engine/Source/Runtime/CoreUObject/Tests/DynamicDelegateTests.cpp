// Dynamic delegates bound by function name or to native callables, natively and through their
// reflected properties.
#include "TestObjects.h"

#include "Delegates/Delegate.h"
#include "Logging/LogCapture.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/StrongObjectPtr.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Checks that delegates bound to an object's function by name, or to a native callable, run only
// while their target lives, and that reflection sees the same bindings as native code. Most tests
// make nodes, bind them, fire the delegate and read back what the handler recorded on the node.
// The property tests use this helper to build a script delegate, then write it through the
// reflected property and fire it through the native member. Several nodes are held only by raw
// pointers, which is sound because a collection runs only where a test calls for one.
FScriptDelegate Binding(UObject* Object, const char* Function)
{
    FScriptDelegate Delegate;
    Delegate.BindUFunction(Object, Function);
    return Delegate;
}

// Each row binds and fires a fresh delegate, so a refused binding cannot inherit the state of the
// row before it. IsBound and ExecuteIfBound must agree: a missing function, a foreign class and a
// null object all read as unbound.
TEST(DynamicDelegate, BoundOnlyWhileTheObjectLivesAndHasTheFunction)
{
    UTestNode* Target = NewObject<UTestNode>();
    struct FCase
    {
        const char* Name;
        UObject* Object;
        const char* Function;
        bool bBound;
    };
    const FCase Cases[] = {
        {"live object with the function", Target, "HandleValue", true},
        {"live object without it", Target, "NoSuchHandler", false},
        {"function of another class", NewObject<UWorld>(), "HandleValue", false},
        {"no object", nullptr, "HandleValue", false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTestValueDelegate Delegate;
        Delegate.BindUFunction(Case.Object, Case.Function);
        EXPECT_EQ(Delegate.IsBound(), Case.bBound);
        EXPECT_EQ(Delegate.ExecuteIfBound(4), Case.bBound);
    }
    // Only the first row binds to Target, so the 4 comes from that call.
    EXPECT_EQ(Target->LastValue, 4);

    FTestValueDelegate Delegate;
    Delegate.BindUFunction(Target, "HandleValue");
    Target->MarkAsGarbage();
    // Nothing else refers to Target, so it is destroyed here and the raw pointer must not be used
    // afterwards. The delegate may still be asked, because it finds out for itself that the object
    // is gone.
    CollectGarbage();
    EXPECT_FALSE(Delegate.IsBound());
    Delegate.Execute(5); // a dead binding does nothing
}

// Binding by name does not check the parameters. A mismatch shows only when the call is made,
// which then returns false and logs one line.
TEST(DynamicDelegate, HandlerThatDoesNotFitTheSignatureIsReported)
{
    UTestNode* Target = NewObject<UTestNode>();
    FTestValueDelegate Delegate;
    Delegate.BindUFunction(Target, "MakePoint"); // (X, Y) with Y defaulted: fits one int
    EXPECT_TRUE(Delegate.ExecuteIfBound(1));
    Delegate.BindUFunction(Target, "HandleEvent"); // (FString, bool): an int is no string
    // Opened after the call that fits, so the single line expected below can come only from the
    // failing one.
    FScopedLogCapture Log;
    EXPECT_FALSE(Delegate.ExecuteIfBound(1));
    const std::vector<FCapturedLogLine> Lines = Log.GetLines();
    ASSERT_EQ(Lines.size(), 1u);
    // rfind with position 0 returns 0 only when the text starts with the given prefix. The reason
    // after "failed: " is left open, and the whole line is printed if the check fails.
    EXPECT_EQ(
        Lines[0].Text.rfind("Call through delegate(" + Target->GetPathName() + ".HandleEvent) failed: ", 0),
        0u)
        << Lines[0].Text;
}

TEST(DynamicDelegate, NativeCallableReceivesTypedArguments)
{
    int32 Seen = 0;
    FTestValueDelegate Delegate;
    Delegate.BindLambda([&Seen](int32 Value) { Seen = Value; });
    EXPECT_TRUE(Delegate.IsBound());
    Delegate.Execute(9);
    EXPECT_EQ(Seen, 9);
    Delegate.Unbind();
    EXPECT_FALSE(Delegate.ExecuteIfBound(1));
    // Still 9 and not 1, so the unbound lambda was not entered.
    EXPECT_EQ(Seen, 9);
}

// A native binding has two parts, the callable and a test that says whether its owner is still
// there. Both the delegate and the multicast list must consult that test before each run.
TEST(DynamicDelegate, NativeBindingEndsWithItsOwner)
{
    auto Owner = std::make_shared<int32>(0);
    int32 Calls = 0;
    FScriptDelegate Delegate;
    // The lambda returns true to report success, which ProcessDelegate passes on. The token is a
    // weak_ptr so that the binding watches the owner without keeping it alive; a shared_ptr would
    // stop it from ever expiring.
    Delegate.BindNative([&Calls](std::vector<FReflectedValue>&, FReflectedValue*, FString&)
                        { return ++Calls > 0; },
                        [Token = std::weak_ptr<int32>(Owner)] { return !Token.expired(); });
    FMulticastScriptDelegate Multicast;
    Multicast.AddUnique(Delegate);
    std::vector<FReflectedValue> Args;
    EXPECT_TRUE(Delegate.IsBound());
    EXPECT_TRUE(Delegate.ProcessDelegate(Args));
    EXPECT_EQ(Calls, 1);

    // Drops the last shared_ptr, so the token expires at once without any unbinding call.
    Owner.reset();
    EXPECT_FALSE(Delegate.IsBound());
    EXPECT_FALSE(Multicast.IsBound());
    FString Error;
    // A direct call on a dead binding fails and fills in the error text, while the broadcast below
    // passes over it quietly.
    EXPECT_FALSE(Delegate.ProcessDelegate(Args, nullptr, &Error));
    EXPECT_FALSE(Error.empty());
    Multicast.ProcessMulticastDelegate({});
    EXPECT_EQ(Calls, 1); // never run once its owner is gone
}

TEST(DynamicDelegate, CoreDelegatesBindObjectsWeakly)
{
    UTestNode* Target = NewObject<UTestNode>();
    TDelegate<void(int32)> Method = TDelegate<void(int32)>::CreateUObject(Target, &UTestNode::HandleValue);
    int32 LambdaCalls = 0;
    // The lambda never touches Target, which is given only as the object whose lifetime limits the
    // binding.
    TDelegate<void()> Lambda = TDelegate<void()>::CreateWeakLambda(Target, [&LambdaCalls] { ++LambdaCalls; });
    EXPECT_TRUE(Method.IsBoundToObject(Target));
    EXPECT_TRUE(Method.ExecuteIfBound(6));
    EXPECT_EQ(Target->LastValue, 6);
    EXPECT_TRUE(Lambda.ExecuteIfBound());

    Target->MarkAsGarbage();
    EXPECT_FALSE(Method.IsBound()); // garbage already counts as gone
    CollectGarbage();
    EXPECT_FALSE(Method.ExecuteIfBound(7));
    EXPECT_FALSE(Lambda.ExecuteIfBound());
    // The single call was made before Target was marked, so the refused one added nothing.
    EXPECT_EQ(LambdaCalls, 1);
}

TEST(DynamicDelegate, SignatureDescribesTheParameters)
{
    const UFunction* Signature = FTestEvent::GetSignature();
    ASSERT_EQ(Signature->NumParms(), 2);
    EXPECT_EQ(Signature->GetName(), "FTestEvent");
    EXPECT_EQ(Signature->GetParam(0)->GetName(), "Name");
    EXPECT_EQ(Signature->GetParam(0)->GetKind(), EPropertyKind::String);
    EXPECT_EQ(Signature->GetParam(1)->GetName(), "bFlag");
    EXPECT_TRUE(Signature->HasAnyFunctionFlags(EFunctionFlags::Delegate));
    // The lookup returns the base property type and static_cast checks nothing, so this holds only
    // while OnEvent is declared as a multicast delegate.
    const auto* Property = static_cast<const FMulticastDelegateProperty*>(
        UTestNode::StaticClass()->FindPropertyByName("OnEvent"));
    // Compares pointers: the property and the delegate type share one signature object, not two
    // equal ones.
    EXPECT_EQ(Property->GetSignatureFunction(), Signature);
}

TEST(DynamicDelegate, ScriptAssignsASingleCastDelegateThroughItsProperty)
{
    UTestNode* Owner = NewObject<UTestNode>();
    UTestNode* Handler = NewObject<UTestNode>();
    const FProperty* OnValue = UTestNode::StaticClass()->FindPropertyByName("OnValue");
    ASSERT_TRUE(
        OnValue->SetValueInContainer(Owner, FReflectedValue::MakeDelegate(Binding(Handler, "HandleValue"))));
    // Fired through the native member to show that the write through the property reached the same
    // storage.
    Owner->OnValue.Execute(21);
    EXPECT_EQ(Handler->LastValue, 21);
    EXPECT_EQ(OnValue->GetValueInContainer(Owner).GetDelegate()->GetUObject(), Handler);

    // An empty value is accepted and clears the binding, whereas the number below is refused
    // because it is no delegate.
    ASSERT_TRUE(OnValue->SetValueInContainer(Owner, FReflectedValue()));
    EXPECT_FALSE(Owner->OnValue.IsBound());
    EXPECT_FALSE(OnValue->SetValueInContainer(Owner, FReflectedValue(3)));
}

TEST(DynamicDelegate, MulticastAddRemoveAndBroadcast)
{
    // Held so the collection below takes only the handler marked as garbage.
    TStrongObjectPtr<UTestNode> OwnerRef(NewObject<UTestNode>());
    TStrongObjectPtr<UTestNode> FirstRef(NewObject<UTestNode>());
    UTestNode* Owner = OwnerRef.Get();
    UTestNode* First = FirstRef.Get();
    UTestNode* Second = NewObject<UTestNode>();
    const auto* OnEvent = static_cast<const FMulticastDelegateProperty*>(
        UTestNode::StaticClass()->FindPropertyByName("OnEvent"));
    OnEvent->AddDelegate(Owner, Binding(First, "HandleEvent"));
    OnEvent->AddDelegate(Owner, Binding(First, "HandleEvent")); // duplicates are ignored
    Owner->OnEvent.AddUFunction(Second, "HandleEvent");
    Owner->OnEvent.AddUFunction(Second, "NoSuchHandler"); // never bound, never kept
    // Four adds leave two entries: one for First, whose repeat was dropped, and one for Second,
    // whose unknown function was not taken.
    EXPECT_EQ(Owner->OnEvent.GetInvocationList().size(), 2u);

    Owner->OnEvent.Broadcast("a", true);
    EXPECT_EQ(First->EventsSeen, std::vector<FString>{"a:1"});
    EXPECT_EQ(Second->EventsSeen, std::vector<FString>{"a:1"});

    // Removal is given a newly built delegate, so entries are matched by object and function
    // rather than by identity.
    OnEvent->RemoveDelegate(Owner, Binding(First, "HandleEvent"));
    Owner->OnEvent.Broadcast("b", false);
    EXPECT_EQ(First->EventsSeen.size(), 1u);
    EXPECT_EQ(Second->EventsSeen, (std::vector<FString>{"a:1", "b:0"}));

    Second->MarkAsGarbage();
    CollectGarbage();
    // First was removed above, so the dead Second was the only handler left and the list counts as
    // unbound.
    EXPECT_FALSE(Owner->OnEvent.IsBound());
    Owner->OnEvent.Broadcast("c", true); // the dead handler is skipped

    OnEvent->AddDelegate(Owner, Binding(First, "HandleEvent"));
    OnEvent->ClearDelegate(Owner);
    EXPECT_TRUE(Owner->OnEvent.GetInvocationList().empty());
}

TEST(DynamicDelegate, HandlerMayChangeTheListDuringBroadcast)
{
    UTestNode* Owner = NewObject<UTestNode>();
    UTestNode* Later = NewObject<UTestNode>();
    int32 Calls = 0;
    FScriptDelegate Self;
    // Self is captured by reference and filled from the return value of AddLambda, so by the time
    // the handler runs it names the handler's own entry.
    Self = Owner->OnEvent.AddLambda(
        [&](const FString&, bool)
        {
            ++Calls;
            Owner->OnEvent.Remove(Self);
            Owner->OnEvent.AddUFunction(Later, "HandleEvent");
        });
    Owner->OnEvent.Broadcast("x", true);
    EXPECT_EQ(Calls, 1);
    EXPECT_TRUE(Later->EventsSeen.empty()); // added during the broadcast: runs from the next one
    Owner->OnEvent.Broadcast("y", false);
    // The handler removed itself during "x", so "y" reaches only Later.
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Later->EventsSeen, std::vector<FString>{"y:0"});
}

TEST(DynamicDelegate, MulticastPropertyValueListsTheBindings)
{
    UTestNode* Owner = NewObject<UTestNode>();
    UTestNode* Handler = NewObject<UTestNode>();
    const FProperty* OnEvent = UTestNode::StaticClass()->FindPropertyByName("OnEvent");
    EXPECT_TRUE(OnEvent->HasAnyPropertyFlags(EPropertyFlags::Assignable));
    ASSERT_TRUE(OnEvent->SetValueInContainer(
        Owner, FReflectedValue::MakeArray({FReflectedValue::MakeDelegate(Binding(Handler, "HandleEvent"))})));
    const FReflectedValue Value = OnEvent->GetValueInContainer(Owner);
    ASSERT_EQ(Value.Num(), 1);
    EXPECT_EQ(Value.GetItems()[0].GetDelegate()->GetFunctionName(), "HandleEvent");
    // The value is an array, but its element is a number, so the whole assignment fails.
    EXPECT_FALSE(OnEvent->SetValueInContainer(Owner, FReflectedValue::MakeArray({1})));
    EXPECT_EQ(Owner->OnEvent.GetInvocationList().size(), 1u); // a refused list changes nothing
}
} // namespace
