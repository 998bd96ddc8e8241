// ApplyTransformsPacked: the packet format, every error code, and what stays applied.
#include "AnimationTransformLibrary.h"

#include "Components/SceneComponent.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Math/Matrix.h"
#include "Math/Transform.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

// A root that marks another object as garbage the first time it moves, as a script callback
// reacting to a move might destroy an actor later in the same batch.
class UMoveHookComponent : public USceneComponent
{
    VELMORA_CLASS(UMoveHookComponent, USceneComponent)

    void OnUpdateTransform() override
    {
        Super::OnUpdateTransform();
        // Without a victim the component acts like a plain scene component, so the fixture can use
        // this type for all its roots.
        if (Victim)
        {
            Victim->MarkAsGarbage();
            // Cleared after the first use, so later moves of the same root leave the object alone.
            Victim = nullptr;
        }
    }

    UObject* Victim = nullptr;
};
VELMORA_REGISTER_CLASS(UMoveHookComponent, "WebImportServerTests") {}

namespace
{
using FMatrixElements = std::array<double, 16>;

// Flattens the matrix row by row, so element 4 * row + column. The translation lands in elements
// 12 to 14 and the fourth column in 3, 7, 11 and 15, the places that the bad cases below
// overwrite.
FMatrixElements ElementsOf(const FTransform& Transform)
{
    const FMatrix Matrix = Transform.ToMatrixWithScale();
    FMatrixElements Elements{};
    for (int32 I = 0; I < 16; ++I)
    {
        Elements[static_cast<size_t>(I)] = Matrix.M[I / 4][I % 4];
    }
    return Elements;
}

struct FRecord
{
    uint64 ActorIndex = 0;
    FMatrixElements Matrix{};
};

// A packet laid out byte by byte, with each header field settable for the bad cases.
struct FPacket
{
    uint32 Magic = UAnimationTransformLibrary::TransformPacketMagic;
    // Not derived from the records: it stands for the length of the caller's actor list, which
    // PacketFor fills in.
    uint32 ActorCount = 0;
    uint32 Reserved = 0;
    std::vector<FRecord> Records;
    // Overrides the record count written in the header (-1: the number of records).
    int64 RecordCountOverride = -1;

    // Record K starts at 16 + 136 * K with its 8-byte index, and its matrix of 128 bytes follows.
    // Two records make 288 bytes, with the second index at 152 and its matrix at 160.
    std::vector<uint8> Bytes() const
    {
        // The size follows the records actually present, never the override, so a test can write a
        // count that disagrees with the length.
        std::vector<uint8> Out(16 + 136 * Records.size());
        const uint32 Count = RecordCountOverride >= 0 ? static_cast<uint32>(RecordCountOverride)
                                                      : static_cast<uint32>(Records.size());
        const uint32 Header[4] = {Magic, ActorCount, Count, Reserved};
        std::memcpy(Out.data(), Header, 16);
        for (size_t K = 0; K < Records.size(); ++K)
        {
            std::memcpy(Out.data() + 16 + 136 * K, &Records[K].ActorIndex, 8);
            std::memcpy(Out.data() + 24 + 136 * K, Records[K].Matrix.data(), 128);
        }
        return Out;
    }
};

// The view does not own the bytes. Passing a temporary vector works in the calls below because it
// lives until the end of the full expression, after the library has returned.
FArrayBuffer ViewOf(const std::vector<uint8>& Bytes)
{
    return {Bytes.data(), static_cast<int64>(Bytes.size())};
}

class TransformPacket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        World = UWorld::CreateWorld(EWorldType::Game, "TransformPacket");
        AddActors(4);
    }
    void TearDown() override { World->CleanupWorld(); }

    void AddActors(int32 Count)
    {
        for (int32 I = 0; I < Count; ++I)
        {
            AActor* Actor = World->SpawnActor<AActor>();
            UMoveHookComponent* Root = NewObject<UMoveHookComponent>(Actor);
            Actor->SetRootComponent(Root);
            Root->RegisterComponent();
            Actor->SetActorTransform(FTransform(FVector(static_cast<double>(Actors.size()), 0, 0)));
            Actors.push_back(Actor);
            Roots.push_back(Root);
        }
    }

    // The header counts all actors of the fixture while records are written just for the given
    // indices. The indices are not checked, so repeated or unordered ones can be used to build bad
    // packets.
    FPacket PacketFor(const std::vector<uint64>& Indices) const
    {
        FPacket Packet;
        Packet.ActorCount = static_cast<uint32>(Actors.size());
        for (const uint64 Index : Indices)
        {
            Packet.Records.push_back({Index, ElementsOf(Target(Index))});
        }
        return Packet;
    }

    // The first angle and the height depend on the index, so a matrix applied to the wrong actor
    // is noticed. Index 2, for example, gets 20 degrees and height 302. The scale's product is 1,
    // far from the determinant limits.
    static FTransform Target(uint64 Index)
    {
        return FTransform(FRotator(10.0 * static_cast<double>(Index), 20, 30), FVector(100, 200, 300 + Index),
                          FVector(1, 2, 0.5));
    }

    std::vector<FTransform> Snapshot() const
    {
        std::vector<FTransform> Out;
        for (const AActor* Actor : Actors)
        {
            Out.push_back(Actor->GetActorTransform());
        }
        return Out;
    }

    // Compares with zero tolerance against a snapshot taken of the same list, so no actors may be
    // added in between. Actors that are gone or have no root are skipped, as they have no
    // transform to compare.
    bool Unmoved(const std::vector<FTransform>& Before) const
    {
        for (size_t I = 0; I < Actors.size(); ++I)
        {
            if (!IsValid(Actors[I]) || !Actors[I]->GetRootComponent())
            {
                continue;
            }
            if (!Actors[I]->GetActorTransform().Equals(Before[I], 0.0))
            {
                return false;
            }
        }
        return true;
    }

    UWorld* World = nullptr;
    std::vector<AActor*> Actors;
    std::vector<USceneComponent*> Roots;
};

// As the tests use them, code 0 is success, 1 the wrong thread, 2 a malformed packet, 3 a bad
// index, 4 an unusable actor or root, and 5 an unusable matrix. The failed index is -1 unless the
// code is 4 or 5, where it names an actor and not a record's position.
void ExpectResult(const FAnimationTransformBatchResult& Result, int32 Code, int32 Failed, int32 Applied)
{
    EXPECT_EQ(Result.ErrorCode, Code);
    EXPECT_EQ(Result.FailedIndex, Failed);
    EXPECT_EQ(Result.AppliedCount, Applied);
}
} // namespace

TEST_F(TransformPacket, AppliesTheNamedActorsAndLeavesTheOthers)
{
    const std::vector<FTransform> Before = Snapshot();
    const std::vector<uint8> Bytes = PacketFor({0, 2}).Bytes();
    // A second copy of the bytes, to show afterwards that the call did not write through the view.
    const std::vector<uint8> Copy = Bytes;
    ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(Bytes)), 0, -1, 2);
    EXPECT_TRUE(Actors[0]->GetActorTransform().Equals(Target(0), 1e-9));
    EXPECT_TRUE(Actors[2]->GetActorTransform().Equals(Target(2), 1e-9));
    EXPECT_TRUE(Actors[1]->GetActorTransform().Equals(Before[1], 0.0));
    EXPECT_TRUE(Actors[3]->GetActorTransform().Equals(Before[3], 0.0));
    EXPECT_EQ(Bytes, Copy) << "the packet is only read";
}

TEST_F(TransformPacket, EmptyBatchStillChecksEveryActor)
{
    ExpectResult(
        UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(PacketFor({}).Bytes())), 0,
        -1, 0);
    std::vector<USceneComponent*> Wrong = Roots;
    // No record names actor 3, yet its wrong root still fails the call. The check covers the full
    // lists and not just the actors that would move.
    Wrong[3] = Roots[0];
    ExpectResult(
        UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Wrong, ViewOf(PacketFor({}).Bytes())), 4, 3,
        0);
}

TEST_F(TransformPacket, ErrorTable)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    struct FCase
    {
        const char* Name;
        FPacket Packet;
        // Applied to a copy of the actor and root lists, and to the view of the packet bytes.
        std::function<void(std::vector<AActor*>&, std::vector<USceneComponent*>&, FArrayBuffer&)> Tamper;
        int32 Code;
        int32 Failed;
    };
    // Changes one element in the second record, which belongs to actor 1, hence the failed index 1
    // in these cases. The deviation of 1e-8 must already be refused, so the fourth column is held
    // to a tighter tolerance than that.
    const auto WithElement = [this](size_t Element, double Value)
    {
        FPacket Packet = PacketFor({0, 1});
        Packet.Records[1].Matrix[Element] = Value;
        return Packet;
    };
    FPacket ZeroScale = PacketFor({2});
    // A zero on one axis makes the determinant 0. The packet's single record names actor 2, so the
    // expected failed index is 2 and not the record's position 0.
    ZeroScale.Records[0].Matrix = ElementsOf(FTransform(FRotator(), FVector(1, 2, 3), FVector(1, 0, 1)));
    FPacket Huge = PacketFor({2});
    // Each element is finite, but the determinant would be 1e600, which a double cannot hold.
    // Checking the elements alone would let this through.
    Huge.Records[0].Matrix = ElementsOf(FTransform(FRotator(), FVector(), FVector(1e200, 1e200, 1e200)));
    FPacket Tiny = PacketFor({2});
    // The determinant is about 1e-15: not zero, but below the limit of 1e-12.
    Tiny.Records[0].Matrix = ElementsOf(FTransform(FRotator(), FVector(), FVector(1e-5, 1e-5, 1e-5)));
    const auto Packet = [this](auto Change)
    {
        FPacket Built = PacketFor({0, 1});
        Change(Built);
        return Built;
    };
    const auto Keep = [](auto&, auto&, auto&) {};
    // Packet errors are reported without an index, as no record can be relied on yet. Indices must
    // rise strictly, so both 0, 2, 1 and 1, 1 fail. An index with bit 32 set would look like a
    // valid 1 if it were cut to 32 bits, so the full 64 bits have to be compared.
    const FCase Cases[] = {
        {"missing packet", PacketFor({0}), [](auto&, auto&, FArrayBuffer& View) { View = {}; }, 2, -1},
        {"shorter than the header", PacketFor({}), [](auto&, auto&, FArrayBuffer& View) { View.Length = 15; },
         2, -1},
        {"negative length", PacketFor({}), [](auto&, auto&, FArrayBuffer& View) { View.Length = -16; }, 2,
         -1},
        {"length far beyond the records", PacketFor({0}),
         [](auto&, auto&, FArrayBuffer& View) { View.Length = std::numeric_limits<int64>::max(); }, 2, -1},
        {"one byte short", PacketFor({0}), [](auto&, auto&, FArrayBuffer& View) { --View.Length; }, 2, -1},
        {"wrong magic", Packet([](FPacket& P) { P.Magic = 0x31425441; }), Keep, 2, -1},
        {"actor count not the actors'", Packet([](FPacket& P) { P.ActorCount = 3; }), Keep, 2, -1},
        {"roots fewer than actors", PacketFor({0}), [](auto&, auto& Roots, auto&) { Roots.pop_back(); }, 2,
         -1},
        {"reserved word set", Packet([](FPacket& P) { P.Reserved = 1; }), Keep, 2, -1},
        {"more records than actors", Packet([](FPacket& P) { P.RecordCountOverride = 5; }), Keep, 2, -1},
        {"record count not the length's", Packet([](FPacket& P) { P.RecordCountOverride = 1; }), Keep, 2, -1},
        // 16 + 136 * R wraps to 32 in 32 bits for this R.
        {"record count that wraps", PacketFor({0}),
         [](auto&, auto&, FArrayBuffer& View)
         {
             // Static because the view still points at these bytes after the lambda has returned.
             static std::vector<uint8> Header;
             Header.assign(static_cast<const uint8*>(View.Data), static_cast<const uint8*>(View.Data) + 16);
             // 136 * 31580642 is 2^32 + 16, so adding the header gives 2^32 + 32. The buffer is
             // cut to exactly those 32 bytes, so a size computed in 32 bits would appear to match.
             const uint32 Wrapping = 31580642;
             std::memcpy(Header.data() + 8, &Wrapping, 4);
             Header.resize(32);
             View = {Header.data(), 32};
         },
         2, -1},
        {"index with upper bits", Packet([](FPacket& P) { P.Records[1].ActorIndex = (1ull << 32) | 1; }),
         Keep, 3, -1},
        {"index not below A", Packet([](FPacket& P) { P.Records[1].ActorIndex = 4; }), Keep, 3, -1},
        {"indices 0 2 1", PacketFor({0, 2, 1}), Keep, 3, -1},
        {"repeated index", PacketFor({1, 1}), Keep, 3, -1},
        {"null actor", PacketFor({0}), [](auto& Actors, auto&, auto&) { Actors[2] = nullptr; }, 4, 2},
        {"null root", PacketFor({0}), [](auto&, auto& Roots, auto&) { Roots[1] = nullptr; }, 4, 1},
        {"root of another actor", PacketFor({0}),
         [this](auto&, auto& Roots, auto&) { Roots[3] = this->Roots[2]; }, 4, 3},
        {"fourth column element 3", WithElement(3, 0.5), Keep, 5, 1},
        {"fourth column element 11", WithElement(11, 1e-8), Keep, 5, 1},
        {"element 15 not 1", WithElement(15, 1.0 + 1e-8), Keep, 5, 1},
        {"NaN element", WithElement(6, NaN), Keep, 5, 1},
        {"infinite translation", WithElement(12, Inf), Keep, 5, 1},
        {"zero scale", ZeroScale, Keep, 5, 2},
        {"determinant overflows", Huge, Keep, 5, 2},
        {"determinant below 1e-12", Tiny, Keep, 5, 2},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::vector<FTransform> Before = Snapshot();
        // Each case tampers with copies, so a removed or nulled entry does not carry over to the
        // next case.
        std::vector<AActor*> CallActors = Actors;
        std::vector<USceneComponent*> CallRoots = Roots;
        const std::vector<uint8> Bytes = Case.Packet.Bytes();
        FArrayBuffer View = ViewOf(Bytes);
        Case.Tamper(CallActors, CallRoots, View);
        ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(CallActors, CallRoots, View),
                     Case.Code, Case.Failed, 0);
        // Looks at the fixture's own list, which still holds the actor or root that the case may
        // have taken out of its copy.
        EXPECT_TRUE(Unmoved(Before)) << "nothing is applied before every check passed";
    }
}

// Record 0 comes before both broken entries and is valid itself, but it must not be applied: all
// actors and roots are checked before the first move.
TEST_F(TransformPacket, GarbageActorsAndRootsFailBeforeAnythingMoves)
{
    const std::vector<uint8> Bytes = PacketFor({0, 1, 2, 3}).Bytes();
    Roots[2]->MarkAsGarbage();
    ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(Bytes)), 4, 2, 0);
    Actors[1]->MarkAsGarbage();
    // Root 2 is still garbage at this point. The answer changes to 1 because the lowest failing
    // actor is the one reported.
    ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(Bytes)), 4, 1, 0);
    EXPECT_FALSE(Actors[0]->GetActorTransform().Equals(Target(0), 1e-6));
}

TEST_F(TransformPacket, AnActorLostDuringTheBatchKeepsWhatWasApplied)
{
    // The cast holds because AddActors creates every root with this type. Actor 2 passes the
    // checks before the batch and is lost when root 0 moves, so validity has to be tested again
    // right before each actor is moved.
    static_cast<UMoveHookComponent*>(Roots[0])->Victim = Actors[2];
    ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots,
                                                                   ViewOf(PacketFor({0, 1, 2, 3}).Bytes())),
                 4, 2, 2);
    // There is no rollback: actors 0 and 1 keep their new transforms, the batch stops at 2, and
    // actor 3 is not reached.
    EXPECT_TRUE(Actors[0]->GetActorTransform().Equals(Target(0), 1e-9));
    EXPECT_TRUE(Actors[1]->GetActorTransform().Equals(Target(1), 1e-9));
    EXPECT_FALSE(Actors[3]->GetActorTransform().Equals(Target(3), 1e-6));
}

TEST_F(TransformPacket, MirrorsCarryANegativeXScale)
{
    FPacket Packet = PacketFor({1});
    for (size_t Column = 0; Column < 3; ++Column)
    {
        // Negating the first row flips the X axis and turns the determinant negative. The library
        // has to accept this and report the mirroring as a negative X scale, with Y and Z left
        // positive.
        Packet.Records[0].Matrix[Column] = -Packet.Records[0].Matrix[Column];
    }
    ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(Packet.Bytes())), 0,
                 -1, 1);
    const FVector Scale = Actors[1]->GetActorScale3D();
    EXPECT_NEAR(Scale.X, -1.0, 1e-9);
    EXPECT_NEAR(Scale.Y, 2.0, 1e-9);
    EXPECT_NEAR(Scale.Z, 0.5, 1e-9);
    EXPECT_NEAR(Actors[1]->GetActorLocation().Z, 301.0, 1e-9);
}

TEST_F(TransformPacket, BatchesBeyondTheInlineRecordsApplyWhole)
{
    // Together with the four actors from SetUp this makes 300.
    AddActors(296);
    std::vector<uint64> Indices;
    for (uint64 I = 0; I < Actors.size(); ++I)
    {
        Indices.push_back(I);
    }
    ExpectResult(
        UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(PacketFor(Indices).Bytes())),
        0, -1, 300);
    EXPECT_TRUE(Actors[299]->GetActorTransform().Equals(Target(299), 1e-9));
    // A bad matrix in the last record still stops the batch before the first is applied.
    FPacket Bad = PacketFor(Indices);
    // Element 7 lies in the fourth column and has to be 0, so the last record fails with code 5.
    Bad.Records.back().Matrix[7] = 1.0;
    // The batch above left actor 0 at its target, so applying the same record again would go
    // unnoticed. Moving it to identity makes a premature move visible.
    Actors[0]->SetActorTransform(FTransform());
    ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(Bad.Bytes())), 5,
                 299, 0);
    EXPECT_TRUE(Actors[0]->GetActorTransform().Equals(FTransform(), 0.0));
}

TEST_F(TransformPacket, TheFirstFailingRecordDecidesAtEverySize)
{
    // Small batches decode in order; large ones spread the decoding over workers.
    for (const int32 Extra : {0, 2200})
    {
        SCOPED_TRACE(Extra);
        AddActors(Extra);
        std::vector<uint64> Indices;
        for (uint64 I = 0; I < Actors.size(); ++I)
        {
            Indices.push_back(I);
        }
        const size_t Last = Actors.size() - 1;
        FPacket MatrixFirst = PacketFor(Indices);
        // Three records are broken, and record 1 comes first. Its matrix error decides, although a
        // later record has an index error.
        MatrixFirst.Records[1].Matrix[3] = 0.5;
        MatrixFirst.Records[Last].ActorIndex = 0;
        MatrixFirst.Records[Last - 1].Matrix[3] = 0.5;
        ExpectResult(
            UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(MatrixFirst.Bytes())), 5,
            1, 0);
        FPacket IndexFirst = PacketFor(Indices);
        // Index 1 appears twice in a row, which breaks the rising order at record 2, ahead of the
        // bad matrix in record 3.
        IndexFirst.Records[2].ActorIndex = 1;
        IndexFirst.Records[3].Matrix[7] = 0.5;
        ExpectResult(
            UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(IndexFirst.Bytes())), 3,
            -1, 0);
        FPacket LateMatrix = PacketFor(Indices);
        // With workers, the last record may be decoded before the one in front of it. The lower
        // one must still be reported, so the failures have to be compared by position and not by
        // time.
        LateMatrix.Records[Last - 1].Matrix[15] = 2.0;
        LateMatrix.Records[Last].Matrix[15] = 2.0;
        ExpectResult(
            UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(LateMatrix.Bytes())), 5,
            static_cast<int32>(Last - 1), 0);
        // After three refused packets a good one must still apply in full, so a failure leaves
        // nothing behind that blocks the next call.
        ExpectResult(UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots,
                                                                       ViewOf(PacketFor(Indices).Bytes())),
                     0, -1, static_cast<int32>(Actors.size()));
        EXPECT_TRUE(Actors[Last]->GetActorTransform().Equals(Target(Last), 1e-9));
    }
}

TEST_F(TransformPacket, RefusesToRunOffTheGameThread)
{
    const std::vector<uint8> Bytes = PacketFor({0}).Bytes();
    FAnimationTransformBatchResult Result;
    std::thread Worker(
        [&] { Result = UAnimationTransformLibrary::ApplyTransformsPacked(Actors, Roots, ViewOf(Bytes)); });
    // Joining first makes the worker's write to Result visible here and ends its use of the
    // captured references.
    Worker.join();
    // Nothing was wrong with the packet, the actors or the roots, so code 1 comes from the thread
    // alone.
    ExpectResult(Result, 1, -1, 0);
    EXPECT_FALSE(Actors[0]->GetActorTransform().Equals(Target(0), 1e-6));
}
