/*
 * Reads and writes reflected fields by address, and turns text and reflected values into typed
 * ones. A property maps a container pointer to the address of its own field and works there, so
 * the container must be an instance of the type that holds the field. Errors travel as text from
 * the conversion up to SetValueInContainer, which puts the property name in front. The parse,
 * convert and import helpers in ReflectionPrivate share one contract: true with the output
 * written, or false with the output left as it was.
 */
#include "UObject/Property.h"

#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/PropertyTraits.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ScriptDelegates.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>

// There is no default label, so a compiler that checks enum switches can point at a new kind
// without a case. A value outside the enum falls through to "unknown".
const char* LexToString(EPropertyKind Kind)
{
    switch (Kind)
    {
    case EPropertyKind::Bool:
        return "bool";
    case EPropertyKind::Int8:
        return "int8";
    case EPropertyKind::Int16:
        return "int16";
    case EPropertyKind::Int32:
        return "int32";
    case EPropertyKind::Int64:
        return "int64";
    case EPropertyKind::UInt8:
        return "uint8";
    case EPropertyKind::UInt16:
        return "uint16";
    case EPropertyKind::UInt32:
        return "uint32";
    case EPropertyKind::UInt64:
        return "uint64";
    case EPropertyKind::Float:
        return "float";
    case EPropertyKind::Double:
        return "double";
    case EPropertyKind::String:
        return "string";
    case EPropertyKind::Enum:
        return "enum";
    case EPropertyKind::Struct:
        return "struct";
    case EPropertyKind::Object:
        return "object";
    case EPropertyKind::WeakObject:
        return "weak object";
    case EPropertyKind::Class:
        return "class";
    case EPropertyKind::Array:
        return "array";
    case EPropertyKind::Set:
        return "set";
    case EPropertyKind::Map:
        return "map";
    case EPropertyKind::Delegate:
        return "delegate";
    case EPropertyKind::MulticastDelegate:
        return "multicast delegate";
    }
    return "unknown";
}

FProperty::FProperty(FString InName, int32 InOffset, EPropertyFlags InFlags)
    : Name(std::move(InName)), Offset(InOffset), Flags(InFlags)
{
}

FProperty::~FProperty() = default;

FReflectedValue FProperty::GetValueInContainer(const void* Container) const
{
    return GetValue(ContainerPtrToValuePtr(Container));
}

// SetValue needs a string to fill even when the caller passes no OutError, hence the local one.
// The caller sees, for instance, "Target: expects an object, got string".
bool FProperty::SetValueInContainer(void* Container, const FReflectedValue& Value, FString* OutError) const
{
    FString Error;
    const bool bOk = SetValue(ContainerPtrToValuePtr(Container), Value, Error);
    if (!bOk && OutError)
    {
        *OutError = Name + ": " + Error;
    }
    return bOk;
}

FArrayProperty::FArrayProperty(FString InName, int32 InOffset, EPropertyFlags InFlags,
                               std::unique_ptr<FProperty> InInner)
    : FProperty(std::move(InName), InOffset, InFlags), Inner(std::move(InInner))
{
}

FArrayProperty::~FArrayProperty() = default;

FSetProperty::FSetProperty(FString InName, int32 InOffset, EPropertyFlags InFlags,
                           std::unique_ptr<FProperty> InElement)
    : FProperty(std::move(InName), InOffset, InFlags), Element(std::move(InElement))
{
}

FSetProperty::~FSetProperty() = default;

FMapProperty::FMapProperty(FString InName, int32 InOffset, EPropertyFlags InFlags,
                           std::unique_ptr<FProperty> InKey, std::unique_ptr<FProperty> InValue)
    : FProperty(std::move(InName), InOffset, InFlags), Key(std::move(InKey)), Value(std::move(InValue))
{
}

FMapProperty::~FMapProperty() = default;

// Every multicast delegate type derives from FMulticastScriptDelegate, so the list is reached
// without knowing the signature.
void FMulticastDelegateProperty::AddDelegate(void* Container, const FScriptDelegate& Delegate) const
{
    // AddUnique first drops entries that are no longer bound, then ignores a delegate that is
    // itself unbound or already listed.
    static_cast<FMulticastScriptDelegate*>(ContainerPtrToValuePtr(Container))->AddUnique(Delegate);
}

void FMulticastDelegateProperty::RemoveDelegate(void* Container, const FScriptDelegate& Delegate) const
{
    // Matching is by delegate equality: the same object and function name, or for a native
    // callable the same shared instance. Pass the delegate that was added or a copy of it.
    static_cast<FMulticastScriptDelegate*>(ContainerPtrToValuePtr(Container))->Remove(Delegate);
}

void FMulticastDelegateProperty::ClearDelegate(void* Container) const
{
    static_cast<FMulticastScriptDelegate*>(ContainerPtrToValuePtr(Container))->Clear();
}

namespace ReflectionPrivate
{
bool ParseInteger(const FString& Text, int64& OutValue)
{
    // For an empty text strtoll leaves End on the terminator, so without this test "" could pass
    // as 0.
    if (Text.empty())
    {
        return false;
    }
    // strtoll sets errno on failure but does not clear it on success; a value left by an earlier
    // call would make good text fail.
    errno = 0;
    char* End = nullptr;
    const long long Parsed = std::strtoll(Text.c_str(), &End, 10);
    // errno catches overflow, such as 9223372036854775808. The terminator test catches trailing
    // characters: "12x" stops at 'x' and fails.
    if (errno != 0 || *End != '\0')
    {
        return false;
    }
    OutValue = Parsed;
    return true;
}

bool ParseUnsigned(const FString& Text, uint64& OutValue)
{
    // strtoull takes a minus sign and wraps the result, so "-1" would otherwise become
    // 18446744073709551615.
    if (Text.empty() || Text[0] == '-')
    {
        return false;
    }
    errno = 0;
    char* End = nullptr;
    const unsigned long long Parsed = std::strtoull(Text.c_str(), &End, 10);
    if (errno != 0 || *End != '\0')
    {
        return false;
    }
    OutValue = Parsed;
    return true;
}

bool ParseDouble(const FString& Text, double& OutValue)
{
    if (Text.empty())
    {
        return false;
    }
    FString Body = Text;
    // A lone "f" must keep its letter: stripped to an empty text, it would leave End on the
    // terminator and be taken as 0.
    if (Body.size() > 1 && (Body.back() == 'f' || Body.back() == 'F'))
    {
        Body.pop_back(); // "1.5f", as C++ default arguments are often written
    }
    errno = 0;
    char* End = nullptr;
    const double Parsed = std::strtod(Body.c_str(), &End);
    if (errno == ERANGE || *End != '\0')
    {
        return false;
    }
    OutValue = Parsed;
    return true;
}

// Words match in any letter case, numbers just as "1" or "0": "TRUE" gives true, while "2" fails.
bool ParseBool(const FString& Text, bool& OutValue)
{
    if (strcasecmp(Text.c_str(), "true") == 0 || Text == "1")
    {
        OutValue = true;
        return true;
    }
    if (strcasecmp(Text.c_str(), "false") == 0 || Text == "0")
    {
        OutValue = false;
        return true;
    }
    return false;
}

bool IsNoneText(const FString& Text)
{
    return Text.empty() || strcasecmp(Text.c_str(), "None") == 0 || strcasecmp(Text.c_str(), "null") == 0;
}

FString DescribeMismatch(const char* Expected, const FReflectedValue& Value)
{
    return FString("expects ") + Expected + ", got " + LexToString(Value.GetKind());
}

bool ConvertObject(const FReflectedValue& Value, const UClass* Class, UObject*& Out, FString& OutError)
{
    UObject* Object = nullptr;
    if (!Value.TryGetObject(Object))
    {
        OutError = DescribeMismatch("an object", Value);
        return false;
    }
    // Null skips the class check and is stored, so a None value clears a reference whatever class
    // it expects.
    if (Object && !Object->IsA(Class))
    {
        OutError = "expects a " + Class->GetName() + ", got a " + Object->GetClass()->GetName();
        return false;
    }
    Out = Object;
    return true;
}

bool ConvertClass(const FReflectedValue& Value, const UClass* MetaClass, UClass*& Out, FString& OutError)
{
    UObject* Object = nullptr;
    // Asking for a UClass here is what makes the static_cast below valid. A null class passes this
    // check and the next one.
    if (!ConvertObject(Value, UClass::StaticClass(), Object, OutError))
    {
        return false;
    }
    UClass* Class = static_cast<UClass*>(Object);
    if (Class && !Class->IsChildOf(MetaClass))
    {
        OutError = "expects a subclass of " + MetaClass->GetName() + ", got " + Class->GetName();
        return false;
    }
    Out = Class;
    return true;
}

bool ImportObjectText(const FString& Text, const UClass* Class, UObject*& Out, FString& OutError)
{
    if (IsNoneText(Text))
    {
        Out = nullptr;
        return true;
    }
    // Text that names something but finds no match is an error, unlike the none texts above, which
    // succeed with null.
    UObject* Found = StaticFindObject(Class, nullptr, Text);
    if (!Found)
    {
        OutError = "no " + Class->GetName() + " at " + Text;
        return false;
    }
    Out = Found;
    return true;
}
} // namespace ReflectionPrivate
