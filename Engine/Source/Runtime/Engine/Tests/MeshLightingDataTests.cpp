/*
 * Checks the lifetime and bookkeeping of data used for mesh lighting: cleanup that waits for a
 * later frame, card and distance field data, and the render resources of a static mesh. Cleanup
 * objects go into a global queue that is emptied by passes over it, so the first test flushes it
 * before counting. The mesh test walks one mesh from compiling through initialised resources to
 * garbage collection, where a global hook reports its destruction.
 */
#include "Containers/Ticker.h"
#include "DistanceFieldAtlas.h"
#include "Engine/StaticMesh.h"
#include "MeshCardRepresentation.h"
#include "Misc/DeferredCleanup.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct FCountedCleanup : FDeferredCleanupInterface
{
    // Holds a reference to the caller's counter, which must still exist when the queue finally
    // deletes the object.
    explicit FCountedCleanup(int32& InDeleted) : Deleted(InDeleted) {}
    ~FCountedCleanup() override { ++Deleted; }
    int32& Deleted;
};

TEST(DeferredCleanup, FreesOnALaterFrame)
{
    // Objects left by earlier tests would otherwise be counted in the pending total below.
    FlushPendingCleanupObjects();
    int32 Deleted = 0;
    BeginCleanup(new FCountedCleanup(Deleted));
    // Null is ignored, so the pending count stays at 1 and not 2.
    BeginCleanup(nullptr);
    EXPECT_EQ(GetNumPendingCleanupObjects(), 1);
    ProcessPendingCleanupObjects(); // the frame it was handed over in
    EXPECT_EQ(Deleted, 0);
    FTSTicker::GetCoreTicker().Tick(0.016f); // the core ticker runs the next frame's pass
    EXPECT_EQ(Deleted, 1);
    EXPECT_EQ(GetNumPendingCleanupObjects(), 0);
}

TEST(MeshLightingData, CardDataGetsFreshIdentifiersAndVolumesReportTheirSize)
{
    FCardRepresentationData A;
    FCardRepresentationData B;
    EXPECT_NE(A.Guid, B.Guid);
    FDistanceFieldVolumeData Volume;
    // The size of an empty volume is not zero by assumption, so it is measured and the growth is
    // checked against it. At least 1000 more bytes are expected, which leaves room for spare
    // vector capacity.
    const uint64 Empty = Volume.GetResourceSizeBytes();
    Volume.AlwaysLoadedMip.resize(1000);
    EXPECT_GE(Volume.GetResourceSizeBytes(), Empty + 1000);
    EXPECT_EQ(DistanceField::GetMaxPerMeshResolution(), 256);
    EXPECT_FLOAT_EQ(DistanceField::GetDefaultVoxelDensity(), 0.2f);
}

// The destroy hook's lambda captures nothing and reports through this variable instead.
UStaticMesh* GHookedMesh = nullptr;

TEST(MeshLightingData, CompilingInitialisedAndDestroyHook)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    EXPECT_FALSE(Mesh->IsCompiling());
    Mesh->SetCompilingForTests(true);
    EXPECT_TRUE(Mesh->IsCompiling());
    EXPECT_FALSE(Mesh->AreRenderingResourcesInitialized());
    Mesh->InitResources();
    EXPECT_TRUE(Mesh->AreRenderingResourcesInitialized());
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    RenderData->LODResources.emplace_back();
    // The render data arrives after InitResources, and setting it on an initialised mesh has to
    // mark it initialised too.
    Mesh->SetRenderData(std::move(RenderData));
    EXPECT_TRUE(Mesh->GetRenderData()->bIsInitialized);
    EXPECT_EQ(Mesh->GetRenderData()->LODResources[0].DistanceFieldData, nullptr);

    GHookedMesh = nullptr;
    UStaticMesh::SetOnBeginDestroy([](UStaticMesh* Destroyed) { GHookedMesh = Destroyed; });
    // Keeps the address for the comparison after collection. The object is gone by then, so this
    // pointer and Mesh must not be dereferenced.
    UStaticMesh* Doomed = Mesh;
    Mesh->MarkAsGarbage();
    CollectGarbage();
    // The hook is global, so it is removed before other meshes are destroyed in later tests.
    UStaticMesh::SetOnBeginDestroy(nullptr);
    EXPECT_EQ(GHookedMesh, Doomed);
}
} // namespace
