// Registered types: paths, class chains, deduced property kinds, conversions and calls by name.
#include "TestObjects.h"

#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ReflectionBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Shorthand for the nested map values in the tables below. A struct property reads such a map as
// field name to value, while the Labels property takes it as an ordinary map with integer keys.
FReflectedValue Fields(std::vector<std::pair<FReflectedValue, FReflectedValue>> Pairs)
{
    return FReflectedValue::MakeMap(std::move(Pairs));
}

TEST(Reflection, PathsOfRegisteredTypes)
{
    struct FCase
    {
        const char* Path;
        UObject* Expected;
    };
    // A path is "/Script/", the module given at registration, a dot and the type name. Classes and
    // structs drop their U or F prefix there (UTestNode becomes TestNode), but the enum keeps its
    // E. The null rows cover an unknown name, an unknown module, an empty path and a path that
    // ends at the dot.
    const FCase Cases[] = {
        {"/Script/CoreUObjectTests.TestNode", UTestNode::StaticClass()},
        {"/Script/CoreUObjectTests.TestLeaf", UTestLeaf::StaticClass()},
        {"/Script/CoreUObjectTests.TestPoint", StaticStruct<FTestPoint>()},
        {"/Script/CoreUObjectTests.ETestColor", StaticEnum<ETestColor>()},
        {"/Script/CoreUObject.Object", UObject::StaticClass()},
        {"/Script/CoreUObjectTests.Missing", nullptr},
        {"/Script/NoSuchModule.TestNode", nullptr},
        {"", nullptr},
        {"/Script/CoreUObjectTests.", nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Path);
        EXPECT_EQ(StaticFindObject(nullptr, nullptr, Case.Path), Case.Expected);
        if (Case.Expected)
        {
            // The reverse direction: a type that was found must report the same path it was found
            // by. Rows that expect null have no object to ask.
            EXPECT_EQ(Case.Expected->GetPathName(), Case.Path);
        }
    }
    EXPECT_EQ(LoadObject<UClass>(nullptr, "/Script/CoreUObjectTests.TestNode"), UTestNode::StaticClass());
    // A path naming an object of another class finds nothing.
    EXPECT_EQ(LoadObject<UClass>(nullptr, "/Script/CoreUObjectTests.TestPoint"), nullptr);
}

TEST(Reflection, IsAAndCastFollowTheSuperChain)
{
    UTestLeaf* Leaf = NewObject<UTestLeaf>();
    UTestBase* Base = NewObject<UTestBase>();
    struct FCase
    {
        const char* Name;
        UObject* Object;
        UClass* Class;
        bool bIsA;
    };
    // The last row uses a class object as the instance. UTestLeaf's class object is itself a
    // UObject whose class is UClass, so IsA works on it like on any other object.
    const FCase Cases[] = {
        {"leaf is node", Leaf, UTestNode::StaticClass(), true},
        {"leaf is base", Leaf, UTestBase::StaticClass(), true},
        {"leaf is object", Leaf, UObject::StaticClass(), true},
        {"base is not node", Base, UTestNode::StaticClass(), false},
        {"leaf is not world", Leaf, UWorld::StaticClass(), false},
        {"class object is a class", UTestLeaf::StaticClass(), UClass::StaticClass(), true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Object->IsA(Case.Class), Case.bIsA);
    }
    EXPECT_EQ(Cast<UTestNode>(Leaf), Leaf);
    EXPECT_EQ(Cast<UTestNode>(Base), nullptr);
    // A bare nullptr has no pointee type, so the static_cast supplies one. The result must be null
    // rather than a crash.
    EXPECT_EQ(Cast<UTestNode>(static_cast<UObject*>(nullptr)), nullptr);
    EXPECT_EQ(UTestLeaf::StaticClass()->GetSuperClass(), UTestNode::StaticClass());
    EXPECT_TRUE(UTestLeaf::StaticClass()->IsChildOf<UTestBase>());
}

TEST(Reflection, PropertyKindsAreDeducedFromMemberTypes)
{
    struct FCase
    {
        const char* Name;
        EPropertyKind Kind;
    };
    // Some rows separate kinds that are easy to mix up. Color is stored as a uint8 but must be
    // Enum, while Small is a plain UInt8. AnyClass is a raw UClass pointer but must be Class, not
    // Object, and Weak must not count as a strong Object reference.
    const FCase Cases[] = {
        {"Next", EPropertyKind::Object},      {"Children", EPropertyKind::Array},
        {"Named", EPropertyKind::Map},        {"Members", EPropertyKind::Set},
        {"Holder", EPropertyKind::Struct},    {"Weak", EPropertyKind::WeakObject},
        {"ClassRef", EPropertyKind::Class},   {"AnyClass", EPropertyKind::Class},
        {"Color", EPropertyKind::Enum},       {"Small", EPropertyKind::UInt8},
        {"Ratio", EPropertyKind::Float},      {"Title", EPropertyKind::String},
        {"OnValue", EPropertyKind::Delegate}, {"OnEvent", EPropertyKind::MulticastDelegate},
        {"Counter", EPropertyKind::Int32}, // inherited from the base class
    };
    const UClass* Class = UTestNode::StaticClass();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FProperty* Property = Class->FindPropertyByName(Case.Name);
        // ASSERT rather than EXPECT, because the next line dereferences the pointer. It leaves the
        // whole test, not just this row.
        ASSERT_NE(Property, nullptr);
        EXPECT_EQ(Property->GetKind(), Case.Kind) << LexToString(Property->GetKind());
    }
    // The static_casts from here on are not checked at run time. They rely on the kinds listed for
    // the same four names in the table above.
    const auto* Children = static_cast<const FArrayProperty*>(Class->FindPropertyByName("Children"));
    EXPECT_EQ(Children->GetInner()->GetKind(), EPropertyKind::Object);
    const auto* Next = static_cast<const FObjectProperty*>(Class->FindPropertyByName("Next"));
    EXPECT_EQ(Next->GetPropertyClass(), UTestNode::StaticClass());
    const auto* ClassRef = static_cast<const FClassProperty*>(Class->FindPropertyByName("ClassRef"));
    EXPECT_EQ(ClassRef->GetMetaClass(), UTestBase::StaticClass());
    const auto* Color = static_cast<const FEnumProperty*>(Class->FindPropertyByName("Color"));
    EXPECT_EQ(Color->GetEnum(), StaticEnum<ETestColor>());
    // Lookup climbs from a class to its parents and never goes down: Counter is found from
    // UTestNode, but Next, declared in UTestNode, is not found from UTestBase.
    EXPECT_EQ(UTestBase::StaticClass()->FindPropertyByName("Next"), nullptr);
}

TEST(Reflection, PrivatePropertyIsFoundWithItsFlags)
{
    UTestNode* Node = NewObject<UTestNode>();
    // Secret is a private C++ member that starts at 7. Reflection still reads and writes it,
    // because the Private flag describes the property and does not block access through it.
    // GetSecret then confirms that the 11 reached the real member.
    const FProperty* Secret = UTestNode::StaticClass()->FindPropertyByName("Secret");
    ASSERT_NE(Secret, nullptr);
    EXPECT_TRUE(Secret->HasAnyPropertyFlags(EPropertyFlags::Private));
    EXPECT_FALSE(Secret->HasAnyPropertyFlags(EPropertyFlags::Public));
    EXPECT_EQ(Secret->GetValueInContainer(Node).AsInt64(), 7);
    ASSERT_TRUE(Secret->SetValueInContainer(Node, FReflectedValue(11)));
    EXPECT_EQ(Node->GetSecret(), 11);
    EXPECT_TRUE(
        UTestNode::StaticClass()->FindPropertyByName("Next")->HasAnyPropertyFlags(EPropertyFlags::Public));
    // Next was registered without flags and still reports Public above; Point carries the ReadOnly
    // flag that its registration passes.
    EXPECT_TRUE(
        UTestNode::StaticClass()->FindPropertyByName("Point")->HasAnyPropertyFlags(EPropertyFlags::ReadOnly));
}

TEST(Reflection, EnumNamesAndValues)
{
    const UEnum* Enum = StaticEnum<ETestColor>();
    // Index and value are different things here. The entries are Red = 0, Green = 1 and Blue = 5,
    // so index 2 is Blue and its value is 5.
    ASSERT_EQ(Enum->NumEnums(), 3);
    EXPECT_EQ(Enum->GetNameStringByIndex(2), "Blue");
    EXPECT_EQ(Enum->GetValueByIndex(2), 5);
    EXPECT_EQ(Enum->GetNameStringByValue(1), "Green");
    // 3 lies between Green and Blue but belongs to no entry, so the name comes back empty.
    EXPECT_EQ(Enum->GetNameStringByValue(3), "");
    int64 Value = -1;
    // The name may carry the enum type in front. The conversion table below uses the short form
    // "Blue" for the same entry.
    EXPECT_TRUE(Enum->FindValueByName("ETestColor::Blue", Value));
    EXPECT_EQ(Value, 5);
    EXPECT_FALSE(Enum->FindValueByName("Purple", Value));
    // 2 is a valid index but not the value of an entry, so a check that confused the two would
    // pass it.
    EXPECT_FALSE(Enum->IsValidEnumValue(2));
}

// Each row writes one value into one property; a refused value leaves the old one in place.
TEST(Reflection, SetValueConversionTable)
{
    struct FCase
    {
        const char* Name;
        const char* Property;
        FReflectedValue Value;
        bool bAccepted;
        FReflectedValue Expected; // read back after the write (the old value when refused)
    };
    UTestNode* Other = NewObject<UTestNode>();
    UTestBase* Base = NewObject<UTestBase>();
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // Numbers are cut toward zero (3.9 gives 3, -3.9 gives -3) and refused when the target cannot
    // hold them: 1 << 40 does not fit an int32, 256 and -1 do not fit a uint8, and 1e300 is beyond
    // the float range. Strings and numbers do not convert into each other, but an enum takes
    // either an entry name or a number. One bad element or key refuses the whole container.
    const FCase Cases[] = {
        {"int from double truncates", "Counter", FReflectedValue(3.9), true, FReflectedValue(3)},
        {"int from negative double", "Counter", FReflectedValue(-3.9), true, FReflectedValue(-3)},
        {"int from bool", "Counter", FReflectedValue(true), true, FReflectedValue(1)},
        {"int from too large", "Counter", FReflectedValue(uint64(1) << 40), false, FReflectedValue(5)},
        {"int from NaN", "Counter", FReflectedValue(NaN), false, FReflectedValue(5)},
        {"int from string", "Counter", FReflectedValue("12"), false, FReflectedValue(5)},
        {"uint8 from 255", "Small", FReflectedValue(255), true, FReflectedValue(uint8(255))},
        {"uint8 from 256", "Small", FReflectedValue(256), false, FReflectedValue(uint8(9))},
        {"uint8 from -1", "Small", FReflectedValue(-1), false, FReflectedValue(uint8(9))},
        {"float from int", "Ratio", FReflectedValue(2), true, FReflectedValue(2.0f)},
        {"float from huge double", "Ratio", FReflectedValue(1e300), false, FReflectedValue(0.5f)},
        {"string from string", "Title", FReflectedValue("新的"), true, FReflectedValue("新的")},
        {"string from number", "Title", FReflectedValue(3), false, FReflectedValue("old")},
        {"enum from name", "Color", FReflectedValue("Blue"), true, FReflectedValue(5)},
        {"enum from number", "Color", FReflectedValue(1), true, FReflectedValue(1)},
        {"enum from unknown name", "Color", FReflectedValue("Purple"), false, FReflectedValue(0)},
        {"object of the right class", "Next", FReflectedValue(Other), true, FReflectedValue(Other)},
        {"object of a base class", "Next", FReflectedValue(Base), false, FReflectedValue(nullptr)},
        {"object from none", "Next", FReflectedValue(), true, FReflectedValue(nullptr)},
        {"class within bound", "ClassRef", FReflectedValue(UTestLeaf::StaticClass()), true,
         FReflectedValue(UTestLeaf::StaticClass())},
        {"class outside bound", "ClassRef", FReflectedValue(UWorld::StaticClass()), false,
         FReflectedValue(nullptr)},
        {"class from plain object", "AnyClass", FReflectedValue(Other), false, FReflectedValue(nullptr)},
        {"array of numbers", "Numbers", FReflectedValue::MakeArray({1, 2.0, true}), true,
         FReflectedValue::MakeArray({1, 2, 1})},
        {"array with a bad element", "Numbers", FReflectedValue::MakeArray({1, "x"}), false,
         FReflectedValue::MakeArray({7})},
        {"array from scalar", "Numbers", FReflectedValue(1), false, FReflectedValue::MakeArray({7})},
        {"map of labels", "Labels", Fields({{2, "two"}, {1, "one"}}), true, Fields({{1, "one"}, {2, "two"}})},
        {"map with a bad key", "Labels", Fields({{"k", "v"}}), false, Fields({})},
        {"weak object", "Weak", FReflectedValue(Other), true, FReflectedValue(Other)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Each row gets a new node, so an accepted write in one row cannot change what a later row
        // reads back.
        UTestNode* Node = NewObject<UTestNode>();
        // The five values set here differ from the members' defaults, so a refused write that
        // reset the property would be noticed: Counter must read 5 again, not 0. Properties not
        // set here, such as Color or Next, are compared with their defaults (0 and null).
        Node->Counter = 5;
        Node->Small = 9;
        Node->Ratio = 0.5f;
        Node->Title = "old";
        Node->Numbers = {7};
        const FProperty* Property = UTestNode::StaticClass()->FindPropertyByName(Case.Property);
        ASSERT_NE(Property, nullptr);
        FString Error;
        EXPECT_EQ(Property->SetValueInContainer(Node, Case.Value, &Error), Case.bAccepted) << Error;
        // The error text is part of the contract: filled in on refusal, left empty on success.
        EXPECT_EQ(Case.bAccepted, Error.empty()) << Error;
        // Reading back goes through the property too, so this covers the way out as well. An enum,
        // for example, reads back as its number: writing "Blue" gives 5.
        EXPECT_EQ(Property->GetValueInContainer(Node), Case.Expected);
    }
}

TEST(Reflection, StructsConvertAsFieldMapsOrBoxedValues)
{
    UTestNode* Node = NewObject<UTestNode>();
    const FProperty* Point = UTestNode::StaticClass()->FindPropertyByName("Point");
    Node->Point = {1, 2};

    ASSERT_TRUE(Point->SetValueInContainer(Node, Fields({{"Y", 20}})));
    EXPECT_EQ(Node->Point.X, 1); // fields the map does not name keep their values
    EXPECT_EQ(Node->Point.Y, 20);

    FString Error;
    // X alone would be acceptable, but FTestPoint has no field Z. The whole map must be checked
    // before anything is written, or X would end up as 5.
    EXPECT_FALSE(Point->SetValueInContainer(Node, Fields({{"X", 5}, {"Z", 1}}), &Error));
    EXPECT_EQ(Node->Point.X, 1); // refused as a whole: X was not written either
    // The message has to name the offending field, so the caller can tell which key was wrong.
    EXPECT_NE(Error.find("Z"), FString::npos);

    // Reading a struct property gives a box that holds the struct's type and its data, not a field
    // map. Such a box can be written straight into another property of the same struct type.
    const FReflectedValue Boxed = Point->GetValueInContainer(Node);
    ASSERT_NE(Boxed.GetStruct(), nullptr);
    EXPECT_EQ(Boxed.GetStruct()->Struct, StaticStruct<FTestPoint>());
    UTestNode* Copy = NewObject<UTestNode>();
    ASSERT_TRUE(Point->SetValueInContainer(Copy, Boxed));
    EXPECT_EQ(Copy->Point.Y, 20);

    const FReflectedValue Holder = FReflectedValue::MakeStruct(StaticStruct<FTestHolder>(), nullptr);
    // A box of another struct type is refused: FTestHolder does not convert to FTestPoint.
    EXPECT_FALSE(Point->SetValueInContainer(Copy, Holder));

    // ToFieldMap takes the address of the struct itself, whereas the property calls above take the
    // object that contains it.
    const FReflectedValue AsFields = StaticStruct<FTestPoint>()->ToFieldMap(&Node->Point);
    ASSERT_NE(AsFields.FindField("Y"), nullptr);
    EXPECT_EQ(AsFields.FindField("Y")->AsInt64(), 20);
}

TEST(Reflection, CallByNameTable)
{
    struct FCase
    {
        const char* Name;
        const char* Function;
        std::vector<FReflectedValue> Args;
        bool bSucceeds;
        FReflectedValue Expected;
    };
    // Add returns A + B + Bias, and Bias is set to 10 below, so 1 + 2 + 10 = 13. B has the
    // registered default 2, which serves both when the argument is left out and when it is none; A
    // has no default, so none there fails. NextColor without arguments starts from its default
    // Green and returns Blue. The argument 2.0 shows that arguments are converted like property
    // writes.
    const FCase Cases[] = {
        {"both arguments", "Add", {1, 2.0}, true, FReflectedValue(13)},
        {"default for the trailing argument", "Add", {1}, true, FReflectedValue(13)},
        {"none takes the default", "Add", {1, FReflectedValue()}, true, FReflectedValue(13)},
        {"none without a default", "Add", {FReflectedValue(), 2}, false, FReflectedValue()},
        {"no arguments", "Add", {}, false, FReflectedValue()},
        {"too many arguments", "Add", {1, 2, 3}, false, FReflectedValue()},
        {"argument of the wrong kind", "Add", {"one"}, false, FReflectedValue()},
        {"inherited static with default", "Describe", {"n="}, true, FReflectedValue("n=42")},
        {"enum result", "NextColor", {"Red"}, true, FReflectedValue(int64(ETestColor::Green))},
        {"enum default", "NextColor", {}, true, FReflectedValue(int64(ETestColor::Blue))},
        {"struct result with default", "MakePoint", {4}, true, Fields({{"X", 4}, {"Y", -1}})},
        {"unknown function", "NoSuchFunction", {}, false, FReflectedValue()},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UTestNode* Node = NewObject<UTestNode>();
        Node->Bias = 10;
        // The call takes the argument vector by non-const reference, since it writes out
        // parameters back into it. The table row is const, so the call works on a copy.
        std::vector<FReflectedValue> Args = Case.Args;
        FReflectedValue Result;
        FString Error;
        EXPECT_EQ(Node->CallFunctionByName(Case.Function, Args, &Result, &Error), Case.bSucceeds) << Error;
        if (!Case.bSucceeds)
        {
            EXPECT_FALSE(Error.empty());
            // After a failed call only the error text is checked; Result has no expected value.
            continue;
        }
        // A struct result arrives boxed, so it is turned into a field map before it is compared
        // with the map in the table.
        if (const FReflectedStructValue* Struct = Result.GetStruct())
        {
            EXPECT_EQ(Struct->Struct->ToFieldMap(Struct->Data.get()), Case.Expected);
        }
        else
        {
            EXPECT_EQ(Result, Case.Expected);
        }
    }
}

TEST(Reflection, CoreMathStructsAreReflected)
{
    EXPECT_EQ(StaticFindObject(nullptr, nullptr, "/Script/CoreUObject.Transform"),
              StaticStruct<FTransform>());
    EXPECT_EQ(StaticFindObject(nullptr, nullptr, "/Script/CoreUObject.LinearColor"),
              StaticStruct<FLinearColor>());
    UTestNode* Node = NewObject<UTestNode>();

    // Nested field maps reach the transform's translation; the default fills Delta.
    std::vector<FReflectedValue> Args = {Fields({{"Translation", Fields({{"X", 10.0}, {"Z", -5}})}})};
    FReflectedValue Result;
    FString Error;
    ASSERT_TRUE(Node->CallFunctionByName("MoveBy", Args, &Result, &Error)) << Error;
    ASSERT_NE(Result.GetStruct(), nullptr);
    // Data is untyped, so the cast is only right because MoveBy returns an FVector. The reference
    // points into memory held by Result and must not outlive it.
    const FVector& Moved = *static_cast<const FVector*>(Result.GetStruct()->Data.get());
    // The translation is (10, 0, -5), with Y left at 0 because the map does not name it. Adding
    // the default Delta (1, 2, 3) gives (11, 2, -2).
    EXPECT_EQ(Moved, FVector(11, 2, -2));

    const FProperty* Tint = UTestNode::StaticClass()->FindPropertyByName("Tint");
    ASSERT_TRUE(Tint->SetValueInContainer(Node, Fields({{"R", 1}, {"A", 0.5}})));
    EXPECT_EQ(Node->Tint.R, 1.0f);
    EXPECT_EQ(Node->Tint.A, 0.5f);
}

TEST(Reflection, ObjectBaseNeedNotComeFirst)
{
    UTestMixed* Mixed = NewObject<UTestMixed>();
    // Precondition for the rest of the test: the UObject part must lie at a different address than
    // the whole object, or the checks below would prove nothing about offsets.
    ASSERT_NE(static_cast<void*>(Mixed), static_cast<void*>(static_cast<UObject*>(Mixed)));
    const FProperty* Factor = UTestMixed::StaticClass()->FindPropertyByName("Factor");
    // The property receives a UObject pointer, so its offset must count from the UObject part and
    // not from the start of UTestMixed.
    ASSERT_TRUE(Factor->SetValueInContainer(static_cast<UObject*>(Mixed), FReflectedValue(4)));
    EXPECT_EQ(Mixed->Factor, 4);
    // The mixin's array lies in front of the UObject part. It must still hold its initial 3 after
    // the write, which shows that the write did not land there.
    EXPECT_EQ(Mixed->MixinPadding[2], 3);
    std::vector<FReflectedValue> Args = {5};
    FReflectedValue Result;
    ASSERT_TRUE(Mixed->CallFunctionByName("Scale", Args, &Result));
    // Scale multiplies by the Factor written above: 5 * 4 = 20.
    EXPECT_EQ(Result, FReflectedValue(20));

    Mixed->AddToRoot();
    // The assignments run right to left: the new node goes into Ref, then into the weak pointer.
    // Held does not keep the node alive, so it survives the first collection only if the collector
    // finds Ref through the rooted object.
    TWeakObjectPtr<UObject> Held = Mixed->Ref = NewObject<UTestNode>();
    CollectGarbage();
    EXPECT_TRUE(Held.IsValid());
    Mixed->RemoveFromRoot();
    CollectGarbage();
    // Without the root, Mixed and its node are both collected. Mixed dangles from here on, so only
    // the weak pointer may be asked.
    EXPECT_FALSE(Held.IsValid());
}

// GoogleTest runs suites whose names end in DeathTest before the others. The threadsafe style
// starts the test binary anew for each death check, so the child does not inherit a half-copied
// set of threads.
TEST(ReflectionDeathTest, ProgrammingMistakesStopTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH({ UTestNode OnTheStack; }, "constructed without NewObject");
    // The statement runs in a child process, so adding to the real class's registration a second
    // time does not disturb the types used by the other tests.
    EXPECT_DEATH(
        {
            TClassBuilder<UTestNode> Builder(*UTestNode::StaticClass());
            Builder.Property("Next", &UTestNode::Next);
        },
        "Next registered twice");
    // The function name is new, so the duplicate check is not what stops the program. The default
    // text "abc" cannot become an int32, and this has to show at registration, long before a call
    // would need the default.
    EXPECT_DEATH(
        {
            TClassBuilder<UTestNode> Builder(*UTestNode::StaticClass());
            Builder.Function("MakePointAgain", &UTestNode::MakePoint, {"X", "Y"}).Default("Y", "abc");
        },
        "default of MakePointAgain.Y");
}

TEST(Reflection, OutParametersAreWrittenBack)
{
    UTestNode* Node = NewObject<UTestNode>();
    std::vector<FReflectedValue> Args = {Fields({{"X", 3}, {"Y", 4}})};
    FReflectedValue Result;
    ASSERT_TRUE(Node->CallFunctionByName("SplitPoint", Args, &Result));
    EXPECT_EQ(Result, FReflectedValue(true));
    // Only the input was passed. The call extends the vector to one entry per parameter so that
    // OutX and OutY have a place to land.
    ASSERT_EQ(Args.size(), 3u);
    EXPECT_EQ(Args[1], FReflectedValue(3));
    EXPECT_EQ(Args[2], FReflectedValue(4));

    const UFunction* Split = Node->FindFunction("SplitPoint");
    ASSERT_EQ(Split->NumParms(), 3);
    // Both kinds of parameter are C++ references. Const decides: the const reference is an input,
    // the non-const ones are out parameters.
    EXPECT_TRUE(Split->GetParam(0)->HasAnyPropertyFlags(EPropertyFlags::ConstParam));
    EXPECT_FALSE(Split->GetParam(0)->HasAnyPropertyFlags(EPropertyFlags::OutParam));
    EXPECT_TRUE(Split->GetParam(1)->HasAnyPropertyFlags(EPropertyFlags::OutParam));
    // Parameter names come from the list given at registration, in the order of the C++ signature.
    EXPECT_EQ(Split->GetParam(2)->GetName(), "OutY");
    EXPECT_EQ(Split->GetReturnProperty()->GetKind(), EPropertyKind::Bool);
    EXPECT_TRUE(Split->HasAnyFunctionFlags(EFunctionFlags::Const));
}

// None in an out parameter's place means "no input": the call runs and the result lands there.
TEST(Reflection, NoneIsAPlaceholderForAnOutParameter)
{
    UTestNode* Node = NewObject<UTestNode>();
    std::vector<FReflectedValue> Args = {FReflectedValue(), 5};
    FString Error;
    // The null third argument means that the caller does not want a return value; DoubleInto has
    // none anyway.
    ASSERT_TRUE(Node->CallFunctionByName("DoubleInto", Args, nullptr, &Error)) << Error;
    ASSERT_EQ(Args.size(), 2u);
    // The input 5 sits at index 1, and its double, 10, replaces the none at index 0.
    EXPECT_EQ(Args[0], FReflectedValue(10));

    // Explicit placeholders must give the same 3 and 4 as leaving the trailing out parameters off,
    // as the previous test does.
    std::vector<FReflectedValue> Placeholders = {Fields({{"X", 3}, {"Y", 4}}), FReflectedValue(),
                                                 FReflectedValue()};
    ASSERT_TRUE(Node->CallFunctionByName("SplitPoint", Placeholders, nullptr, &Error)) << Error;
    EXPECT_EQ(Placeholders[1], FReflectedValue(3));
    EXPECT_EQ(Placeholders[2], FReflectedValue(4));
}

TEST(Reflection, FunctionFlagsAndStaticCalls)
{
    const UFunction* Describe = UTestNode::StaticClass()->FindFunctionByName("Describe");
    ASSERT_NE(Describe, nullptr);
    EXPECT_TRUE(Describe->HasAnyFunctionFlags(EFunctionFlags::Static));
    // The default is kept as the text given at registration, not as a converted number.
    // GetDefaultValueText returns something to dereference, which relies on Number having a
    // default.
    EXPECT_EQ(*Describe->GetDefaultValueText("Number"), "42");
    std::vector<FReflectedValue> Args = {"x", 1};
    FReflectedValue Result;
    // A static function needs no object, so null is accepted here, while the member function in
    // the next test refuses it.
    EXPECT_TRUE(Describe->Invoke(nullptr, Args, &Result));
    EXPECT_EQ(Result, FReflectedValue("x1"));

    const UFunction* Secret = UTestNode::StaticClass()->FindFunctionByName("GetSecret");
    // The flag comes from the registration: GetSecret is a public method in C++.
    EXPECT_TRUE(Secret->HasAnyFunctionFlags(EFunctionFlags::Private));
    EXPECT_TRUE(UTestBase::StaticClass()
                    ->FindFunctionByName("Increment")
                    ->HasAnyFunctionFlags(EFunctionFlags::ScriptCallable));
}

TEST(Reflection, MemberCallNeedsALiveObjectOfTheClass)
{
    const UFunction* Add = UTestBase::StaticClass()->FindFunctionByName("Add");
    std::vector<FReflectedValue> Args = {1, 2};
    FString Error;
    EXPECT_FALSE(Add->Invoke(nullptr, Args, nullptr, &Error));
    EXPECT_FALSE(Error.empty());
    UWorld* Unrelated = NewObject<UWorld>();
    // A UWorld is a live object but not a UTestBase, so running Add on it would read Bias from
    // memory that is not there.
    EXPECT_FALSE(Add->Invoke(Unrelated, Args, nullptr, &Error));
    UTestBase* Garbage = NewObject<UTestBase>();
    // Marking does not free the object at once, so the pointer is still usable here; the call must
    // look at the mark and refuse.
    Garbage->MarkAsGarbage();
    EXPECT_FALSE(Add->Invoke(Garbage, Args, nullptr, &Error));

    UTestBase* Live = NewObject<UTestBase>();
    // Increment has no parameters, so there is no parameter block to pass.
    EXPECT_TRUE(Live->ProcessEvent(Live->FindFunction("Increment"), nullptr));
    EXPECT_EQ(Live->Counter, 1);
    // FindFunction finds nothing under this name, and ProcessEvent answers the resulting null
    // function with false instead of crashing.
    EXPECT_FALSE(Live->ProcessEvent(Live->FindFunction("Missing"), nullptr));
}
} // namespace
