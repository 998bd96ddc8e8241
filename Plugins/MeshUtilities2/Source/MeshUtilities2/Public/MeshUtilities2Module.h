// The background build module: owns the two build queues and their per-frame ticker, and offers
// the mesh-utility operations the queues' workers call. Loaded by name as "MeshUtilities2".
#pragma once
#include "Containers/Ticker.h"
#include "CoreTypes.h"
#include "MeshUtilities.h"
#include <memory>

// Applies finished builds once per frame on the game thread.
class FMeshBuildQueueTicker
{
public:
    FMeshBuildQueueTicker();
    ~FMeshBuildQueueTicker();
    FMeshBuildQueueTicker(const FMeshBuildQueueTicker&) = delete;
    FMeshBuildQueueTicker& operator=(const FMeshBuildQueueTicker&) = delete;
    void Tick(float DeltaTime);

private:
    FTSTicker::FDelegateHandle Handle;
};

class FMeshUtilities2Module : public IMeshUtilities
{
public:
    void StartupModule() override;
    void ShutdownModule() override;

    const FString& GetVersionString() const override;
    bool GenerateSignedDistanceFieldVolumeData(
        FString MeshName, const FMeshSourceData& SourceMeshData, const FStaticMeshLODResources& LODModel,
        FQueuedThreadPool& ThreadPool, const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
        const FBoxSphereBounds3f& Bounds, float DistanceFieldResolutionScale, bool bGenerateAsIfTwoSided,
        FDistanceFieldVolumeData& OutData, const uint8* bCancelled) override;
    // Mesh cards are not generated yet: every card build ends unapplied.
    bool GenerateCardRepresentationData(FString MeshName, const FMeshSourceData& SourceMeshData,
                                        const FStaticMeshLODResources& LODModel,
                                        FQueuedThreadPool& ThreadPool,
                                        const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
                                        const FBoxSphereBounds& Bounds,
                                        const FDistanceFieldVolumeData* DistanceFieldVolumeData,
                                        int32 MaxLumenMeshCards, bool bGenerateAsIfTwoSided,
                                        FCardRepresentationData& OutData, const uint8* bCancelled) override;

private:
    std::unique_ptr<FMeshBuildQueueTicker> Ticker;
};
