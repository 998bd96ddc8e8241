// Memory admission and page buffers for the large steps after rendering, and the upscale's diagnostics
// run (buffer summaries in the log, never files). Budget checks and page buffers: any thread; a
// diagnostics run belongs to the one worker that opened it.
#pragma once
#include "CoreTypes.h"
#include "ImageCompositor.h"
#include "Math/IntPoint.h"

#include <initializer_list>

struct FStillUpscaleRunIdentity;

// The export's budget rule (refuses when available commit minus the step would fall below the reserves).
bool CheckUpscaleMemoryBudget(uint64 AdditionalBytes, uint64 RuntimeReserveBytes, const FString& StageName,
                              FString& ErrorText, uint8& Reason);
uint64 GetUpscaleMemoryReserveBytes();

// A page buffer with the default functions (anonymous private mappings, released whole).
FPageBuffer MakePageBuffer();
// 0 bytes releases; the old memory is freed only once the new block exists.
bool ReallocatePageBuffer(FPageBuffer& Buffer, uint64 Bytes, bool bZeroFill);
void ReleasePageBuffer(FPageBuffer& Buffer);
// Budget check, allocation, one retry after the export reservation yields; on failure every sibling is
// released (reason 2).
bool AllocateWithBudget(FPageBuffer& Buffer, uint64 Bytes, const FString& StageName, FString& ErrorText,
                        uint8& Reason, bool bZeroFill, std::initializer_list<FPageBuffer*> SiblingBuffers);

struct FStillUpscaleStageStats
{
    FString Sha1;
    int64 Finite = 0;
    int64 NonFinite = 0;
    int64 BelowZero = 0;
    int64 AboveOne = 0;
    double Min = 0.0;
    double Max = 0.0;
    double Mean = 0.0;
};

struct FStillUpscaleDiagnosticsRun
{
    bool bEnabled = false;
    bool bCompleted = false;
    FString RunId;
    FString LastStage;
    int32 StagesRecorded = 0;
    double DiagnosticSeconds = 0.0;

    FStillUpscaleDiagnosticsRun() = default;
    FStillUpscaleDiagnosticsRun(const FStillUpscaleDiagnosticsRun&) = delete;
    FStillUpscaleDiagnosticsRun& operator=(const FStillUpscaleDiagnosticsRun&) = delete;
    // An open run completes itself as "Incomplete".
    ~FStillUpscaleDiagnosticsRun();
};

void BeginUpscaleDiagnosticsRun(FStillUpscaleDiagnosticsRun& Run, const FStillUpscaleRunIdentity& Identity,
                                const FString& RuntimeName, int32 Scale, FIntPoint InputSize,
                                FIntPoint OutputSize, int32 Tile, int32 Halo, int32 Overlap);
void RecordUpscaleStage(FStillUpscaleDiagnosticsRun& Run, const FString& StageName, const void* Data,
                        int64 Bytes, bool bFloat32, const char* Layout, FIntPoint Size, int32 Channels,
                        const char* ColorSpace, int32 TileIndex, int32 X, int32 Y, double InferenceSeconds);
FStillUpscaleStageStats ComputeStageStats(const void* Data, int64 Bytes, bool bFloat32);
void CompleteUpscaleDiagnosticsRun(FStillUpscaleDiagnosticsRun& Run, const FString& Status,
                                   const FString& Reason);
