// The denoisers at 1280 x 720: the viewport OIDN pass against the library's filter alone, and the neural
// denoiser's tiled run against one ONNX Runtime run of the whole image. Each pair is measured in
// alternation so that load from other processes falls on both alike.
#include "GenericDenoiser.h"
#include "NNEDenoiserRuntime.h"
#include "NNERuntimeORT.h"
#include "OpenImageDenoiseLibrary.h"

#include "Math/Float16.h"
#include "Modules/ModuleManager.h"
#include "RenderGraphBuilder.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneView.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace
{
constexpr int32 Width = 1280;
constexpr int32 Height = 720;

double Seconds(std::chrono::steady_clock::time_point Since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

FTextureRHIRef MakeNoisyTexture(FRHICommandListImmediate& CmdList, EPixelFormat Format, uint32 Seed)
{
    FTextureRHIRef Texture = RHICreateTexture(FRHITextureCreateDesc::Create2D("Bench", Width, Height, Format));
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    uint32 Pitch = 0;
    uint8* Data = static_cast<uint8*>(CmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Pitch));
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width * 4; ++X)
        {
            const float V = U(Rng);
            if (Format == PF_FloatRGBA)
            {
                const FFloat16 H(V);
                std::memcpy(Data + size_t(Y) * Pitch + size_t(X) * 2, &H.Encoded, 2);
            }
            else
                std::memcpy(Data + size_t(Y) * Pitch + size_t(X) * 4, &V, 4);
        }
    CmdList.UnlockTexture2D(Texture.get(), 0);
    return Texture;
}

void BM_OIDNViewportPassVsFilterAlone(benchmark::State& State)
{
    SetOpenImageDenoiseLibraryPath(OIDN_BENCH_LIBRARY_PATH);
    FModuleManager::Get().LoadModule("OpenImageDenoise");
    const IPathTracingSpatialDenoiser* Denoiser = FindSpatialDenoiser(false);
    const FOpenImageDenoiseApi* Api = LoadOpenImageDenoiseLibrary();
    if (Denoiser == nullptr || Api == nullptr)
    {
        State.SkipWithError("the OIDN denoiser or its library is missing");
        return;
    }
    FRHICommandListImmediate CmdList;
    FTextureRHIRef Color = MakeNoisyTexture(CmdList, PF_A32B32G32R32F, 1);
    FTextureRHIRef Albedo = MakeNoisyTexture(CmdList, PF_FloatRGBA, 2);
    FTextureRHIRef Normal = MakeNoisyTexture(CmdList, PF_FloatRGBA, 3);
    FTextureRHIRef Output = RHICreateTexture(FRHITextureCreateDesc::Create2D("Out", Width, Height, PF_A32B32G32R32F));
    FSceneViewFamily Family;
    FSceneView View;
    View.Family = &Family;

    // The filter alone on buffers of the same layout, built once as the pass keeps its own.
    std::vector<float> Rgba(size_t(Width) * Height * 4, 0.5f);
    std::vector<uint16> Aux(size_t(Width) * Height * 4, FFloat16(0.5f).Encoded);
    OIDNDevice Device = Api->NewDevice(OIDN_DEVICE_TYPE_DEFAULT);
    Api->CommitDevice(Device);
    OIDNFilter Filter = Api->NewFilter(Device, "RT");
    Api->SetSharedFilterImage(Filter, "color", Rgba.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 16, Width * 16);
    Api->SetSharedFilterImage(Filter, "output", Rgba.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 16, Width * 16);
    Api->SetSharedFilterImage(Filter, "albedo", Aux.data(), OIDN_FORMAT_HALF3, Width, Height, 0, 8, Width * 8);
    Api->SetSharedFilterImage(Filter, "normal", Aux.data(), OIDN_FORMAT_HALF3, Width, Height, 0, 8, Width * 8);
    Api->SetFilterBool(Filter, "hdr", true);
    Api->SetFilterInt(Filter, "maxMemoryMB", 1024);
    Api->CommitFilter(Filter);
    OIDNFilter Alpha = Api->NewFilter(Device, "RT");
    Api->SetSharedFilterImage(Alpha, "color", Rgba.data(), OIDN_FORMAT_FLOAT, Width, Height, 12, 16, Width * 16);
    Api->SetSharedFilterImage(Alpha, "output", Rgba.data(), OIDN_FORMAT_FLOAT, Width, Height, 12, 16, Width * 16);
    Api->SetFilterBool(Alpha, "hdr", true);
    Api->SetFilterInt(Alpha, "maxMemoryMB", 1024);
    Api->CommitFilter(Alpha);

    double PassSeconds = 0.0, FilterSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        {
            FRDGBuilder GraphBuilder(CmdList);
            FPathTracingSpatialDenoiserInputs Inputs;
            Inputs.Color = GraphBuilder.RegisterExternalTexture(Color);
            Inputs.Albedo = GraphBuilder.RegisterExternalTexture(Albedo);
            Inputs.Normal = GraphBuilder.RegisterExternalTexture(Normal);
            Inputs.Output = GraphBuilder.RegisterExternalTexture(Output);
            Denoiser->AddPasses(GraphBuilder, View, Inputs);
            GraphBuilder.Execute();
        }
        PassSeconds += Seconds(T0);
        const auto T1 = std::chrono::steady_clock::now();
        Api->ExecuteFilter(Filter);
        Api->ExecuteFilter(Alpha);
        FilterSeconds += Seconds(T1);
    }
    Api->ReleaseFilter(Filter);
    Api->ReleaseFilter(Alpha);
    Api->ReleaseDevice(Device);
    State.counters["PassMs"] = PassSeconds * 1000.0 / State.iterations();
    State.counters["FilterMs"] = FilterSeconds * 1000.0 / State.iterations();
    State.counters["ratio"] = PassSeconds / std::max(FilterSeconds, 1e-9); // target <= 1.2
}
BENCHMARK(BM_OIDNViewportPassVsFilterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_NNEGenericDenoiserVsWholeImageRun(benchmark::State& State)
{
    SetOnnxRuntimePath(NNE_BENCH_ORT_LIBRARY);
    FModuleManager::Get().LoadModule("NNERuntimeORT");
    std::ifstream File(FString(NNE_BENCH_MODEL_DIR) + "/spatial.onnx", std::ios::binary);
    const std::vector<uint8> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    UNNEModelData Data;
    if (!Data.Init("onnx", Bytes))
    {
        State.SkipWithError("no model");
        return;
    }
    FRuntimeCreateResult Tiled = CreateModelInstanceWithFallback(Data, "spatial", EDenoiserRuntimeType::CPU, "");
    auto Runtime = UE::NNE::GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName);
    std::shared_ptr<IModelInstanceCPU> Whole =
        Runtime ? Runtime->CreateModelCPU(Data)->CreateModelInstanceCPU() : nullptr;
    if (!Tiled.Instance || !Whole)
    {
        State.SkipWithError("no ONNX Runtime instance");
        return;
    }
    FGenericDenoiser Denoiser(std::move(Tiled.Instance), FDenoiserTilingConfig{1, 8, 16, 256});
    FRHICommandListImmediate CmdList;
    FTextureRHIRef Color = MakeNoisyTexture(CmdList, PF_A32B32G32R32F, 4);
    FTextureRHIRef Albedo = MakeNoisyTexture(CmdList, PF_FloatRGBA, 5);
    FTextureRHIRef Normal = MakeNoisyTexture(CmdList, PF_FloatRGBA, 6);
    FTextureRHIRef Output = RHICreateTexture(FRHITextureCreateDesc::Create2D("Out", Width, Height, PF_A32B32G32R32F));
    std::vector<float> In(size_t(9) * Width * Height, 0.5f), Out(size_t(3) * Width * Height);
    Whole->SetInputTensorShapes({UE::NNE::FTensorShape{{1, 9, uint32(Height), uint32(Width)}}});

    double TiledSeconds = 0.0, WholeSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        {
            FRDGBuilder GraphBuilder(CmdList);
            Denoiser.AddGenericDenoiserPasses(GraphBuilder, GraphBuilder.RegisterExternalTexture(Color),
                                              GraphBuilder.RegisterExternalTexture(Albedo),
                                              GraphBuilder.RegisterExternalTexture(Normal),
                                              GraphBuilder.RegisterExternalTexture(Output), nullptr);
            GraphBuilder.Execute();
        }
        TiledSeconds += Seconds(T0);
        const auto T1 = std::chrono::steady_clock::now();
        Whole->RunSync({UE::NNE::FTensorBindingCPU{In.data(), In.size() * 4}},
                       {UE::NNE::FTensorBindingCPU{Out.data(), Out.size() * 4}});
        WholeSeconds += Seconds(T1);
    }
    State.counters["TiledMs"] = TiledSeconds * 1000.0 / State.iterations();
    State.counters["WholeRunMs"] = WholeSeconds * 1000.0 / State.iterations();
    State.counters["ratio"] = WholeSeconds / std::max(TiledSeconds, 1e-9); // throughput, target >= 0.6
}
BENCHMARK(BM_NNEGenericDenoiserVsWholeImageRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
} // namespace

BENCHMARK_MAIN();
