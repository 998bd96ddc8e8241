// Each image pixel of a tiled path-traced still is traced once: a tile traces the part of its padded
// rect that no earlier tile traced and takes the rest from the border patches its neighbours left.
#pragma once
#include "CaptureTilePlan.h"
#include "PathTracerExport.h"

class FSceneViewState;

// A tile's rects in output-image coordinates.
struct FTileTraceRects
{
    FIntRect Padded; // the padded tile inside the image
    FIntRect Trace;  // what the tile traces
    FIntRect Final;  // the part of Trace whose pixels no later tile traces again
};

// The block edge the tiles of a capture with Settings align their final pixels to.
int32 GetTileBorderAlign(const FPathTracerExportSettings& Settings);

// The most whole samples a tile's path-tracer call takes together: as many as there are tiles, so a
// tile's call covers at most the pixel samples of an untiled one (each call loses the time its workers
// take to wake, which tiles of few pixels would otherwise pay once a sample each).
int32 GetTileSamplesPerCall(const FCaptureTilePlan& Plan);

// Tiles go in row-major order. BlockAlign is the edge of the adaptive error blocks (1 without them):
// a final edge inside the image falls on a multiple of it, so no block is split between two tiles.
FTileTraceRects ComputeTileTraceRects(const FCaptureTilePlan& Plan, int32 Column, int32 Row,
                                      int32 BlockAlign);

// Whether every tile of a tiled Plan has pixels of its own to trace and every image pixel is final in
// one tile (aligned edges need aprons of at least half a block); otherwise tiles trace their whole
// padded rect and share nothing.
bool CanShareTileBorders(const FCaptureTilePlan& Plan, int32 BlockAlign);

// Rendering thread: stores the traced pixels of the finished tile that later tiles cover, then drops
// every patch no later tile needs.
void StoreTileBorders(FPathTracedBorderCache& Cache, const FSceneViewState& State,
                      const FCaptureTilePlan& Plan, int32 Column, int32 Row, int32 BlockAlign);

// The most bytes the patches hold at once over the capture (0 when tiles share nothing).
uint64 EstimateTileBorderBytes(const FCaptureTilePlan& Plan, int32 BlockAlign);
