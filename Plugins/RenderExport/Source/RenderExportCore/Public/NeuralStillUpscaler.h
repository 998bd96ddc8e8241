// The neural still upscaler: enlarges a finished path-traced still by 2 or 4 (1.5 through the 2x model and
// a Mitchell resize) with an ONNX model on the "NNERuntimeORTDml" runtime. The game thread starts and
// harvests a job; one thread-pool worker runs the tiled inference.
#pragma once
#include "CoreTypes.h"
#include "ImageCompositor.h"
#include "Math/IntPoint.h"
#include "RenderCaptureTypes.h"

#include "Async/Future.h"

#include <atomic>
#include <memory>

class IModelGPU;

// Who ran an upscale, for the diagnostics run; the SHA-1 and adapter fields only with diagnostics on.
struct FStillUpscaleRunIdentity
{
    bool bDiagnostics = false;
    FString ModelSha1;
    FString CaptureId;
    FString OutputPath;
    FString AdapterName;
    FString UserDriverVersion;
    FString InternalDriverVersion;
    FString DriverDate;
    uint32 VendorId = 0;
    uint32 DeviceId = 0;
};

class FNeuralStillUpscaler
{
public:
    std::atomic<int32> TilesDone{0};
    std::atomic<int32> TilesTotal{0};
    int32 Scale = 2;
    std::shared_ptr<IModelGPU> Model;
    FStillUpscaleRunIdentity RunIdentity;
};

struct FStillUpscaleJob
{
    std::weak_ptr<FStillUpscaleJob> SelfWeak;
    FImageCompositor Image;
    FIntPoint OutputSize = FIntPoint(0, 0);
    FString ErrorText;
    FString CaptureId;
    uint8 FailureReason = 0;
    double ElapsedSeconds = 0.0;
    std::atomic<bool> bCancelRequested{false};
    bool bDone = false;
    bool bSucceeded = false;
    double StartSeconds = 0.0;
    TFuture<bool> SaveTask;
    FString SaveTempPath;
    bool bSaveStarted = false;
    TFuture<bool> InferenceTask;
    std::shared_ptr<FNeuralStillUpscaler> Upscaler;

    // Moves the finished temporary file over OutputPath; false (with the job's text) when cancelled or
    // when the move fails.
    bool PublishSavedImage(const FString& OutputPath);
};

// The sizes of one upscale (input w x h, scale s, tile K).
struct FStillUpscalePlan
{
    FIntPoint NeuralSize = FIntPoint(0, 0);
    uint64 InputTensorBytes = 0;
    uint64 OutputTensorBytes = 0;
    uint64 AccumulationBytes = 0;
    int32 BandRows = 0;
    uint64 PackedOutputBytes = 0;
    uint64 ResizedOutputBytes = 0;
    uint64 PeakAdditionalBytes = 0;
};

inline constexpr int32 StillUpscaleHalo = 32;
inline constexpr int32 StillUpscaleOverlap = 32;
inline constexpr const char* StillUpscaleRuntimeName = "NNERuntimeORTDml";

// Game thread. Empty when a neural still upscale can run, else the user's reason.
FString GetStillUpscaleUnavailableReason(ERenderCaptureTech Tech,
                                         EStillUpscaleInputResolution InputResolution);
bool CheckStillUpscaleAvailable(FString& ErrorText, int32 Scale);
// The model file of scale 2 or 4 in the plugin's Resources/Models/Upscaler; empty otherwise or when the
// plugin is not found.
FString GetStillUpscaleModelPath(int32 Scale);
// Whether a panorama face request may be upscaled (path-traced, in memory, opaque, square, scale-aligned).
bool IsPanoramaFaceUpscaleAllowed(const FRenderCaptureParams& Params, ERenderCaptureTech Tech);
// Whether a still request may be upscaled (4K..8K, divisible, not EXR, opaque).
bool IsStillUpscaleAllowed(const FRenderCaptureParams& Params, ERenderCaptureTech Tech);

bool PreflightStillUpscale(FIntPoint InputSize, FIntPoint OutputSize, int32 Scale, FString& ErrorText,
                           uint8& Reason);
bool LoadStillUpscaleModel(FNeuralStillUpscaler& Upscaler, FString& ErrorText, int32 Scale, uint8& Reason,
                           const FString& OutputPath, const FString& CaptureId);
// Moves Image into the job, checks memory, loads the model and launches the worker; a failure ends the job
// at once (bDone without bSucceeded, text and reason set).
void StartStillUpscale(FStillUpscaleJob& Job, FImageCompositor& Image, FIntPoint OutputSize, int32 Scale,
                       const FString& OutputPath, const FString& CaptureId, const FString& DumpBasePath,
                       bool bDumpExr);
void TickStillUpscale(FStillUpscaleJob& Job);
void CancelAndDrainStillUpscale(FStillUpscaleJob& Job);

// The asynchronous save of the upscaled image into the job's SaveTempPath (any thread).
bool EncodeAndSaveTask(FStillUpscaleJob& Job, EImageExportFormat Format, bool bConvert);

// Worker side (any thread).
bool ComputeStillUpscalePlan(FIntPoint InputSize, FIntPoint OutputSize, int32 Scale, int32 Tile, int32 Halo,
                             FStillUpscalePlan& OutPlan);
bool RunTiledStillUpscale(FNeuralStillUpscaler& Upscaler, FImageCompositor& Image, FIntPoint OutputSize,
                          const std::atomic<bool>& CancelFlag, FString& ErrorText, uint8& Reason,
                          const FString& DumpBasePath, bool bDumpExr);
float UpscaleTileWeight(int32 A, int32 Origin, int32 Size, int32 Interior, int32 Scale);
int32 MirrorIndex(int32 N, int32 I);
// Moves the pixels, sums and borrowed block of From into To (From is left empty).
void MoveCompositorImage(FImageCompositor& From, FImageCompositor& To);
