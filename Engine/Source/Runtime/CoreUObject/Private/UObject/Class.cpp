/*
 * Implements the run-time type descriptions: structs and classes with their properties, enums,
 * functions, and the registration that builds them. Registration creates each type object inside
 * its module's /Script/ package, then fills in properties and functions; mistakes there end the
 * program. Afterwards lookups walk from a type up through its bases, and values move between raw
 * memory and reflected values or text. Writes to a struct go through a copy and are committed only
 * when every field succeeded. Reference properties and class default objects are built lazily on
 * first request, so types must be fully registered by then.
 */
#include "UObject/Class.h"

#include "CoreUObjectLog.h"
#include "UObject/ObjectContext.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ReflectionBuilder.h"

#include <cctype>
#include <cstdlib>

UStruct::UStruct() = default;
// Defined here, where FProperty is a complete type, because destroying the owned properties needs
// its destructor.
UStruct::~UStruct() = default;

// A type counts as a child of itself. A null Base gives false, since the walk ends before null is
// ever compared.
bool UStruct::IsChildOf(const UStruct* Base) const
{
    for (const UStruct* Current = this; Current; Current = Current->SuperStruct)
    {
        if (Current == Base)
        {
            return true;
        }
    }
    return false;
}

// Inherited properties come first, outermost base leading. The pointers are borrowed: the structs
// in the chain keep ownership.
std::vector<const FProperty*> UStruct::GetAllProperties() const
{
    std::vector<const FProperty*> Result =
        SuperStruct ? SuperStruct->GetAllProperties() : std::vector<const FProperty*>();
    for (const auto& Property : Properties)
    {
        Result.push_back(Property.get());
    }
    return Result;
}

// The type's own properties are searched before those of its bases, and the result stays owned by
// the struct that declares it.
FProperty* UStruct::FindPropertyByName(const FString& PropertyName) const
{
    for (const UStruct* Current = this; Current; Current = Current->SuperStruct)
    {
        for (const auto& Property : Current->Properties)
        {
            if (Property->GetName() == PropertyName)
            {
                return Property.get();
            }
        }
    }
    return nullptr;
}

const std::vector<const FProperty*>& UStruct::GetReferenceProperties() const
{
    // Built on first use, after start-up, so types that refer to each other are all registered.
    if (!bReferencePropertiesBuilt)
    {
        bReferencePropertiesBuilt = true; // set first: a struct reached through its own fields stops here
        std::vector<const FProperty*> Result;
        if (SuperStruct)
        {
            // Starts from the base's list, which is built on demand in the same way, so inherited
            // references come first. The finished list is kept, so add all properties before the
            // first call.
            Result = SuperStruct->GetReferenceProperties();
        }
        for (const auto& Property : Properties)
        {
            if (Property->ContainsObjectReference())
            {
                Result.push_back(Property.get());
            }
        }
        ReferenceProperties = std::move(Result);
    }
    return ReferenceProperties;
}

void UStruct::AddProperty(std::unique_ptr<FProperty> Property)
{
    // The search includes the bases, so a property cannot reuse an inherited name. That holds only
    // if the base was set before properties are added.
    if (FindPropertyByName(Property->GetName()))
    {
        ReflectionPrivate::FailRegistration("property " + Property->GetName() + " registered twice on " +
                                            GetName());
    }
    Properties.push_back(std::move(Property));
}

UClass::~UClass() = default;

// The nearest class wins, so a function on a derived class hides one of the same name further up.
UFunction* UClass::FindFunctionByName(const FString& FunctionName) const
{
    for (const UClass* Current = this; Current; Current = Current->GetSuperClass())
    {
        auto Found = Current->FunctionMap.find(FunctionName);
        if (Found != Current->FunctionMap.end())
        {
            return Found->second;
        }
    }
    return nullptr;
}

UObject* UClass::GetDefaultObject() const
{
    // Created on the first request and then reused. A class without a constructor cannot be
    // instantiated, so it gives null.
    if (!DefaultObject && Constructor)
    {
        // The default object sits beside its class in the same outer: class JsManager gets
        // Default__JsManager.
        DefaultObject = StaticConstructObject(const_cast<UClass*>(this), GetOuter(), "Default__" + GetName(),
                                              RF_ClassDefaultObject | RF_Public);
    }
    return DefaultObject;
}

UFunction* UClass::AddFunction(std::unique_ptr<UFunction> Function)
{
    // Only this class's own map is checked, unlike for properties, so a derived class may
    // redeclare an inherited function.
    if (FunctionMap.count(Function->GetName()))
    {
        ReflectionPrivate::FailRegistration("function " + Function->GetName() + " registered twice on " +
                                            GetName());
    }
    Function->SetOwnerClass(this);
    // Taken before the move below empties the unique_ptr. Functions owns the object, while
    // FunctionMap only points to it.
    UFunction* Added = Function.get();
    FunctionMap[Added->GetName()] = Added;
    Functions.push_back(std::move(Function));
    return Added;
}

UScriptStruct::~UScriptStruct() = default;

// Makes one map entry per property, inherited ones first, with the property name as key.
FReflectedValue UScriptStruct::ToFieldMap(const void* Data) const
{
    std::vector<std::pair<FReflectedValue, FReflectedValue>> Fields;
    for (const FProperty* Property : GetAllProperties())
    {
        Fields.emplace_back(FReflectedValue(Property->GetName()), Property->GetValueInContainer(Data));
    }
    return FReflectedValue::MakeMap(std::move(Fields));
}

// Fields not named in the map keep their current values, because the copy starts from Data. A
// field given twice ends with the later value.
bool UScriptStruct::SetFromFieldMap(void* Data, const FReflectedValue& FieldMap, FString& OutError) const
{
    if (FieldMap.GetKind() != EReflectedValueKind::Map)
    {
        OutError = "expects a field map for " + GetName();
        return false;
    }
    // Work on a copy so a bad field leaves the struct as it was.
    std::shared_ptr<void> Copy = Ops->MakeCopy(Data);
    for (int32 Index = 0; Index < FieldMap.Num(); ++Index)
    {
        FString FieldName;
        // Keys and items are parallel arrays, so the same index gives a field's name and its
        // value.
        if (!FieldMap.GetMapKeys()[static_cast<size_t>(Index)].TryGetString(FieldName))
        {
            OutError = "field names of " + GetName() + " must be strings";
            return false;
        }
        const FProperty* Property = FindPropertyByName(FieldName);
        if (!Property)
        {
            OutError = GetName() + " has no field " + FieldName;
            return false;
        }
        if (!Property->SetValue(Property->ContainerPtrToValuePtr(Copy.get()),
                                FieldMap.GetItems()[static_cast<size_t>(Index)], OutError))
        {
            // Puts the field name in front of the property's own message, so the caller learns
            // which entry was refused.
            OutError = "field " + FieldName + ": " + OutError;
            return false;
        }
    }
    // The only write to Data, reached once every field has been accepted.
    Ops->Copy(Data, Copy.get());
    return true;
}

namespace
{
// Strips spaces and tabs only; other white space, such as a line break, stays.
FString Trim(const FString& Text)
{
    const size_t First = Text.find_first_not_of(" \t");
    // Text that is empty or all blanks has no first character to keep, and the substr below would
    // be given npos.
    if (First == FString::npos)
    {
        return FString();
    }
    const size_t Last = Text.find_last_not_of(" \t");
    return Text.substr(First, Last - First + 1);
}

// Splits "A=1,B=(X=1,Y=2)" at top-level commas.
std::vector<FString> SplitTopLevel(const FString& Text)
{
    std::vector<FString> Parts;
    // Counts open parentheses. In "A=1,B=(X=1,Y=2)" the first comma is at depth 0 and splits; the
    // second is at depth 1 and stays, giving "A=1" and "B=(X=1,Y=2)".
    int32 Depth = 0;
    FString Current;
    for (char C : Text)
    {
        if (C == '(')
        {
            ++Depth;
        }
        else if (C == ')')
        {
            --Depth;
        }
        if (C == ',' && Depth == 0)
        {
            // An empty piece between two commas is kept, so ImportText reports it instead of
            // skipping it.
            Parts.push_back(Trim(Current));
            Current.clear();
            continue;
        }
        Current += C;
    }
    // A blank remainder is dropped, so a trailing comma is accepted and empty text gives no parts
    // at all.
    if (!Trim(Current).empty())
    {
        Parts.push_back(Trim(Current));
    }
    return Parts;
}
} // namespace

// Reads "(Field=Value,...)" into the struct. Fields left out keep their values, so "()" succeeds
// and changes nothing.
bool UScriptStruct::ImportText(const FString& Text, void* Data, FString& OutError) const
{
    const FString Body = Trim(Text);
    // The size test comes first because front and back need a non-empty string and the substr
    // below subtracts 2.
    if (Body.size() < 2 || Body.front() != '(' || Body.back() != ')')
    {
        OutError = "a " + GetName() + " default reads \"(Field=Value,...)\"";
        return false;
    }
    std::shared_ptr<void> Copy = Ops->MakeCopy(Data);
    for (const FString& Part : SplitTopLevel(Body.substr(1, Body.size() - 2)))
    {
        // The first equals sign divides name from value, so "B=(X=1,Y=2)" gives B and "(X=1,Y=2)",
        // leaving the inner signs to the property's own parser.
        const size_t Equals = Part.find('=');
        if (Equals == FString::npos)
        {
            OutError = "expected Field=Value in \"" + Part + "\"";
            return false;
        }
        const FString FieldName = Trim(Part.substr(0, Equals));
        const FProperty* Property = FindPropertyByName(FieldName);
        if (!Property)
        {
            OutError = GetName() + " has no field " + FieldName;
            return false;
        }
        if (!Property->ImportText(Trim(Part.substr(Equals + 1)), Property->ContainerPtrToValuePtr(Copy.get()),
                                  OutError))
        {
            return false;
        }
    }
    // Commits the copy; the failure returns above leave Data untouched.
    Ops->Copy(Data, Copy.get());
    return true;
}

// When several entries share a value, the first one listed gives the name. An unknown value gives
// an empty string.
FString UEnum::GetNameStringByValue(int64 Value) const
{
    for (const auto& [EntryName, EntryValue] : Entries)
    {
        if (EntryValue == Value)
        {
            return EntryName;
        }
    }
    return FString();
}

// Accepts the short entry name or the one qualified by this enum's name. OutValue is left alone
// when nothing matches.
bool UEnum::FindValueByName(const FString& EnumName, int64& OutValue) const
{
    FString Short = EnumName;
    const FString Prefix = GetName() + "::";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (Short.rfind(Prefix, 0) == 0)
    {
        Short = Short.substr(Prefix.size());
    }
    for (const auto& [EntryName, EntryValue] : Entries)
    {
        if (EntryName == Short)
        {
            OutValue = EntryValue;
            return true;
        }
    }
    return false;
}

// The value must equal a listed entry, so a combination of flags is valid only if it is itself
// listed.
bool UEnum::IsValidEnumValue(int64 Value) const
{
    for (const auto& Entry : Entries)
    {
        if (Entry.second == Value)
        {
            return true;
        }
    }
    return false;
}

UFunction::UFunction(FString InName, EFunctionFlags InFlags) : Name(std::move(InName)), Flags(InFlags) {}

UFunction::~UFunction() = default;

const FProperty* UFunction::FindParam(const FString& ParamName) const
{
    for (const auto& Param : Params)
    {
        if (Param->GetName() == ParamName)
        {
            return Param.get();
        }
    }
    return nullptr;
}

const FString* UFunction::GetDefaultValueText(const FString& ParamName) const
{
    auto Found = Defaults.find(ParamName);
    // Null means there is no default, which differs from a default whose text is empty. The
    // pointer refers into Defaults, so the function must outlive its use.
    return Found != Defaults.end() ? &Found->second : nullptr;
}

// Checks the call before handing it to Invoker, and stops at the first problem. Self matters only
// for functions that are not static.
bool UFunction::Invoke(UObject* Self, std::vector<FReflectedValue>& InOutArgs, FReflectedValue* OutReturn,
                       FString* OutError) const
{
    FString Error;
    bool bOk = false;
    if (!Invoker)
    {
        Error = Name + " is a signature, not a callable function";
    }
    else if (InOutArgs.size() > Params.size())
    {
        // Only too many arguments are refused here. A shorter list passes, so Invoker has to deal
        // with the missing ones.
        Error = Name + " takes " + std::to_string(Params.size()) + " arguments, got " +
                std::to_string(InOutArgs.size());
    }
    else if (!HasAnyFunctionFlags(EFunctionFlags::Static) &&
             (!IsValid(Self) || (OwnerClass && !Self->IsA(OwnerClass))))
    {
        // Reached when Self is not valid or is not of the owning class. A function with no owner
        // accepts any valid object, hence the generic word.
        Error = Name + " needs a live " + (OwnerClass ? OwnerClass->GetName() : FString("object"));
    }
    else
    {
        bOk = Invoker(Self, InOutArgs, OutReturn, Error);
        if (!bOk)
        {
            Error = Name + ": " + Error;
        }
    }
    // OutError is optional, and it is written only on failure, so a successful call leaves old
    // text in it.
    if (!bOk && OutError)
    {
        *OutError = Error;
    }
    return bOk;
}

void UFunction::AddParam(std::unique_ptr<FProperty> Param)
{
    Params.push_back(std::move(Param));
}

void UFunction::SetReturnProperty(std::unique_ptr<FProperty> Return)
{
    ReturnProperty = std::move(Return);
}

void UFunction::SetDefaultValueText(const FString& ParamName, FString Text)
{
    // A second default for the same parameter replaces the first.
    Defaults[ParamName] = std::move(Text);
}

FFunctionBuilder& FFunctionBuilder::Default(const char* ParamName, const char* Text)
{
    // The parameter must have been added to the function before its default is given.
    const FProperty* Param = Function.FindParam(ParamName);
    if (!Param)
    {
        ReflectionPrivate::FailRegistration(Function.GetName() + " has no parameter " + ParamName);
    }
    // Prove the text parses now rather than on the first script call.
    FString Error;
    if (!Param->CanImportText(Text, Error))
    {
        // Does not return, so a default that fails to parse is never stored.
        ReflectionPrivate::FailRegistration("default of " + Function.GetName() + "." + ParamName + ": " +
                                            Error);
    }
    Function.SetDefaultValueText(ParamName, Text);
    return *this;
}

FFunctionBuilder& FFunctionBuilder::Flags(EFunctionFlags Extra)
{
    Function.AddFunctionFlags(Extra);
    return *this;
}

// Returns the one package a module's types share, creating it on first use: module Core gives
// "/Script/Core".
UPackage* FindOrCreateScriptPackage(const FString& ModuleName)
{
    const FString PackageName = "/Script/" + ModuleName;
    if (UObject* Existing = GetObjectContext().FindByName(nullptr, PackageName))
    {
        // The cast is unchecked, so nothing but a package may take a top-level /Script/ name.
        return static_cast<UPackage*>(Existing);
    }
    UObject* Package = StaticConstructObject(UPackage::StaticClass(), nullptr, PackageName, RF_Public);
    // The root set keeps the package alive even when no other object refers to it.
    FUObjectInternals::SetInternalFlags(Package,
                                        EInternalObjectFlags::Native | EInternalObjectFlags::RootSet);
    return static_cast<UPackage*>(Package);
}

namespace ReflectionPrivate
{
// Callers rely on this never returning: they carry on without an else, as if the check had passed.
void FailRegistration(const FString& Message)
{
    UE_LOG(LogUObject, Fatal, "Reflection registration: %s", Message);
    std::abort(); // not reached: a fatal line ends the program
}

namespace
{
// "UJsManager" -> "JsManager", "FVector" -> "Vector": the engine drops the type prefix in paths.
FString WithoutPrefix(const FString& CppName)
{
    // The second letter must be upper case, so a name such as "Fade" keeps its F, and a lone "U"
    // is never cut to nothing.
    if (CppName.size() > 1 && (CppName[0] == 'U' || CppName[0] == 'A' || CppName[0] == 'F') &&
        std::isupper(static_cast<unsigned char>(CppName[1])))
    {
        return CppName.substr(1);
    }
    return CppName;
}

// T must be the C++ type that MetaClass describes, because the final cast is not checked.
template <class T> T* MakeReflectionObject(UClass* MetaClass, const FString& Name, const FString& ModuleName)
{
    UPackage* Package = FindOrCreateScriptPackage(ModuleName);
    // Names are compared after the prefix is gone, so UThing and FThing in one module collide.
    if (GetObjectContext().FindByName(Package, Name))
    {
        FailRegistration("/Script/" + ModuleName + "." + Name + " registered twice");
    }
    UObject* Object = StaticConstructObject(MetaClass, Package, Name, RF_Public);
    FUObjectInternals::SetInternalFlags(Object, EInternalObjectFlags::Native | EInternalObjectFlags::RootSet);
    return static_cast<T*>(Object);
}
} // namespace

UClass* CreateClassObject(const FString& CppName, const FString& ModuleName, UClass* SuperClass,
                          UClass::FConstructor Constructor)
{
    UClass* Class = MakeReflectionObject<UClass>(UClass::StaticClass(), WithoutPrefix(CppName), ModuleName);
    // Set right at creation, so properties added later are checked against inherited names.
    Class->SetSuperStruct(SuperClass);
    Class->SetModuleName(ModuleName);
    Class->SetConstructor(Constructor);
    return Class;
}

UScriptStruct* CreateStructObject(const FString& CppName, const FString& ModuleName,
                                  std::unique_ptr<FStructOps> Ops)
{
    UScriptStruct* Struct =
        MakeReflectionObject<UScriptStruct>(UScriptStruct::StaticClass(), WithoutPrefix(CppName), ModuleName);
    Struct->SetModuleName(ModuleName);
    // Takes over Ops. SetFromFieldMap and ImportText use it without a null check, so a struct
    // needs it before either is called.
    Struct->SetOps(std::move(Ops));
    return Struct;
}

UEnum* CreateEnumObject(const FString& CppName, const FString& ModuleName)
{
    // The enum keeps its full C++ name, prefix included, and FindValueByName expects that same
    // name before "::".
    UEnum* Enum = MakeReflectionObject<UEnum>(UEnum::StaticClass(), CppName, ModuleName);
    return Enum;
}
} // namespace ReflectionPrivate
