// Explicit reflection registration. In a class's .cpp:
//   VELMORA_REGISTER_CLASS(UJsManager, "PuertsExtra")
//   {
//       Class.Property("IsEditor", &UJsManager::IsEditor);
//       Class.Function("RunJavascript", &UJsManager::RunJavascript, {"Name"});
//   }
// Property and parameter types are deduced from the member and function types. Registration runs
// during static initialisation (or on the first StaticClass call), on the main thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Class.h"
#include "UObject/FunctionInvoker.h"
#include "UObject/Package.h"
#include "UObject/PropertyTraits.h"
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace ReflectionPrivate
{
// Registration mistakes are programming errors found at start-up: report and abort.
[[noreturn]] void FailRegistration(const FString& Message);
// Constructor may be null: RegisterClass passes null for an abstract T, which has no instance to
// create.
UClass* CreateClassObject(const FString& CppName, const FString& ModuleName, UClass* SuperClass,
                          UClass::FConstructor Constructor);
// Ownership of Ops moves in here; it is the struct object's only typed way to copy or create
// values it otherwise sees as void pointers.
UScriptStruct* CreateStructObject(const FString& CppName, const FString& ModuleName,
                                  std::unique_ptr<FStructOps> Ops);
UEnum* CreateEnumObject(const FString& CppName, const FString& ModuleName);

// Byte offset of a member from the object's UObject base (classes) or from its start (structs),
// taken on uninitialised storage: only addresses are formed, nothing is read.
template <class TOwner, class TBase, class TMember> int32 MemberOffset(TMember TOwner::*Member)
{
    // Aligned, full-size storage keeps the cast pointer properly aligned for TOwner. No
    // constructor runs, so registering a type never creates an instance of it, but the buffer does
    // take sizeof(TOwner) bytes of stack.
    alignas(TOwner) unsigned char Storage[sizeof(TOwner)];
    TOwner* Owner = reinterpret_cast<TOwner*>(Storage);
    const unsigned char* MemberAddress = reinterpret_cast<const unsigned char*>(&(Owner->*Member));
    // With several bases the UObject part need not start at the object's first byte. If it starts
    // at byte 8 and the member at byte 24, the result is 16, which is right when added to a
    // UObject pointer. Structs pass themselves as TBase, so nothing is subtracted for them.
    const unsigned char* BaseAddress = reinterpret_cast<const unsigned char*>(static_cast<TBase*>(Owner));
    return static_cast<int32>(MemberAddress - BaseAddress);
}

// A caller that passes its own flags replaces the Public default argument, so an access level may
// be missing. Public is added only then: a value already carrying Protected or Private comes back
// unchanged.
inline EPropertyFlags WithDefaultAccess(EPropertyFlags Flags)
{
    if (!EnumHasAnyFlags(Flags, EPropertyFlags::Public | EPropertyFlags::Protected | EPropertyFlags::Private))
    {
        Flags |= EPropertyFlags::Public;
    }
    return Flags;
}

// Bridges untyped struct storage to the real T. Each void pointer handed in must point to a
// constructed T, since the casts check nothing, and T must be copyable and default constructible
// for the overrides to compile.
template <class T> class TStructOpsImpl : public FStructOps
{
public:
    std::shared_ptr<void> MakeCopy(const void* Source) const override
    {
        // The shared_ptr remembers how to destroy a T even after conversion to shared_ptr<void>,
        // so holders can drop the copy without knowing its type.
        return std::make_shared<T>(*static_cast<const T*>(Source));
    }
    // This assigns rather than constructs, so Dest must already hold a live T; raw memory is not
    // enough.
    void Copy(void* Dest, const void* Source) const override
    {
        *static_cast<T*>(Dest) = *static_cast<const T*>(Source);
    }
    // make_shared<T>() value-initialises, so plain members of a T without its own constructor
    // start at zero.
    std::shared_ptr<void> MakeDefault() const override { return std::make_shared<T>(); }
};
} // namespace ReflectionPrivate

// Options of one registered function: script defaults of trailing parameters and extra flags.
class FFunctionBuilder
{
public:
    // Holds only a reference to a function that already belongs to its class, so chained calls
    // such as Default() change the registered function in place. The builder must not outlive that
    // function.
    explicit FFunctionBuilder(UFunction& InFunction) : Function(InFunction) {}
    // Text parsed by the parameter's type when a caller leaves the argument out; checked now.
    FFunctionBuilder& Default(const char* ParamName, const char* Text);
    FFunctionBuilder& Flags(EFunctionFlags Extra);

private:
    UFunction& Function;
};

// Handed to T::RegisterReflection by RegisterClass. It writes straight into the UClass, so each
// call takes effect at once and there is no final commit step.
template <class T> class TClassBuilder
{
public:
    explicit TClassBuilder(UClass& InClass) : Class(InClass) {}

    // TOwner is deduced apart from T because &TDerived::Member has the type of a pointer into the
    // base when the member is inherited. Without it, inherited members could not be registered
    // through the derived class.
    template <class TOwner, class TMember>
    TClassBuilder& Property(const char* Name, TMember TOwner::*Member,
                            EPropertyFlags Flags = EPropertyFlags::Public)
    {
        static_assert(std::is_base_of_v<TOwner, T>, "The member must belong to the class or a base");
        // The member pointer is converted to T first so that the offset is measured inside a whole
        // T, from T's UObject base, even when the member is declared in another base.
        const int32 Offset = ReflectionPrivate::MemberOffset<T, UObject>(static_cast<TMember T::*>(Member));
        // TValueTraits is chosen by the member's C++ type and decides which FProperty subclass is
        // created; a member type without matching traits fails to compile here.
        Class.AddProperty(
            TValueTraits<TMember>::MakeProperty(Name, Offset, ReflectionPrivate::WithDefaultAccess(Flags)));
        return *this;
    }

    // N is deduced from the braced name list, so the number of names is known at compile time and
    // reaches MakeFunction as part of the array type.
    template <class TFn, size_t N>
    FFunctionBuilder Function(const char* Name, TFn Fn, const char* const (&ParamNames)[N],
                              EFunctionFlags Flags = EFunctionFlags::Public)
    {
        CheckOwner<TFn>();
        return Add(
            ReflectionPrivate::MakeFunction(Name, Fn, ReflectionPrivate::ToNameArray(ParamNames), Flags));
    }

    // A separate overload is needed for functions without parameters because an array of zero
    // names cannot be written in C++.
    template <class TFn>
    FFunctionBuilder Function(const char* Name, TFn Fn, EFunctionFlags Flags = EFunctionFlags::Public)
    {
        CheckOwner<TFn>();
        return Add(ReflectionPrivate::MakeFunction(Name, Fn, std::array<const char*, 0>{}, Flags));
    }

private:
    // Only function types marked bMember are compared with T. The class is read inside if
    // constexpr so that other function types need not provide a usable FClass.
    template <class TFn> static constexpr void CheckOwner()
    {
        using FType = ReflectionPrivate::TFunctionType<TFn>;
        if constexpr (FType::bMember)
        {
            static_assert(std::is_base_of_v<typename FType::FClass, T>,
                          "The function must belong to the class or a base");
        }
    }

    FFunctionBuilder Add(std::unique_ptr<UFunction> Function)
    {
        // The class takes ownership, and the builder refers to the function through the pointer
        // AddFunction returns, because the local unique_ptr is empty after the move.
        return FFunctionBuilder(*Class.AddFunction(std::move(Function)));
    }

    UClass& Class;
};

// Counterpart of TClassBuilder for plain structs. Its Property takes a pointer to a member of
// exactly T, so an inherited member, whose pointer type names the base, does not match.
template <class T> class TStructBuilder
{
public:
    explicit TStructBuilder(UScriptStruct& InStruct) : Struct(InStruct) {}

    template <class TMember>
    TStructBuilder& Property(const char* Name, TMember T::*Member,
                             EPropertyFlags Flags = EPropertyFlags::Public)
    {
        // Passing T as both owner and base gives the offset from the struct's first byte, which is
        // what a void pointer to the struct needs.
        const int32 Offset = ReflectionPrivate::MemberOffset<T, T>(Member);
        Struct.AddProperty(
            TValueTraits<TMember>::MakeProperty(Name, Offset, ReflectionPrivate::WithDefaultAccess(Flags)));
        return *this;
    }

private:
    UScriptStruct& Struct;
};

template <class E> class TEnumBuilder
{
public:
    explicit TEnumBuilder(UEnum& InEnum) : Enum(InEnum) {}
    TEnumBuilder& Value(const char* Name, E Value)
    {
        // Entries are kept as int64 whatever the enum's underlying type; TValueTraits casts a
        // value found by name back to E.
        Enum.AddEntry(Name, static_cast<int64>(Value));
        return *this;
    }

private:
    UEnum& Enum;
};

namespace ReflectionPrivate
{
// Builds the class object first and then lets T describe itself into it. The macro's StaticClass()
// runs this once, inside the initialiser of a local static.
template <class T> UClass* RegisterClass(const char* CppName, const char* ModuleName)
{
    static_assert(std::is_base_of_v<UObject, T>, "Reflected classes derive from UObject");
    // Also catches a class that lacks its own declaration macro and merely inherits ThisClass from
    // its parent.
    static_assert(std::is_same_v<typename T::ThisClass, T>, "VELMORA_CLASS names another class");
    UClass::FConstructor Constructor = nullptr;
    // The branch is discarded for abstract classes, where new T() would not compile, and
    // Constructor stays null.
    if constexpr (!std::is_abstract_v<T>)
    {
        Constructor = []() -> UObject* { return new T(); };
    }
    // Asking for the parent's StaticClass() registers the parent first if needed, so the order in
    // which source files are initialised does not matter.
    UClass* Class = CreateClassObject(CppName, ModuleName, T::Super::StaticClass(), Constructor);
    TClassBuilder<T> Builder(*Class);
    // T::StaticClass() has not returned yet, so the description must not call it: that would
    // re-enter a local static still being initialised.
    T::RegisterReflection(Builder);
    return Class;
}

// Structs have no RegisterReflection member, so the description arrives as a function pointer.
// Describe runs before the static in the getter is set and must not ask for the same struct's
// UScriptStruct.
template <class T>
UScriptStruct* RegisterStruct(const char* CppName, const char* ModuleName,
                              void (*Describe)(TStructBuilder<T>&))
{
    UScriptStruct* Struct = CreateStructObject(CppName, ModuleName, std::make_unique<TStructOpsImpl<T>>());
    TStructBuilder<T> Builder(*Struct);
    Describe(Builder);
    return Struct;
}

// Works like RegisterStruct but needs no FStructOps, as enum values travel as integers.
template <class E>
UEnum* RegisterEnum(const char* CppName, const char* ModuleName, void (*Describe)(TEnumBuilder<E>&))
{
    UEnum* Enum = CreateEnumObject(CppName, ModuleName);
    TEnumBuilder<E> Builder(*Enum);
    Describe(Builder);
    return Enum;
}
} // namespace ReflectionPrivate

// The registrar constants make each type findable by path as soon as the program starts.
#define VELMORA_REGISTER_CLASS(TClass, ModuleName)                                                           \
    UClass* TClass::StaticClass()                                                                            \
    {                                                                                                        \
        static UClass* const Registered = ReflectionPrivate::RegisterClass<TClass>(#TClass, ModuleName);     \
        return Registered;                                                                                   \
    }                                                                                                        \
    [[maybe_unused]] static UClass* const GVelmoraClassRegistrar_##TClass = TClass::StaticClass();           \
    void TClass::RegisterReflection([[maybe_unused]] TClassBuilder<TClass>& Class)

// The description function is declared first because its body is the braces written after the
// macro. The TStruct* parameter only selects the overload, hence the null argument. TStruct is
// pasted into identifiers, so it must be a plain name without a namespace qualifier.
#define VELMORA_REGISTER_STRUCT(TStruct, ModuleName)                                                         \
    static void VelmoraDescribeStruct_##TStruct(TStructBuilder<TStruct>& Struct);                            \
    UScriptStruct* VelmoraGetStaticStruct(TStruct*)                                                          \
    {                                                                                                        \
        static UScriptStruct* const Registered = ReflectionPrivate::RegisterStruct<TStruct>(                 \
            #TStruct, ModuleName, &VelmoraDescribeStruct_##TStruct);                                         \
        return Registered;                                                                                   \
    }                                                                                                        \
    [[maybe_unused]] static UScriptStruct* const GVelmoraStructRegistrar_##TStruct =                         \
        VelmoraGetStaticStruct(static_cast<TStruct*>(nullptr));                                              \
    static void VelmoraDescribeStruct_##TStruct([[maybe_unused]] TStructBuilder<TStruct>& Struct)

// Same layout as the struct macro. The local static makes registration happen once, whether the
// registrar constant or an earlier caller gets there first.
#define VELMORA_REGISTER_ENUM(TEnum, ModuleName)                                                             \
    static void VelmoraDescribeEnum_##TEnum(TEnumBuilder<TEnum>& Enum);                                      \
    UEnum* VelmoraGetStaticEnum(TEnum*)                                                                      \
    {                                                                                                        \
        static UEnum* const Registered =                                                                     \
            ReflectionPrivate::RegisterEnum<TEnum>(#TEnum, ModuleName, &VelmoraDescribeEnum_##TEnum);        \
        return Registered;                                                                                   \
    }                                                                                                        \
    [[maybe_unused]] static UEnum* const GVelmoraEnumRegistrar_##TEnum =                                     \
        VelmoraGetStaticEnum(static_cast<TEnum*>(nullptr));                                                  \
    static void VelmoraDescribeEnum_##TEnum([[maybe_unused]] TEnumBuilder<TEnum>& Enum)
