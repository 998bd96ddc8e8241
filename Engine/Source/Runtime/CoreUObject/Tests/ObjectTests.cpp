// Object identity: names, outers, paths, lookup, assets and class defaults.
#include "TestObjects.h"

#include "Logging/LogCapture.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

namespace
{
// Covers how objects are named, placed under an outer, found again by name or path, and made from
// a class. Names are unique only within one outer, and the chain of outers gives an object its
// path, package and world. Lookup filters by class and skips garbage, while loading goes through
// the asset registry. The tests share the transient package, where an object made without an outer
// ends up, so fixed names there must differ between tests.
TEST(Object, GeneratedNamesAreUniqueWithinTheirOuter)
{
    UTestNode* First = NewObject<UTestNode>();
    UTestNode* Second = NewObject<UTestNode>();
    EXPECT_NE(First->GetName(), Second->GetName());
    EXPECT_EQ(First->GetName().rfind("TestNode_", 0), 0u);
    EXPECT_EQ(First->GetOuter(), GetTransientPackage());
    EXPECT_EQ(First->GetPathName(), "/Engine/Transient." + First->GetName());
}

TEST(Object, TakenNameGetsANumberAndLeavesTheOwnerInPlace)
{
    UTestNode* Outer = NewObject<UTestNode>();
    UTestNode* Original = NewObject<UTestNode>(Outer, "Chair");
    // The newcomer is renamed and the first owner keeps its name, so earlier lookups of "Chair"
    // still find the same object.
    UTestNode* Clash = NewObject<UTestNode>(Outer, "Chair");
    EXPECT_EQ(Original->GetName(), "Chair");
    EXPECT_EQ(Clash->GetName().rfind("Chair_", 0), 0u);
    EXPECT_EQ(FindObject<UTestNode>(Outer, "Chair"), Original);
    EXPECT_EQ(FindObject<UTestNode>(Outer, Clash->GetName()), Clash);
    // Same name under another outer is no clash.
    UTestNode* Elsewhere = NewObject<UTestNode>(nullptr, "Chair_" + Outer->GetName());
    EXPECT_EQ(Elsewhere->GetName(), "Chair_" + Outer->GetName());
}

// The package is followed by a dot, the first object below the top-level one by a colon, and
// deeper ones by dots again.
TEST(Object, PathNamesUseColonBelowTopLevelObjects)
{
    UTestNode* Top = NewObject<UTestNode>(nullptr, "PathTop");
    UTestNode* Inner = NewObject<UTestNode>(Top, "Inner");
    UTestNode* Deep = NewObject<UTestNode>(Inner, "Deep");
    EXPECT_EQ(Inner->GetPathName(), "/Engine/Transient.PathTop:Inner");
    EXPECT_EQ(Deep->GetPathName(), "/Engine/Transient.PathTop:Inner.Deep");
    // The full path is enough on its own, with neither a class nor an outer given.
    EXPECT_EQ(StaticFindObject(nullptr, nullptr, Deep->GetPathName()), Deep);
    EXPECT_EQ(Deep->GetPackage(), GetTransientPackage());
    // The search starts at the direct outer and returns the nearest match, so it gives Inner
    // although Top has the same class.
    EXPECT_EQ(Deep->GetTypedOuter<UTestNode>(), Inner);
    EXPECT_EQ(Deep->GetTypedOuter<UWorld>(), nullptr);
}

TEST(Object, WorldIsFoundThroughTheOuterChain)
{
    UWorld* World = NewObject<UWorld>();
    UTestNode* Actor = NewObject<UTestNode>(World);
    UTestNode* Component = NewObject<UTestNode>(Actor);
    // Two steps up: Component to Actor to World.
    EXPECT_EQ(Component->GetWorld(), World);
    EXPECT_EQ(NewObject<UTestNode>()->GetWorld(), nullptr);
}

TEST(Object, FindObjectHonoursClassAndLiveness)
{
    UTestNode* Node = NewObject<UTestNode>(nullptr, "FindMe");
    EXPECT_EQ(FindObject<UTestNode>(GetTransientPackage(), "FindMe"), Node);
    // The name exists, but the object is a plain node and not a leaf, so the class filter rejects
    // it.
    EXPECT_EQ(FindObject<UTestLeaf>(GetTransientPackage(), "FindMe"), nullptr);
    EXPECT_EQ(FindObject<UTestNode>(GetTransientPackage(), "Absent"), nullptr);
    Node->MarkAsGarbage();
    // No collection has run: the mark alone hides the object from lookup.
    EXPECT_EQ(FindObject<UTestNode>(GetTransientPackage(), "FindMe"), nullptr);
}

TEST(Object, LoadObjectReadsTheAssetRegistry)
{
    UTestNode* Chair = NewObject<UTestNode>();
    RegisterAsset("/Game/Models/Chair.Chair", Chair);
    struct FCase
    {
        const char* Path;
        UClass* Class;
        UObject* Expected;
    };
    // A path may come with its class name and quotes around it. The requested class may be a base
    // of the asset's class, but asking for a subclass gives null, as does an unknown path.
    const FCase Cases[] = {
        {"/Game/Models/Chair.Chair", UTestNode::StaticClass(), Chair},
        {"TestNode'/Game/Models/Chair.Chair'", UTestNode::StaticClass(), Chair},
        {"/Game/Models/Chair.Chair", UObject::StaticClass(), Chair},
        {"/Game/Models/Chair.Chair", UTestLeaf::StaticClass(), nullptr},
        {"/Game/Models/Table.Table", UTestNode::StaticClass(), nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        EXPECT_EQ(StaticLoadObject(Case.Class, nullptr, Case.Path), Case.Expected);
    }
    UnregisterAsset("/Game/Models/Chair.Chair");
    // Chair has not been collected, so the null comes from the registry entry being gone.
    EXPECT_EQ(LoadObject<UTestNode>(nullptr, "/Game/Models/Chair.Chair"), nullptr);
}

TEST(Object, NewObjectRefusesAbstractAndUnrelatedClasses)
{
    FScopedLogCapture Log;
    EXPECT_EQ(StaticConstructObject(UTestAbstract::StaticClass(), nullptr, "", RF_NoFlags), nullptr);
    EXPECT_EQ(StaticConstructObject(nullptr, nullptr, "", RF_NoFlags), nullptr);
    EXPECT_TRUE(Log.Contains("NewObject failed: class TestAbstract is abstract"));
    EXPECT_TRUE(Log.Contains("NewObject failed: no class"));
    // The class must derive from the template type, and a world is not a node.
    EXPECT_EQ(NewObject<UTestNode>(nullptr, UWorld::StaticClass()), nullptr);
    UTestNode* Leaf = NewObject<UTestNode>(nullptr, UTestLeaf::StaticClass(), "AsLeaf", RF_Transient);
    ASSERT_NE(Leaf, nullptr);
    EXPECT_EQ(Leaf->GetClass(), UTestLeaf::StaticClass());
    EXPECT_TRUE(Leaf->HasAnyFlags(RF_Transient));
    // An abstract class cannot be constructed, so it has no default object either.
    EXPECT_EQ(UTestAbstract::StaticClass()->GetDefaultObject(), nullptr);
}

TEST(Object, ClassDefaultObjectIsMadeOnceAndKept)
{
    UObject* Default = UTestLeaf::StaticClass()->GetDefaultObject();
    ASSERT_NE(Default, nullptr);
    EXPECT_EQ(UTestLeaf::StaticClass()->GetDefaultObject(), Default);
    EXPECT_EQ(Default->GetClass(), UTestLeaf::StaticClass());
    EXPECT_TRUE(Default->HasAnyFlags(RF_ClassDefaultObject));
    // Nothing in the test holds the default object, yet it survives, which lets classes hand out
    // the same pointer for good.
    CollectGarbage();
    EXPECT_TRUE(IsValid(Default));
    EXPECT_EQ(TSubclassOf<UTestNode>(UTestLeaf::StaticClass()).GetDefaultObject(), Default);
    // An unrelated class is dropped to null instead of being stored.
    EXPECT_EQ(TSubclassOf<UTestNode>(UWorld::StaticClass()).Get(), nullptr);
}
} // namespace
