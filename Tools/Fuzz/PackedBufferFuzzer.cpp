// libFuzzer target: the packed-buffer readers of the web import server. The first byte picks the
// reader: even, the rest is a transform packet for ApplyTransformsPacked over four actors; odd, the
// rest describes mesh records (counts, vertices, indices, the section) for ReadMeshInfosPacked. A
// crash, a hang or an allocation beyond the limit is a finding.
#include "AnimationCollisionLibrary.h"
#include "AnimationTransformLibrary.h"

#include "Components/SceneComponent.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Logging/LogCapture.h"
#include "UObject/ObjectGlobals.h"

#include <cstring>

namespace
{
struct FScene
{
    FScene()
    {
        World = UWorld::CreateWorld(EWorldType::Game, "PackedBufferFuzz");
        for (int32 I = 0; I < 4; ++I)
        {
            AActor* Actor = World->SpawnActor<AActor>();
            USceneComponent* Root = NewObject<USceneComponent>(Actor);
            Actor->SetRootComponent(Root);
            Root->RegisterComponent();
            Actors.push_back(Actor);
            Roots.push_back(Root);
        }
    }
    UWorld* World = nullptr;
    std::vector<AActor*> Actors;
    std::vector<USceneComponent*> Roots;
};

// Reads T from the input, zero past its end.
template <typename T> T Take(const uint8_t*& Data, size_t& Size)
{
    T Value{};
    const size_t N = std::min(sizeof(T), Size);
    std::memcpy(&Value, Data, N);
    Data += N;
    Size -= N;
    return Value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    static FScene* Scene = new FScene();
    const FScopedLogCapture Quiet;
    const bool bTransforms = Data[0] % 2 == 0;
    ++Data;
    --Size;
    if (bTransforms)
    {
        // A copy, so the packet has no bytes past its length for the reader to stray into.
        const std::vector<uint8_t> Packet(Data, Data + Size);
        FArrayBuffer View;
        View.Data = Packet.data();
        View.Length = int64(Packet.size());
        UAnimationTransformLibrary::ApplyTransformsPacked(Scene->Actors, Scene->Roots, View);
        return 0;
    }
    std::vector<FMeshInfo2> Infos(Take<uint8_t>(Data, Size) % 4);
    for (FMeshInfo2& Info : Infos)
    {
        Info.Vertices.resize(Take<uint8_t>(Data, Size));
        for (FVector& Vertex : Info.Vertices)
            Vertex = FVector(Take<float>(Data, Size), Take<float>(Data, Size), Take<float>(Data, Size));
        Info.Triangles.resize(Take<uint8_t>(Data, Size));
        for (int32& Index : Info.Triangles)
            Index = Take<int32>(Data, Size);
    }
    const int32 Section = Take<int32>(Data, Size);
    (void)UAnimationCollisionLibrary::ReadMeshInfosPacked(Infos, Section);
    return 0;
}
