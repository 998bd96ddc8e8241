/*
 * Connects the mesh build queues to the module's lifetime and forwards the generation calls to
 * their implementations. Startup creates the queues and then a ticker that applies completed build
 * tasks on each core tick; shutdown closes the queues before it removes the ticker. The two
 * generation methods take a thread pool but do not use it, and they return the implementation's
 * result unchanged.
 */
#include "MeshUtilities2Module.h"

#include "MeshCardRepresentationUtilities.h"

#include "DistanceFieldGeneration.h"
#include "MeshBuildQueues.h"
#include "MeshBuildQueuesInternal.h"
#include "MeshUtilities2Log.h"

#include "Modules/ModuleManager.h"

DEFINE_LOG_CATEGORY(LogMeshUtilities);

IMPLEMENT_MODULE(FMeshUtilities2Module, MeshUtilities2);

FMeshBuildQueueTicker::FMeshBuildQueueTicker()
{
    // A delay of zero fires on every tick, and returning true keeps the ticker registered. The
    // lambda captures this, so the object must not move.
    Handle = FTSTicker::GetCoreTicker().AddTicker("MeshBuildQueueTicker", 0.0f,
                                                  [this](float DeltaTime)
                                                  {
                                                      Tick(DeltaTime);
                                                      return true;
                                                  });
}

FMeshBuildQueueTicker::~FMeshBuildQueueTicker()
{
    // Without this the core ticker would go on calling a lambda that points to a destroyed object.
    FTSTicker::RemoveTicker(Handle);
}

void FMeshBuildQueueTicker::Tick(float /*DeltaTime*/)
{
    ApplyCompletedMeshBuildTasks();
}

void FMeshUtilities2Module::StartupModule()
{
    StartupMeshBuildQueues();
    Ticker = std::make_unique<FMeshBuildQueueTicker>();
}

void FMeshUtilities2Module::ShutdownModule()
{
    ShutdownMeshBuildQueues();
    Ticker.reset();
}

const FString& FMeshUtilities2Module::GetUtilityVersion() const
{
    // Static storage keeps the returned reference valid after the call.
    static const FString Version;
    return Version;
}

bool FMeshUtilities2Module::GenerateSignedDistanceFieldVolumeData(
    FString MeshName, const FMeshSourceData& SourceMeshData, const FStaticMeshLODResources& LODModel,
    FQueuedThreadPool& /*ThreadPool*/, const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
    const FBoxSphereBounds3f& Bounds, float DistanceFieldResolutionScale, bool bGenerateAsIfTwoSided,
    FDistanceFieldVolumeData& OutData, const uint8* bCancelled)
{
    return GenerateSignedDistanceFieldVolumeDataImpl(MeshName, SourceMeshData, LODModel, MaterialBlendModes,
                                                     Bounds, DistanceFieldResolutionScale,
                                                     bGenerateAsIfTwoSided, OutData, bCancelled);
}

bool FMeshUtilities2Module::GenerateCardRepresentationData(
    FString MeshName, const FMeshSourceData& SourceMeshData, const FStaticMeshLODResources& LODModel,
    FQueuedThreadPool& /*ThreadPool*/, const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
    const FBoxSphereBounds& Bounds, const FDistanceFieldVolumeData* DistanceFieldVolumeData,
    int32 MaxLumenMeshCards, bool bGenerateAsIfTwoSided, FCardRepresentationData& OutData,
    const uint8* bCancelled)
{
    // MeshName is this method's own copy, so it can be moved onwards.
    return GenerateMeshCardRepresentation(std::move(MeshName), SourceMeshData, LODModel, MaterialBlendModes,
                                          Bounds, DistanceFieldVolumeData, MaxLumenMeshCards,
                                          bGenerateAsIfTwoSided, OutData, bCancelled);
}
