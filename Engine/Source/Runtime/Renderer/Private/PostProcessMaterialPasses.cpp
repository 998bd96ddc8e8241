#include "PostProcessMaterialPasses.h"

#include "RendererLog.h"
#include "Scene.h"
#include "SceneAccel.h"
#include "SceneDepthPass.h"
#include "SceneView.h"

#include "Async/ParallelFor.h"
#include "HAL/IConsoleManager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace
{
// The blur's reach in pixels at kernel scale 1.
constexpr float BlurReachPixels = 18.0f;

float FiniteOr(float Value, float Fallback)
{
    return std::isfinite(Value) ? Value : Fallback;
}

float ScalarOr(const FFinalPostProcessBlendable& Blendable, const char* Name, float Fallback)
{
    const auto It = Blendable.ScalarParameters.find(Name);
    return It == Blendable.ScalarParameters.end() ? Fallback : It->second;
}

// Names already warned about in this run; a material drawn every frame warns once.
struct FUnsupportedBlendableWarnings
{
    std::mutex Mutex;
    std::set<FString> Names;
};

FUnsupportedBlendableWarnings& UnsupportedWarnings()
{
    static FUnsupportedBlendableWarnings Warnings;
    return Warnings;
}

int32 LocationOrder(uint8 Location)
{
    // EBlendableLocation numbering: 0 AfterTonemapping, 1 AfterDOF, 2 TranslucencyAfterDOF,
    // 3 ReplacingTonemapper, 4 SSRInput.
    static constexpr int32 Order[] = {4, 1, 2, 3, 0};
    return Location < 5 ? Order[Location] : 5;
}

void BlendInto(FRenderImage& Color, const FRenderImage& Pass, float Weight)
{
    if (Weight >= 1.0f)
    {
        Color.Pixels = Pass.Pixels;
        return;
    }
    const float Keep = 1.0f - Weight;
    for (size_t I = 0; I < Color.Pixels.size(); ++I)
    {
        FLinearColor& C = Color.Pixels[I];
        const FLinearColor& P = Pass.Pixels[I];
        C.R = Weight * P.R + Keep * C.R;
        C.G = Weight * P.G + Keep * C.G;
        C.B = Weight * P.B + Keep * C.B;
        C.A = Weight * P.A + Keep * C.A;
    }
}

// The outline's byte loops run over fixed chunks, which the compiler vectorises; rows are padded to
// whole chunks, and mask rows carry OutlinePad zero bytes either side so shifted reads need no edge
// cases.
constexpr int32 OutlineChunk = 32;
constexpr int32 OutlinePad = 64; // the widest ring

// The ring's flag groups are read as words whose first byte is the lowest.
static_assert(std::endian::native == std::endian::little);

// A band's window of rows of stencil mask (1 where stencilled) and row distance, and the ring of one
// row.
struct FOutlineBandScratch
{
    std::vector<uint8> Masks, Distances, Ring, RowHasStencil;
    size_t MaskStride = 0, DistanceStride = 0;

    void Prepare(int32 Rows, int32 PaddedWidth)
    {
        MaskStride = size_t(PaddedWidth) + 2 * OutlinePad;
        DistanceStride = size_t(PaddedWidth);
        Masks.resize(MaskStride * size_t(Rows));
        Distances.resize(DistanceStride * size_t(Rows));
        Ring.resize(size_t(PaddedWidth));
        RowHasStencil.assign(size_t(Rows), 0);
    }
    uint8* MaskRow(int32 Row) { return Masks.data() + MaskStride * size_t(Row) + OutlinePad; }
    uint8* DistanceRow(int32 Row) { return Distances.data() + DistanceStride * size_t(Row); }
};

// Kept per thread between frames: fresh buffers of a band's size would be new pages, faulted in and
// zeroed every frame.
FOutlineBandScratch& OutlineScratch()
{
    thread_local FOutlineBandScratch Scratch;
    return Scratch;
}

uint8 MaskChunk(const int32* __restrict Stencil, uint8* __restrict Mask)
{
    uint8 Any = 0;
    for (int32 I = 0; I < OutlineChunk; ++I)
    {
        const uint8 Bit = uint8(Stencil[I] != 0);
        Mask[I] = Bit;
        Any |= Bit;
    }
    return Any;
}

// Mask[X] = Stencil[X] != 0 over the row, zero in the padding; true when any pixel is stencilled.
bool StencilMaskRow(const int32* Stencil, uint8* Mask, int32 W, int32 PaddedWidth)
{
    std::memset(Mask - OutlinePad, 0, size_t(OutlinePad));
    uint8 Any = 0;
    int32 X = 0;
    for (; X + OutlineChunk <= W; X += OutlineChunk)
        Any |= MaskChunk(Stencil + X, Mask + X);
    for (; X < W; ++X)
    {
        Mask[X] = uint8(Stencil[X] != 0);
        Any |= Mask[X];
    }
    std::memset(Mask + W, 0, size_t(PaddedWidth - W + OutlinePad));
    return Any != 0;
}

void NearerChunk(const uint8* __restrict Left, const uint8* __restrict Right, uint8* __restrict Distance,
                 uint8 K)
{
    for (int32 I = 0; I < OutlineChunk; ++I)
        Distance[I] = (Left[I] | Right[I]) ? K : Distance[I];
}

// Each pixel's distance to the row's nearest stencilled pixel, saturating at Width + 1.
void RowDistances(const uint8* Mask, uint8* Distance, int32 PaddedWidth, int32 Width)
{
    const uint8 Far = uint8(Width + 1);
    std::fill(Distance, Distance + PaddedWidth, Far);
    // Shifted passes over the mask, nearest last: even at the widest ring these vectorise to less work
    // than a running distance that carries from pixel to pixel.
    for (int32 K = Width; K >= 0; --K)
        for (int32 X = 0; X < PaddedWidth; X += OutlineChunk)
            NearerChunk(Mask + X - K, Mask + X + K, Distance + X, uint8(K));
}

void WithinChunk(const uint8* __restrict Distance, uint8 Span, uint8* __restrict Ring)
{
    for (int32 I = 0; I < OutlineChunk; ++I)
        Ring[I] |= uint8(Distance[I] <= Span);
}

void OutsideChunk(const uint8* __restrict Mask, uint8* __restrict Ring)
{
    for (int32 I = 0; I < OutlineChunk; ++I)
        Ring[I] &= uint8(Mask[I] ^ 1);
}
} // namespace

FBlurPassParams SanitizeBlurParams(const FBlurPassParams& In)
{
    const FBlurPassParams Defaults;
    FBlurPassParams Out;
    Out.KernelScale = FiniteOr(In.KernelScale, Defaults.KernelScale);
    if (Out.KernelScale <= 0.0f)
        Out.KernelScale = 1.0f;
    Out.KernelTapCap = std::max(FiniteOr(In.KernelTapCap, Defaults.KernelTapCap), 8.0f);
    Out.Intensity = std::clamp(FiniteOr(In.Intensity, Defaults.Intensity), 0.0f, 1.0f);
    Out.FocalDistance = FiniteOr(In.FocalDistance, Defaults.FocalDistance);
    Out.Width = FiniteOr(In.Width, Defaults.Width);
    Out.TransitionWidth = FiniteOr(In.TransitionWidth, Defaults.TransitionWidth);
    return Out;
}

float ComputeBlurRadius(const FBlurPassParams& Params, float Depth)
{
    if (Params.FocalDistance <= 0.0f)
        return 0.0f;
    const float Reach = BlurReachPixels * Params.KernelScale * Params.Intensity;
    if (Depth >= SceneDepthNoHit || !std::isfinite(Depth))
        return Reach;
    const float OutOfFocus = std::fabs(Depth - Params.FocalDistance) - Params.Width;
    const float Ramp = Params.TransitionWidth <= 0.0f
                           ? (OutOfFocus > 0.0f ? 1.0f : 0.0f)
                           : std::clamp(OutOfFocus / Params.TransitionWidth, 0.0f, 1.0f);
    return Reach * Ramp;
}

void ApplyBlurPass(const FRenderImage& In, const std::vector<float>& Depth, const FBlurPassParams& InParams,
                   FRenderImage& Out)
{
    const FBlurPassParams Params = SanitizeBlurParams(InParams);
    const int32 W = In.Width, H = In.Height;
    Out.Width = W;
    Out.Height = H;
    Out.Pixels = In.Pixels;
    if (W <= 0 || H <= 0 || Depth.size() != In.Pixels.size())
        return;
    // Row prefix sums (double: a 4K row of bright values stays exact enough), one entry more than the row.
    const size_t Stride = size_t(W) + 1;
    // Left uninitialised: every entry is written below, and zeroing a 4K frame's sums first would be
    // another pass over a quarter of a gigabyte.
    const std::unique_ptr<double[]> Prefix(new double[Stride * size_t(H) * 4]);
    ParallelFor("BlurPrefix", H, 16,
                [&](int32 Y)
                {
                    double* P = &Prefix[Stride * size_t(Y) * 4];
                    P[0] = P[1] = P[2] = P[3] = 0.0;
                    const FLinearColor* Row = &In.Pixels[size_t(Y) * W];
                    for (int32 X = 0; X < W; ++X)
                    {
                        P[(X + 1) * 4 + 0] = P[X * 4 + 0] + Row[X].R;
                        P[(X + 1) * 4 + 1] = P[X * 4 + 1] + Row[X].G;
                        P[(X + 1) * 4 + 2] = P[X * 4 + 2] + Row[X].B;
                        P[(X + 1) * 4 + 3] = P[X * 4 + 3] + Row[X].A;
                    }
                });
    // Blocks of rows and columns: neighbouring output rows read nearly the same tap rows, so a block's
    // prefix rows stay in cache while its rows are summed.
    constexpr int32 BlockRows = 8, BlockColumns = 512;
    const int32 RowBlocks = (H + BlockRows - 1) / BlockRows,
                ColumnBlocks = (W + BlockColumns - 1) / BlockColumns;
    ParallelFor("BlurBlocks", RowBlocks * ColumnBlocks, 1,
                [&](int32 Block)
                {
                    const int32 BlockY = (Block / ColumnBlocks) * BlockRows;
                    const int32 BlockX0 = (Block % ColumnBlocks) * BlockColumns;
                    const int32 BlockX1 = std::min(BlockX0 + BlockColumns, W);
                    std::vector<float> Radius(static_cast<size_t>(W));
                    std::vector<double> Sum;
                    std::vector<std::pair<int32, int32>> Spans; // (dy, half width) of one radius
                    for (int32 Y = BlockY; Y < std::min(BlockY + BlockRows, H); ++Y)
                    {
                        for (int32 X = BlockX0; X < BlockX1; ++X)
                            Radius[size_t(X)] = ComputeBlurRadius(Params, Depth[size_t(Y) * W + X]);
                        // Runs of one radius share their tap rows: each row's span sums are added for the
                        // whole run in one contiguous pass.
                        for (int32 X0 = BlockX0; X0 < BlockX1;)
                        {
                            const float R = Radius[size_t(X0)];
                            int32 X1 = X0 + 1;
                            while (X1 < BlockX1 && Radius[size_t(X1)] == R)
                                ++X1;
                            if (R >= 1.0f)
                            {
                                Spans.clear();
                                const double Spacing = std::max(1.0, 2.0 * R / Params.KernelTapCap);
                                const int32 Rows = int32(std::floor(R / Spacing));
                                double Taps = 0.0;
                                for (int32 J = -Rows; J <= Rows; ++J)
                                {
                                    const int32 Dy = int32(std::lround(J * Spacing));
                                    const double Span2 = double(R) * R - double(Dy) * Dy;
                                    if (Span2 < 0.0)
                                        continue;
                                    const int32 Half = int32(std::floor(std::sqrt(Span2)));
                                    Spans.emplace_back(Dy, Half);
                                    Taps += double(2 * Half + 1);
                                }
                                const int32 Count = X1 - X0;
                                Sum.assign(size_t(Count) * 4, 0.0);
                                for (const auto& [Dy, Half] : Spans)
                                {
                                    const int32 SrcY = std::clamp(Y + Dy, 0, H - 1);
                                    const double* P = &Prefix[Stride * size_t(SrcY) * 4];
                                    const FLinearColor* Row = &In.Pixels[size_t(SrcY) * W];
                                    // Inside the image the span is one prefix difference.
                                    const int32 A = std::clamp(Half, X0, X1),
                                                B = std::clamp(W - 1 - Half, A, X1);
                                    double* S = Sum.data() + size_t(A - X0) * 4;
                                    const double* Hi = P + size_t(A + Half + 1) * 4;
                                    const double* Lo = P + size_t(A - Half) * 4;
                                    const int32 N = (B - A) * 4;
                                    for (int32 I = 0; I < N; ++I)
                                        S[I] += Hi[I] - Lo[I];
                                    // Near the edges taps outside the image take the edge pixel.
                                    const auto Edge = [&](int32 X)
                                    {
                                        const int32 L = X - Half, U = X + Half;
                                        const int32 CL = std::max(L, 0), CU = std::min(U, W - 1);
                                        const double Left = double(std::max(0, -L)),
                                                     Right = double(std::max(0, U - (W - 1)));
                                        double* E = Sum.data() + size_t(X - X0) * 4;
                                        E[0] += P[(CU + 1) * 4 + 0] - P[CL * 4 + 0] + Left * Row[0].R +
                                                Right * Row[W - 1].R;
                                        E[1] += P[(CU + 1) * 4 + 1] - P[CL * 4 + 1] + Left * Row[0].G +
                                                Right * Row[W - 1].G;
                                        E[2] += P[(CU + 1) * 4 + 2] - P[CL * 4 + 2] + Left * Row[0].B +
                                                Right * Row[W - 1].B;
                                        E[3] += P[(CU + 1) * 4 + 3] - P[CL * 4 + 3] + Left * Row[0].A +
                                                Right * Row[W - 1].A;
                                    };
                                    for (int32 X = X0; X < A; ++X)
                                        Edge(X);
                                    for (int32 X = std::max(B, X0); X < X1; ++X)
                                        Edge(X);
                                }
                                const double Inverse = 1.0 / Taps;
                                FLinearColor* O = &Out.Pixels[size_t(Y) * W + X0];
                                for (int32 I = 0; I < Count; ++I)
                                    O[I] = FLinearColor(float(Sum[size_t(I) * 4 + 0] * Inverse),
                                                        float(Sum[size_t(I) * 4 + 1] * Inverse),
                                                        float(Sum[size_t(I) * 4 + 2] * Inverse),
                                                        float(Sum[size_t(I) * 4 + 3] * Inverse));
                            }
                            X0 = X1;
                        }
                    }
                });
}

void ApplyOutlinePass(FRenderImage& InOut, const std::vector<int32>& Stencil,
                      const FOutlinePassParams& Params)
{
    const int32 W = InOut.Width, H = InOut.Height;
    const int32 Width = std::clamp(Params.Width, 0, 64);
    if (W <= 0 || H <= 0 || Width == 0 || Stencil.size() != InOut.Pixels.size())
        return;
    // Per row, each pixel's distance to the nearest stencilled pixel of the same row (saturating at
    // Width + 1); a pixel is in the ring when some row dy within the disc has that distance <= its span.
    std::array<uint8, 2 * 64 + 1> Spans{};
    for (int32 Dy = -Width; Dy <= Width; ++Dy)
        Spans[size_t(Dy + Width)] = uint8(std::floor(std::sqrt(double(Width) * Width - double(Dy) * Dy)));
    // Bands of rows, each walking down its rows with a window of the 2 x Width + 1 rows of mask and
    // distance that the current row's ring reads, so they stay in cache from the stencil read to the
    // colour write. A band recomputes the Width rows above it; wide rings take taller bands to keep that
    // a small share.
    const int32 BandRows = std::max(64, 2 * Width);
    const int32 Bands = (H + BandRows - 1) / BandRows;
    const int32 Slots = 2 * Width + 1;
    const int32 PaddedWidth = (W + OutlineChunk - 1) / OutlineChunk * OutlineChunk;
    const FLinearColor OutlineColor = Params.Color;
    ParallelFor("OutlineBands", Bands, 1,
                [&](int32 Band)
                {
                    const int32 Y0 = Band * BandRows, Y1 = std::min(Y0 + BandRows, H);
                    const int32 A0 = std::max(Y0 - Width, 0), A1 = std::min(Y1 + Width, H);
                    FOutlineBandScratch& Scratch = OutlineScratch();
                    Scratch.Prepare(Slots, PaddedWidth);
                    uint8* Ring = Scratch.Ring.data();
                    int32 NextRow = A0; // the first row not yet in the window
                    for (int32 Y = Y0; Y < Y1; ++Y)
                    {
                        for (; NextRow < std::min(Y + Width + 1, A1); ++NextRow)
                        {
                            const int32 Slot = NextRow % Slots;
                            uint8* M = Scratch.MaskRow(Slot);
                            const bool bAny =
                                StencilMaskRow(&Stencil[size_t(NextRow) * W], M, W, PaddedWidth);
                            Scratch.RowHasStencil[size_t(Slot)] = bAny;
                            if (bAny)
                                RowDistances(M, Scratch.DistanceRow(Slot), PaddedWidth, Width);
                        }
                        bool bAny = false;
                        std::fill(Ring, Ring + PaddedWidth, uint8(0));
                        for (int32 SrcY = std::max(Y - Width, A0); SrcY < std::min(Y + Width + 1, A1); ++SrcY)
                        {
                            const int32 Slot = SrcY % Slots;
                            if (!Scratch.RowHasStencil[size_t(Slot)])
                                continue;
                            const uint8* D = Scratch.DistanceRow(Slot);
                            const uint8 Span = Spans[size_t(SrcY - Y + Width)];
                            for (int32 X = 0; X < PaddedWidth; X += OutlineChunk)
                                WithinChunk(D + X, Span, Ring + X);
                            bAny = true;
                        }
                        if (!bAny)
                            continue;
                        const uint8* M = Scratch.MaskRow(Y % Slots);
                        for (int32 X = 0; X < PaddedWidth; X += OutlineChunk)
                            OutsideChunk(M + X, Ring + X);
                        std::memset(Ring + W, 0, size_t(PaddedWidth - W));
                        FLinearColor* Row = &InOut.Pixels[size_t(Y) * W];
                        // Eight flags (bytes of 0 or 1) at a time, most of a row being outside the ring;
                        // a group's set flags are visited by their bits rather than tested one by one.
                        for (int32 X = 0; X < W; X += 8)
                        {
                            uint64 Flags;
                            std::memcpy(&Flags, Ring + X, sizeof(Flags));
                            for (; Flags != 0; Flags &= Flags - 1)
                                Row[X + (std::countr_zero(Flags) >> 3)] = OutlineColor;
                        }
                    }
                });
}

void RenderCustomDepthStencil(FScene& Scene, const FSceneView& View, std::vector<int32>& OutStencil)
{
    const int32 W = View.UnscaledViewRect.Width(), H = View.UnscaledViewRect.Height();
    OutStencil.assign(size_t(std::max(W, 0)) * size_t(std::max(H, 0)), 0);
    // One depth pass per stencil value over the primitives that carry it; the nearest wins.
    std::map<int32, std::vector<FPrimitiveId>> ByStencil;
    for (const auto& [Id, Stencil] : Scene.GetCustomDepthPrimitives())
        ByStencil[Stencil].push_back(Id);
    if (ByStencil.empty() || OutStencil.empty())
        return;
    std::vector<float> Nearest(OutStencil.size(), SceneDepthNoHit);
    std::vector<float> Depth;
    for (const auto& [Stencil, Ids] : ByStencil)
    {
        RenderSceneDepth(Scene, View, &Ids, Depth);
        for (size_t I = 0; I < Depth.size() && I < Nearest.size(); ++I)
            if (Depth[I] < Nearest[I])
            {
                Nearest[I] = Depth[I];
                OutStencil[I] = Stencil;
            }
    }
}

void ApplyPostProcessMaterials(FScene& Scene, const FSceneView& View, FRenderImage& Color)
{
    const std::vector<FFinalPostProcessBlendable>& All = View.FinalPostProcessSettings.Blendables;
    if (All.empty() || Color.IsEmpty())
        return;
    std::vector<const FFinalPostProcessBlendable*> Ordered;
    for (const FFinalPostProcessBlendable& Blendable : All)
        if (Blendable.MaterialDomain == 4 && Blendable.Weight > 0.0f && std::isfinite(Blendable.Weight))
            Ordered.push_back(&Blendable);
    std::stable_sort(Ordered.begin(), Ordered.end(),
                     [](const FFinalPostProcessBlendable* A, const FFinalPostProcessBlendable* B)
                     { return LocationOrder(A->BlendableLocation) < LocationOrder(B->BlendableLocation); });

    std::vector<float> Depth;
    std::vector<int32> Stencil;
    bool bDepthMade = false, bStencilMade = false;
    FRenderImage Pass;
    for (const FFinalPostProcessBlendable* Blendable : Ordered)
    {
        const float Weight = std::min(Blendable->Weight, 1.0f);
        if (Blendable->BaseMaterialName == "M_Blur")
        {
            FBlurPassParams Params;
            Params.KernelScale = ScalarOr(*Blendable, "KernelScale", Params.KernelScale);
            Params.KernelTapCap = ScalarOr(*Blendable, "KernelTapCap", Params.KernelTapCap);
            Params.Intensity = ScalarOr(*Blendable, "Instensity", Params.Intensity);
            Params.FocalDistance = ScalarOr(*Blendable, "FocalDistance", Params.FocalDistance);
            Params.Width = ScalarOr(*Blendable, "Width", Params.Width);
            Params.TransitionWidth = ScalarOr(*Blendable, "TransitionWidth", Params.TransitionWidth);
            if (SanitizeBlurParams(Params).FocalDistance <= 0.0f)
                continue;
            if (!bDepthMade)
            {
                RenderSceneDepth(Scene, View, nullptr, Depth);
                bDepthMade = true;
            }
            ApplyBlurPass(Color, Depth, Params, Pass);
            BlendInto(Color, Pass, Weight);
        }
        else if (Blendable->BaseMaterialName == "M_SelectionOutline")
        {
            const IConsoleVariable* CustomDepth = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth");
            if (!CustomDepth || CustomDepth->GetInt() != 3)
                continue; // without the stencil written there is nothing to outline
            if (!bStencilMade)
            {
                RenderCustomDepthStencil(Scene, View, Stencil);
                bStencilMade = true;
            }
            FOutlinePassParams Params;
            const float OutlineWidth = ScalarOr(*Blendable, "OutlineWidth", float(Params.Width));
            Params.Width =
                std::isfinite(OutlineWidth) ? int32(std::clamp(OutlineWidth, 0.0f, 64.0f)) : Params.Width;
            const auto It = Blendable->VectorParameters.find("OutlineColor");
            if (It != Blendable->VectorParameters.end())
                Params.Color = It->second;
            Pass = Color;
            ApplyOutlinePass(Pass, Stencil, Params);
            BlendInto(Color, Pass, Weight);
        }
        else
        {
            FUnsupportedBlendableWarnings& Warnings = UnsupportedWarnings();
            std::lock_guard<std::mutex> Lock(Warnings.Mutex);
            if (Warnings.Names.insert(Blendable->BaseMaterialName).second)
                UE_LOG(LogRenderer, Warning,
                       "Post-process material '%s' is not drawn by this renderer; skipped",
                       Blendable->BaseMaterialName.c_str());
        }
    }
}
