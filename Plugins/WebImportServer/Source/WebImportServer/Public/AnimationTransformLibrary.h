// UAnimationTransformLibrary: a batch of actor transforms applied from one packed buffer, each
// actor checked against the root component the script expects. Game thread only.
//
// Transform packet, little-endian: a 16-byte header (magic 0x41544231, actor count A, record
// count R <= A, reserved 0), then R records of 136 bytes: the actor index (uint64, strictly
// increasing, below A) and the world transform as 16 doubles, row-major, in the engine's
// row-vector convention (rows 0-2 the scaled axes, row 3 the translation, fourth column 0 0 0 1).
#pragma once
#include "ArrayBuffer.h"
#include "CoreTypes.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraits.h"
#include <vector>

class AActor;
class USceneComponent;

// ErrorCode: 0 applied, 1 off the game thread, 2 bad packet, 3 bad actor index, 4 actor or root
// not valid (or the root is not the actor's), 5 unusable matrix, 6 the engine refused a transform.
struct FAnimationTransformBatchResult
{
    int32 ErrorCode = 0;
    // The actor index the failure concerns, -1 when none.
    int32 FailedIndex = -1;
    // Records applied before the call ended; earlier records stay applied after a failure.
    int32 AppliedCount = 0;
};
VELMORA_DECLARE_STRUCT(FAnimationTransformBatchResult);

class UAnimationTransformLibrary : public UObject
{
    VELMORA_CLASS(UAnimationTransformLibrary, UObject)

    static constexpr uint32 TransformPacketMagic = 0x41544231;
    static constexpr int64 PacketHeaderBytes = 16;
    static constexpr int64 PacketRecordBytes = 136;

    // Validates everything (every actor and root, then every record) before the first transform
    // is set; the packet is only read.
    static FAnimationTransformBatchResult
    ApplyTransformsPacked(const std::vector<AActor*>& Actors,
                          const std::vector<USceneComponent*>& ExpectedRoots, const FArrayBuffer& Packet);
};
