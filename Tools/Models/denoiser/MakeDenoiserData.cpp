// Renders the denoiser's training crops with the project's path tracer, and its committed test fixture.
//
//   MakeDenoiserData crops --out DIR [--scenes N] [--shots K] [--first SEED] [--size S] [--ref-spp R]
//   [--threads T]
//     N random scenes (seeds FIRST .. FIRST + N - 1), K crops of S x S pixels each. Per crop one file
//     crop_<seed>_<shot>.vdd: noisy colour, albedo and normal after 1, 2, 4, 8, 16, 32 and 64 samples, then
//     the reference colour at R samples of another seed, as half floats.
//   MakeDenoiserData fixture --out DIR [--spp S] [--ref-spp R]
//     A 64 x 64 crop of the held-out interior: noisy.exr, albedo.exr, normal.exr, reference.exr.
//   MakeDenoiserData heldout --out DIR --scene interior|product [--size S]
//     Held-out crops in the training layout, for validation only.
// Every file is written under a temporary name and moved into place when complete.
#include "DenoiserScenes.h"

#include "Async/TaskGraphInterfaces.h"
#include "IImageWrapperModule.h"
#include "Math/Float16.h"
#include "Modules/ModuleManager.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneRenderer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Ascending order is needed, because Accumulate compares the sample number with the next mark
// only. The last entry, 64, is also the sample budget of the noisy run in RenderCrop.
constexpr int32 Levels[] = {1, 2, 4, 8, 16, 32, 64};
constexpr uint32 Magic = 0x31444456; // "VDD1"

// Parse writes into these defaults, so an option left out keeps its value here. Fields that a mode
// does not use are accepted and ignored: Spp matters to the fixture only, Scenes and Shots to
// crops only.
struct FOptions
{
    std::string Mode, Out, SceneName = "interior";
    int32 Scenes = 40, Shots = 4, First = 1, Size = 128, RefSpp = 1024, Threads = 5, Spp = 16;
};

// Fills O from the mode word and the name and value pairs behind it. False means the caller prints
// the usage text. The mode itself is not checked here; main rejects an unknown one.
bool Parse(int Argc, char** Argv, FOptions& O)
{
    if (Argc < 2)
        return false;
    O.Mode = Argv[1];
    // The values point into O, so a number lands in its field without a branch for each option.
    std::map<std::string, int32*> Ints = {
        {"--scenes", &O.Scenes},  {"--shots", &O.Shots},     {"--first", &O.First}, {"--size", &O.Size},
        {"--ref-spp", &O.RefSpp}, {"--threads", &O.Threads}, {"--spp", &O.Spp}};
    // The bound keeps Argv[I + 1] inside the array. A last option without a value is therefore
    // never looked at here and is left to the parity test below: with Argc 5 the loop handles 2
    // and 3 and stops at 4.
    for (int I = 2; I + 1 < Argc; I += 2)
    {
        const std::string Key = Argv[I];
        if (Key == "--out")
            O.Out = Argv[I + 1];
        else if (Key == "--scene")
            O.SceneName = Argv[I + 1];
        else if (Ints.count(Key))
            *Ints[Key] = std::atoi(Argv[I + 1]);
        else
        {
            std::fprintf(stderr, "unknown option %s\n", Key.c_str());
            return false;
        }
    }
    if (Argc % 2 != 0)
    {
        std::fprintf(stderr, "every option takes a value\n");
        return false;
    }
    // atoi gives 0 for text that is not a number, so such a value is refused here for the size,
    // the sample counts, the scenes and the shots. The first seed and the thread count are not
    // tested.
    return !O.Out.empty() && O.Size >= 16 && O.RefSpp >= 64 && O.Scenes > 0 && O.Shots > 0 && O.Spp > 0;
}

// Entry L of Colour, Albedo and Normal belongs to the same moment of one accumulation, after
// Levels[L] samples. Reference comes from a separate run with another seed.
struct FCrop
{
    std::vector<std::vector<FLinearColor>> Colour, Albedo, Normal; // per level
    std::vector<FLinearColor> Reference;
};

std::unique_ptr<RendererTest::FTestView> MakeCropView(const DenoiserScenes::FShot& Shot, int32 FullW,
                                                      int32 FullH, const FIntRect& Rect)
{
    // The camera is set up for the whole frame and the tile is cut from it, so a crop keeps the
    // perspective of its place in the larger picture. The bounce limit is set before the tile is
    // made.
    auto Full = RendererTest::MakeView(FullW, FullH, Shot.Location, Shot.Rotation, Shot.HorizontalFov);
    Full->Family.EngineShowFlags.PathTracing = true;
    Full->View.FinalPostProcessSettings.PathTracingMaxBounces = 6;
    auto Tile = RendererTest::MakeTileView(*Full, Rect);
    Tile->Family.EngineShowFlags.PathTracing = true;
    return Tile;
}

// Accumulates Spp samples of the view with the given seed, handing the state over after each mark.
template <typename SnapshotType>
void Accumulate(FScene& Scene, RendererTest::FTestView& V, int32 Spp, int32 Seed,
                const std::vector<int32>& Marks, SnapshotType&& Snapshot)
{
    V.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
    V.View.PathTracingSeedOffset = Seed;
    // The same view is used for the noisy run and then for the reference. Without this reset the
    // second run would start from the samples of the first, and the two would no longer be
    // independent.
    V.State.InvalidatePathTracingState();
    FRenderImage Colour;
    size_t Next = 0;
    // One render call counts as one sample. The bound on Spp ends the loop even if the renderer
    // does not report completion.
    for (int32 Sample = 1; Sample <= Spp; ++Sample)
    {
        const bool bComplete = RenderPathTracedView(Scene, V.View, FPathTracingDispatch(), Colour).bComplete;
        // Marks must ascend and lie within 1 to Spp: one that is passed over never matches and
        // blocks those after it. The snapshot comes before the test of bComplete, so the final
        // mark is still delivered when the last sample completes the view.
        if (Next < Marks.size() && Marks[Next] == Sample)
        {
            Snapshot(Sample);
            ++Next;
        }
        if (bComplete)
            break;
    }
}

FCrop RenderCrop(FScene& Scene, RendererTest::FTestView& V, int32 RefSpp, int32 Seed)
{
    FCrop Crop;
    const std::vector<int32> Marks(std::begin(Levels), std::end(Levels));
    // One run of 64 samples supplies all seven levels, where separate runs would take 127. Each
    // level therefore contains the samples of the levels before it.
    Accumulate(Scene, V, Levels[std::size(Levels) - 1], Seed * 2 + 1, Marks,
               [&](int32)
               {
                   // The pixels are copied, since accumulation goes on in the same state after the
                   // callback returns.
                   Crop.Colour.push_back(V.State.PathTracingRadiance.Pixels);
                   Crop.Albedo.push_back(V.State.PathTracingAlbedo.Pixels);
                   Crop.Normal.push_back(V.State.PathTracingNormal.Pixels);
               });
    // Seeds are paired so that neighbouring crops do not share one: crop seed 16 uses 33 and 34,
    // crop seed 17 uses 35 and 36. The reference noise is thus not the noise of the input.
    Accumulate(Scene, V, RefSpp, Seed * 2 + 2, {RefSpp},
               [&](int32) { Crop.Reference = V.State.PathTracingRadiance.Pixels; });
    return Crop;
}

// A single NaN or infinity in red, green or blue of the reference rejects the crop. The noisy
// levels and alpha are not examined.
bool Finite(const FCrop& Crop)
{
    for (const FLinearColor& P : Crop.Reference)
        if (!std::isfinite(P.R) || !std::isfinite(P.G) || !std::isfinite(P.B))
            return false;
    return true;
}

void AppendPlanes(std::vector<uint16>& Out, const std::vector<FLinearColor>& Pixels)
{
    // Writes all red values, then all green, then all blue, and drops alpha. The channel is
    // reached by stepping from R, so R, G and B must be adjacent floats. The cap of 65000 stays
    // below 65504, the largest finite half, so a bright pixel does not turn into infinity;
    // negative values pass unchanged.
    for (int32 C = 0; C < 3; ++C)
        for (const FLinearColor& P : Pixels)
            Out.push_back(FFloat16::FloatToHalfBits(std::min((&P.R)[C], 65000.0f)));
}

bool WriteAtomically(const std::filesystem::path& Path, const void* Data, size_t Size)
{
    // The temporary file sits beside the target, so the rename does not have to cross file
    // systems. After a failure it may be left behind, while an earlier file at Path stays as it
    // was.
    const std::filesystem::path Partial = Path.string() + ".partial";
    {
        // The inner scope closes the stream before the rename, so the file gets its final name
        // only after it has been closed.
        std::ofstream File(Partial, std::ios::binary | std::ios::trunc);
        File.write(static_cast<const char*>(Data), std::streamsize(Size));
        if (!File)
            return false;
    }
    std::error_code Error;
    std::filesystem::rename(Partial, Path, Error);
    return !Error;
}

// Layout: magic, size, size, level count, the level sample counts, the reference sample count, then half
// planes (colour, albedo, normal per level; the reference colour last), each plane row by row.
bool WriteCrop(const std::filesystem::path& Path, const FCrop& Crop, int32 Size, int32 RefSpp)
{
    std::vector<uint16> Planes;
    for (size_t L = 0; L < Crop.Colour.size(); ++L)
    {
        AppendPlanes(Planes, Crop.Colour[L]);
        AppendPlanes(Planes, Crop.Albedo[L]);
        AppendPlanes(Planes, Crop.Normal[L]);
    }
    AppendPlanes(Planes, Crop.Reference);
    // The level count is taken from Levels and not from the crop, so the crop must hold all seven
    // levels. The header is 12 integers, 48 bytes. At size 128 the 66 planes that follow take 66 *
    // 16384 * 2 = 2162688 bytes.
    std::vector<int32> Header = {int32(Magic), Size, Size, int32(std::size(Levels))};
    Header.insert(Header.end(), std::begin(Levels), std::end(Levels));
    Header.push_back(RefSpp);
    std::vector<uint8> Bytes(Header.size() * 4 + Planes.size() * 2);
    std::memcpy(Bytes.data(), Header.data(), Header.size() * 4);
    std::memcpy(Bytes.data() + Header.size() * 4, Planes.data(), Planes.size() * 2);
    return WriteAtomically(Path, Bytes.data(), Bytes.size());
}

bool WriteExr(const std::filesystem::path& Path, const std::vector<FLinearColor>& Pixels, int32 W, int32 H)
{
    // Pixels are interleaved here, unlike the planes of a crop file, and alpha is always written
    // as 1. Pixels must hold W * H entries to match the size given to the encoder.
    std::vector<uint16> Half;
    for (const FLinearColor& P : Pixels)
        for (float V : {P.R, P.G, P.B, 1.0f})
            Half.push_back(FFloat16::FloatToHalfBits(V));
    auto& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    std::shared_ptr<IImageWrapper> Exr = Codecs.CreateImageWrapper(EImageFormat::EXR);
    if (!Exr || !Exr->SetRaw(Half.data(), int64(Half.size() * 2), W, H, ERGBFormat::RGBAF, 16))
        return false;
    const std::vector<uint8> Encoded = Exr->GetCompressed(0);
    return !Encoded.empty() && WriteAtomically(Path, Encoded.data(), Encoded.size());
}

int Crops(const FOptions& O)
{
    std::filesystem::create_directories(O.Out);
    const auto Start = std::chrono::steady_clock::now();
    int32 Written = 0;
    for (int32 Seed = O.First; Seed < O.First + O.Scenes; ++Seed)
    {
        // Each scene gets its own generator, so seed 12 gives the same scene whether a run starts
        // at 1 or at 12. The order of the draws below matters too: an added draw changes every
        // later shot of the scene.
        std::mt19937 Rng(uint32(Seed) * 7919u + 17u);
        FScene Scene;
        DenoiserScenes::FShot Shot = DenoiserScenes::AddRandomScene(Scene, Rng);
        Scene.PrepareForRendering();
        for (int32 K = 0; K < O.Shots; ++K)
        {
            // The first shot uses the camera that came with the scene; later ones draw a new
            // camera from the same generator.
            if (K > 0)
                Shot = DenoiserScenes::RandomShot(Rng);
            // The frame is 2 to 6 crops wide. Two is the least that works with the 4:3 shape: at
            // size 128 it gives 256 x 192, leaving 0 to 64 for Y, while a factor of 1 would give a
            // height of 96 and a negative range.
            const int32 FullW = O.Size * std::uniform_int_distribution<int32>(2, 6)(Rng);
            const int32 FullH = FullW * 3 / 4;
            const int32 X = std::uniform_int_distribution<int32>(0, FullW - O.Size)(Rng);
            const int32 Y = std::uniform_int_distribution<int32>(0, FullH - O.Size)(Rng);
            auto View = MakeCropView(Shot, FullW, FullH, FIntRect(X, Y, X + O.Size, Y + O.Size));
            // Seed * 16 + K is distinct for up to 16 shots per scene; shot 16 of scene 1 would get
            // the number of shot 0 of scene 2.
            const FCrop Crop = RenderCrop(Scene, *View, O.RefSpp, Seed * 16 + K);
            // A skipped crop leaves a gap in the file numbers. Its random draws are already made,
            // so the shots after it do not change.
            if (!Finite(Crop))
            {
                std::fprintf(stderr, "scene %d shot %d: non-finite reference, skipped\n", Seed, K);
                continue;
            }
            const std::filesystem::path Path =
                std::filesystem::path(O.Out) /
                ("crop_" + std::to_string(Seed) + "_" + std::to_string(K) + ".vdd");
            if (!WriteCrop(Path, Crop, O.Size, O.RefSpp))
            {
                std::fprintf(stderr, "could not write %s\n", Path.c_str());
                return 1;
            }
            ++Written;
        }
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
        std::printf("scene %d done: %d crops, %.0f s\n", Seed, Written, Seconds);
        std::fflush(stdout);
    }
    return 0;
}

// Any name but "product" gives the interior, so HeldOut checks the name before it calls this.
DenoiserScenes::FShot AddHeldOut(FScene& Scene, const std::string& Name)
{
    return Name == "product" ? DenoiserScenes::AddProductShot(Scene) : DenoiserScenes::AddInterior(Scene);
}

int HeldOut(const FOptions& O)
{
    if (O.SceneName != "interior" && O.SceneName != "product")
    {
        std::fprintf(stderr, "--scene is interior or product\n");
        return 2;
    }
    std::filesystem::create_directories(O.Out);
    FScene Scene;
    const DenoiserScenes::FShot Shot = AddHeldOut(Scene, O.SceneName);
    Scene.PrepareForRendering();
    // The frame is exactly 4 x 3 crops, so the loops cover it without overlap in 12 tiles,
    // numbered 0 to 11 row by row.
    const int32 FullW = O.Size * 4, FullH = O.Size * 3;
    int32 Index = 0;
    for (int32 Y = 0; Y + O.Size <= FullH; Y += O.Size)
        for (int32 X = 0; X + O.Size <= FullW; X += O.Size, ++Index)
        {
            auto View = MakeCropView(Shot, FullW, FullH, FIntRect(X, Y, X + O.Size, Y + O.Size));
            // Numbers from 100000 stay apart from those of the training crops while the scene
            // seeds are below 6250, as 6250 * 16 = 100000.
            const FCrop Crop = RenderCrop(*&Scene, *View, O.RefSpp, 100000 + Index);
            const std::filesystem::path Path =
                std::filesystem::path(O.Out) / (O.SceneName + "_" + std::to_string(Index) + ".vdd");
            if (!WriteCrop(Path, Crop, O.Size, O.RefSpp))
                return 1;
        }
    return 0;
}

int Fixture(const FOptions& O)
{
    std::filesystem::create_directories(O.Out);
    FScene Scene;
    const DenoiserScenes::FShot Shot = DenoiserScenes::AddInterior(Scene);
    Scene.PrepareForRendering();
    // The crop holds the glossy sphere, the table top, the floor texture and the wall behind them.
    constexpr int32 Size = 64;
    // Frame and rectangle are fixed, so --size has no effect on the fixture. The tile spans 168 to
    // 232 across and 160 to 224 down.
    auto View = MakeCropView(Shot, 512, 384, FIntRect(168, 160, 168 + Size, 160 + Size));
    std::vector<FLinearColor> Colour, Albedo, Normal, Reference;
    Accumulate(Scene, *View, O.Spp, 1, {O.Spp},
               [&](int32)
               {
                   Colour = View->State.PathTracingRadiance.Pixels;
                   Albedo = View->State.PathTracingAlbedo.Pixels;
                   Normal = View->State.PathTracingNormal.Pixels;
               });
    Accumulate(Scene, *View, O.RefSpp, 2, {O.RefSpp},
               [&](int32) { Reference = View->State.PathTracingRadiance.Pixels; });
    const std::filesystem::path Out(O.Out);
    // The chain stops at the first failure, so files written before it stay in place.
    const bool bOk = WriteExr(Out / "noisy.exr", Colour, Size, Size) &&
                     WriteExr(Out / "albedo.exr", Albedo, Size, Size) &&
                     WriteExr(Out / "normal.exr", Normal, Size, Size) &&
                     WriteExr(Out / "reference.exr", Reference, Size, Size);
    if (!bOk)
        std::fprintf(stderr, "could not write the fixture into %s\n", O.Out.c_str());
    return bOk ? 0 : 1;
}
} // namespace

int main(int Argc, char** Argv)
{
    FOptions Options;
    if (!Parse(Argc, Argv, Options))
    {
        std::fprintf(
            stderr,
            "usage: MakeDenoiserData crops|heldout|fixture --out DIR [--scenes N] [--shots K] [--first SEED] "
            "[--size S] [--ref-spp R] [--spp S] [--threads T] [--scene interior|product]\n");
        return 2;
    }
    // The workers must be running before a mode renders. The default of 5 threads starts 4, and
    // the lower bound keeps at least one for a value of 1 or less.
    FTaskGraphInterface::Startup(std::max(1, Options.Threads - 1));
    // An unknown mode keeps this 2, the same exit code as bad usage, and still reaches the
    // shutdown below.
    int Result = 2;
    if (Options.Mode == "crops")
        Result = Crops(Options);
    else if (Options.Mode == "heldout")
        Result = HeldOut(Options);
    else if (Options.Mode == "fixture")
        Result = Fixture(Options);
    else
        std::fprintf(stderr, "unknown mode %s\n", Options.Mode.c_str());
    FTaskGraphInterface::Shutdown();
    return Result;
}
