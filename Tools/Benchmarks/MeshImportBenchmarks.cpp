// The importer's own read of a model beside the loader's roads, in the same run, on a textured
// grid of about one million triangles: the import plus the node walk into mesh records, the
// whole road from the file to a built static mesh through the records (what the scene actors
// do), and the file import straight into a static mesh.
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshSceneConversion.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
constexpr unsigned int GridColumns = 1000;
constexpr unsigned int GridRows = 500; // 2 * 1000 * 500 = 1,000,000 triangles

// An indexed, UV-mapped grid in a binary format, so the import is not dominated by text parsing.
bool WriteGridModel(const std::string& Path)
{
    auto Scene = std::make_unique<aiScene>();
    Scene->mRootNode = new aiNode("Grid");
    Scene->mRootNode->mNumMeshes = 1;
    Scene->mRootNode->mMeshes = new unsigned int[1]{0};
    Scene->mNumMaterials = 1;
    Scene->mMaterials = new aiMaterial* [1] { new aiMaterial() };
    Scene->mNumMeshes = 1;
    Scene->mMeshes = new aiMesh* [1] { new aiMesh() };
    aiMesh& Mesh = *Scene->mMeshes[0];
    Mesh.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    const unsigned int Columns = GridColumns + 1;
    Mesh.mNumVertices = Columns * (GridRows + 1);
    Mesh.mVertices = new aiVector3D[Mesh.mNumVertices];
    Mesh.mTextureCoords[0] = new aiVector3D[Mesh.mNumVertices];
    Mesh.mNumUVComponents[0] = 2;
    for (unsigned int Row = 0; Row <= GridRows; ++Row)
    {
        for (unsigned int Col = 0; Col < Columns; ++Col)
        {
            const unsigned int Vertex = Row * Columns + Col;
            Mesh.mVertices[Vertex] =
                aiVector3D(float(Col), float(Row), float((Col * 7 + Row * 3) % 5) * 0.1f);
            Mesh.mTextureCoords[0][Vertex] = aiVector3D(float(Col) / GridColumns, float(Row) / GridRows, 0);
        }
    }
    Mesh.mNumFaces = 2 * GridColumns * GridRows;
    Mesh.mFaces = new aiFace[Mesh.mNumFaces];
    unsigned int Face = 0;
    for (unsigned int Row = 0; Row < GridRows; ++Row)
    {
        for (unsigned int Col = 0; Col < GridColumns; ++Col)
        {
            const unsigned int A = Row * Columns + Col;
            const unsigned int Corners[2][3] = {{A, A + 1, A + Columns + 1},
                                                {A, A + Columns + 1, A + Columns}};
            for (const auto& Triangle : Corners)
            {
                Mesh.mFaces[Face].mNumIndices = 3;
                Mesh.mFaces[Face].mIndices = new unsigned int[3]{Triangle[0], Triangle[1], Triangle[2]};
                ++Face;
            }
        }
    }
    Assimp::Exporter Exporter;
    return Exporter.Export(Scene.get(), "plyb", Path) == AI_SUCCESS;
}

void BM_AssimpImport(benchmark::State& State, const std::string& Path)
{
    for (auto _ : State)
    {
        Assimp::Importer Importer;
        const aiScene* Scene = Importer.ReadFile(Path, MeshImportPostProcessFlags);
        if (!Scene)
        {
            State.SkipWithError("the importer could not read the grid");
            return;
        }
        benchmark::DoNotOptimize(Scene->mMeshes[0]->mVertices);
    }
    State.SetItemsProcessed(State.iterations() * 2 * GridColumns * GridRows);
}

void BM_LoadMesh(benchmark::State& State, const std::string& Path)
{
    // Keeps the per-node log line off the table.
    FScopedLogCapture Quiet;
    for (auto _ : State)
    {
        FReturnedData Result = ULoaderBPFunctionLibrary::LoadMesh(Path);
        if (!Result.bSuccess)
        {
            State.SkipWithError("LoadMesh could not read the grid");
            return;
        }
        benchmark::DoNotOptimize(Result.MeshInfos.data());
    }
    State.SetItemsProcessed(State.iterations() * 2 * GridColumns * GridRows);
}
// Times Build, which returns a freshly built transient mesh, and collects the mesh between
// iterations; Failure names what went wrong when the mesh has no render data.
template <typename BuildType>
void TimeMeshBuilds(benchmark::State& State, const char* Failure, BuildType&& Build)
{
    FScopedLogCapture Quiet;
    for (auto _ : State)
    {
        UStaticMesh* Mesh = Build();
        if (!Mesh->HasValidRenderData())
        {
            State.SkipWithError(Failure);
            return;
        }
        benchmark::DoNotOptimize(Mesh->GetRenderData());
        State.PauseTiming();
        // Nothing references the mesh; collecting keeps memory flat across iterations.
        CollectGarbage();
        GetRecordedMeshBuildTasks().Reset();
        State.ResumeTiming();
    }
    State.SetItemsProcessed(State.iterations() * 2 * GridColumns * GridRows);
}

// LoadMesh, then MeshInfoConverStaticMesh into a fresh mesh: the road of a model into a scene actor.
void BM_LoadMeshToStaticMesh(benchmark::State& State, const std::string& Path)
{
    TimeMeshBuilds(State, "the grid did not build",
                   [&]
                   {
                       FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
                       UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
                       ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, Mesh, true);
                       return Mesh;
                   });
}

void BM_ImportMeshByPath(benchmark::State& State, const std::string& Path)
{
    TimeMeshBuilds(State, "the grid did not import",
                   [&]
                   {
                       UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
                       ULoaderBPFunctionLibrary::ImportMeshByPath(Path, Mesh, true);
                       return Mesh;
                   });
}
} // namespace

int main(int argc, char** argv)
{
    std::string Folder = (std::filesystem::temp_directory_path() / "VelmoraMeshImportBench-XXXXXX").string();
    if (::mkdtemp(Folder.data()) == nullptr)
    {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const std::string Path = Folder + "/grid.ply";
    int Result = 1;
    if (WriteGridModel(Path))
    {
        benchmark::RegisterBenchmark("AssimpImport/1M triangles", BM_AssimpImport, Path)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("LoadMesh/1M triangles", BM_LoadMesh, Path)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("LoadMeshToStaticMesh/1M triangles", BM_LoadMeshToStaticMesh, Path)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ImportMeshByPath/1M triangles", BM_ImportMeshByPath, Path)
            ->Unit(benchmark::kMillisecond);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        Result = 0;
    }
    else
    {
        std::fprintf(stderr, "cannot write the grid model\n");
    }
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
    return Result;
}
