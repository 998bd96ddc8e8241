// Worlds, meshes and materials the renderer-bridge tests build in code.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "Math/Vector.h"
#include <vector>

class APlayerController;
class UEngine;
class UMaterialInstanceDynamic;
class UStaticMesh;
class UStaticMeshComponent;
class UWorld;

namespace BridgeTest
{
// A box of half extent HalfExtent (cm) around its origin, 24 vertices with outward normals; with
// bTwoSlots the +X face is a second section drawn with slot 1.
UStaticMesh* MakeBoxMesh(float HalfExtent, bool bTwoSlots = false);
// Two-sided material instances: black base colour with the given emission, or a matte colour.
UMaterialInstanceDynamic* MakeEmissiveMaterial(const FLinearColor& Emissive);
UMaterialInstanceDynamic* MakeDiffuseMaterial(const FLinearColor& BaseColor);
// An actor at Location whose root is a registered mesh component showing Mesh.
UStaticMeshComponent* SpawnMesh(UWorld* World, UStaticMesh* Mesh, const FVector& Location);

// An engine in play with a viewport of Size, whose player's pawn sits at the origin with a camera
// of 90 degrees looking along +X; shut down and collected at the end.
class FPlayWorld
{
public:
    explicit FPlayWorld(FIntPoint Size = FIntPoint(16, 9));
    ~FPlayWorld();
    FPlayWorld(const FPlayWorld&) = delete;
    FPlayWorld& operator=(const FPlayWorld&) = delete;

    UWorld* World() const;
    // Draws one frame and returns ReadPixels' result in OutPixels.
    bool DrawFrame(std::vector<FColor>& OutPixels) const;
    // The pixel at the centre of the last frame.
    static FColor Centre(const std::vector<FColor>& Pixels, FIntPoint Size);

    UEngine* Engine = nullptr;
};
} // namespace BridgeTest
