/*
 * Checks how multicast delegates add, run and remove handlers bound as lambdas, raw methods,
 * shared-pointer methods and weak lambdas. Handlers write into local strings, counters or an
 * FListener, and the tests compare those records after Broadcast. The later tests change the
 * handler list from inside a running broadcast, or copy the delegate, to pin down which bindings a
 * broadcast still calls.
 */
#include "Delegates/DelegateCombinations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
struct FListener
{
    std::string Received;
    int Pings = 0;
    void Ping() { ++Pings; }
    // Id is taken by value although the delegate declares const uint32&, so binding has to accept
    // a method whose parameters are convertible, not identical.
    void OnMessage(uint32 Id, const FString& Message)
    {
        Received += std::to_string(Id) + ":" + Message + ";";
    }
};
} // namespace

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnNativeMessage, const uint32&, const FString&);
DECLARE_MULTICAST_DELEGATE(FOnShutdown);

TEST(MulticastDelegate, BroadcastReachesEveryBindingInOrder)
{
    FOnNativeMessage OnMessage;
    EXPECT_FALSE(OnMessage.IsBound());
    FListener Raw;
    auto Shared = std::make_shared<FListener>();
    std::string Order;
    OnMessage.AddLambda([&](const uint32& Id, const FString& Message)
                        { Order += "L" + std::to_string(Id) + Message; });
    OnMessage.AddRaw(&Raw, &FListener::OnMessage);
    OnMessage.AddSP(Shared, &FListener::OnMessage);
    OnMessage.AddWeakLambda(Shared, [&](const uint32&, const FString&) { Order += "W"; });
    EXPECT_TRUE(OnMessage.IsBound());
    OnMessage.Broadcast(3, "hi");
    // Just the two lambdas write to Order: "L" + "3" + "hi", then "W". The method bindings record
    // into their own listeners, so their place in the sequence does not show here.
    EXPECT_EQ(Order, "L3hiW");
    EXPECT_EQ(Raw.Received, "3:hi;");
    EXPECT_EQ(Shared->Received, "3:hi;");
}

TEST(MulticastDelegate, RemoveByHandleRemoveAllAndClear)
{
    FOnShutdown OnShutdown;
    FListener Owner;
    int A = 0;
    int B = 0;
    const FDelegateHandle HandleA = OnShutdown.AddLambda([&] { ++A; });
    OnShutdown.AddWeakLambda(std::make_shared<int>(0), [&] { ++B; }); // owner dies at once
    OnShutdown.AddRaw(&Owner, &FListener::Ping);
    const FDelegateHandle HandleOwned = OnShutdown.AddLambda([&] { ++B; });
    // Adding an unbound delegate yields an invalid handle.
    EXPECT_FALSE(OnShutdown.Add(FOnShutdown::FDelegate()).IsValid());

    EXPECT_TRUE(OnShutdown.Remove(HandleA));
    EXPECT_FALSE(OnShutdown.Remove(HandleA));
    EXPECT_FALSE(OnShutdown.Remove(FDelegateHandle()));
    OnShutdown.Broadcast();
    EXPECT_EQ(A, 0);
    // The 1 comes from HandleOwned's lambda; the weak lambda would have made it 2 if its expired
    // owner had not silenced it.
    EXPECT_EQ(B, 1);
    EXPECT_EQ(Owner.Pings, 1);

    EXPECT_EQ(OnShutdown.RemoveAll(&Owner), 1);
    EXPECT_EQ(OnShutdown.RemoveAll(&Owner), 0);
    // HandleOwned's lambda is still in the list, because RemoveAll(&Owner) takes out just the
    // bindings tied to that object.
    EXPECT_TRUE(OnShutdown.IsBound());
    OnShutdown.Clear();
    EXPECT_FALSE(OnShutdown.IsBound());
    EXPECT_FALSE(OnShutdown.Remove(HandleOwned));
    OnShutdown.Broadcast();
    EXPECT_EQ(B, 1);
    EXPECT_EQ(Owner.Pings, 1);
}

TEST(MulticastDelegate, BroadcastRunsOverASnapshot)
{
    FOnShutdown OnShutdown;
    std::string Calls;
    FDelegateHandle Self;
    FDelegateHandle Later;
    // Self is captured by reference because its handle exists only once AddLambda has returned; it
    // is filled in well before Broadcast runs the lambda.
    Self = OnShutdown.AddLambda(
        [&]
        {
            Calls += "self;";
            OnShutdown.Remove(Self);
        });
    OnShutdown.AddLambda(
        [&]
        {
            Calls += "adder;";
            OnShutdown.AddLambda([&] { Calls += "added;"; });
            OnShutdown.Remove(Later); // removed before its turn: must not run
        });
    Later = OnShutdown.AddLambda([&] { Calls += "later;"; });

    OnShutdown.Broadcast();
    EXPECT_EQ(Calls, "self;adder;");
    Calls.clear();
    OnShutdown.Broadcast();
    // The adder runs again and adds a second "added;" handler, but that one would first run in a
    // third broadcast, so the text appears once.
    EXPECT_EQ(Calls, "adder;added;");
}

TEST(MulticastDelegate, ClearFromAHandlerStopsTheRestOfTheBroadcast)
{
    FOnShutdown OnShutdown;
    int After = 0;
    OnShutdown.AddLambda([&] { OnShutdown.Clear(); });
    OnShutdown.AddLambda([&] { ++After; });
    OnShutdown.Broadcast();
    EXPECT_EQ(After, 0);
    EXPECT_FALSE(OnShutdown.IsBound());
}

TEST(MulticastDelegate, ACopyHasItsOwnBindings)
{
    FOnShutdown Original;
    int Calls = 0;
    const FDelegateHandle Handle = Original.AddLambda([&] { ++Calls; });
    FOnShutdown Copy = Original;
    EXPECT_TRUE(Original.Remove(Handle));
    // The copy was taken before the removal, so it still calls the lambda once while the original
    // calls nothing: 1 + 0 = 1.
    Copy.Broadcast();
    Original.Broadcast();
    EXPECT_EQ(Calls, 1);
}
