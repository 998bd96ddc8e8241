// Reflection records: classes, script structs, enums and functions. Registered at start-up by
// the builders in ReflectionBuilder.h; read-only afterwards. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class FProperty;
class FReflectedValue;

// Base of the reflection objects that live in a module's "/Script/<Module>" package.
class UField : public UObject
{
    VELMORA_CLASS(UField, UObject)
};

// A type with fields: the common part of classes and script structs.
class UStruct : public UField
{
    VELMORA_CLASS(UStruct, UField)
    UStruct();
    ~UStruct() override;

    UStruct* GetSuperStruct() const { return SuperStruct; }
    bool IsChildOf(const UStruct* Base) const;
    // Own properties in registration order (super's not included).
    const std::vector<std::unique_ptr<FProperty>>& GetOwnProperties() const { return Properties; }
    // Super's first, then own.
    std::vector<const FProperty*> GetAllProperties() const;
    // Searches this type and its supers, private properties included.
    FProperty* FindPropertyByName(const FString& PropertyName) const;
    // Properties (super chain included) that can hold object references; the collector walks them.
    const std::vector<const FProperty*>& GetReferenceProperties() const;

    void SetSuperStruct(UStruct* InSuper) { SuperStruct = InSuper; }
    void AddProperty(std::unique_ptr<FProperty> Property);
    // The C++ module the type was registered by, e.g. "PuertsExtra".
    const FString& GetModuleName() const { return ModuleName; }
    void SetModuleName(FString InModule) { ModuleName = std::move(InModule); }

private:
    UStruct* SuperStruct = nullptr;
    FString ModuleName;
    std::vector<std::unique_ptr<FProperty>> Properties;
    mutable std::vector<const FProperty*> ReferenceProperties;
    mutable bool bReferencePropertiesBuilt = false;
};

// A reflected C++ function: parameter records, script default texts and a typed call thunk.
// Owned by its class (or by a delegate type, for signatures); not an object of its own.
class UFunction
{
public:
    using FInvoker = std::function<bool(UObject* Self, std::vector<FReflectedValue>& InOutArgs,
                                        FReflectedValue* OutReturn, FString& OutError)>;

    UFunction(FString InName, EFunctionFlags InFlags);
    ~UFunction();

    const FString& GetName() const { return Name; }
    EFunctionFlags GetFunctionFlags() const { return Flags; }
    bool HasAnyFunctionFlags(EFunctionFlags Test) const { return EnumHasAnyFlags(Flags, Test); }
    UClass* GetOwnerClass() const { return OwnerClass; }
    int32 NumParms() const { return static_cast<int32>(Params.size()); }
    const FProperty* GetParam(int32 Index) const { return Params[static_cast<size_t>(Index)].get(); }
    const FProperty* FindParam(const FString& ParamName) const;
    const FProperty* GetReturnProperty() const { return ReturnProperty.get(); }
    // Script default of a trailing parameter as text, or null when it has none.
    const FString* GetDefaultValueText(const FString& ParamName) const;

    // Calls the function. Missing trailing arguments (and None for a parameter with a default)
    // take their defaults; out parameters may be left out and are appended to InOutArgs. Self is
    // ignored for static functions.
    bool Invoke(UObject* Self, std::vector<FReflectedValue>& InOutArgs, FReflectedValue* OutReturn = nullptr,
                FString* OutError = nullptr) const;

    void SetOwnerClass(UClass* InOwner) { OwnerClass = InOwner; }
    void AddParam(std::unique_ptr<FProperty> Param);
    void SetReturnProperty(std::unique_ptr<FProperty> Return);
    void SetDefaultValueText(const FString& ParamName, FString Text);
    void AddFunctionFlags(EFunctionFlags Extra) { Flags |= Extra; }
    void SetInvoker(FInvoker InInvoker) { Invoker = std::move(InInvoker); }

private:
    FString Name;
    EFunctionFlags Flags;
    UClass* OwnerClass = nullptr;
    std::vector<std::unique_ptr<FProperty>> Params;
    std::unique_ptr<FProperty> ReturnProperty;
    std::map<FString, FString> Defaults;
    FInvoker Invoker;
};

class UClass : public UStruct
{
    VELMORA_CLASS(UClass, UStruct)
    using FConstructor = UObject* (*)();
    ~UClass() override;

    UClass* GetSuperClass() const { return static_cast<UClass*>(GetSuperStruct()); }
    bool IsChildOf(const UClass* Base) const { return UStruct::IsChildOf(Base); }
    template <class T> bool IsChildOf() const { return IsChildOf(T::StaticClass()); }
    bool IsAbstract() const { return Constructor == nullptr; }
    // Searches this class and its supers.
    UFunction* FindFunctionByName(const FString& FunctionName) const;
    const std::vector<std::unique_ptr<UFunction>>& GetOwnFunctions() const { return Functions; }
    // The class default object, made on first request (null for abstract classes).
    UObject* GetDefaultObject() const;

    void SetConstructor(FConstructor InConstructor) { Constructor = InConstructor; }
    FConstructor GetConstructor() const { return Constructor; }
    UFunction* AddFunction(std::unique_ptr<UFunction> Function);
    // Next suffix for a generated object name of this class.
    int32 TakeNextNameNumber() { return NextNameNumber++; }

private:
    FConstructor Constructor = nullptr;
    std::vector<std::unique_ptr<UFunction>> Functions;
    std::unordered_map<FString, UFunction*> FunctionMap;
    mutable UObject* DefaultObject = nullptr;
    int32 NextNameNumber = 0;
};

// Typed storage operations of a registered C++ struct.
class FStructOps
{
public:
    virtual ~FStructOps() = default;
    virtual std::shared_ptr<void> MakeCopy(const void* Source) const = 0;
    virtual void Copy(void* Dest, const void* Source) const = 0;
    virtual std::shared_ptr<void> MakeDefault() const = 0;
};

class UScriptStruct : public UStruct
{
    VELMORA_CLASS(UScriptStruct, UStruct)
    ~UScriptStruct() override;

    const FStructOps& GetOps() const { return *Ops; }
    void SetOps(std::unique_ptr<FStructOps> InOps) { Ops = std::move(InOps); }
    // The struct as a map of field name to value, for callers that see structs as records.
    FReflectedValue ToFieldMap(const void* Data) const;
    // Sets the named fields from a field map; fields it does not name keep their values. On
    // failure Data is unchanged.
    bool SetFromFieldMap(void* Data, const FReflectedValue& FieldMap, FString& OutError) const;
    // "(X=1,Y=2)": the text form of script defaults.
    bool ImportText(const FString& Text, void* Data, FString& OutError) const;

private:
    std::unique_ptr<FStructOps> Ops;
};

class UEnum : public UField
{
    VELMORA_CLASS(UEnum, UField)

    int32 NumEnums() const { return static_cast<int32>(Entries.size()); }
    const FString& GetNameStringByIndex(int32 Index) const
    {
        return Entries[static_cast<size_t>(Index)].first;
    }
    int64 GetValueByIndex(int32 Index) const { return Entries[static_cast<size_t>(Index)].second; }
    // Short name of a value ("Lumen"), or empty when the value has no name.
    FString GetNameStringByValue(int64 Value) const;
    // Accepts the short name or "EType::Name"; false when neither matches.
    bool FindValueByName(const FString& EnumName, int64& OutValue) const;
    bool IsValidEnumValue(int64 Value) const;

    void AddEntry(FString EntryName, int64 Value) { Entries.emplace_back(std::move(EntryName), Value); }

private:
    std::vector<std::pair<FString, int64>> Entries;
};

// A class reference restricted to T and its subclasses.
template <class T> class TSubclassOf
{
public:
    TSubclassOf() = default;
    TSubclassOf(UClass* InClass) : Class(InClass && InClass->IsChildOf(T::StaticClass()) ? InClass : nullptr)
    {
    }
    UClass* Get() const { return Class; }
    operator UClass*() const { return Class; }
    UClass* operator->() const { return Class; }
    T* GetDefaultObject() const { return Class ? static_cast<T*>(Class->GetDefaultObject()) : nullptr; }
    bool operator==(const TSubclassOf&) const = default;

private:
    UClass* Class = nullptr;
};
