// Property records: one typed field of a class or struct, or one function parameter. Values are
// read and written as FReflectedValue with the conversions a script bridge needs. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/ObjectMacros.h"
#include <memory>
#include <string>

class FReferenceCollector;
class FReflectedValue;
class FScriptDelegate;
class UClass;
class UEnum;
class UFunction;
class UScriptStruct;

enum class EPropertyKind : uint8
{
    Bool,
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Float,
    Double,
    String,
    Enum,
    Struct,
    Object,
    WeakObject,
    Class,
    Array,
    Set,
    Map,
    Delegate,
    MulticastDelegate,
};

const char* LexToString(EPropertyKind Kind);

class FProperty
{
public:
    FProperty(FString InName, int32 InOffset, EPropertyFlags InFlags);
    virtual ~FProperty();

    const FString& GetName() const { return Name; }
    EPropertyKind GetKind() const { return Kind(); }
    EPropertyFlags GetPropertyFlags() const { return Flags; }
    bool HasAnyPropertyFlags(EPropertyFlags Test) const { return EnumHasAnyFlags(Flags, Test); }
    // Offset from the owner's UObject base (classes) or from the struct's start.
    int32 GetOffset() const { return Offset; }
    void* ContainerPtrToValuePtr(void* Container) const { return static_cast<uint8*>(Container) + Offset; }
    const void* ContainerPtrToValuePtr(const void* Container) const
    {
        return static_cast<const uint8*>(Container) + Offset;
    }

    // Value-level operations on a pointer to the C++ value itself.
    virtual FReflectedValue GetValue(const void* ValuePtr) const = 0;
    // Converts and stores; on failure the value is unchanged and OutError says why.
    virtual bool SetValue(void* ValuePtr, const FReflectedValue& Value, FString& OutError) const = 0;
    // Parses a script default text ("true", "2", "Lumen", "(X=1,Y=2)", "None").
    virtual bool ImportText(const FString& Text, void* ValuePtr, FString& OutError) const = 0;
    // Whether ImportText would accept Text, checked on a scratch value.
    virtual bool CanImportText(const FString& Text, FString& OutError) const = 0;
    // Parses Text as ImportText does, into a value a reflected call takes (console arguments).
    virtual bool ImportTextAsValue(const FString& Text, FReflectedValue& OutValue,
                                   FString& OutError) const = 0;
    virtual bool ContainsObjectReference() const = 0;
    virtual void AddReferencedObjects(void* ValuePtr, FReferenceCollector& Collector) const = 0;

    // Container-level conveniences (object or struct instance).
    FReflectedValue GetValueInContainer(const void* Container) const;
    bool SetValueInContainer(void* Container, const FReflectedValue& Value,
                             FString* OutError = nullptr) const;

protected:
    virtual EPropertyKind Kind() const = 0;

private:
    FString Name;
    int32 Offset;
    EPropertyFlags Flags;
};

class FEnumProperty : public FProperty
{
public:
    using FProperty::FProperty;
    virtual UEnum* GetEnum() const = 0;
};

class FStructProperty : public FProperty
{
public:
    using FProperty::FProperty;
    virtual UScriptStruct* GetStruct() const = 0;
};

class FObjectProperty : public FProperty
{
public:
    using FProperty::FProperty;
    // The declared pointee class (UObject for plain UObject*; UClass for class references).
    virtual UClass* GetPropertyClass() const = 0;
};

class FClassProperty : public FObjectProperty
{
public:
    using FObjectProperty::FObjectProperty;
    // Classes a value must derive from (TSubclassOf<T> gives T, UClass* gives UObject).
    virtual UClass* GetMetaClass() const = 0;
};

class FArrayProperty : public FProperty
{
public:
    FArrayProperty(FString InName, int32 InOffset, EPropertyFlags InFlags,
                   std::unique_ptr<FProperty> InInner);
    ~FArrayProperty() override;
    const FProperty* GetInner() const { return Inner.get(); }
    virtual int32 Num(const void* ValuePtr) const = 0;
    // Element Index (below Num) in place, described by GetInner(); null for bit-packed bool arrays.
    virtual void* GetElementPtr(void* ValuePtr, int32 Index) const = 0;
    virtual const void* GetElementPtr(const void* ValuePtr, int32 Index) const = 0;

private:
    std::unique_ptr<FProperty> Inner;
};

class FSetProperty : public FProperty
{
public:
    FSetProperty(FString InName, int32 InOffset, EPropertyFlags InFlags,
                 std::unique_ptr<FProperty> InElement);
    ~FSetProperty() override;
    const FProperty* GetElementProp() const { return Element.get(); }

private:
    std::unique_ptr<FProperty> Element;
};

class FMapProperty : public FProperty
{
public:
    FMapProperty(FString InName, int32 InOffset, EPropertyFlags InFlags, std::unique_ptr<FProperty> InKey,
                 std::unique_ptr<FProperty> InValue);
    ~FMapProperty() override;
    const FProperty* GetKeyProp() const { return Key.get(); }
    const FProperty* GetValueProp() const { return Value.get(); }

private:
    std::unique_ptr<FProperty> Key;
    std::unique_ptr<FProperty> Value;
};

class FDelegateProperty : public FProperty
{
public:
    using FProperty::FProperty;
    virtual const UFunction* GetSignatureFunction() const = 0;
};

// A script bridge adds and removes handlers; SetValue replaces the whole list.
class FMulticastDelegateProperty : public FProperty
{
public:
    using FProperty::FProperty;
    virtual const UFunction* GetSignatureFunction() const = 0;
    void AddDelegate(void* Container, const FScriptDelegate& Delegate) const;
    void RemoveDelegate(void* Container, const FScriptDelegate& Delegate) const;
    void ClearDelegate(void* Container) const;
};
