/*
 * Works out which pixels each tile of a tiled path-traced image traces itself and which it takes
 * from tiles rendered before it, and keeps those shared pixels. Each axis is solved alone by
 * walking the tiles from 0, and the two spans are then combined into rectangles in image pixels.
 * After a tile is rendered its patches are stored, and patches that no later tile takes are
 * dropped. The memory estimate replays the same store and drop steps on rectangles alone. All of
 * this relies on row-major tile order and on a plan that CanShareTileBorders accepts.
 */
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

// Walks the tiles before Index: each traces from where the previous one's final pixels end (or from its
// own padded edge, when those end before it: CanShareTileBorders refuses such plans).
FAxisSpans ComputeAxis(int32 Index, int32 Count, int32 Core, int32 Apron, int32 Output, int32 Align)
{
    // Example with Core 100, Apron 10, Output 300, Align 8 and three tiles: tile 0 is padded to
    // 0..110 and final to 104; tile 1 is padded to 90..210, traces from 104 and is final to 208;
    // tile 2 traces 208..300.
    FAxisSpans Span;
    int32 PreviousFinal = 0;
    for (int32 I = 0; I <= Index; ++I)
    {
        Span.PadMin = PadMin(I, Core, Apron);
        Span.PadMax = PadMax(I, Core, Apron, Output);
        Span.TraceMin = I == 0 ? 0 : std::max(PreviousFinal, Span.PadMin);
        // With Core 100, Apron 2 and Align 16, tile 0 is final to 96 but tile 1's padding starts
        // at 98, so pixels 96 and 97 have no owner and the gap is flagged.
        Span.bGap = Span.TraceMin != PreviousFinal;
        // A span that reaches the image edge keeps its partial block, since no later tile could
        // finish it. Elsewhere the end is rounded down to Align, but not below TraceMin, which
        // would give a negative span.
        Span.FinalMax = I == Count - 1 || Span.PadMax == Output
                            ? Span.PadMax
                            : std::max(Span.PadMax - Span.PadMax % Align, Span.TraceMin);
        PreviousFinal = Span.FinalMax;
    }
    return Span;
}

FIntRect Intersect(FIntRect A, const FIntRect& B)
{
    A.Clip(B);
    return A;
}

// The parts of tile Index's padded rect it takes from earlier tiles: a band on its left, one on top.
void NeededRects(const FCaptureTilePlan& Plan, int32 Index, int32 Align, FIntRect Out[2])
{
    const FTileTraceRects R = ComputeTileTraceRects(Plan, Index % Plan.Grid.X, Index / Plan.Grid.X, Align);
    // The left band starts at the traced top, because the top band already spans the full padded
    // width; the two never overlap. In column 0 or row 0 the matching band is empty.
    Out[0] = FIntRect(R.Padded.Min.X, R.Trace.Min.Y, R.Trace.Min.X, R.Padded.Max.Y);
    Out[1] = FIntRect(R.Padded.Min.X, R.Padded.Min.Y, R.Padded.Max.X, R.Trace.Min.Y);
}

// The patch rects tile (Column, Row) leaves: for the tiles after it in its row (above the next row's
// reach) and for the rows below.
int32 PatchRects(const FCaptureTilePlan& Plan, int32 Column, int32 Row, int32 Align, FIntRect Out[2])
{
    const FTileTraceRects R = ComputeTileTraceRects(Plan, Column, Row, Align);
    // In the last row there is no row below, so the patch for the right-hand neighbour runs down
    // to the traced bottom. Otherwise Below splits the two patches, so no pixel is stored twice
    // and the upper one can be dropped sooner.
    const int32 Below =
        Row + 1 < Plan.Grid.Y ? PadMin(Row + 1, Plan.CoreSize.Y, Plan.Apron.Y) : R.Trace.Max.Y;
    int32 Count = 0;
    if (Column + 1 < Plan.Grid.X)
    {
        const int32 Right = PadMin(Column + 1, Plan.CoreSize.X, Plan.Apron.X);
        Out[Count] = Intersect(R.Trace, FIntRect(Right, R.Trace.Min.Y, R.Trace.Max.X, Below));
        // An empty rect does not advance Count, so the next one overwrites its slot.
        Count += Out[Count].IsEmpty() ? 0 : 1;
    }
    if (Row + 1 < Plan.Grid.Y)
    {
        Out[Count] = Intersect(R.Trace, FIntRect(R.Trace.Min.X, Below, R.Trace.Max.X, R.Trace.Max.Y));
        Count += Out[Count].IsEmpty() ? 0 : 1;
    }
    return Count;
}

// Whether any tile after Index takes a pixel of Rect. Rows below Rect's bottom edge take none.
bool IsNeededAfter(const FCaptureTilePlan& Plan, int32 Index, int32 Align, const FIntRect& Rect)
{
    for (int32 Next = Index + 1; Next < Plan.GetTileCount(); ++Next)
    {
        // The padded top does not decrease from row to row, so once one tile starts below Rect the
        // later ones do too.
        if (PadMin(Next / Plan.Grid.X, Plan.CoreSize.Y, Plan.Apron.Y) >= Rect.Max.Y)
            break;
        FIntRect Needed[2];
        NeededRects(Plan, Next, Align, Needed);
        if (!Intersect(Needed[0], Rect).IsEmpty() || !Intersect(Needed[1], Rect).IsEmpty())
            return true;
    }
    return false;
}
} // namespace

// An alignment of 1 makes the remainder zero, so without adaptive sampling a tile's pixels are
// final right up to its padded edge.
int32 GetTileBorderAlign(const FPathTracerExportSettings& Settings)
{
    return Settings.bAdaptiveSampling ? PathTracedErrorBlockSize : 1;
}

FTileTraceRects ComputeTileTraceRects(const FCaptureTilePlan& Plan, int32 Column, int32 Row, int32 BlockAlign)
{
    // Keeps the modulo in ComputeAxis from dividing by zero.
    const int32 Align = std::max(BlockAlign, 1);
    const FAxisSpans X =
        ComputeAxis(Column, Plan.Grid.X, Plan.CoreSize.X, Plan.Apron.X, Plan.OutputSize.X, Align);
    const FAxisSpans Y =
        ComputeAxis(Row, Plan.Grid.Y, Plan.CoreSize.Y, Plan.Apron.Y, Plan.OutputSize.Y, Align);
    FTileTraceRects R;
    R.Padded = FIntRect(X.PadMin, Y.PadMin, X.PadMax, Y.PadMax);
    R.Trace = FIntRect(X.TraceMin, Y.TraceMin, X.PadMax, Y.PadMax);
    R.Final = FIntRect(X.TraceMin, Y.TraceMin, X.FinalMax, Y.FinalMax);
    return R;
}

// The axes are independent, so checking each column and each row once covers every tile of the
// grid.
bool CanShareTileBorders(const FCaptureTilePlan& Plan, int32 BlockAlign)
{
    if (!Plan.IsTiled())
        return false;
    const int32 Align = std::max(BlockAlign, 1);
    for (int32 Column = 0; Column < Plan.Grid.X; ++Column)
    {
        const FAxisSpans X =
            ComputeAxis(Column, Plan.Grid.X, Plan.CoreSize.X, Plan.Apron.X, Plan.OutputSize.X, Align);
        // The second test refuses a tile with nothing left to trace: with Core 100, Apron 60,
        // Output 250 and three columns, column 1 already reaches 250 and column 2 would start
        // there.
        if (X.bGap || X.TraceMin >= X.PadMax)
            return false;
    }
    for (int32 Row = 0; Row < Plan.Grid.Y; ++Row)
    {
        const FAxisSpans Y =
            ComputeAxis(Row, Plan.Grid.Y, Plan.CoreSize.Y, Plan.Apron.Y, Plan.OutputSize.Y, Align);
        if (Y.bGap || Y.TraceMin >= Y.PadMax)
            return false;
    }
    return true;
}

// Call it once per tile in row-major order, after the tile's planes are filled: the drop at the
// end treats every tile up to this one as done.
void StoreTileBorders(FPathTracedBorderCache& Cache, const FSceneViewState& State,
                      const FCaptureTilePlan& Plan, int32 Column, int32 Row, int32 BlockAlign)
{
    const int32 Index = Row * Plan.Grid.X + Column;
    const FTileTraceRects Tile = ComputeTileTraceRects(Plan, Column, Row, BlockAlign);
    // The view's pixel P is image pixel P + Origin.
    const FIntPoint Origin(Column * Plan.CoreSize.X - Plan.Apron.X, Row * Plan.CoreSize.Y - Plan.Apron.Y);
    // Planes and Targets are paired by index, so both lists must keep the same order.
    const FRenderImage* const Planes[] = {&State.PathTracingRadiance, &State.PathTracingAlbedo,
                                          &State.PathTracingNormal, &State.PathTracingVariance};
    FIntRect Rects[2];
    const int32 Count = PatchRects(Plan, Column, Row, BlockAlign, Rects);
    for (int32 I = 0; I < Count; ++I)
    {
        FPathTracedBorderPatch Patch;
        Patch.Rect = Rects[I];
        // The patch may reach past the final pixels: in a row where tile 0 is padded to 110 and
        // final to 104, the patch spans 90..110 but only 90..104 is final.
        Patch.FinalRect = Intersect(Tile.Final, Rects[I]);
        std::vector<FLinearColor>* const Targets[] = {&Patch.Radiance, &Patch.Albedo, &Patch.Normal,
                                                      &Patch.Variance};
        for (int32 P = 0; P < 4; ++P)
        {
            const FRenderImage& Image = *Planes[P];
            // A plane that does not cover the patch is skipped and its vector stays empty, so a
            // reader has to check the size before indexing.
            if (Image.Width < Patch.Rect.Max.X - Origin.X || Image.Height < Patch.Rect.Max.Y - Origin.Y)
                continue;
            Targets[P]->reserve(size_t(Patch.Rect.Area()));
            for (int32 Y = Patch.Rect.Min.Y; Y < Patch.Rect.Max.Y; ++Y)
            {
                // Subtracting Origin turns image pixels into view pixels: with Core 100 and Apron
                // 10, column 1 has its origin at 90, so image pixel 208 is view pixel 118.
                const FLinearColor* Source = &Image.At(Patch.Rect.Min.X - Origin.X, Y - Origin.Y);
                Targets[P]->insert(Targets[P]->end(), Source, Source + Patch.Rect.Width());
            }
        }
        Cache.Patches.push_back(std::move(Patch));
    }
    // Runs after the new patches are added, so older patches and new ones are judged by the same
    // test.
    std::erase_if(Cache.Patches, [&](const FPathTracedBorderPatch& Patch)
                  { return !IsNeededAfter(Plan, Index, BlockAlign, Patch.Rect); });
}

uint64 EstimateTileBorderBytes(const FCaptureTilePlan& Plan, int32 BlockAlign)
{
    // Zero means that no borders are shared for this plan, not that the estimate failed.
    if (!CanShareTileBorders(Plan, BlockAlign))
        return 0;
    std::vector<FIntRect> Held;
    uint64 Peak = 0;
    for (int32 Index = 0; Index < Plan.GetTileCount(); ++Index)
    {
        FIntRect Rects[2];
        const int32 Count = PatchRects(Plan, Index % Plan.Grid.X, Index / Plan.Grid.X, BlockAlign, Rects);
        Held.insert(Held.end(), Rects, Rects + Count);
        uint64 Pixels = 0;
        for (const FIntRect& Rect : Held)
            Pixels += uint64(Rect.Area());
        // The peak is taken before the drop, because StoreTileBorders also holds the old and the
        // new patches together for a moment.
        Peak = std::max(Peak, Pixels);
        std::erase_if(Held,
                      [&](const FIntRect& Rect) { return !IsNeededAfter(Plan, Index, BlockAlign, Rect); });
    }
    return Peak * FPathTracedBorderCache::BytesPerPixel;
}
