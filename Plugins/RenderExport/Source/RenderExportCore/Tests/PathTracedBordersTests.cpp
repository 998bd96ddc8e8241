// Tiles of a path-traced still that share their borders: the plan of traced rects and patches checked
// pixel by pixel against a brute-force walk of the tiles, and a real tiled capture tracing each image
// pixel in one tile only.
// Its still reader includes OpenCV, which must come before the engine headers.
#include "PassThroughCaptureTest.h"

#include "BoxRecord.h"
#include "CaptureEngineFixture.h"
#include "CaptureRuntime.h"
#include "ExportMemoryReserve.h"
#include "ImageCompositor.h"
#include "LogText.h"
#include "PathTracedBorders.h"
#include "PathTracedCapture.h"

#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"
#include "RenderingThread.h"
#include "SceneViewState.h"

#include <cmath>
#include <map>

namespace
{
FIntRect Intersect(FIntRect A, const FIntRect& B)
{
    A.Clip(B);
    return A;
}

// What a tile's planes hold at an image pixel: its coordinates and the tile that traced it, one
// arrangement per plane so a plane copied into another's place shows.
FLinearColor Encoded(int32 Plane, int32 X, int32 Y, int32 Tile)
{
    return FLinearColor(float(X + Plane), float(Y), float(Tile), float(Plane));
}

struct FPlanCase
{
    FIntPoint Size;
    FIntPoint Grid;
    double ApronRatio;
    int32 Align;
    bool bShares;
};

// Short last rows and columns, aprons past a neighbour's core, and aprons too thin to align.
const FPlanCase PlanCases[] = {
    {{37, 23}, {2, 2}, 0.08, 1, true},    {{37, 23}, {3, 2}, 0.08, 8, false},
    {{640, 360}, {2, 2}, 0.08, 1, true},  {{640, 360}, {2, 2}, 0.08, 8, true},
    {{61, 37}, {4, 3}, 0.35, 8, true},    {{210, 50}, {3, 1}, 0.9, 1, true},
    {{100, 50}, {3, 1}, 1.5, 1, false},   {{97, 61}, {5, 4}, 0.2, 8, true},
    {{300, 200}, {1, 3}, 0.1, 8, true},   {{16, 16}, {4, 4}, 0.1, 8, false},
    {{500, 300}, {20, 12}, 0.3, 8, true},
};
} // namespace

// Walks every tile in order as a capture does: each pixel of a tile's padded rect is its own or held in
// a patch with the value the tile that traced it stored, a final copy exists wherever one was made,
// final pixels partition the image, and the patches never hold more than the estimate.
TEST(PathTracedBorders, EveryPaddedPixelIsTracedOrHeldAndTheFinalPixelsPartitionTheImage)
{
    for (const FPlanCase& Case : PlanCases)
    {
        SCOPED_TRACE(testing::Message()
                     << Case.Size.X << "x" << Case.Size.Y << " grid " << Case.Grid.X << "x" << Case.Grid.Y
                     << " apron " << Case.ApronRatio << " align " << Case.Align);
        const FCaptureTilePlan Plan = MakeCaptureTilePlan(Case.Size, Case.Grid, Case.ApronRatio);
        ASSERT_EQ(CanShareTileBorders(Plan, Case.Align), Case.bShares);
        if (!Case.bShares)
        {
            EXPECT_EQ(EstimateTileBorderBytes(Plan, Case.Align), 0u);
            continue;
        }
        const int32 W = Case.Size.X, H = Case.Size.Y;
        std::vector<int32> FinalOwners(size_t(W) * H, 0), FinalTile(size_t(W) * H, -1);
        FPathTracedBorderCache Cache;
        uint64 PeakBytes = 0;
        for (int32 Index = 0; Index < Plan.GetTileCount(); ++Index)
        {
            const int32 Column = Index % Plan.Grid.X, Row = Index / Plan.Grid.X;
            SCOPED_TRACE(testing::Message() << "tile " << Column << "," << Row);
            const FTileTraceRects Rects = ComputeTileTraceRects(Plan, Column, Row, Case.Align);
            const FIntPoint Origin(Column * Plan.CoreSize.X - Plan.Apron.X,
                                   Row * Plan.CoreSize.Y - Plan.Apron.Y);
            const FIntRect Padded(std::max(Origin.X, 0), std::max(Origin.Y, 0),
                                  std::min(Origin.X + Plan.PaddedSize.X, W),
                                  std::min(Origin.Y + Plan.PaddedSize.Y, H));
            ASSERT_EQ(Rects.Padded, Padded);
            ASSERT_FALSE(Rects.Trace.IsEmpty());
            ASSERT_EQ(Intersect(Rects.Trace, Padded), Rects.Trace);
            ASSERT_EQ(Intersect(Rects.Final, Rects.Trace), Rects.Final);
            for (int32 Y = Padded.Min.Y; Y < Padded.Max.Y; ++Y)
                for (int32 X = Padded.Min.X; X < Padded.Max.X; ++X)
                {
                    if (Rects.Trace.Contains({X, Y}))
                        continue;
                    bool bHeld = false, bFinalHeld = false;
                    for (const FPathTracedBorderPatch& Patch : Cache.Patches)
                    {
                        if (!Patch.Rect.Contains({X, Y}))
                            continue;
                        const size_t At =
                            size_t(Y - Patch.Rect.Min.Y) * Patch.Rect.Width() + (X - Patch.Rect.Min.X);
                        const std::vector<FLinearColor>* Planes[] = {&Patch.Radiance, &Patch.Albedo,
                                                                     &Patch.Normal, &Patch.Variance};
                        for (int32 P = 0; P < 4; ++P)
                        {
                            ASSERT_EQ(Planes[P]->size(), size_t(Patch.Rect.Area()));
                            const FLinearColor& V = (*Planes[P])[At];
                            ASSERT_EQ(V.R, float(X + P));
                            ASSERT_EQ(V.G, float(Y));
                            ASSERT_EQ(V.A, float(P));
                        }
                        bHeld = true;
                        if (Patch.FinalRect.Contains({X, Y}))
                        {
                            bFinalHeld = true;
                            ASSERT_EQ((*Planes[0])[At].B, float(FinalTile[size_t(Y) * W + X]));
                        }
                    }
                    ASSERT_TRUE(bHeld) << "pixel " << X << "," << Y;
                    if (FinalTile[size_t(Y) * W + X] >= 0)
                        ASSERT_TRUE(bFinalHeld) << "pixel " << X << "," << Y;
                }
            FSceneViewState State;
            FRenderImage* Planes[] = {&State.PathTracingRadiance, &State.PathTracingAlbedo,
                                      &State.PathTracingNormal, &State.PathTracingVariance};
            for (int32 P = 0; P < 4; ++P)
            {
                Planes[P]->Reset(Plan.PaddedSize.X, Plan.PaddedSize.Y, FLinearColor(-1, -1, -1, -1));
                for (int32 Y = Rects.Trace.Min.Y; Y < Rects.Trace.Max.Y; ++Y)
                    for (int32 X = Rects.Trace.Min.X; X < Rects.Trace.Max.X; ++X)
                        Planes[P]->At(X - Origin.X, Y - Origin.Y) = Encoded(P, X, Y, Index);
            }
            for (int32 Y = Rects.Final.Min.Y; Y < Rects.Final.Max.Y; ++Y)
                for (int32 X = Rects.Final.Min.X; X < Rects.Final.Max.X; ++X)
                {
                    ++FinalOwners[size_t(Y) * W + X];
                    FinalTile[size_t(Y) * W + X] = Index;
                }
            StoreTileBorders(Cache, State, Plan, Column, Row, Case.Align);
            uint64 Bytes = 0;
            for (const FPathTracedBorderPatch& Patch : Cache.Patches)
                Bytes += (Patch.Radiance.size() + Patch.Albedo.size() + Patch.Normal.size() +
                          Patch.Variance.size()) *
                         sizeof(FLinearColor);
            PeakBytes = std::max(PeakBytes, Bytes);
        }
        EXPECT_TRUE(Cache.Patches.empty());
        for (int32 Owners : FinalOwners)
            ASSERT_EQ(Owners, 1);
        // Held after a store, before the drop: the estimate counts the moment of the store itself.
        EXPECT_GE(EstimateTileBorderBytes(Plan, Case.Align), PeakBytes);
        EXPECT_GT(PeakBytes, 0u);
        // Bands of apron width, never the whole image: two full-width rows of bands and two columns.
        if (2 * Plan.Apron.X < Plan.CoreSize.X && 2 * Plan.Apron.Y < Plan.CoreSize.Y)
        {
            const uint64 Band = 2 * uint64(W) * (2 * Plan.Apron.Y + Case.Align) +
                                2 * uint64(2 * Plan.Apron.X + Case.Align) * Plan.PaddedSize.Y;
            EXPECT_LE(EstimateTileBorderBytes(Plan, Case.Align),
                      Band * FPathTracedBorderCache::BytesPerPixel);
        }
    }
}

TEST(PathTracedBorders, UntiledOrOverlappingPlansShareNothing)
{
    EXPECT_FALSE(CanShareTileBorders(MakeCaptureTilePlan({640, 360}, {1, 1}, 0.08), 1));
    EXPECT_EQ(EstimateTileBorderBytes(MakeCaptureTilePlan({640, 360}, {1, 1}, 0.08), 1), 0u);
    // An apron past the image on both sides of a tile leaves the last tile nothing of its own.
    EXPECT_FALSE(CanShareTileBorders(MakeCaptureTilePlan({20, 20}, {4, 1}, 3.0), 1));
}

TEST(PathTracedBorders, TheAdmissionEstimateCarriesTheBorders)
{
    FExportMemoryEstimate Without, With;
    ASSERT_TRUE(EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, {3840, 2160}, false, Without));
    const uint64 Borders = EstimateTileBorderBytes(MakeCaptureTilePlan({3840, 2160}, {2, 2}, 0.08), 8);
    ASSERT_GT(Borders, 0u);
    ASSERT_TRUE(EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, {3840, 2160}, false, With, Borders));
    EXPECT_EQ(With.RenderBytes, Without.RenderBytes + Borders);
    EXPECT_GE(With.NeedBytes, Without.NeedBytes + Borders);
    EXPECT_NE(With.Detail.find(Printf("borderCacheBytes=%llu", (unsigned long long)Borders)), FString::npos);
}

class PathTracedBordersCaptureTest : public PassThroughCaptureTest
{
protected:
    void SetUp() override
    {
        PassThroughCaptureTest::SetUp();
        SetCVar("r.RenderExport.PathTracer.DispatchSize", "64");
        SetCVar("r.RenderExport.PathTracer.TilesPerSlice", "1");
    }
};

// The tile views' own sample counts: over all tiles, every image pixel has samples in exactly one.
TEST_F(PathTracedBordersCaptureTest, EachImagePixelIsSampledInOneTileOnly)
{
    const FIntPoint Size(37, 23);
    for (const FIntPoint Grid : {FIntPoint(2, 2), FIntPoint(3, 2)})
    {
        SCOPED_TRACE(testing::Message() << Grid.X << "x" << Grid.Y);
        FScopedLogCapture Log;
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World(), Size, Grid, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, ERenderOutputFormat::EXR,
            Project.Path("borders.exr"), ERenderCaptureTech::PathTracer, 0, false, 1.0f, 4, 0.0f, false,
            10.0f, false, EImageExportFormat::PNG, false, FRenderCaptureExposure(), -1.0f, -1, false,
            EStillUpscaleInputResolution::Auto, false, false);
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        // Without post-process materials no blur floor widens the apron past the neighbours' cores.
        ASSERT_LT(Session->GetParams().ApronRatio, 0.5f);
        const FCaptureTilePlan Plan = MakeCaptureTilePlan(Size, Grid, Session->GetParams().ApronRatio);
        EXPECT_TRUE(LogHas(
            Log, Printf("borderCacheBytes=%llu", (unsigned long long)EstimateTileBorderBytes(Plan, 1))));
        std::vector<int32> Tiles(size_t(Size.X) * Size.Y, 0);
        int32 Counted = -1;
        for (int32 Frame = 0; Frame < 4000 && Session->IsRunning(); ++Frame)
        {
            Loop.Tick();
            if (Session->GetState() != ERenderCaptureState::TileFinal || Session->GetTileIndex() == Counted)
                continue;
            FlushRenderingCommands();
            const std::shared_ptr<FSceneViewState> State = Session->GetRuntime()->TileViewState;
            ASSERT_NE(State, nullptr);
            const FPathTracingAccumulation& Acc = State->Accumulation;
            ASSERT_EQ(Acc.Size, Plan.PaddedSize);
            Counted = Session->GetTileIndex();
            const FIntPoint Origin(Counted % Grid.X * Plan.CoreSize.X - Plan.Apron.X,
                                   Counted / Grid.X * Plan.CoreSize.Y - Plan.Apron.Y);
            for (int32 Y = 0; Y < Acc.Size.Y; ++Y)
                for (int32 X = 0; X < Acc.Size.X; ++X)
                {
                    const uint32 N = Acc.SampleCount[size_t(Y) * Acc.Size.X + X];
                    if (N == 0)
                        continue;
                    EXPECT_EQ(N, 4u);
                    const int32 IX = X + Origin.X, IY = Y + Origin.Y;
                    ASSERT_TRUE(IX >= 0 && IX < Size.X && IY >= 0 && IY < Size.Y);
                    ++Tiles[size_t(IY) * Size.X + IX];
                }
        }
        EXPECT_FALSE(Session->IsRunning());
        EXPECT_EQ(Session->GetResult(), ERenderCaptureResult::Success) << Session->GetLastError();
        EXPECT_EQ(Counted, Grid.X * Grid.Y - 1);
        for (int32 I = 0; I < Size.X * Size.Y; ++I)
            ASSERT_EQ(Tiles[size_t(I)], 1) << "pixel " << I % Size.X << "," << I / Size.X;
    }
}

// Adaptive sampling stops each pixel by its own error and that of its 8 x 8 block: with blocks on the
// image's grid and tiles sharing whole blocks, a tiled still stops every pixel where the untiled one
// does, so the images are the same bytes.
TEST_F(PathTracedBordersCaptureTest, AdaptiveTiledStillsEqualTheUntiledOne)
{
    SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "1");
    SetCVar("r.RenderExport.PathTracer.AdaptiveMinSamples", "4");
    SetCVar("r.RenderExport.PathTracer.AdaptiveCheckInterval", "4");
    // A sky-lit floor and a box: their noise stops pixels at different sample counts.
    for (const auto& [Min, Max] : {std::pair(FVector(-3000, -3000, -20), FVector(3000, 3000, 0)),
                                   std::pair(FVector(200, 0, 0), FVector(300, 100, 100))})
    {
        AQMStaticMeshActor* Actor = World()->SpawnActor<AQMStaticMeshActor>();
        Actor->MeshInfos = {BoxRecord(Min, Max)};
        Actor->InitMesh();
    }
    const FIntPoint Size(200, 120);
    constexpr float AdaptiveThreshold = 1e-3f;
    auto Capture = [&](FIntPoint Grid, const FString& Path)
    {
        FScopedLogCapture Log;
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World(), Size, Grid, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, ERenderOutputFormat::EXR,
            Path, ERenderCaptureTech::PathTracer, 0, false, 1.0f, 64, 0.0f, false, 10.0f, false,
            EImageExportFormat::PNG, false, FRenderCaptureExposure(), AdaptiveThreshold, -1, false,
            EStillUpscaleInputResolution::Auto, false, false);
        EXPECT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        if (!Session)
            return FString();
        EXPECT_TRUE(Session->GetParams().PathTracerSettings.bAdaptiveSampling);
        const FCompletion Done = RunToCompletion(Session, 6000);
        EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
        FString Lines;
        for (const FCapturedLogLine& Line : Log.GetLines())
            Lines += Line.Text + "\n";
        return Lines;
    };
    const FString Whole = Project.Path("adaptive_whole.exr");
    const FString WholeLog = Capture({1, 1}, Whole);
    // The threshold stops some pixels early and keeps others to the cap.
    EXPECT_NE(WholeLog.find("adaptive GPU-completed min/mean/max=4/"), FString::npos) << WholeLog;
    EXPECT_NE(WholeLog.find("/64 spp cap=64"), FString::npos)
        << WholeLog.substr(WholeLog.find("min/mean/max"), 80);
    for (const FIntPoint Grid : {FIntPoint(2, 2), FIntPoint(3, 2)})
    {
        SCOPED_TRACE(testing::Message() << Grid.X << "x" << Grid.Y);
        ASSERT_TRUE(CanShareTileBorders(MakeCaptureTilePlan(Size, Grid, 0.08), PathTracedErrorBlockSize));
        const FString Tiled = Project.Path(Printf("adaptive_%d%d.exr", Grid.X, Grid.Y));
        Capture(Grid, Tiled);
        const FString BytesA = FTempFolder::ReadFile(Whole), BytesB = FTempFolder::ReadFile(Tiled);
        ASSERT_FALSE(BytesA.empty());
        EXPECT_TRUE(BytesA == BytesB);
    }
}
