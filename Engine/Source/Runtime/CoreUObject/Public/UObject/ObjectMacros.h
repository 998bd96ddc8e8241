// Object, property and function flags, and the macro that gives a class its reflection hooks.
#pragma once
#include "CoreTypes.h"
#include <type_traits>

// Defines the bit-flag sets for objects, properties and functions, with the operators to combine
// them and the macro that puts reflection hooks into a class body. The enums have fixed underlying
// types, so one operator macro, applied to each of them below, can do its arithmetic on plain
// integers and cast the result back. Object state is split over two enums: one for flags that
// callers set and clear directly, one for collector state that UObject exposes through named
// calls. The class macro only declares its functions, so forward declarations are enough for the
// types it names.
class UClass;
class UObject;
template <class T> class TClassBuilder;

// Bit values follow the engine's, since scripts pass them as plain integers.
enum EObjectFlags : uint32
{
    // Zero is the neutral value: UObject::HasAnyFlags compares its masked result with it, and
    // passing it as Test always gives false.
    RF_NoFlags = 0,
    RF_Public = 0x00000001,
    RF_Standalone = 0x00000002,
    RF_Transactional = 0x00000008,
    RF_ClassDefaultObject = 0x00000010,
    RF_ArchetypeObject = 0x00000020,
    RF_Transient = 0x00000040,
    RF_BeginDestroyed = 0x00008000,
    RF_FinishDestroyed = 0x00010000,
};

// Held in a separate word from EObjectFlags, so SetFlags and ClearFlags cannot touch these bits.
// IsValid tests Garbage and Unreachable as one mask, 0x10000000 | 0x20000000 = 0x30000000, and
// either bit alone makes an object invalid.
enum class EInternalObjectFlags : uint32
{
    None = 0,
    Native = 1u << 25,
    Unreachable = 1u << 28,
    Garbage = 1u << 29,
    RootSet = 1u << 30,
};

// Bits 0 to 8 describe a member and bits 16 to 20 a function parameter, so one 64-bit word serves
// both uses. The literals are 1ull to match the underlying type; a plain int shift would break for
// a flag added at bit 31 or above.
enum class EPropertyFlags : uint64
{
    None = 0,
    Public = 1ull << 0,
    Protected = 1ull << 1,
    Private = 1ull << 2,
    ReadOnly = 1ull << 3,        // script may read, never write
    ScriptReadWrite = 1ull << 4, // readable and writable by scripts
    Edit = 1ull << 5,
    Assignable = 1ull << 6, // multicast delegate scripts may add handlers to
    InstancedReference = 1ull << 7,
    Transient = 1ull << 8,
    Param = 1ull << 16,
    OutParam = 1ull << 17, // non-const reference: written back after a call
    ReferenceParam = 1ull << 18,
    ConstParam = 1ull << 19,
    ReturnParam = 1ull << 20,
};

// Flags are meant to be combined: Public | Static | Native is 1 + 8 + 32 = 0x29. Each new flag
// needs a free single bit, or tests for it would also match another flag.
enum class EFunctionFlags : uint32
{
    None = 0,
    Public = 1u << 0,
    Protected = 1u << 1,
    Private = 1u << 2,
    Static = 1u << 3,
    Const = 1u << 4,
    Native = 1u << 5,
    Final = 1u << 6,
    ScriptCallable = 1u << 7, // exposed to visual scripting
    Pure = 1u << 8,
    Exec = 1u << 9,
    Delegate = 1u << 10, // a delegate's signature, not a callable member
};

// Scoped enums have no bitwise operators, and an unscoped one would yield an integer that does not
// convert back without a cast. Operator ~ also sets bits that have no name, so its result is
// useful only as a mask: with Flags 0x41, Flags &= ~RF_Transient computes 0x41 & ~0x40 and leaves
// 0x01. EnumHasAnyFlags is true when at least one requested bit is set, not when all are, and
// false for an empty request. The enum needs a fixed underlying type so that every such bit
// pattern is a valid value.
#define VELMORA_ENUM_FLAG_OPERATORS(Enum)                                                                    \
    inline constexpr Enum operator|(Enum A, Enum B)                                                          \
    {                                                                                                        \
        using U = std::underlying_type_t<Enum>;                                                              \
        return static_cast<Enum>(static_cast<U>(A) | static_cast<U>(B));                                     \
    }                                                                                                        \
    inline constexpr Enum operator&(Enum A, Enum B)                                                          \
    {                                                                                                        \
        using U = std::underlying_type_t<Enum>;                                                              \
        return static_cast<Enum>(static_cast<U>(A) & static_cast<U>(B));                                     \
    }                                                                                                        \
    inline constexpr Enum operator~(Enum A)                                                                  \
    {                                                                                                        \
        using U = std::underlying_type_t<Enum>;                                                              \
        return static_cast<Enum>(~static_cast<U>(A));                                                        \
    }                                                                                                        \
    inline Enum& operator|=(Enum& A, Enum B)                                                                 \
    {                                                                                                        \
        return A = A | B;                                                                                    \
    }                                                                                                        \
    inline Enum& operator&=(Enum& A, Enum B)                                                                 \
    {                                                                                                        \
        return A = A & B;                                                                                    \
    }                                                                                                        \
    inline constexpr bool EnumHasAnyFlags(Enum Value, Enum Flags)                                            \
    {                                                                                                        \
        return static_cast<std::underlying_type_t<Enum>>(Value & Flags) != 0;                                \
    }

// These lines must follow the complete enums and come before any inline code that combines flags.
// They take no semicolon because each expansion ends with a function body.
VELMORA_ENUM_FLAG_OPERATORS(EObjectFlags)
VELMORA_ENUM_FLAG_OPERATORS(EInternalObjectFlags)
VELMORA_ENUM_FLAG_OPERATORS(EPropertyFlags)
VELMORA_ENUM_FLAG_OPERATORS(EFunctionFlags)

// Placed first in a reflected class body: names the super class and declares the hooks that
// VELMORA_REGISTER_CLASS defines in the class's .cpp. Leaves the access at public.
#define VELMORA_CLASS(TClass, TSuperClass)                                                                   \
public:                                                                                                      \
    using ThisClass = TClass;                                                                                \
    using Super = TSuperClass;                                                                               \
    static UClass* StaticClass();                                                                            \
    static void RegisterReflection(TClassBuilder<TClass>& Class);                                            \
                                                                                                             \
public:
