/*
 * Gives the bridge tests their native side: it registers enums, structs and classes with the
 * reflection system under the module name "PuertsTests" and defines the method bodies too long for
 * the header. Each registration body ties a name to a member pointer, with parameter names in
 * declaration order and defaults written as text. The node methods are small and predictable, so a
 * script can check a converted argument or result exactly. The host's methods carry a run's
 * outcome and log queries between script and fixture.
 */
#include "BridgeTestObjects.h"

#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

VELMORA_REGISTER_ENUM(EBridgeMode, "PuertsTests")
{
    // The numbers behind these names are 0, 1 and 7, so a conversion that took the position in the
    // list for the value would turn High into 2.
    Enum.Value("Off", EBridgeMode::Off).Value("Low", EBridgeMode::Low).Value("High", EBridgeMode::High);
}

VELMORA_REGISTER_STRUCT(FBridgePoint, "PuertsTests")
{
    Struct.Property("X", &FBridgePoint::X)
        .Property("Y", &FBridgePoint::Y)
        .Property("Label", &FBridgePoint::Label);
}

VELMORA_REGISTER_STRUCT(FBridgeRect, "PuertsTests")
{
    Struct.Property("Min", &FBridgeRect::Min)
        .Property("Max", &FBridgeRect::Max)
        .Property("Mode", &FBridgeRect::Mode);
}

VELMORA_REGISTER_CLASS(UBridgeTestNode, "PuertsTests")
{
    // The flags differ on purpose-built members: OnEvent is Assignable while OnValue and OnFixed
    // carry no flag, Fixed is ReadOnly, and Secret is registered as Private. Taking the address of
    // Secret, a private C++ member, needs this body to have access to the class.
    Class.Property("bFlag", &UBridgeTestNode::bFlag)
        .Property("Tiny", &UBridgeTestNode::Tiny)
        .Property("Count", &UBridgeTestNode::Count)
        .Property("Wide", &UBridgeTestNode::Wide)
        .Property("Byte", &UBridgeTestNode::Byte)
        .Property("Unsigned", &UBridgeTestNode::Unsigned)
        .Property("Ratio", &UBridgeTestNode::Ratio)
        .Property("Precise", &UBridgeTestNode::Precise)
        .Property("Title", &UBridgeTestNode::Title)
        .Property("Mode", &UBridgeTestNode::Mode)
        .Property("Point", &UBridgeTestNode::Point)
        .Property("Rect", &UBridgeTestNode::Rect)
        .Property("Next", &UBridgeTestNode::Next)
        .Property("Weak", &UBridgeTestNode::Weak)
        .Property("NodeClass", &UBridgeTestNode::NodeClass)
        .Property("Numbers", &UBridgeTestNode::Numbers)
        .Property("Bytes", &UBridgeTestNode::Bytes)
        .Property("Points", &UBridgeTestNode::Points)
        .Property("Children", &UBridgeTestNode::Children)
        .Property("Tags", &UBridgeTestNode::Tags)
        .Property("Scores", &UBridgeTestNode::Scores)
        .Property("Names", &UBridgeTestNode::Names)
        .Property("OnValue", &UBridgeTestNode::OnValue)
        .Property("OnEvent", &UBridgeTestNode::OnEvent, EPropertyFlags::Assignable)
        .Property("OnFixed", &UBridgeTestNode::OnFixed)
        .Property("Fixed", &UBridgeTestNode::Fixed, EPropertyFlags::ReadOnly)
        .Property("Secret", &UBridgeTestNode::Secret, EPropertyFlags::Private);
    // Defaults are text whatever the parameter's type, and belong to trailing parameters. With B
    // left out and filled from "10", Add(5) gives 15.
    Class.Function("Add", &UBridgeTestNode::Add, {"A", "B"}).Default("B", "10");
    Class.Function("Greet", &UBridgeTestNode::Greet, {"Name", "Times", "bShout"})
        .Default("Times", "1")
        .Default("bShout", "false");
    // OutX and OutY are non-const references, so one call yields three results: the returned bool
    // and two numbers.
    Class.Function("Split", &UBridgeTestNode::Split, {"Point", "OutX", "OutY"});
    // Value is both input and output: 5 with the default Factor becomes 10, and the function
    // itself returns nothing.
    Class.Function("Scale", &UBridgeTestNode::Scale, {"Value", "Factor"}).Default("Factor", "2");
    Class.Function("Describe", &UBridgeTestNode::Describe, {"Rect", "OutText", "OutCentre"});
    Class.Function("MakePoint", &UBridgeTestNode::MakePoint, {"X", "Y", "Label"}).Default("Label", "origin");
    // A struct default names its fields by their registered names. This one gives no Label, and
    // MakeRect sets Mode to High whatever the corners are.
    Class.Function("MakeRect", &UBridgeTestNode::MakeRect, {"Min", "Max"}).Default("Max", "(X=1,Y=1)");
    Class.Function("NextMode", &UBridgeTestNode::NextMode, {"Mode"}).Default("Mode", "Low");
    Class.Function("Doubled", &UBridgeTestNode::Doubled, {"Values"});
    Class.Function("Reversed", &UBridgeTestNode::Reversed, {"Bytes"});
    Class.Function("SumScores", &UBridgeTestNode::SumScores, {"Map"});
    // A script number is a double and exact only up to 2^53, so a 64-bit round trip shows whether
    // the low digits survive.
    Class.Function("Echo64", &UBridgeTestNode::Echo64, {"Value"});
    Class.Function("EchoByte", &UBridgeTestNode::EchoByte, {"Value"});
    Class.Function("GetSelf", &UBridgeTestNode::GetSelf);
    Class.Function("Pick", &UBridgeTestNode::Pick, {"Object"});
    Class.Function("ClassOf", &UBridgeTestNode::ClassOf, {"Object"});
    Class.Function("FireValue", &UBridgeTestNode::FireValue, {"Value"});
    Class.Function("FireEvent", &UBridgeTestNode::FireEvent, {"Name", "Count"});
    Class.Function("CountEventHandlers", &UBridgeTestNode::CountEventHandlers);
    Class.Function("MarkDead", &UBridgeTestNode::MarkDead);
    Class.Function("ThrowNative", &UBridgeTestNode::ThrowNative);
    // UBridgeTestLeaf registers the same name again with another factor: for 3 this one returns 6
    // and the leaf's returns 60, which tells which function was called.
    Class.Function("Twice", &UBridgeTestNode::Twice, {"Value"});
    Class.Function("Join", &UBridgeTestNode::Join, {"A", "B"}).Default("B", "end");
    Class.Function("Letters", &UBridgeTestNode::Letters, {"Count"});
}

// Joins Times greetings with single spaces: "Bob" and 2 give "hello Bob hello Bob". Zero or a
// negative Times skips the loop and returns an empty string.
FString UBridgeTestNode::Greet(const FString& Name, int32 Times, bool bShout) const
{
    FString Text;
    for (int32 Index = 0; Index < Times; ++Index)
    {
        Text += (Index ? " " : "") + FString("hello ") + Name;
    }
    if (bShout)
    {
        // The lambda takes unsigned char because toupper accepts no negative values other than
        // EOF, and bytes above 127 are negative where char is signed.
        std::transform(Text.begin(), Text.end(), Text.begin(),
                       [](unsigned char C) { return std::toupper(C); });
    }
    return Text;
}

// The result says whether the coordinates differ, and the outputs are set either way: (3, 4) gives
// true, (3, 3) gives false with both outputs 3.
bool UBridgeTestNode::Split(const FBridgePoint& InPoint, int32& OutX, int32& OutY) const
{
    OutX = InPoint.X;
    OutY = InPoint.Y;
    return InPoint.X != InPoint.Y;
}

void UBridgeTestNode::Describe(const FBridgeRect& InRect, FString& OutText, FBridgePoint& OutCentre) const
{
    OutText = InRect.Min.Label + ".." + InRect.Max.Label;
    // Integer division drops the fraction toward zero, so corners at 0 and 3 have their centre at
    // 1, and corners at -3 and 0 at -1.
    OutCentre = {(InRect.Min.X + InRect.Max.X) / 2, (InRect.Min.Y + InRect.Max.Y) / 2, "centre"};
}

EBridgeMode UBridgeTestNode::NextMode(EBridgeMode InMode) const
{
    // Steps Off to Low and everything else to High, so High stays High.
    return InMode == EBridgeMode::Off ? EBridgeMode::Low : EBridgeMode::High;
}

// Builds a new list in the same order and leaves the input untouched; an empty list gives an empty
// one.
std::vector<int32> UBridgeTestNode::Doubled(const std::vector<int32>& Values) const
{
    std::vector<int32> Result;
    for (const int32 Value : Values)
    {
        Result.push_back(Value * 2);
    }
    return Result;
}

std::vector<uint8> UBridgeTestNode::Reversed(const std::vector<uint8>& InBytes) const
{
    return std::vector<uint8>(InBytes.rbegin(), InBytes.rend());
}

// Adds the values and ignores the keys: {a: 2, b: 3} gives 5, an empty map 0.
int32 UBridgeTestNode::SumScores(const std::map<FString, int32>& Map) const
{
    int32 Sum = 0;
    for (const auto& Entry : Map)
    {
        Sum += Entry.second;
    }
    return Sum;
}

void UBridgeTestNode::ThrowNative() const
{
    // Leaves by a C++ exception, so whoever invokes this through reflection has to catch it before
    // it would unwind through script engine frames.
    throw std::runtime_error("native failure");
}

VELMORA_REGISTER_CLASS(UBridgeTestLeaf, "PuertsTests")
{
    Class.Function("LeafDepth", &UBridgeTestLeaf::LeafDepth);
    // The static Twice hides the parent's by name in C++ and is not virtual, so the leaf has to
    // register its own version.
    Class.Function("Twice", &UBridgeTestLeaf::Twice, {"Value"});
}

// Nothing is registered inside. The class has a pure virtual function, so C++ cannot create an
// instance of it.
VELMORA_REGISTER_CLASS(UBridgeTestAbstract, "PuertsTests") {}

VELMORA_REGISTER_CLASS(UBridgeBufferNode, "PuertsTests")
{
    // Functions that need no instance pass this pair of flags. Remember and IsRemembered do
    // without it, since they share the address kept in the object; they compare addresses and do
    // not read through the kept one.
    constexpr EFunctionFlags Static = EFunctionFlags::Public | EFunctionFlags::Static;
    Class.Property("Stored", &UBridgeBufferNode::Stored);
    Class.Function("LengthOf", &UBridgeBufferNode::LengthOf, {"Buffer"}, Static);
    Class.Function("SumOf", &UBridgeBufferNode::SumOf, {"Buffer"}, Static);
    Class.Function("AddressOf", &UBridgeBufferNode::AddressOf, {"Buffer"}, Static);
    Class.Function("Remember", &UBridgeBufferNode::Remember, {"Buffer"});
    Class.Function("IsRemembered", &UBridgeBufferNode::IsRemembered, {"Buffer"});
    Class.Function("Counting", &UBridgeBufferNode::Counting, {"Count"}, Static);
    Class.Function("ValueLength", &UBridgeBufferNode::ValueLength, {"Value"}, Static);
}

// Bytes are summed as unsigned values into 64 bits: 255 and 2 give 257. A view with null Data
// gives 0 whatever its Length.
int64 UBridgeBufferNode::SumOf(const FArrayBuffer& Buffer)
{
    int64 Sum = 0;
    const uint8* Bytes = static_cast<const uint8*>(Buffer.Data);
    for (int64 Index = 0; Bytes && Index < Buffer.Length; ++Index)
    {
        Sum += Bytes[Index];
    }
    return Sum;
}

FArrayBufferValue UBridgeBufferNode::Counting(int32 Count)
{
    // The storage starts with undefined contents, so the loop has to write every byte before the
    // value is returned. The cast wraps: index 256 is stored as 0.
    FArrayBufferValue Value = FArrayBufferValue::MakeUninitialized(Count);
    for (int64 Index = 0; Index < Value.Num(); ++Index)
    {
        Value.GetMutableData()[Index] = static_cast<uint8>(Index);
    }
    return Value;
}

// Error and bFinished are not registered as properties; a script sets them through Finish, and the
// fixture reads them natively.
VELMORA_REGISTER_CLASS(UBridgeTestHost, "PuertsTests")
{
    Class.Property("ModulePath", &UBridgeTestHost::ModulePath)
        .Property("TestName", &UBridgeTestHost::TestName)
        .Property("TestNames", &UBridgeTestHost::TestNames);
    Class.Function("SetTestNames", &UBridgeTestHost::SetTestNames, {"Names"});
    Class.Function("Finish", &UBridgeTestHost::Finish, {"Error"});
    Class.Function("LogContains", &UBridgeTestHost::LogContains, {"Fragment"});
    Class.Function("MakeNode", &UBridgeTestHost::MakeNode);
    Class.Function("Track", &UBridgeTestHost::Track, {"Object"});
    Class.Function("IsTrackedAlive", &UBridgeTestHost::IsTrackedAlive);
    Class.Function("Collect", &UBridgeTestHost::Collect);
}

// The run loop polls bFinished after each tick and stops once it is set. An empty InError means
// the test passed; a further call replaces the earlier text.
void UBridgeTestHost::Finish(const FString& InError)
{
    Error = InError;
    bFinished = true;
}

bool UBridgeTestHost::LogContains(const FString& Fragment) const
{
    if (!Capture)
    {
        return false;
    }
    // Each line is searched on its own, so a fragment that spans two lines is not found. Without a
    // Capture the answer is false.
    for (const FCapturedLogLine& Line : Capture->GetLines())
    {
        if (Line.Text.find(Fragment) != FString::npos)
        {
            return true;
        }
    }
    return false;
}

// A script calls Track, drops its references, then calls Collect and IsTrackedAlive. Tracked is a
// weak pointer, so it does not itself keep the object alive.
void UBridgeTestHost::Collect() const
{
    CollectGarbage();
}
