// Typed ids of the elements of a mesh description. Each kind is its own type so that a vertex id cannot be
// passed where a vertex instance id is expected. Any thread.
#pragma once
#include "CoreTypes.h"
#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>

struct FElementID
{
    constexpr FElementID() = default;
    constexpr explicit FElementID(int32 InValue) : Value(InValue) {}

    constexpr int32 GetValue() const { return Value; }

protected:
    int32 Value = INDEX_NONE;
};

#define VELMORA_MESH_ELEMENT_ID(Name)                                                                        \
    struct Name : FElementID                                                                                 \
    {                                                                                                        \
        using FElementID::FElementID;                                                                        \
        static const Name Invalid;                                                                           \
        /* Defined per kind, so that ids of two kinds do not compare. */                                     \
        constexpr bool operator==(const Name& Other) const { return Value == Other.Value; }                  \
        constexpr auto operator<=>(const Name& Other) const { return Value <=> Other.Value; }                \
    };                                                                                                       \
    inline const Name Name::Invalid{INDEX_NONE};                                                             \
    void PrintTo(const Name& ID, std::ostream* OS);                                                          \
    template <> struct std::hash<Name>                                                                       \
    {                                                                                                        \
        std::size_t operator()(const Name& ID) const noexcept { return std::hash<int32>()(ID.GetValue()); }  \
    };

VELMORA_MESH_ELEMENT_ID(FVertexID)
VELMORA_MESH_ELEMENT_ID(FVertexInstanceID)
VELMORA_MESH_ELEMENT_ID(FEdgeID)
VELMORA_MESH_ELEMENT_ID(FTriangleID)
VELMORA_MESH_ELEMENT_ID(FPolygonID)
VELMORA_MESH_ELEMENT_ID(FPolygonGroupID)

#undef VELMORA_MESH_ELEMENT_ID
