/*
 * Gives mesh actor tests a fresh game world and replaces the background-build calls with recorders
 * that append to one shared list. SetUp empties that list and installs the recorders before the
 * world exists, so builds from the first spawn on are seen. TearDown removes them last, after the
 * collection, so builds touched during destruction still reach the recorders.
 */
#include "DynamicMeshTestSupport.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/StaticMesh.h"
#include "UObject/GarbageCollection.h"

#include <chrono>
#include <thread>

namespace DynamicMeshTest
{
std::vector<FBuildCall>& BuildCalls()
{
    static std::vector<FBuildCall> Calls;
    return Calls;
}

namespace
{
void RecordCancel(UStaticMesh* Mesh)
{
    BuildCalls().push_back({true, Mesh, Mesh->GetRenderData()});
}
void RecordQueue(UStaticMesh* Mesh, uint8&)
{
    BuildCalls().push_back({false, Mesh, Mesh->GetRenderData()});
}
} // namespace

void FDynamicMeshActorTest::SetUp()
{
    BuildCalls().clear();
    RuntimeGeometryUtilsTestHooks::SetMeshBuildCallsForTests(&RecordCancel, &RecordQueue);
    World = UWorld::CreateWorld(EWorldType::Game, "DynamicMeshActors");
    World->AddToRoot();
}

void FDynamicMeshActorTest::TearDown()
{
    // Cooks still in flight land on the game thread; let them finish before the world goes.
    ProcessGameThreadTasks();
    World->CleanupWorld();
    World->RemoveFromRoot();
    // The world must leave the root set first, since a rooted object survives collection.
    CollectGarbage();
    RuntimeGeometryUtilsTestHooks::SetMeshBuildCallsForTests(nullptr, nullptr);
}

bool PumpUntil(const std::function<bool()>& Done)
{
    for (int32 Spin = 0; Spin < 2000; ++Spin)
    {
        ProcessGameThreadTasks();
        if (Done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checks once more, because the condition may have come true during the last sleep.
    return Done();
}
} // namespace DynamicMeshTest
