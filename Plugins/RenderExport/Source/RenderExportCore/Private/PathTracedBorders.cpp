#include "PathTracedBorders.h"

#include "SceneViewState.h"

#include <algorithm>

namespace
{
// The traced and final spans of tile Index along one axis.
struct FAxisSpans
{
    int32 PadMin = 0, PadMax = 0, TraceMin = 0, FinalMax = 0;
    // The previous tile's final pixels end before this one's padded rect: a block of pixels between
    // them would be traced by neither in full.
    bool bGap = false;
};

int32 PadMin(int32 Index, int32 Core, int32 Apron)
{
    return std::max(0, Index * Core - Apron);
}

int32 PadMax(int32 Index, int32 Core, int32 Apron, int32 Output)
{
    return std::min(Output, (Index + 1) * Core + Apron);
}

// Walks the tiles along one axis: each traces from where the previous one's final pixels end (or from
// its own padded edge, when those end before it: CanShareTileBorders refuses such plans).
std::vector<FAxisSpans> ComputeAxis(int32 Count, int32 Core, int32 Apron, int32 Output, int32 Align)
{
    std::vector<FAxisSpans> Spans(size_t(std::max(Count, 0)));
    int32 PreviousFinal = 0;
    for (int32 I = 0; I < Count; ++I)
    {
        FAxisSpans& Span = Spans[size_t(I)];
        Span.PadMin = PadMin(I, Core, Apron);
        Span.PadMax = PadMax(I, Core, Apron, Output);
        Span.TraceMin = I == 0 ? 0 : std::max(PreviousFinal, Span.PadMin);
        Span.bGap = Span.TraceMin != PreviousFinal;
        Span.FinalMax = I == Count - 1 || Span.PadMax == Output
                            ? Span.PadMax
                            : std::max(Span.PadMax - Span.PadMax % Align, Span.TraceMin);
        PreviousFinal = Span.FinalMax;
    }
    return Spans;
}

FIntRect Intersect(FIntRect A, const FIntRect& B)
{
    A.Clip(B);
    return A;
}

// Every tile's spans along both axes, worked out once for a plan.
struct FPlanSpans
{
    FIntPoint Grid;
    std::vector<FAxisSpans> X, Y;

    FPlanSpans(const FCaptureTilePlan& Plan, int32 BlockAlign)
        : Grid(Plan.Grid), X(ComputeAxis(Plan.Grid.X, Plan.CoreSize.X, Plan.Apron.X, Plan.OutputSize.X,
                                         std::max(BlockAlign, 1))),
          Y(ComputeAxis(Plan.Grid.Y, Plan.CoreSize.Y, Plan.Apron.Y, Plan.OutputSize.Y,
                        std::max(BlockAlign, 1)))
    {
    }

    FTileTraceRects Rects(int32 Column, int32 Row) const
    {
        const FAxisSpans& SX = X[size_t(Column)];
        const FAxisSpans& SY = Y[size_t(Row)];
        FTileTraceRects R;
        R.Padded = FIntRect(SX.PadMin, SY.PadMin, SX.PadMax, SY.PadMax);
        R.Trace = FIntRect(SX.TraceMin, SY.TraceMin, SX.PadMax, SY.PadMax);
        R.Final = FIntRect(SX.TraceMin, SY.TraceMin, SX.FinalMax, SY.FinalMax);
        return R;
    }

    // The patch rects tile (Column, Row) leaves: for the tiles after it in its row (above the next row's
    // reach) and for the rows below.
    int32 PatchRects(int32 Column, int32 Row, FIntRect Out[2]) const
    {
        const FTileTraceRects R = Rects(Column, Row);
        const int32 Below = Row + 1 < Grid.Y ? Y[size_t(Row + 1)].PadMin : R.Trace.Max.Y;
        int32 Count = 0;
        if (Column + 1 < Grid.X)
        {
            const int32 Right = X[size_t(Column + 1)].PadMin;
            Out[Count] = Intersect(R.Trace, FIntRect(Right, R.Trace.Min.Y, R.Trace.Max.X, Below));
            Count += Out[Count].IsEmpty() ? 0 : 1;
        }
        if (Row + 1 < Grid.Y)
        {
            Out[Count] = Intersect(R.Trace, FIntRect(R.Trace.Min.X, Below, R.Trace.Max.X, R.Trace.Max.Y));
            Count += Out[Count].IsEmpty() ? 0 : 1;
        }
        return Count;
    }

    // Whether any tile after Index takes a pixel of Rect: of its padded rect, a tile takes the band left
    // of what it traces and the band above. Only rows and columns whose padded rect starts before Rect
    // ends can reach it.
    bool IsNeededAfter(int32 Index, const FIntRect& Rect) const
    {
        for (int32 Row = Index / Grid.X; Row < Grid.Y && Y[size_t(Row)].PadMin < Rect.Max.Y; ++Row)
            for (int32 Column = Row == Index / Grid.X ? Index % Grid.X + 1 : 0;
                 Column < Grid.X && X[size_t(Column)].PadMin < Rect.Max.X; ++Column)
            {
                const FTileTraceRects R = Rects(Column, Row);
                const FIntRect Left(R.Padded.Min.X, R.Trace.Min.Y, R.Trace.Min.X, R.Padded.Max.Y);
                const FIntRect Top(R.Padded.Min.X, R.Padded.Min.Y, R.Padded.Max.X, R.Trace.Min.Y);
                if (!Intersect(Left, Rect).IsEmpty() || !Intersect(Top, Rect).IsEmpty())
                    return true;
            }
        return false;
    }
};
} // namespace

int32 GetTileBorderAlign(const FPathTracerExportSettings& Settings)
{
    return Settings.bAdaptiveSampling ? PathTracedErrorBlockSize : 1;
}

int32 GetTileSamplesPerCall(const FCaptureTilePlan& Plan)
{
    return Plan.IsTiled() ? std::clamp(Plan.GetTileCount(), 1, 16) : 1;
}

FTileTraceRects ComputeTileTraceRects(const FCaptureTilePlan& Plan, int32 Column, int32 Row, int32 BlockAlign)
{
    return FPlanSpans(Plan, BlockAlign).Rects(Column, Row);
}

bool CanShareTileBorders(const FCaptureTilePlan& Plan, int32 BlockAlign)
{
    if (!Plan.IsTiled())
        return false;
    const FPlanSpans Spans(Plan, BlockAlign);
    for (const std::vector<FAxisSpans>* Axis : {&Spans.X, &Spans.Y})
        for (const FAxisSpans& Span : *Axis)
            if (Span.bGap || Span.TraceMin >= Span.PadMax)
                return false;
    return true;
}

void StoreTileBorders(FPathTracedBorderCache& Cache, const FSceneViewState& State,
                      const FCaptureTilePlan& Plan, int32 Column, int32 Row, int32 BlockAlign)
{
    const FPlanSpans Spans(Plan, BlockAlign);
    const int32 Index = Row * Plan.Grid.X + Column;
    const FTileTraceRects Tile = Spans.Rects(Column, Row);
    // The view's pixel P is image pixel P + Origin.
    const FIntPoint Origin(Column * Plan.CoreSize.X - Plan.Apron.X, Row * Plan.CoreSize.Y - Plan.Apron.Y);
    const FRenderImage* const Planes[] = {&State.PathTracingRadiance, &State.PathTracingAlbedo,
                                          &State.PathTracingNormal, &State.PathTracingVariance};
    FIntRect Rects[2];
    const int32 Count = Spans.PatchRects(Column, Row, Rects);
    for (int32 I = 0; I < Count; ++I)
    {
        FPathTracedBorderPatch Patch;
        Patch.Rect = Rects[I];
        Patch.FinalRect = Intersect(Tile.Final, Rects[I]);
        std::vector<FLinearColor>* const Targets[] = {&Patch.Radiance, &Patch.Albedo, &Patch.Normal,
                                                      &Patch.Variance};
        for (int32 P = 0; P < 4; ++P)
        {
            const FRenderImage& Image = *Planes[P];
            if (Image.Width < Patch.Rect.Max.X - Origin.X || Image.Height < Patch.Rect.Max.Y - Origin.Y)
                continue;
            Targets[P]->reserve(size_t(Patch.Rect.Area()));
            for (int32 Y = Patch.Rect.Min.Y; Y < Patch.Rect.Max.Y; ++Y)
            {
                const FLinearColor* Source = &Image.At(Patch.Rect.Min.X - Origin.X, Y - Origin.Y);
                Targets[P]->insert(Targets[P]->end(), Source, Source + Patch.Rect.Width());
            }
        }
        Cache.Patches.push_back(std::move(Patch));
    }
    std::erase_if(Cache.Patches, [&](const FPathTracedBorderPatch& Patch)
                  { return !Spans.IsNeededAfter(Index, Patch.Rect); });
}

uint64 EstimateTileBorderBytes(const FCaptureTilePlan& Plan, int32 BlockAlign)
{
    if (!CanShareTileBorders(Plan, BlockAlign))
        return 0;
    const FPlanSpans Spans(Plan, BlockAlign);
    std::vector<FIntRect> Held;
    uint64 Peak = 0;
    for (int32 Index = 0; Index < Plan.GetTileCount(); ++Index)
    {
        FIntRect Rects[2];
        const int32 Count = Spans.PatchRects(Index % Plan.Grid.X, Index / Plan.Grid.X, Rects);
        Held.insert(Held.end(), Rects, Rects + Count);
        uint64 Pixels = 0;
        for (const FIntRect& Rect : Held)
            Pixels += uint64(Rect.Area());
        Peak = std::max(Peak, Pixels);
        std::erase_if(Held, [&](const FIntRect& Rect) { return !Spans.IsNeededAfter(Index, Rect); });
    }
    return Peak * FPathTracedBorderCache::BytesPerPixel;
}
