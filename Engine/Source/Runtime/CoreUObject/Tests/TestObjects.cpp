/*
 * Registers the test types with the reflection system and defines the methods that are not inline
 * in the header. Each registration block feeds a builder with names, member pointers, flags and
 * default texts, and the tests then look up these names and call through them. Members left out of
 * a block stay unknown to reflection. The destruction hooks write to one shared log, so tests can
 * check their order.
 */
#include "TestObjects.h"

#include "UObject/ReflectionBuilder.h"

// The function-local static is built on first use, so it is ready however early an object is
// destroyed. All callers share this one log.
FTestLifecycleLog& GetTestLifecycleLog()
{
    static FTestLifecycleLog Log;
    return Log;
}

VELMORA_REGISTER_ENUM(ETestColor, "CoreUObjectTests")
{
    Enum.Value("Red", ETestColor::Red).Value("Green", ETestColor::Green).Value("Blue", ETestColor::Blue);
}

VELMORA_REGISTER_STRUCT(FTestPoint, "CoreUObjectTests")
{
    Struct.Property("X", &FTestPoint::X).Property("Y", &FTestPoint::Y);
}

VELMORA_REGISTER_STRUCT(FTestHolder, "CoreUObjectTests")
{
    Struct.Property("Ref", &FTestHolder::Ref).Property("Label", &FTestHolder::Label);
}

VELMORA_REGISTER_CLASS(UTestBase, "CoreUObjectTests")
{
    Class.Property("Counter", &UTestBase::Counter, EPropertyFlags::ScriptReadWrite);
    // Defaults are given as text and tied to a parameter by name; here B falls back to 2.
    Class.Function("Add", &UTestBase::Add, {"A", "B"}).Default("B", "2");
    Class.Function("Increment", &UTestBase::Increment, EFunctionFlags::ScriptCallable);
    Class.Function("Describe", &UTestBase::Describe, {"Prefix", "Number"}).Default("Number", "42");
}

void UTestBase::BeginDestroy()
{
    if (bLogDestruction)
    {
        // The entry is written before the parent's hook runs, while the object still has its name.
        GetTestLifecycleLog().Entries.push_back("Begin " + GetName());
    }
    Super::BeginDestroy();
}

void UTestBase::FinishDestroy()
{
    if (bLogDestruction)
    {
        GetTestLifecycleLog().Entries.push_back("Finish " + GetName());
    }
    Super::FinishDestroy();
}

VELMORA_REGISTER_CLASS(UTestNode, "CoreUObjectTests")
{
    Class.Property("Next", &UTestNode::Next)
        .Property("Children", &UTestNode::Children)
        .Property("Named", &UTestNode::Named)
        .Property("Members", &UTestNode::Members)
        .Property("Scores", &UTestNode::Scores)
        .Property("Holder", &UTestNode::Holder)
        .Property("Weak", &UTestNode::Weak)
        .Property("ClassRef", &UTestNode::ClassRef)
        .Property("AnyClass", &UTestNode::AnyClass)
        .Property("Color", &UTestNode::Color)
        .Property("Point", &UTestNode::Point, EPropertyFlags::ReadOnly)
        .Property("Tint", &UTestNode::Tint)
        .Property("Numbers", &UTestNode::Numbers)
        .Property("Labels", &UTestNode::Labels)
        .Property("Small", &UTestNode::Small)
        .Property("Ratio", &UTestNode::Ratio)
        .Property("Title", &UTestNode::Title)
        .Property("OnValue", &UTestNode::OnValue)
        .Property("OnEvent", &UTestNode::OnEvent, EPropertyFlags::Assignable)
        .Property("Secret", &UTestNode::Secret, EPropertyFlags::Private);
    // The names are matched to the C++ parameters by position, so the list must follow the
    // signature. Callers see "Point" although the definition below calls it InPoint.
    Class.Function("SplitPoint", &UTestNode::SplitPoint, {"Point", "OutX", "OutY"});
    Class.Function("DoubleInto", &UTestNode::DoubleInto, {"OutDoubled", "Value"});
    Class.Function("MakePoint", &UTestNode::MakePoint, {"X", "Y"}).Default("Y", "-1");
    Class.Function("NextColor", &UTestNode::NextColor, {"Color"}).Default("Color", "Green");
    // A struct default is written as a list of named fields in parentheses.
    Class.Function("MoveBy", &UTestNode::MoveBy, {"Transform", "Delta"}).Default("Delta", "(X=1,Y=2,Z=3)");
    Class.Function("HandleValue", &UTestNode::HandleValue, {"Value"});
    Class.Function("HandleEvent", &UTestNode::HandleEvent, {"Name", "bFlag"});
    Class.Function("GetSecret", &UTestNode::GetSecret, EFunctionFlags::Private);
}

bool UTestNode::SplitPoint(const FTestPoint& InPoint, int32& OutX, int32& OutY) const
{
    OutX = InPoint.X;
    OutY = InPoint.Y;
    // Only the point (0, 0) returns false; both outputs are written either way.
    return InPoint.X != 0 || InPoint.Y != 0;
}

void UTestNode::DoubleInto(int32& OutDoubled, int32 Value) const
{
    OutDoubled = 2 * Value;
}

FVector UTestNode::MoveBy(const FTransform& Transform, const FVector& Delta) const
{
    return {Transform.Translation.X + Delta.X, Transform.Translation.Y + Delta.Y,
            Transform.Translation.Z + Delta.Z};
}

ETestColor UTestNode::NextColor(ETestColor InColor) const
{
    // Blue stays Blue: the sequence does not wrap around to Red.
    return InColor == ETestColor::Red ? ETestColor::Green : ETestColor::Blue;
}

void UTestNode::HandleEvent(const FString& Name, bool bFlag)
{
    EventsSeen.push_back(Name + (bFlag ? ":1" : ":0"));
}

void UTestNode::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    // Native has no registered property, so without this call the collector would not learn of the
    // reference and could free the object while Native still points to it.
    Collector.AddReferencedObject(Native);
}

// An empty block still registers the class, so it has a path and takes part in the class chain.
VELMORA_REGISTER_CLASS(UTestLeaf, "CoreUObjectTests") {}

VELMORA_REGISTER_CLASS(UTestCollectOnDestroy, "CoreUObjectTests") {}

void UTestCollectOnDestroy::BeginDestroy()
{
    // Requests a collection and gives it the chance to run from inside a destruction hook, which
    // exercises re-entry into the collector.
    ForceGarbageCollection(true);
    ConditionalCollectGarbage();
    Super::BeginDestroy();
}

VELMORA_REGISTER_CLASS(UTestAbstract, "CoreUObjectTests") {}

VELMORA_REGISTER_CLASS(UTestMixed, "CoreUObjectTests")
{
    Class.Property("Factor", &UTestMixed::Factor).Property("Ref", &UTestMixed::Ref);
    Class.Function("Scale", &UTestMixed::Scale, {"Value"});
}

VELMORA_REGISTER_CLASS(UWorld, "CoreUObjectTests") {}
