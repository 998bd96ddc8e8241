#include "AnimationTransformLibrary.h"

#include "Components/SceneComponent.h"
#include "GameFramework/Actor.h"
#include "Math/Matrix.h"
#include "Math/Transform.h"
#include "ThreadingBase.h"
#include "UObject/ReflectionBuilder.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

VELMORA_REGISTER_STRUCT(FAnimationTransformBatchResult, "WebImportServer")
{
    Struct.Property("ErrorCode", &FAnimationTransformBatchResult::ErrorCode, EPropertyFlags::ReadOnly)
        .Property("FailedIndex", &FAnimationTransformBatchResult::FailedIndex, EPropertyFlags::ReadOnly)
        .Property("AppliedCount", &FAnimationTransformBatchResult::AppliedCount, EPropertyFlags::ReadOnly);
}

VELMORA_REGISTER_CLASS(UAnimationTransformLibrary, "WebImportServer")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::ScriptCallable;
    Class.Function("ApplyTransformsPacked", &UAnimationTransformLibrary::ApplyTransformsPacked,
                   {"Actors", "ExpectedRoots", "Packet"}, Callable);
}

namespace
{
// Batches up to this many records decode without touching the heap.
constexpr size_t InlineRecords = 256;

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

// The record's matrix as a transform, or false when it is not an affine transform the engine can
// hold: a non-finite element, a projective fourth column, a (near) singular determinant, or a
// decomposition that does not come out finite.
bool DecodeMatrix(const uint8* Record, FTransform& OutTransform)
{
    FMatrix Matrix;
    for (int32 Element = 0; Element < 16; ++Element)
    {
        const double Value = ReadAt<double>(Record, 8 * static_cast<uint64>(Element));
        if (!std::isfinite(Value))
        {
            return false;
        }
        Matrix.M[Element / 4][Element % 4] = Value;
    }
    if (std::fabs(Matrix.M[0][3]) >= 1e-9 || std::fabs(Matrix.M[1][3]) >= 1e-9 || std::fabs(Matrix.M[2][3]) >= 1e-9 ||
        std::fabs(Matrix.M[3][3] - 1.0) > 1e-9)
    {
        return false;
    }
    const double Determinant = Matrix.Determinant();
    if (!std::isfinite(Determinant) || std::fabs(Determinant) <= 1e-12)
    {
        return false;
    }
    OutTransform.SetFromMatrix(Matrix);
    const FQuat Rotation = OutTransform.GetRotation();
    return std::isfinite(Rotation.X) && std::isfinite(Rotation.Y) && std::isfinite(Rotation.Z) &&
           std::isfinite(Rotation.W) && IsFiniteVector(OutTransform.GetTranslation()) &&
           IsFiniteVector(OutTransform.GetScale3D());
}
} // namespace

FAnimationTransformBatchResult UAnimationTransformLibrary::ApplyTransformsPacked(
    const std::vector<AActor*>& Actors, const std::vector<USceneComponent*>& ExpectedRoots, const FArrayBuffer& Packet)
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
        if (!IsActorUsable(Actors[Index], ExpectedRoots[Index]))
        {
            return Fail(BadActor, static_cast<int32>(Index));
        }
    }

    std::array<FTransform, InlineRecords> InlineTransforms;
    std::array<uint32, InlineRecords> InlineIndices;
    std::vector<FTransform> HeapTransforms;
    std::vector<uint32> HeapIndices;
    FTransform* Transforms = InlineTransforms.data();
    uint32* ActorIndices = InlineIndices.data();
    if (NumRecords > InlineRecords)
    {
        HeapTransforms.resize(NumRecords);
        HeapIndices.resize(NumRecords);
        Transforms = HeapTransforms.data();
        ActorIndices = HeapIndices.data();
    }
    uint64 Previous = 0;
    for (uint64 Record = 0; Record < NumRecords; ++Record)
    {
        const uint8* Data = Bytes + PacketHeaderBytes + PacketRecordBytes * Record;
        const uint64 ActorIndex = ReadAt<uint64>(Data, 0);
        if ((ActorIndex >> 32) != 0 || ActorIndex >= NumActors || (Record > 0 && ActorIndex <= Previous))
        {
            return Fail(BadActorIndex);
        }
        Previous = ActorIndex;
        if (!DecodeMatrix(Data + 8, Transforms[Record]))
        {
            return Fail(BadMatrix, static_cast<int32>(ActorIndex));
        }
        ActorIndices[Record] = static_cast<uint32>(ActorIndex);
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
