// The importer's own read of a model beside the loader's roads, in the same run, on a textured
// grid of about one million triangles: the import plus the node walk into mesh records, the
// whole road from the file to a built static mesh through the records (what the scene actors
// do), and the file import straight into a static mesh. The road is also timed against the
// importer's ReadFile on the same OBJ text, alternating, and printed as a ratio with the road's
// peak memory.
#include "JsEnv.h"
#include "LoaderBPFunctionLibrary.h"
#include "MeshBuildTasks.h"
#include "MeshSceneConversion.h"
#include "TempFolder.h"
#include "TempProject.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

DECLARE_DYNAMIC_DELEGATE_OneParam(FScriptRoad, FString, Path);

// The script's side of the script road: Main.js's LoadMesh then MeshInfoConverStaticMesh, bound
// by the bench script and run from here.
class UScriptRoadTarget : public UObject
{
    VELMORA_CLASS(UScriptRoadTarget, UObject)

    UStaticMesh* Mesh = nullptr;
    FScriptRoad RunRoad;
};

VELMORA_REGISTER_CLASS(UScriptRoadTarget, "MeshImportBenchmarks")
{
    Class.Property("Mesh", &UScriptRoadTarget::Mesh).Property("RunRoad", &UScriptRoadTarget::RunRoad);
}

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

// The same grid as OBJ text: positions and, when Textured, texture coordinates, faces naming
// them, no normals (the import generates them). 0.5 million file vertices become 3 million render
// vertices, as vertices are never joined.
bool WriteGridObj(const std::string& Path, bool bTextured)
{
    std::ofstream Out(Path, std::ios::binary);
    const unsigned int Columns = GridColumns + 1;
    std::string Line;
    char Buffer[96];
    for (unsigned int Row = 0; Row <= GridRows; ++Row)
    {
        for (unsigned int Col = 0; Col < Columns; ++Col)
        {
            std::snprintf(Buffer, sizeof(Buffer), "v %u %u %.1f\n", Col, Row,
                          double((Col * 7 + Row * 3) % 5) * 0.1);
            Out << Buffer;
        }
    }
    for (unsigned int Row = 0; bTextured && Row <= GridRows; ++Row)
    {
        for (unsigned int Col = 0; Col < Columns; ++Col)
        {
            std::snprintf(Buffer, sizeof(Buffer), "vt %.6f %.6f\n", double(Col) / GridColumns,
                          double(Row) / GridRows);
            Out << Buffer;
        }
    }
    for (unsigned int Row = 0; Row < GridRows; ++Row)
    {
        for (unsigned int Col = 0; Col < GridColumns; ++Col)
        {
            // OBJ indices start at 1.
            const unsigned int A = Row * Columns + Col + 1;
            const unsigned int B = A + 1, C = A + Columns + 1, D = A + Columns;
            if (bTextured)
            {
                std::snprintf(Buffer, sizeof(Buffer), "f %u/%u %u/%u %u/%u\nf %u/%u %u/%u %u/%u\n", A, A, B,
                              B, C, C, A, A, C, C, D, D);
            }
            else
            {
                std::snprintf(Buffer, sizeof(Buffer), "f %u %u %u\nf %u %u %u\n", A, B, C, A, C, D);
            }
            Out << Buffer;
        }
    }
    return static_cast<bool>(Out);
}

using FClock = std::chrono::steady_clock;

double SecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// The resident-set high-water mark, restarted from the current size; Linux only. Freed heap is
// handed back first, so what a measured step allocates shows as growth rather than reuse.
void ResetPeakMemory()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemoryMegabytes()
{
    std::ifstream Status("/proc/self/status");
    std::string Key;
    while (Status >> Key)
    {
        if (Key == "VmHWM:")
        {
            double Kilobytes = 0;
            Status >> Kilobytes;
            return Kilobytes / 1024.0;
        }
        Status.ignore(1 << 20, '\n');
    }
    return 0;
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

double ResidentMegabytes()
{
    std::ifstream Status("/proc/self/status");
    std::string Key;
    while (Status >> Key)
    {
        if (Key == "VmRSS:")
        {
            double Kilobytes = 0;
            Status >> Kilobytes;
            return Kilobytes / 1024.0;
        }
        Status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Each round's own ratio, so the printout shows how far the rounds spread around the median.
struct FRoundRatios
{
    std::vector<double> Ratios;
    void Add(double Road, double Reference) { Ratios.push_back(Road / std::max(Reference, 1e-9)); }
    double Min() const { return Ratios.empty() ? 0.0 : *std::min_element(Ratios.begin(), Ratios.end()); }
    double Max() const { return Ratios.empty() ? 0.0 : *std::max_element(Ratios.begin(), Ratios.end()); }
};

unsigned int Threads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// The road, file -> records -> static mesh (LoadMesh, then MeshInfoConverStaticMesh), against the
// importer's ReadFile with the same flags, alternating so both see the same machine load. The
// ratio is the medians' quotient; the peak is the road's resident high-water mark.
void BM_RoadRatioObj(benchmark::State& State, const std::string& Path, const char* Variant)
{
    FScopedLogCapture Quiet;
    std::vector<double> ReadSeconds;
    std::vector<double> RoadSeconds;
    FRoundRatios Rounds;
    double PeakMegabytes = 0;
    for (auto _ : State)
    {
        {
            const FClock::time_point Start = FClock::now();
            Assimp::Importer Importer;
            const aiScene* Scene = Importer.ReadFile(Path, MeshImportPostProcessFlags);
            if (!Scene)
            {
                State.SkipWithError("the importer could not read the grid");
                return;
            }
            benchmark::DoNotOptimize(Scene->mMeshes[0]->mVertices);
            Importer.FreeScene();
            ReadSeconds.push_back(SecondsSince(Start));
        }
        CollectGarbage();
        ResetPeakMemory();
        {
            const FClock::time_point Start = FClock::now();
            FReturnedData Records = ULoaderBPFunctionLibrary::LoadMesh(Path);
            UStaticMesh* Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
            ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Records, Mesh, true);
            if (!Mesh->HasValidRenderData())
            {
                State.SkipWithError("the grid did not build");
                return;
            }
            benchmark::DoNotOptimize(Mesh->GetRenderData());
            Records = FReturnedData();
            RoadSeconds.push_back(SecondsSince(Start));
        }
        PeakMegabytes = std::max(PeakMegabytes, PeakMemoryMegabytes());
        Rounds.Add(RoadSeconds.back(), ReadSeconds.back());
        CollectGarbage();
        ResetMeshBuildTasks();
    }
    const double Ratio = Median(RoadSeconds) / std::max(Median(ReadSeconds), 1e-9);
    State.counters["ratio"] = Ratio;
    State.counters["road_ms"] = Median(RoadSeconds) * 1000.0;
    State.counters["read_ms"] = Median(ReadSeconds) * 1000.0;
    State.counters["peak_MB"] = PeakMegabytes;
    std::printf("mesh import road (file -> records -> static mesh), %s OBJ, to importer ReadFile ratio: %.3f "
                "(road %.0f ms, ReadFile %.0f ms, median of %zu alternating rounds, rounds %.3f-%.3f, %u "
                "threads; target <= 1.5)\n",
                Variant, Ratio, Median(RoadSeconds) * 1000.0, Median(ReadSeconds) * 1000.0,
                RoadSeconds.size(), Rounds.Min(), Rounds.Max(), Threads());
    std::printf("mesh import road peak memory, %s OBJ: %.0f MB (resident high-water mark)\n", Variant,
                PeakMegabytes);
}

const char* const ScriptRoadScript = R"js(
const target = puerts.getNamedObject('Target');
const lib = UE.LoaderBPFunctionLibrary;
target.RunRoad = (path) => {
  const data = lib.LoadMesh(path);
  lib.MeshInfoConverStaticMesh(data, target.Mesh, true);
};
)js";

// The script road of a model (LoadMesh, then MeshInfoConverStaticMesh, both called from script)
// against the importer's ReadFile, alternating in one run. Time is the medians' quotient; memory is
// each side's growth of the resident high-water mark over its starting size, largest round.
void BM_ScriptRoadRatio(benchmark::State& State, const std::string& Path)
{
    FScopedLogCapture Quiet;
    FTempProject Project("VelmoraScriptRoadBench");
    Project.WriteScript("ScriptRoad.js", ScriptRoadScript);
    UScriptRoadTarget* Target = NewObject<UScriptRoadTarget>();
    Target->AddToRoot();
    auto Env = std::make_unique<puerts::FJsEnv>();
    Env->Start("ScriptRoad", {{"Target", Target}});
    if (!Target->RunRoad.IsBound())
    {
        State.SkipWithError("the bench script did not bind its road");
        return;
    }
    std::vector<double> ReadSeconds, RoadSeconds;
    FRoundRatios Rounds;
    double ReadGrowth = 0, RoadGrowth = 0;
    for (auto _ : State)
    {
        {
            ResetPeakMemory();
            const double Before = ResidentMegabytes();
            const FClock::time_point Start = FClock::now();
            Assimp::Importer Importer;
            const aiScene* Scene = Importer.ReadFile(Path, MeshImportPostProcessFlags);
            if (!Scene)
            {
                State.SkipWithError("the importer could not read the grid");
                break;
            }
            benchmark::DoNotOptimize(Scene->mMeshes[0]->mVertices);
            Importer.FreeScene();
            ReadSeconds.push_back(SecondsSince(Start));
            ReadGrowth = std::max(ReadGrowth, PeakMemoryMegabytes() - Before);
        }
        {
            Target->Mesh = NewObject<UStaticMesh>(nullptr, FString(), RF_Transient);
            ResetPeakMemory();
            const double Before = ResidentMegabytes();
            const FClock::time_point Start = FClock::now();
            Target->RunRoad.ExecuteIfBound(FString(Path));
            RoadSeconds.push_back(SecondsSince(Start));
            RoadGrowth = std::max(RoadGrowth, PeakMemoryMegabytes() - Before);
            if (!Target->Mesh->HasValidRenderData())
            {
                State.SkipWithError("the script road did not build the grid");
                break;
            }
        }
        Rounds.Add(RoadSeconds.back(), ReadSeconds.back());
        // The script's views on this round's records go before the next round.
        Target->Mesh = nullptr;
        Env->LowMemoryNotification();
        CollectGarbage();
        ResetMeshBuildTasks();
    }
    Env.reset();
    Target->RemoveFromRoot();
    CollectGarbage();
    if (RoadSeconds.empty() || RoadSeconds.size() != ReadSeconds.size())
        return;
    const double Ratio = Median(RoadSeconds) / std::max(Median(ReadSeconds), 1e-9);
    const double MemoryRatio = RoadGrowth / std::max(ReadGrowth, 1.0);
    State.counters["ratio"] = Ratio;
    State.counters["memory_ratio"] = MemoryRatio;
    State.counters["road_ms"] = Median(RoadSeconds) * 1000.0;
    State.counters["read_ms"] = Median(ReadSeconds) * 1000.0;
    std::printf(
        "mesh import script road (LoadMesh + MeshInfoConverStaticMesh from script), positions-only OBJ, "
        "to importer ReadFile ratio: %.3f (road %.0f ms, ReadFile %.0f ms, median of %zu alternating "
        "rounds, rounds %.3f-%.3f, %u threads; target <= 3)\n",
        Ratio, Median(RoadSeconds) * 1000.0, Median(ReadSeconds) * 1000.0, RoadSeconds.size(), Rounds.Min(),
        Rounds.Max(), Threads());
    std::printf("mesh import script road peak memory growth: %.0f MB vs ReadFile's %.0f MB, ratio %.2f "
                "(target <= 4)\n",
                RoadGrowth, ReadGrowth, MemoryRatio);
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
        ResetMeshBuildTasks();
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
    const FTempFolder Folder("VelmoraMeshImportBench");
    const std::string Path = Folder.Path("grid.ply");
    const std::string PlainObj = Folder.Path("grid.obj");
    const std::string TexturedObj = Folder.Path("textured grid.obj");
    int Result = 1;
    if (WriteGridModel(Path) && WriteGridObj(PlainObj, false) && WriteGridObj(TexturedObj, true))
    {
        benchmark::RegisterBenchmark("RoadRatio/OBJ 1M triangles", BM_RoadRatioObj, PlainObj,
                                     "positions-only")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark("RoadRatio/textured OBJ 1M triangles", BM_RoadRatioObj, TexturedObj,
                                     "textured")
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark("ScriptRoadRatio/OBJ 1M triangles", BM_ScriptRoadRatio, PlainObj)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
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
    return Result;
}
