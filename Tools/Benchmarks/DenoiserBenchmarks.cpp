// The denoisers at 1280 x 720: the viewport OIDN pass against the library's filter alone, and the neural
// denoiser's tiled run against one ONNX Runtime run of the whole image (both the trained model). Each
// pair is measured in alternation so that load from other processes falls on both alike. Then the
// trained network's quality per time on the held-out scenes and its speed against the path tracer.
#include "DenoiserScenes.h"
#include "GenericDenoiser.h"
#include "HAL/IConsoleManager.h"
#include "NNEDenoiserRuntime.h"
#include "NNEDenoiserViewExtension.h"
#include "NNERuntimeORT.h"
#include "OpenImageDenoiseLibrary.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"

#include "Math/Float16.h"
#include "Modules/ModuleManager.h"
#include "RenderGraphBuilder.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneView.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace
{
// The synthetic textures and the first two benchmarks share this size; the scene benchmarks
// further down pass their own width and height.
constexpr int32 Width = 1280;
constexpr int32 Height = 720;

// The steady clock is monotonic, so a change of the system time during a run cannot distort a
// measured span.
double Seconds(std::chrono::steady_clock::time_point Since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

// Fills all four channels with uniform values between 0 and 1 drawn from Seed, so a given seed
// yields the same texture on each run. Only PF_FloatRGBA is written as 16-bit halves. Any other
// format is written as four 32-bit floats per texel, so callers must pass a format with that
// layout.
FTextureRHIRef MakeNoisyTexture(FRHICommandListImmediate& CmdList, EPixelFormat Format, uint32 Seed)
{
    FTextureRHIRef Texture =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("Bench", Width, Height, Format));
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    uint32 Pitch = 0;
    // The lock reports the row pitch through Pitch. Rows are addressed with it rather than with
    // the texel width, because a locked row may be longer than its pixels.
    uint8* Data = static_cast<uint8*>(CmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Pitch));
    // X counts channels, not texels: a row has 1280 * 4 = 5120 of them. The red channel of the
    // second texel is X = 4, which lands at byte 8 in the half format and at byte 16 in the float
    // format.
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

// Times one full pass through the render graph and then the bare filters in every iteration, and
// sums the two sides separately. What the pass costs beyond filtering shows up as a ratio above 1.
void BM_OIDNViewportPassVsFilterAlone(benchmark::State& State)
{
    SetOpenImageDenoiseLibraryPath(OIDN_BENCH_LIBRARY_PATH);
    FModuleManager::Get().LoadModule("OpenImageDenoise");
    const IPathTracingSpatialDenoiser* Denoiser = FindSpatialDenoiser(false);
    const FOpenImageDenoiseApi* Api = LoadOpenImageDenoiseLibrary();
    // Both are needed: the denoiser supplies the pass and the API table the bare filters. The
    // check comes before anything is created, so the early return has nothing to release.
    if (Denoiser == nullptr || Api == nullptr)
    {
        State.SkipWithError("the OIDN denoiser or its library is missing");
        return;
    }
    FRHICommandListImmediate CmdList;
    // The formats match the bare filters' buffers below: 32-bit float color, half-float albedo and
    // normal. The three seeds differ so that the images are not copies of each other.
    FTextureRHIRef Color = MakeNoisyTexture(CmdList, PF_A32B32G32R32F, 1);
    FTextureRHIRef Albedo = MakeNoisyTexture(CmdList, PF_FloatRGBA, 2);
    FTextureRHIRef Normal = MakeNoisyTexture(CmdList, PF_FloatRGBA, 3);
    FTextureRHIRef Output =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("Out", Width, Height, PF_A32B32G32R32F));
    FSceneViewFamily Family;
    FSceneView View;
    View.Family = &Family;

    // The filter alone on buffers of the same layout, built once as the pass keeps its own.
    std::vector<float> Rgba(size_t(Width) * Height * 4, 0.5f);
    // Four halves per pixel, 8 bytes, the same layout as a PF_FloatRGBA texel. The vector stores
    // the encoded bits, hence uint16.
    std::vector<uint16> Aux(size_t(Width) * Height * 4, FFloat16(0.5f).Encoded);
    OIDNDevice Device = Api->NewDevice(OIDN_DEVICE_TYPE_DEFAULT);
    Api->CommitDevice(Device);
    OIDNFilter Filter = Api->NewFilter(Device, "RT");
    // The stride of 16 bytes makes FLOAT3 read red, green and blue and step over alpha; a row is
    // 1280 * 16 = 20480 bytes. Color and output name the same memory, so the filter works in
    // place. The library keeps only the pointer, so Rgba must outlive the filter and must not be
    // resized.
    Api->SetSharedFilterImage(Filter, "color", Rgba.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 16,
                              Width * 16);
    Api->SetSharedFilterImage(Filter, "output", Rgba.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 16,
                              Width * 16);
    // Albedo and normal both read the one Aux buffer, since only the cost of having auxiliary
    // images matters here. The stride is 8 bytes and a row is 1280 * 8 = 10240.
    Api->SetSharedFilterImage(Filter, "albedo", Aux.data(), OIDN_FORMAT_HALF3, Width, Height, 0, 8,
                              Width * 8);
    Api->SetSharedFilterImage(Filter, "normal", Aux.data(), OIDN_FORMAT_HALF3, Width, Height, 0, 8,
                              Width * 8);
    Api->SetFilterBool(Filter, "hdr", true);
    Api->SetFilterInt(Filter, "maxMemoryMB", 1024);
    Api->CommitFilter(Filter);
    // A second filter handles alpha as a one-channel image: offset 12 skips the three color floats
    // and the stride of 16 steps to the next pixel's alpha. It gets no albedo or normal.
    OIDNFilter Alpha = Api->NewFilter(Device, "RT");
    Api->SetSharedFilterImage(Alpha, "color", Rgba.data(), OIDN_FORMAT_FLOAT, Width, Height, 12, 16,
                              Width * 16);
    Api->SetSharedFilterImage(Alpha, "output", Rgba.data(), OIDN_FORMAT_FLOAT, Width, Height, 12, 16,
                              Width * 16);
    Api->SetFilterBool(Alpha, "hdr", true);
    Api->SetFilterInt(Alpha, "maxMemoryMB", 1024);
    // Settings take effect at the commit, so both filters are committed once before the loop and
    // the timed part holds execution alone.
    Api->CommitFilter(Alpha);

    double PassSeconds = 0.0, FilterSeconds = 0.0;
    for (auto _ : State)
    {
        // The span covers building the graph, registering the textures and executing. The inner
        // scope ends before the clock is read, so destroying the graph builder is counted too.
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
        // Color and alpha run one after the other on the same buffer, each writing its own
        // channels, and their sum is the filter time.
        Api->ExecuteFilter(Filter);
        Api->ExecuteFilter(Alpha);
        FilterSeconds += Seconds(T1);
    }
    // The filters are released before the device they were made from, and while the vectors they
    // point into are still alive.
    Api->ReleaseFilter(Filter);
    Api->ReleaseFilter(Alpha);
    Api->ReleaseDevice(Device);
    // The sums cover the whole run, so dividing by the iteration count gives the mean milliseconds
    // per frame.
    State.counters["PassMs"] = PassSeconds * 1000.0 / State.iterations();
    State.counters["FilterMs"] = FilterSeconds * 1000.0 / State.iterations();
    // A pass of 120 ms against filters of 100 ms gives 1.2, the limit of the target. The floor of
    // 1e-9 keeps the division defined if no filter time was recorded.
    State.counters["ratio"] = PassSeconds / std::max(FilterSeconds, 1e-9); // target <= 1.2
}
// Real time is used because the denoiser works on several threads, which the CPU time of the
// calling thread would not show.
BENCHMARK(BM_OIDNViewportPassVsFilterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Compares the same model run in tiles through the render graph with one inference over the whole
// frame. Both sides use the CPU, so the difference comes from tiling and from moving data between
// textures and tensors.
void BM_NNEGenericDenoiserVsWholeImageRun(benchmark::State& State)
{
    SetOnnxRuntimePath(NNE_BENCH_ORT_LIBRARY);
    FModuleManager::Get().LoadModule("NNERuntimeORT");
    std::ifstream File(FString(NNE_BENCH_MODEL_DIR) + "/spatial.onnx", std::ios::binary);
    // Reads the model in binary to the end of the file. A file that cannot be opened leaves Bytes
    // empty.
    const std::vector<uint8> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    UNNEModelData Data;
    if (!Data.Init("onnx", Bytes))
    {
        State.SkipWithError("no model");
        return;
    }
    FRuntimeCreateResult Tiled =
        CreateModelInstanceWithFallback(Data, "spatial", EDenoiserRuntimeType::CPU, "");
    // A missing runtime gives a null pointer, which the next statement turns into a null Whole, so
    // one check below covers both instances.
    auto Runtime = UE::NNE::GetRuntime<INNERuntimeCPU>(NNERuntimeORTCpuName);
    std::shared_ptr<IModelInstanceCPU> Whole =
        Runtime ? Runtime->CreateModelCPU(Data)->CreateModelInstanceCPU() : nullptr;
    // The check must come before the tiled instance is moved into the denoiser, since
    // Tiled.Instance is empty afterwards.
    if (!Tiled.Instance || !Whole)
    {
        State.SkipWithError("no ONNX Runtime instance");
        return;
    }
    // The tiling the plugin's asset gives the trained model.
    FGenericDenoiser Denoiser(std::move(Tiled.Instance), FindNNEDenoiserAsset("NNEDenoiserSpatial")->Tiling);
    FRHICommandListImmediate CmdList;
    FTextureRHIRef Color = MakeNoisyTexture(CmdList, PF_A32B32G32R32F, 4);
    FTextureRHIRef Albedo = MakeNoisyTexture(CmdList, PF_FloatRGBA, 5);
    FTextureRHIRef Normal = MakeNoisyTexture(CmdList, PF_FloatRGBA, 6);
    FTextureRHIRef Output =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("Out", Width, Height, PF_A32B32G32R32F));
    // The tensors are planar with batch size 1: nine input channels make 9 * 1280 * 720 =
    // 8,294,400 floats, and three output channels a third of that. The buffers are allocated
    // outside the loop so that the timing leaves allocation out.
    std::vector<float> In(size_t(9) * Width * Height, 0.5f), Out(size_t(3) * Width * Height);
    // The shape order is batch, channels, height, width. It is set once before the first run
    // because the size stays the same in each iteration.
    Whole->SetInputTensorShapes({UE::NNE::FTensorShape{{1, 9, uint32(Height), uint32(Width)}}});

    double TiledSeconds = 0.0, WholeSeconds = 0.0;
    for (auto _ : State)
    {
        // As in the OIDN benchmark, the span includes graph building and the destruction of the
        // builder, not just inference.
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
        // The bindings take sizes in bytes, hence the factor 4 for floats.
        Whole->RunSync({UE::NNE::FTensorBindingCPU{In.data(), In.size() * 4}},
                       {UE::NNE::FTensorBindingCPU{Out.data(), Out.size() * 4}});
        WholeSeconds += Seconds(T1);
    }
    State.counters["TiledMs"] = TiledSeconds * 1000.0 / State.iterations();
    State.counters["WholeRunMs"] = WholeSeconds * 1000.0 / State.iterations();
    // This ratio is the other way up from the OIDN one: whole over tiled, so higher is better.
    // With 60 ms for the whole image and 100 ms for the tiles it is 0.6, meaning that the tiled
    // path keeps 60 percent of the throughput.
    State.counters["ratio"] = WholeSeconds / std::max(TiledSeconds, 1e-9); // throughput, target >= 0.6
}
BENCHMARK(BM_NNEGenericDenoiserVsWholeImageRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// Quality per time on the denoiser's held-out scenes (never trained on): relative luminance RMSE
// against a 1024-spp render of another seed, for the library's denoised 16 and 64 spp images (the
// trained network) beside the undenoised 256-spp image.
struct FQualityScene
{
    // Family, View and State are linked by raw pointers to each other inside this object, so an
    // instance must stay where it was built. A copy or move would leave the pointers aimed at the
    // old object.
    FScene Scene;
    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewState State;
    int32 W = 0, H = 0;
    FQualityScene(bool bProduct, int32 InW, int32 InH) : W(InW), H(InH)
    {
        const DenoiserScenes::FShot Shot =
            bProduct ? DenoiserScenes::AddProductShot(Scene) : DenoiserScenes::AddInterior(Scene);
        Family.TargetSize = FIntPoint(W, H);
        Family.EngineShowFlags.PathTracing = true;
        Family.Views = {&View};
        View.Family = &Family;
        // The view state holds the accumulated radiance, albedo and normal images. RenderTo resets
        // it, and the snapshots and Denoise read it.
        View.State = &State;
        View.ViewLocation = Shot.Location;
        View.ViewRotation = Shot.Rotation;
        View.UnscaledViewRect = FIntRect(0, 0, W, H);
        // Multiplying by pi / 360 halves the angle as it converts it to radians: a 90 degree
        // horizontal field becomes 0.785, the half angle.
        View.ProjectionMatrix =
            MakeReversedZPerspectiveMatrix(Shot.HorizontalFov * 3.14159265358979323846 / 360.0, W, H, 10.0);
        // The reference and the measured renders share this bounce limit, so light lost to it is
        // missing from both and does not count as error.
        View.FinalPostProcessSettings.PathTracingMaxBounces = 6;
        // Runs last, once the shot's content has been added to the scene.
        Scene.PrepareForRendering();
    }
};

// Rec. 709 weights for linear color. They add up to 1, so a grey pixel keeps its value.
double Luminance(const FLinearColor& C)
{
    return 0.2126 * C.R + 0.7152 * C.G + 0.0722 * C.B;
}

// Root mean square luminance error divided by the mean luminance of the reference: a constant
// error of 0.05 on a reference averaging 0.5 gives 0.1. Dividing by the image mean rather than by
// each pixel keeps dark pixels from dominating. Both images must have the same size.
double RelativeRmse(const std::vector<FLinearColor>& Image, const std::vector<FLinearColor>& Reference)
{
    double Sum = 0.0, Mean = 0.0;
    for (size_t I = 0; I < Image.size(); ++I)
    {
        const double D = Luminance(Image[I]) - Luminance(Reference[I]);
        Sum += D * D;
        Mean += Luminance(Reference[I]);
    }
    Mean /= double(Reference.size());
    // The floor avoids a division by zero on a black reference.
    return std::sqrt(Sum / double(Image.size())) / std::max(Mean, 1e-12);
}

// Share of 16 x 16 blocks where Denoised is further from the reference than Noisy (highlights included).
double WorseBlockShare(const std::vector<FLinearColor>& Denoised, const std::vector<FLinearColor>& Noisy,
                       const std::vector<FLinearColor>& Reference, int32 W, int32 H)
{
    int32 Worse = 0, Blocks = 0;
    // Only whole blocks are visited. At 640 x 360 that is 40 x 22 = 880 blocks, and the last 8
    // rows are left out.
    for (int32 BY = 0; BY + 16 <= H; BY += 16)
        for (int32 BX = 0; BX + 16 <= W; BX += 16, ++Blocks)
        {
            double D = 0.0, N = 0.0;
            for (int32 Y = BY; Y < BY + 16; ++Y)
                for (int32 X = BX; X < BX + 16; ++X)
                {
                    // The cast comes before the multiplication so that the index is computed in 64
                    // bits.
                    const size_t I = size_t(Y) * W + X;
                    const double R = Luminance(Reference[I]);
                    D += (Luminance(Denoised[I]) - R) * (Luminance(Denoised[I]) - R);
                    N += (Luminance(Noisy[I]) - R) * (Luminance(Noisy[I]) - R);
                }
            // The two sums of squared error cover the same 256 pixels, so they compare directly
            // without averaging. A tie does not count as worse.
            Worse += D > N ? 1 : 0;
        }
    // An image smaller than one block has no blocks and yields 0.
    return Blocks > 0 ? double(Worse) / Blocks : 0.0;
}

double MeanLuminance(const std::vector<FLinearColor>& Image)
{
    double Sum = 0.0;
    for (const FLinearColor& C : Image)
        Sum += Luminance(C);
    // The divisor is at least 1, so an empty image gives 0.
    return Sum / std::max<size_t>(1, Image.size());
}

// The library's device runs min(cores, 8) threads: 8 on the benchmark machine.
std::vector<FLinearColor> Denoise(const FOpenImageDenoiseApi& Api, const FSceneViewState& State, int32 W,
                                  int32 H)
{
    // These are copies, so filtering in place leaves the accumulation untouched and RenderTo can
    // go on adding samples to it after a snapshot.
    std::vector<FLinearColor> Color = State.PathTracingRadiance.Pixels;
    std::vector<FLinearColor> Albedo = State.PathTracingAlbedo.Pixels;
    std::vector<FLinearColor> Normal = State.PathTracingNormal.Pixels;
    // The device and filter are created and released on every call, so the time callers measure
    // includes setup as well as filtering.
    OIDNDevice Device = Api.NewDevice(OIDN_DEVICE_TYPE_DEFAULT);
    Api.CommitDevice(Device);
    OIDNFilter Filter = Api.NewFilter(Device, "RT");
    // Pixels are four floats, so a stride of 16 bytes skips alpha, which is returned as it was
    // accumulated. The auxiliary images are full floats here, not halves as in the viewport
    // benchmark.
    Api.SetSharedFilterImage(Filter, "color", Color.data(), OIDN_FORMAT_FLOAT3, W, H, 0, 16, W * 16);
    Api.SetSharedFilterImage(Filter, "output", Color.data(), OIDN_FORMAT_FLOAT3, W, H, 0, 16, W * 16);
    Api.SetSharedFilterImage(Filter, "albedo", Albedo.data(), OIDN_FORMAT_FLOAT3, W, H, 0, 16, W * 16);
    Api.SetSharedFilterImage(Filter, "normal", Normal.data(), OIDN_FORMAT_FLOAT3, W, H, 0, 16, W * 16);
    Api.SetFilterBool(Filter, "hdr", true);
    Api.CommitFilter(Filter);
    Api.ExecuteFilter(Filter);
    Api.ReleaseFilter(Filter);
    Api.ReleaseDevice(Device);
    return Color;
}

// Renders to Spp samples, calling Snapshot after each sample count in Marks.
template <typename SnapshotType>
double RenderTo(FQualityScene& Q, int32 Spp, int32 SeedOffset, const std::vector<int32>& Marks,
                SnapshotType&& Snapshot)
{
    // The sample target and seed are set before the accumulation is invalidated, so the new run
    // starts from nothing with the new settings.
    Q.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
    Q.View.PathTracingSeedOffset = SeedOffset;
    Q.State.InvalidatePathTracingState();
    // The renderer needs an image to write to, but the results are read from the view state
    // instead.
    FRenderImage Color;
    const auto T0 = std::chrono::steady_clock::now();
    for (int32 Sample = 1; Sample <= Spp; ++Sample)
    {
        const bool bComplete = RenderPathTracedView(Q.Scene, Q.View, FPathTracingDispatch(), Color).bComplete;
        // The snapshot comes before the completion test, so a mark on the final sample is still
        // delivered.
        if (std::find(Marks.begin(), Marks.end(), Sample) != Marks.end())
            Snapshot(Sample, Seconds(T0));
        if (bComplete)
            break;
    }
    return Seconds(T0);
}

// The committed model has not passed its quality check, so the library would keep its bilateral; the
// benchmarks measure the network, named through the library's testing control.
void UseTheTrainedNetwork()
{
    void* Library = dlopen(OIDN_BENCH_LIBRARY_PATH, RTLD_NOW);
    using FSetPaths = void (*)(const char*, const char*);
    // If the library or the symbol is not found, nothing is called and the network paths stay as
    // they were.
    if (auto SetPaths =
            Library ? reinterpret_cast<FSetPaths>(dlsym(Library, "oidnTestSetNetworkPaths")) : nullptr)
        SetPaths((FString(NNE_BENCH_MODEL_DIR) + "/spatial.onnx").c_str(), NNE_BENCH_ORT_LIBRARY);
}

// On failure the benchmark is already marked as skipped, so a caller that gets null only has to
// return. The console variable is changed on the success path alone, and the caller must unset it
// when done.
const FOpenImageDenoiseApi* LibraryWithTheDenoiserOff(benchmark::State& State)
{
    UseTheTrainedNetwork();
    SetOpenImageDenoiseLibraryPath(OIDN_BENCH_LIBRARY_PATH);
    const FOpenImageDenoiseApi* Api = LoadOpenImageDenoiseLibrary();
    IConsoleVariable* Denoiser = IConsoleManager::Get().FindConsoleVariable("r.PathTracing.Denoiser");
    if (Api == nullptr || Denoiser == nullptr)
    {
        State.SkipWithError("library or console variable missing");
        return nullptr;
    }
    Denoiser->Set(0, ECVF_SetByConsole); // the benchmark denoises the accumulation itself
    IConsoleManager::Get().UpdateRenderThreadValues();
    return Api;
}

// Arg 0: the interior, 1: the product shot, at 640 x 360.
void BM_DenoisedQualityPerTime(benchmark::State& State)
{
    const FOpenImageDenoiseApi* Api = LibraryWithTheDenoiserOff(State);
    if (Api == nullptr)
        return;
    const bool bProduct = State.range(0) == 1;
    FQualityScene Q(bProduct, 640, 360);
    for (auto _ : State)
    {
        // Copied out of the view state because the next RenderTo wipes the accumulation it came
        // from.
        std::vector<FLinearColor> Reference;
        // Seed offset 7919 against 0 below gives the reference different noise from the measured
        // images. With a shared seed their errors would be correlated and the figures too low.
        RenderTo(Q, 1024, 7919, {1024},
                 [&](int32, double) { Reference = Q.State.PathTracingRadiance.Pixels; });
        double Err16 = 0, Err64 = 0, Noisy64 = 0, Err256 = 0, Time16 = 0, Time256 = 0, Worse64 = 0,
               MeanShift = 0;
        double DenoiseSeconds = 0;
        // One progressive render serves all three marks, so the 64-sample image contains the 16
        // samples before it.
        RenderTo(Q, 256, 0, {16, 64, 256},
                 [&](int32 Spp, double Elapsed)
                 {
                     // A reference to the live accumulation, valid during the callback; Denoise
                     // works on its own copies.
                     const std::vector<FLinearColor>& Noisy = Q.State.PathTracingRadiance.Pixels;
                     if (Spp == 256)
                     {
                         Err256 = RelativeRmse(Noisy, Reference);
                         Time256 = Elapsed;
                         return;
                     }
                     const auto T0 = std::chrono::steady_clock::now();
                     const std::vector<FLinearColor> Denoised = Denoise(*Api, Q.State, Q.W, Q.H);
                     // Overwritten at the second mark, so the DenoiseSeconds counter reports the
                     // 64-sample denoise, while Time16 has already used the first one.
                     DenoiseSeconds = Seconds(T0);
                     if (Spp == 16)
                     {
                         Err16 = RelativeRmse(Denoised, Reference);
                         Time16 = Elapsed + DenoiseSeconds;
                         // Relative change of mean brightness: 0.505 after denoising against 0.5
                         // before gives 0.01.
                         MeanShift = MeanLuminance(Denoised) / std::max(MeanLuminance(Noisy), 1e-12) - 1.0;
                         return;
                     }
                     // Reached at 64 samples only, since the other two marks have returned.
                     Err64 = RelativeRmse(Denoised, Reference);
                     Noisy64 = RelativeRmse(Noisy, Reference);
                     Worse64 = WorseBlockShare(Denoised, Noisy, Reference, Q.W, Q.H);
                 });
        State.counters["Denoised16RelRMSE"] = Err16;
        State.counters["Noisy256RelRMSE"] = Err256;
        State.counters["Denoised64RelRMSE"] = Err64;
        State.counters["Noisy64RelRMSE"] = Noisy64;
        State.counters["Worse64BlockShare"] = Worse64; // target 0: better than its input everywhere
        State.counters["MeanShift16"] = MeanShift;     // target within +-0.01
        State.counters["Denoised16Seconds"] = Time16;
        State.counters["Noisy256Seconds"] = Time256;
        State.counters["DenoiseSeconds"] = DenoiseSeconds;
        // At or below 1, 16 denoised samples are as close to the reference as 256 plain ones:
        // errors of 0.04 and 0.05 give 0.8.
        State.counters["ratio"] = Err16 / std::max(Err256, 1e-12); // target <= 1
    }
    // Removes the override so that it does not carry over to the next benchmark in this process.
    IConsoleManager::Get().FindConsoleVariable("r.PathTracing.Denoiser")->Unset(ECVF_SetByConsole);
}
// One iteration per scene is enough work: it traces up to 1024 + 256 = 1280 samples per pixel. The
// counters are assigned inside the loop, so further iterations would replace them rather than
// average.
BENCHMARK(BM_DenoisedQualityPerTime)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A 1920 x 1080 denoise of the interior by the trained network on 8 threads, against the path tracer's
// own time for the 16 samples of the same frame.
void BM_Denoise1080pVsPathTracer16Spp(benchmark::State& State)
{
    const FOpenImageDenoiseApi* Api = LibraryWithTheDenoiserOff(State);
    if (Api == nullptr)
        return;
    FQualityScene Q(false, 1920, 1080);
    for (auto _ : State)
    {
        // With no marks the snapshot is never called, so the span holds tracing alone.
        const double TraceSeconds = RenderTo(Q, 16, 0, {}, [](int32, double) {});
        const auto T0 = std::chrono::steady_clock::now();
        const std::vector<FLinearColor> Denoised = Denoise(*Api, Q.State, Q.W, Q.H);
        const double DenoiseSeconds = Seconds(T0);
        // Keeps the optimizer from treating the denoised image as unused.
        benchmark::DoNotOptimize(Denoised.data());
        State.counters["PathTrace16Seconds"] = TraceSeconds;
        State.counters["DenoiseSeconds"] = DenoiseSeconds;
        // A denoise of 2 s after 8 s of tracing gives 0.25, the limit of the target.
        State.counters["ratio"] = DenoiseSeconds / std::max(TraceSeconds, 1e-9); // target <= 0.25
    }
    IConsoleManager::Get().FindConsoleVariable("r.PathTracing.Denoiser")->Unset(ECVF_SetByConsole);
}
BENCHMARK(BM_Denoise1080pVsPathTracer16Spp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
