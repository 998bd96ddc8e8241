/*
 * Builds the fixtures in code, so the tests need no asset files. MakeBoxMesh fills render data by
 * hand, the material helpers override parameters of a fresh parent, and SpawnMesh puts the two on
 * show in a world. FPlayWorld starts an engine, gives its first local player a camera pawn, and
 * hands back pixels after each redraw. Its constructor and destructor bracket the engine's life,
 * so objects spawned in its world should not be used after it is gone.
 */
#include "BridgeTestWorld.h"

#include "Camera/CameraComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/StaticMesh.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"

#include <memory>

namespace BridgeTest
{
// Each face gets its own four vertices because the corners of a box need a different normal per
// face. That makes 6 * 4 = 24 vertices and 6 * 6 = 36 indices.
UStaticMesh* MakeBoxMesh(float HalfExtent, bool bTwoSlots)
{
    // Faces in the order +X, -X, +Y, -Y, +Z, -Z; each a quad of two triangles.
    const FVector3f Axes[3] = {FVector3f(1, 0, 0), FVector3f(0, 1, 0), FVector3f(0, 0, 1)};
    std::vector<FVector3f> Positions;
    std::vector<FVector3f> Normals;
    std::vector<uint32> Indices;
    for (int32 Face = 0; Face < 6; ++Face)
    {
        const float Sign = Face % 2 == 0 ? 1.0f : -1.0f;
        // Face / 2 picks the axis and the parity picks the sign. Face 3 gives axis 1 and sign -1,
        // so N is -Y, with U = Axes[2] (Z) and V = Axes[0] (X) spanning the quad.
        const FVector3f N = Axes[Face / 2] * Sign;
        const FVector3f U = Axes[(Face / 2 + 1) % 3];
        const FVector3f V = Axes[(Face / 2 + 2) % 3];
        const uint32 Base = static_cast<uint32>(Positions.size());
        const float Corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& C : Corners)
        {
            // N moves the quad out to the face and U and V spread it. With HalfExtent 50, the
            // first corner of face 0 is (50, -50, -50).
            Positions.push_back((N + U * C[0] + V * C[1]) * HalfExtent);
            Normals.push_back(N);
        }
        // The test materials are two-sided, so the winding does not matter.
        for (uint32 Q : {0u, 1u, 2u, 0u, 2u, 3u})
        {
            // Q counts within the quad, so Base must be taken before the face's vertices are
            // pushed; face 3 starts at vertex 12.
            Indices.push_back(Base + Q);
        }
    }
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    FStaticMeshLODResources& LOD = RenderData->LODResources.emplace_back();
    LOD.VertexBuffers.PositionVertexBuffer.Init(Positions);
    LOD.VertexBuffers.StaticMeshVertexBuffer.Init(static_cast<uint32>(Positions.size()), 1);
    for (uint32 I = 0; I < Positions.size(); ++I)
    {
        const FVector3f& N = Normals[I];
        // The tangent has to be perpendicular to the normal or the cross product below would
        // vanish: Y serves the X faces, X serves the others.
        const FVector3f T = FMath::Abs(N.X) > 0.5f ? FVector3f(0, 1, 0) : FVector3f(1, 0, 0);
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexTangents(I, T, FVector3f::CrossProduct(N, T), N);
        LOD.VertexBuffers.StaticMeshVertexBuffer.SetVertexUV(I, 0, FVector2f(0, 0));
    }
    LOD.IndexBuffer.SetIndices(Indices, EIndexBufferStride::AutoDetect);
    const uint32 NumTriangles = static_cast<uint32>(Indices.size() / 3);
    if (bTwoSlots)
    {
        // Face 0, the +X one, was written first, so its two triangles are indices 0 to 5. The
        // second section starts at index 6 and takes the remaining 12 - 2 = 10 triangles.
        LOD.Sections.push_back({.MaterialIndex = 1, .FirstIndex = 0, .NumTriangles = 2});
        LOD.Sections.push_back({.MaterialIndex = 0, .FirstIndex = 6, .NumTriangles = NumTriangles - 2});
    }
    else
    {
        LOD.Sections.push_back({.MaterialIndex = 0, .FirstIndex = 0, .NumTriangles = NumTriangles});
    }
    // Needs the positions of LOD 0, so it comes after the buffers are filled and before the mesh
    // takes ownership of the data.
    RenderData->ComputeBoundsFromLOD0();
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    Mesh->SetRenderData(std::move(RenderData));
    return Mesh;
}

namespace
{
// Full roughness and no specular keep highlights out of the pixels the tests compare. Every call
// makes its own parent, so changing one material's parent leaves the others alone.
UMaterialInstanceDynamic* MakeMaterial(const FLinearColor& BaseColor, const FLinearColor& Emissive)
{
    UMaterial* Parent = NewObject<UMaterial>();
    Parent->TwoSided = true;
    Parent->VectorParameterDefaults["BaseColor"] = FLinearColor::White;
    Parent->VectorParameterDefaults["EmissiveColor"] = FLinearColor::Black;
    Parent->ScalarParameterDefaults["Roughness"] = 1.0f;
    Parent->ScalarParameterDefaults["Specular"] = 0.0f;
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(Parent, nullptr);
    Instance->SetVectorParameterValue("BaseColor", BaseColor);
    Instance->SetVectorParameterValue("EmissiveColor", Emissive);
    return Instance;
}
} // namespace

UMaterialInstanceDynamic* MakeEmissiveMaterial(const FLinearColor& Emissive)
{
    return MakeMaterial(FLinearColor::Black, Emissive);
}

UMaterialInstanceDynamic* MakeDiffuseMaterial(const FLinearColor& BaseColor)
{
    return MakeMaterial(BaseColor, FLinearColor::Black);
}

UStaticMeshComponent* SpawnMesh(UWorld* World, UStaticMesh* Mesh, const FVector& Location)
{
    AActor* Actor = World->SpawnActor<AActor>();
    auto* Component = NewObject<UStaticMeshComponent>(Actor, "Mesh");
    Actor->SetRootComponent(Component);
    Component->SetStaticMesh(Mesh);
    Component->SetWorldLocation(Location);
    // Registration comes last, so the component is first announced with its mesh and location
    // already set.
    Component->RegisterComponent();
    return Component;
}

FPlayWorld::FPlayWorld(FIntPoint Size)
{
    Engine = NewObject<UEngine>(nullptr, "BridgeTestEngine", RF_Transient);
    // Rooting keeps the garbage collector from taking the engine while the fixture holds it only
    // by a plain pointer.
    Engine->AddToRoot();
    Engine->ViewportSize = Size;
    Engine->Init();
    Engine->Start("BridgeTest");
    UWorld* PlayWorld = World();
    APawn* Pawn = PlayWorld->SpawnActor<APawn>();
    auto* Camera = NewObject<UCameraComponent>(Pawn, "Camera");
    Pawn->SetRootComponent(Camera);
    Camera->SetFieldOfView(90.0f);
    Camera->RegisterComponent();
    // Possession waits until the pawn has its registered camera as root, so the player's view has
    // a camera to use.
    Engine->GameInstance->GetFirstLocalPlayerController()->Possess(Pawn);
}

// The engine shuts down while still rooted; only then is the root dropped, which lets the
// collection take it before the next test starts.
FPlayWorld::~FPlayWorld()
{
    Engine->PreExit();
    Engine->RemoveFromRoot();
    CollectGarbage();
}

UWorld* FPlayWorld::World() const
{
    return Engine->GetCurrentPlayWorld();
}

bool FPlayWorld::DrawFrame(std::vector<FColor>& OutPixels) const
{
    Engine->GameViewport->RedrawViewport();
    return Engine->GameViewport->GetViewport()->ReadPixels(OutPixels);
}

FColor FPlayWorld::Centre(const std::vector<FColor>& Pixels, FIntPoint Size)
{
    // Rows are stored one after another, so a 16 x 9 frame has its centre at 4 * 16 + 8 = 72. Size
    // must be the size the pixels were read with, and the array must not be empty.
    return Pixels[static_cast<size_t>(Size.Y / 2) * Size.X + Size.X / 2];
}
} // namespace BridgeTest
