#include "DynamicMeshTestSupport.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/StaticMesh.h"
#include "UObject/GarbageCollection.h"

#include <chrono>
#include <map>
#include <thread>
#include <tuple>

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
    CollectGarbage();
    RuntimeGeometryUtilsTestHooks::SetMeshBuildCallsForTests(nullptr, nullptr);
}

double EnclosedVolume(const FDynamicMesh3& Mesh)
{
    double Sum = 0.0;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        FVector A, B, C;
        Mesh.GetTriVertices(TriangleID, A, B, C);
        Sum += A | TriNormalUnnormalized(A, B, C);
    }
    return Sum / 6.0;
}

bool IsClosedAfterWelding(const FDynamicMesh3& Mesh)
{
    std::map<std::tuple<double, double, double>, int32> Welded;
    std::vector<int32> Map(static_cast<size_t>(Mesh.VertexCount()));
    for (int32 VertexID : Mesh.VertexIndicesItr())
    {
        const FVector& P = Mesh.GetVertex(VertexID);
        Map[static_cast<size_t>(VertexID)] =
            Welded.try_emplace({P.X, P.Y, P.Z}, static_cast<int32>(Welded.size())).first->second;
    }
    std::map<std::pair<int32, int32>, int32> Directed;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FIndex3i& Tri = Mesh.GetTriangle(TriangleID);
        for (int32 Corner = 0; Corner < 3; ++Corner)
            ++Directed[{Map[static_cast<size_t>(Tri[Corner])],
                        Map[static_cast<size_t>(Tri[(Corner + 1) % 3])]}];
    }
    for (const auto& [Edge, Count] : Directed)
    {
        const auto Reverse = Directed.find({Edge.second, Edge.first});
        if (Count != 1 || Reverse == Directed.end() || Reverse->second != 1)
            return false;
    }
    return !Directed.empty();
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
    return Done();
}
} // namespace DynamicMeshTest
