// Flags and small value types shared by RHI resources and commands. Any thread.
#pragma once
#include "CoreTypes.h"
#include <bit>
#include <type_traits>

// Scoped enums have no bitwise operators, so these go through the underlying integer type. Use the
// macro at namespace scope after the enum's definition. EnumHasAnyFlags needs just one shared bit:
// flags 0x11 tested against 0x14 share 0x10 and give true. Testing against None gives false
// whatever the flags are.
#define VELMORA_ENUM_CLASS_FLAGS(Enum)                                                                       \
    constexpr Enum operator|(Enum A, Enum B)                                                                 \
    {                                                                                                        \
        return Enum(std::underlying_type_t<Enum>(A) | std::underlying_type_t<Enum>(B));                      \
    }                                                                                                        \
    constexpr Enum operator&(Enum A, Enum B)                                                                 \
    {                                                                                                        \
        return Enum(std::underlying_type_t<Enum>(A) & std::underlying_type_t<Enum>(B));                      \
    }                                                                                                        \
    constexpr Enum& operator|=(Enum& A, Enum B)                                                              \
    {                                                                                                        \
        return A = A | B;                                                                                    \
    }                                                                                                        \
    constexpr bool EnumHasAnyFlags(Enum Flags, Enum Contains)                                                \
    {                                                                                                        \
        return std::underlying_type_t<Enum>(Flags & Contains) != 0;                                          \
    }

// Each flag owns one bit, so combinations stay distinct; FRHITextureDesc::ToString prints them in
// hex, where RenderTargetable with ShaderResource reads 0x3.
enum class ETextureCreateFlags : uint32
{
    None = 0,
    RenderTargetable = 1u << 0,
    ShaderResource = 1u << 1,
    UAV = 1u << 2,
    // Staging memory the CPU maps; its rows are aligned as a driver aligns them.
    CPUReadback = 1u << 3,
    // 8-bit colour holds sRGB-encoded values (clears encode through the sRGB curve).
    SRGB = 1u << 4,
};
VELMORA_ENUM_CLASS_FLAGS(ETextureCreateFlags)

enum class EBufferUsageFlags : uint32
{
    // Bit positions are independent of the texture flags: bit 0 means UnorderedAccess here but
    // RenderTargetable there. The separate enum types keep the two sets from being mixed.
    None = 0,
    UnorderedAccess = 1u << 0,
    ShaderResource = 1u << 1,
    StructuredBuffer = 1u << 2,
    DrawIndirect = 1u << 3,
};
VELMORA_ENUM_CLASS_FLAGS(EBufferUsageFlags)

enum EResourceLockMode : uint8
{
    RLM_ReadOnly,
    RLM_WriteOnly,
};

namespace EImmediateFlushType
{
enum Type : uint8
{
    FlushRHIThread,
};
}

enum ERenderQueryType : uint8
{
    // RHICreateRenderQuery refuses this value, so a zero-initialised type creates no query.
    RQT_Undefined,
    RQT_AbsoluteTime,
};

namespace ERHIFeatureLevel
{
// A plain enum inside a namespace keeps the qualified spelling while still converting to integers.
// Levels ascend, so they can be compared by order, and Num must stay last to equal their count,
// now 3.
enum Type : uint8
{
    ES3_1,
    SM5,
    SM6,
    Num
};
}

// Which GPUs a command or view addresses. This device has exactly one.
struct FRHIGPUMask
{
    // One bit per GPU; the default 1 selects the first.
    uint32 Mask = 1;

    static constexpr FRHIGPUMask GPU0() { return FRHIGPUMask{1}; }
    // Equal to GPU0 because the device has a single GPU.
    static constexpr FRHIGPUMask All() { return FRHIGPUMask{1}; }

    // Counts set bits: a mask of 1 gives 1, and 0 gives 0.
    constexpr uint32 GetNumActive() const { return uint32(std::popcount(Mask)); }
};
