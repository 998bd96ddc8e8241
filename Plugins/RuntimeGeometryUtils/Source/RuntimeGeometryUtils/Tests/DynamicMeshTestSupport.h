// World, stubbed background builds and measurements for the dynamic-mesh actor tests.
#pragma once
#include "DynamicMeshBaseActor.h"
#include "DynamicMeshMeasures.h"
#include "Engine/World.h"
#include "MeshComponentRuntimeUtils.h"

#include <gtest/gtest.h>

#include <vector>

namespace DynamicMeshTest
{
// What the stubbed background-build calls saw: each call's kind and the mesh's render data at that moment.
struct FBuildCall
{
    bool bCancel = false;
    UStaticMesh* Mesh = nullptr;
    const void* RenderData = nullptr;
};
std::vector<FBuildCall>& BuildCalls();

class FDynamicMeshActorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    template <class T> T* Spawn(const FTransform& Transform = FTransform())
    {
        return World->SpawnActor<T>(T::StaticClass(), Transform);
    }
    UWorld* World = nullptr;
};

using TestSupport::EnclosedVolume;
using TestSupport::IsClosedAfterWelding;
// Runs game-thread tasks until Done() or about two seconds passed.
bool PumpUntil(const std::function<bool()>& Done);
} // namespace DynamicMeshTest
