#include "AnimationTransformLibrary.h"

#include "Async/ParallelFor.h"
#include "Components/SceneComponent.h"
#include "GameFramework/Actor.h"
#include "Math/Matrix.h"
#include "Math/Transform.h"
#include "ThreadingBase.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

VELMORA_REGISTER_STRUCT(FAnimationTransformBatchResult, "WebImportServer")
{
    Struct.Property("ErrorCode", &FAnimationTransformBatchResult::ErrorCode, EPropertyFlags::ReadOnly)
        .Property("FailedIndex", &FAnimationTransformBatchResult::FailedIndex, EPropertyFlags::ReadOnly)
        .Property("AppliedCount", &FAnimationTransformBatchResult::AppliedCount, EPropertyFlags::ReadOnly);
}

VELMORA_REGISTER_CLASS(UAnimationTransformLibrary, "WebImportServer")
{
    constexpr EFunctionFlags Callable =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::ScriptCallable;
    Class.Function("ApplyTransformsPacked", &UAnimationTransformLibrary::ApplyTransformsPacked,
                   {"Actors", "ExpectedRoots", "Packet"}, Callable);
}

namespace
{
// Batches up to this many records decode without touching the heap.
constexpr size_t InlineRecords = 256;
// From this many records on, decoding is spread over the task workers.
constexpr uint64 ParallelDecodeRecords = 2048;

enum EBatchError : int32
{
    Success = 0,
    NotGameThread = 1,
    BadPacket = 2,
    BadActorIndex = 3,
    BadActor = 4,
    BadMatrix = 5,
    TransformRefused = 6,
};

FAnimationTransformBatchResult Fail(int32 Code, int32 FailedIndex = -1, int32 AppliedCount = 0)
{
    return {Code, FailedIndex, AppliedCount};
}

template <class T> T ReadAt(const uint8* Bytes, uint64 Offset)
{
    T Value;
    std::memcpy(&Value, Bytes + Offset, sizeof(T));
    return Value;
}

bool IsActorUsable(const AActor* Actor, const USceneComponent* ExpectedRoot)
{
    return IsValid(Actor) && IsValid(ExpectedRoot) && Actor->GetRootComponent() == ExpectedRoot;
}

bool IsFiniteVector(const FVector& V)
{
    return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}

// The full 4x4 determinant through the 2x2 minors of the top and bottom row pairs.
double Determinant4(const double M[4][4])
{
    const double S0 = M[0][0] * M[1][1] - M[1][0] * M[0][1];
    const double S1 = M[0][0] * M[1][2] - M[1][0] * M[0][2];
    const double S2 = M[0][0] * M[1][3] - M[1][0] * M[0][3];
    const double S3 = M[0][1] * M[1][2] - M[1][1] * M[0][2];
    const double S4 = M[0][1] * M[1][3] - M[1][1] * M[0][3];
    const double S5 = M[0][2] * M[1][3] - M[1][2] * M[0][3];
    const double C5 = M[2][2] * M[3][3] - M[3][2] * M[2][3];
    const double C4 = M[2][1] * M[3][3] - M[3][1] * M[2][3];
    const double C3 = M[2][1] * M[3][2] - M[3][1] * M[2][2];
    const double C2 = M[2][0] * M[3][3] - M[3][0] * M[2][3];
    const double C1 = M[2][0] * M[3][2] - M[3][0] * M[2][2];
    const double C0 = M[2][0] * M[3][1] - M[3][0] * M[2][1];
    return S0 * C5 - S1 * C4 + S2 * C3 + S3 * C2 - S4 * C1 + S5 * C0;
}

// The record's matrix as a transform, or false when it is not an affine transform the engine can
// hold: a non-finite element, a projective fourth column, a (near) singular determinant, or a
// decomposition that does not come out finite.
bool DecodeMatrix(const uint8* Record, FTransform& OutTransform)
{
    FMatrix Matrix;
    std::memcpy(&Matrix.M[0][0], Record, sizeof(Matrix.M));
    bool bFinite = true;
    for (const auto& Row : Matrix.M)
    {
        for (const double Value : Row)
        {
            bFinite &= std::isfinite(Value);
        }
    }
    if (!bFinite || std::fabs(Matrix.M[0][3]) >= 1e-9 || std::fabs(Matrix.M[1][3]) >= 1e-9 ||
        std::fabs(Matrix.M[2][3]) >= 1e-9 || std::fabs(Matrix.M[3][3] - 1.0) > 1e-9)
    {
        return false;
    }
    const double Determinant = Determinant4(Matrix.M);
    if (!std::isfinite(Determinant) || std::fabs(Determinant) <= 1e-12)
    {
        return false;
    }
    // FTransform::SetFromMatrix with the determinant already at hand: the scale is the length of
    // each axis (a mirror carried as a negative X scale, the X axis flipped to match), the
    // rotation that of the normalised axes.
    FVector Scale;
    for (int32 Row = 0; Row < 3; ++Row)
    {
        const double SquareSum = Matrix.M[Row][0] * Matrix.M[Row][0] + Matrix.M[Row][1] * Matrix.M[Row][1] +
                                 Matrix.M[Row][2] * Matrix.M[Row][2];
        if (SquareSum > SMALL_NUMBER)
        {
            Scale[Row] = std::sqrt(SquareSum);
            const double Inverse = (Row == 0 && Determinant < 0.0 ? -1.0 : 1.0) / Scale[Row];
            for (int32 Col = 0; Col < 3; ++Col)
            {
                Matrix.M[Row][Col] *= Inverse;
            }
        }
    }
    if (Determinant < 0.0)
    {
        Scale.X = -Scale.X;
    }
    const FQuat Rotation = FQuat(Matrix).GetNormalized();
    const FVector Translation = Matrix.GetOrigin();
    if (!std::isfinite(Rotation.X) || !std::isfinite(Rotation.Y) || !std::isfinite(Rotation.Z) ||
        !std::isfinite(Rotation.W) || !IsFiniteVector(Translation) || !IsFiniteVector(Scale))
    {
        return false;
    }
    OutTransform = FTransform(Rotation, Translation, Scale);
    return true;
}
} // namespace

FAnimationTransformBatchResult
UAnimationTransformLibrary::ApplyTransformsPacked(const std::vector<AActor*>& Actors,
                                                  const std::vector<USceneComponent*>& ExpectedRoots,
                                                  const FArrayBuffer& Packet)
{
    if (!IsInGameThread())
    {
        return Fail(NotGameThread);
    }
    const uint8* Bytes = static_cast<const uint8*>(Packet.Data);
    if (!Bytes || Packet.Length < PacketHeaderBytes)
    {
        return Fail(BadPacket);
    }
    const uint32 Magic = ReadAt<uint32>(Bytes, 0);
    const uint64 NumActors = ReadAt<uint32>(Bytes, 4);
    const uint64 NumRecords = ReadAt<uint32>(Bytes, 8);
    const uint32 Reserved = ReadAt<uint32>(Bytes, 12);
    // In 64 bits, so no record count can wrap the expected length.
    const uint64 ExpectedLength = PacketHeaderBytes + PacketRecordBytes * NumRecords;
    if (Magic != TransformPacketMagic || NumActors != Actors.size() || NumActors != ExpectedRoots.size() ||
        Reserved != 0 || NumRecords > NumActors || static_cast<uint64>(Packet.Length) != ExpectedLength)
    {
        return Fail(BadPacket);
    }
    // Actors no record names are checked too: the script's view of the scene must hold as a whole.
    for (uint64 Index = 0; Index < NumActors; ++Index)
    {
        // The objects lie scattered in memory: ask for the next ones while this one is checked.
        if (Index + 16 < NumActors)
        {
            __builtin_prefetch(Actors[Index + 16]);
            __builtin_prefetch(ExpectedRoots[Index + 16]);
        }
        if (!IsActorUsable(Actors[Index], ExpectedRoots[Index]))
        {
            return Fail(BadActor, static_cast<int32>(Index));
        }
    }

    std::array<FTransform, InlineRecords> InlineTransforms;
    std::array<uint32, InlineRecords> InlineIndices;
    // Larger batches get storage for exactly R records, left unset: every slot is written before
    // it is read, and FTransform is trivially copyable and destructible, so raw bytes hold it.
    static_assert(std::is_trivially_copyable_v<FTransform> && std::is_trivially_destructible_v<FTransform>);
    std::unique_ptr<std::byte[]> HeapTransforms;
    std::unique_ptr<uint32[]> HeapIndices;
    FTransform* Transforms = InlineTransforms.data();
    uint32* ActorIndices = InlineIndices.data();
    if (NumRecords > InlineRecords)
    {
        HeapTransforms = std::make_unique_for_overwrite<std::byte[]>(NumRecords * sizeof(FTransform));
        HeapIndices = std::make_unique_for_overwrite<uint32[]>(NumRecords);
        Transforms = reinterpret_cast<FTransform*>(HeapTransforms.get());
        ActorIndices = HeapIndices.get();
    }
    // A record is checked on its own (its index against the one before it in the packet, then its
    // matrix), so records decode in any order; the failure reported is the first failing record's.
    const auto DecodeRecord = [&](uint64 Record) -> int32
    {
        const uint8* Data = Bytes + PacketHeaderBytes + PacketRecordBytes * Record;
        const uint64 ActorIndex = ReadAt<uint64>(Data, 0);
        if ((ActorIndex >> 32) != 0 || ActorIndex >= NumActors ||
            (Record > 0 && ActorIndex <= ReadAt<uint64>(Data - PacketRecordBytes, 0)))
        {
            return BadActorIndex;
        }
        ActorIndices[Record] = static_cast<uint32>(ActorIndex);
        return DecodeMatrix(Data + 8, Transforms[Record]) ? Success : BadMatrix;
    };
    uint64 FirstBad = NumRecords;
    int32 FirstBadCode = Success;
    if (NumRecords >= ParallelDecodeRecords)
    {
        // Large batches spread over the task workers, a chunk of records per task.
        constexpr uint64 Chunk = 128;
        std::atomic<uint64> FirstBadSeen{NumRecords};
        ParallelFor("DecodeTransformPacket", static_cast<int32>((NumRecords + Chunk - 1) / Chunk), 1,
                    [&](int32 ChunkIndex)
                    {
                        const uint64 End = std::min<uint64>(NumRecords, (ChunkIndex + 1) * Chunk);
                        for (uint64 Record = ChunkIndex * Chunk; Record < End && Record < FirstBadSeen.load();
                             ++Record)
                        {
                            if (DecodeRecord(Record) != Success)
                            {
                                uint64 Seen = FirstBadSeen.load();
                                while (Record < Seen && !FirstBadSeen.compare_exchange_weak(Seen, Record))
                                {
                                }
                                break;
                            }
                        }
                    });
        FirstBad = FirstBadSeen.load();
        FirstBadCode = FirstBad < NumRecords ? DecodeRecord(FirstBad) : Success;
    }
    else
    {
        for (uint64 Record = 0; Record < NumRecords && FirstBadCode == Success; ++Record)
        {
            FirstBadCode = DecodeRecord(Record);
            FirstBad = Record;
        }
    }
    if (FirstBadCode == BadActorIndex)
    {
        return Fail(BadActorIndex);
    }
    if (FirstBadCode == BadMatrix)
    {
        return Fail(BadMatrix, static_cast<int32>(ActorIndices[FirstBad]));
    }

    for (uint64 Record = 0; Record < NumRecords; ++Record)
    {
        const uint32 ActorIndex = ActorIndices[Record];
        AActor* Actor = Actors[ActorIndex];
        const int32 Applied = static_cast<int32>(Record);
        // An earlier transform may have destroyed or re-rooted an actor through its callbacks.
        if (!IsActorUsable(Actor, ExpectedRoots[ActorIndex]))
        {
            return Fail(BadActor, static_cast<int32>(ActorIndex), Applied);
        }
        if (!Actor->SetActorTransform(Transforms[Record]))
        {
            return Fail(TransformRefused, static_cast<int32>(ActorIndex), Applied);
        }
    }
    return {Success, -1, static_cast<int32>(NumRecords)};
}
