/*
 * Runs a noisy path-traced image through the denoise library on the rendering thread. AddPasses
 * decides during graph building whether the view is an export, then queues a pass that checks the
 * textures, configures the filters, reads the textures into CPU buffers, filters them in place and
 * copies the colour buffer to the output. One state object, shared by successive passes, holds
 * device, filters and buffers. The filters point straight into the buffers, so they must be
 * released before a buffer is resized. A failure before the filters run drops the device and gives
 * the output a fallback image.
 */
#include "OIDNDenoiser.h"

#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMemory.h"
#include "HAL/PlatformTime.h"
#include "Misc/OutputDevice.h"
#include "Misc/SecureHash.h"
#include "PathTracerExport.h"
#include "RenderGraphBuilder.h"
#include "RHICommandList.h"
#include "RHIGPUReadback.h"
#include "SceneView.h"
#include "String/Printf.h"

#include <algorithm>
#include <cstring>

DEFINE_LOG_CATEGORY(LogOpenImageDenoise);

namespace
{
TAutoConsoleVariable<bool>
    CVarDenoiseAlpha("r.OIDN.DenoiseAlpha", true,
                     "Should OpenImageDenoise denoise the alpha channel? (default: true)");
// With this on and r.OIDN.UseAuxilaryInputs off, the guides are still read back and prefiltered,
// but the main filter is not given them.
TAutoConsoleVariable<bool> CVarDenoiseAux("r.OIDN.DenoiseAuxilaryInputs", false,
                                          "Should OpenImageDenoise denoise the auxilary buffers (albedo and "
                                          "normal) prior to using them? (default: false)");
TAutoConsoleVariable<bool>
    CVarUseAux("r.OIDN.UseAuxilaryInputs", true,
               "Should OpenImageDenoise make use of auxilary buffers (albedo and normal) to "
               "improve image quality? (default: true)");
// Negative values are clamped to 0 when the pass reads the setting, and 0 means the parameter is
// not passed to the filters at all.
TAutoConsoleVariable<int32> CVarMaxMemoryMB(
    "r.OIDN.MaxMemoryMB", 1024,
    "OIDN 滤镜内部工作内存上限(MB)，超出时 OIDN 自动内部分块。0 = 不限(OIDN 默认)。(default: 1024)");
TAutoConsoleVariable<bool>
    CVarReleaseAfterExport("r.OIDN.ReleaseAfterExport", true,
                           "出图(export)降噪完成后立刻释放 OIDN 设备、滤镜和 CPU "
                           "中间缓冲，不在两次导出之间常驻。视口交互降噪不受影响。(default: "
                           "true)");

// Goes to both prefilters, and to the main filter only when it uses prefiltered guides; otherwise
// the main filter's quality is left unset.
constexpr int OIDNQualityHigh = 6;

// Asked before diagnostics are gathered, not just before they are printed, so a suppressed
// category also saves the buffer hashing and the memory and device queries.
bool LogsDiagnostics()
{
    return !LogOpenImageDenoise.IsSuppressed(ELogVerbosity::Log);
}

FString CaptureLabel(const FString& Name)
{
    return Name.empty() ? FString("unassigned") : Name;
}

// Takes the device's "type" parameter. The log prints the raw number beside the name, so a value
// outside 0 to 5 can still be identified.
const char* DeviceTypeName(int32 Type)
{
    switch (Type)
    {
    case 0:
        return "Default";
    case 1:
        return "CPU";
    case 2:
        return "SYCL";
    case 3:
        return "CUDA";
    case 4:
        return "HIP";
    case 5:
        return "Metal";
    default:
        return "Unknown";
    }
}

// Since is a reading of FPlatformTime::Seconds: a start at 10.00 read at 10.25 gives 250.
double ElapsedMs(double Since)
{
    return (FPlatformTime::Seconds() - Since) * 1000.0;
}

void LogMemory(const FString& Label, const char* Point)
{
    if (!LogsDiagnostics())
        return;
    const FPlatformMemoryStats Stats = FPlatformMemory::GetStats();
    const double GiB = 1024.0 * 1024.0 * 1024.0;
    UE_LOG(LogOpenImageDenoise, Log,
           "[OIDNDenoiserDiag] event=mem capture=%s point=%s private=%.3fGiB workingSet=%.3fGiB", Label,
           Point, double(Stats.UsedVirtual) / GiB, double(Stats.UsedPhysical) / GiB);
}

// Hashes the whole buffer, including the fourth channel of the guides, which the filters skip. A
// 1920x1080 colour buffer is 2073600 pixels of 16 bytes, so 33177600 bytes are hashed on the
// calling thread.
template <typename PixelType>
void LogDigest(const FString& Label, const char* Representation, const std::vector<PixelType>& Buffer)
{
    if (!LogsDiagnostics())
        return;
    const uint64 Bytes = uint64(Buffer.size()) * sizeof(PixelType);
    UE_LOG(LogOpenImageDenoise, Log,
           "[OIDNDenoiserDiag] event=buffer capture=%s representation=%s bytes=%llu sha1=%s", Label,
           Representation, (unsigned long long)Bytes, FSHA1::HashBuffer(Buffer.data(), Bytes).ToString());
}

// Copies the texture's rows into Dest through a staging read-back, waiting for the GPU. False when
// nothing could be mapped or its rows are narrower than the image.
bool ReadBack(FRHICommandListImmediate& RHICmdList, FRHITexture* Texture, int32 Width, int32 Height,
              size_t BytesPerPixel, void* Dest)
{
    FRHIGPUTextureReadback Readback("DenoiserReadback");
    Readback.EnqueueCopy(RHICmdList, Texture, FIntVector(0, 0, 0), FIntVector(Width, Height, 1));
    // The copy is only queued so far. It has to be submitted and finished before the lock, or the
    // mapped memory would not yet hold the image.
    RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
    RHICmdList.BlockUntilGPUIdle();
    int32 PitchInPixels = 0;
    const uint8* Source = static_cast<const uint8*>(Readback.Lock(PitchInPixels));
    if (Source == nullptr)
        return false;
    // The staging rows may be wider than the image, never narrower. With width 100, pitch 128 and
    // 16 bytes a pixel, source rows start 2048 bytes apart while the packed rows in Dest start
    // 1600 apart, hence the copy row by row.
    const bool bRowsFit = PitchInPixels >= Width;
    if (bRowsFit)
    {
        const size_t RowBytes = size_t(Width) * BytesPerPixel;
        const size_t PitchBytes = size_t(PitchInPixels) * BytesPerPixel;
        for (int32 Y = 0; Y < Height; ++Y)
            std::memcpy(static_cast<uint8*>(Dest) + size_t(Y) * RowBytes, Source + size_t(Y) * PitchBytes,
                        RowBytes);
    }
    // Also reached when the rows did not fit, so each successful lock is paired with an unlock.
    Readback.Unlock();
    return bRowsFit;
}

// The output gets the noisy input when it can hold it, else black: a failed pass writes a defined image.
void CopyNoisyToOutput(FRHICommandListImmediate& RHICmdList, FRHITexture* Color, FRHITexture* Output)
{
    if (Output == nullptr)
        return;
    if (Color != nullptr && Color->GetFormat() == Output->GetFormat() &&
        Color->GetSizeXY() == Output->GetSizeXY())
        RHICmdList.CopyTexture(Color, Output, FRHICopyTextureInfo());
    else
        RHICmdList.ClearTexture(Output, FLinearColor(0, 0, 0, 0));
}

// Common exit for failures before the filters run: refused textures, failed configuration and
// failed read-back. Record is null for viewport views, which then get only the log warning.
void HandleConfigurationFailure(FOIDNDenoiserState& State, FRHICommandListImmediate& RHICmdList,
                                FRHITexture* Color, FRHITexture* Output, FDenoiserFailureRecord* Record,
                                int32 Code, FString Message)
{
    if (Message.empty())
        Message = "设备或滤镜不可用";
    FString Text = Printf("OIDN 降噪失败：无法创建设备或滤镜（错误 %d）：%s", Code, Message);
    if (Record != nullptr)
        SetFirstDenoiserFailure(*Record, Text);
    UE_LOG(LogOpenImageDenoise, Warning, "%s", Text);
    // ConfigureFilters can fail after MainFilter was created, and its reuse test looks at no other
    // filter. Releasing everything keeps a half-built set from passing for a complete one in the
    // next pass.
    ReleaseFiltersAndDevice(State);
    CopyNoisyToOutput(RHICmdList, Color, Output);
}

// The error the library holds for the device, or, without a device, the failed creation's.
void QueryError(const FOIDNDenoiserState& State, int32& OutCode, FString& OutMessage)
{
    // Without the library there is no function to ask, so the loader's message kept in the state
    // stands in for the device error.
    if (State.Api == nullptr)
    {
        OutCode = OIDN_ERROR_UNKNOWN;
        OutMessage = State.LoadError;
        return;
    }
    const char* Message = nullptr;
    OutCode = State.Api->GetDeviceError(State.Device, &Message);
    // Copied into a string because the pointer belongs to the library, and the caller goes on to
    // release the device.
    OutMessage = Message != nullptr ? FString(Message) : FString();
}

// Mirrors the path tracer's export-view test with the record in place of the export switch.
bool IsOIDNExportView(const FSceneView& View)
{
    // The record test comes first and also guarantees that AddPasses can dereference the record of
    // an export view.
    return View.PathTracerExportSettings.FailureRecord != nullptr && View.bIsOfflineRender &&
           View.Family != nullptr && View.Family->bPathTracedExportFamily &&
           View.Family->EngineShowFlags.PathTracing;
}

// Takes the handle by reference and clears it, so releasing the same slot twice is harmless.
void ReleaseFilter(const FOpenImageDenoiseApi* Api, OIDNFilter& Filter)
{
    if (Filter != nullptr && Api != nullptr)
        Api->ReleaseFilter(Filter);
    Filter = nullptr;
}

// Shares one image of the state with a filter.
void ShareImage(const FOpenImageDenoiseApi& Api, OIDNFilter Filter, const char* Name, void* Data,
                OIDNFormat Format, int32 Width, int32 Height, size_t ByteOffset, size_t PixelStride)
{
    // Rows are tightly packed, so the row stride is the width times the pixel stride: 1920 pixels
    // of 16 bytes give 30720. ByteOffset selects the first channel the filter sees within each
    // pixel.
    Api.SetSharedFilterImage(Filter, Name, Data, Format, size_t(Width), size_t(Height), ByteOffset,
                             PixelStride, size_t(Width) * PixelStride);
}

// A prefilter of one auxiliary buffer in place; false when it could not be created.
bool BuildPrefilter(FOIDNDenoiserState& State, OIDNFilter& Filter, const char* Name,
                    std::vector<FOIDNHalfPixel>& Buffer)
{
    // Reads size and memory limit from the state, so ConfigureFilters must store them before
    // calling this.
    const FOpenImageDenoiseApi& Api = *State.Api;
    ReleaseFilter(&Api, Filter);
    Filter = Api.NewFilter(State.Device, "RT");
    if (Filter == nullptr)
        return false;
    // Three halves take 6 of the 8 bytes in a pixel; the stride skips the fourth channel. Input
    // and output are the same memory, so the main filter later finds the filtered guide without a
    // copy.
    ShareImage(Api, Filter, Name, Buffer.data(), OIDN_FORMAT_HALF3, State.Width, State.Height, 0, 8);
    ShareImage(Api, Filter, "output", Buffer.data(), OIDN_FORMAT_HALF3, State.Width, State.Height, 0, 8);
    Api.SetFilterInt(Filter, "quality", OIDNQualityHigh);
    if (State.Config.MaxMemoryMB > 0)
        Api.SetFilterInt(Filter, "maxMemoryMB", State.Config.MaxMemoryMB);
    // Parameters take effect on commit, so it follows the last setter and precedes any execution.
    Api.CommitFilter(Filter);
    return true;
}
} // namespace

FOIDNDenoiserState::~FOIDNDenoiserState()
{
    // Device first: each filter keeps its device alive until the filter goes.
    if (Api != nullptr)
    {
        if (Device != nullptr)
            Api->ReleaseDevice(Device);
        ReleaseFilter(Api, AlphaFilter);
        ReleaseFilter(Api, MainFilter);
        ReleaseFilter(Api, NormalPrefilter);
        ReleaseFilter(Api, AlbedoPrefilter);
    }
}

// Works on a partly built state, since empty slots are skipped. Api stays bound, so the next
// ConfigureFilters goes straight to creating a device.
void ReleaseFiltersAndDevice(FOIDNDenoiserState& State)
{
    ReleaseFilter(State.Api, State.AlbedoPrefilter);
    ReleaseFilter(State.Api, State.NormalPrefilter);
    ReleaseFilter(State.Api, State.MainFilter);
    ReleaseFilter(State.Api, State.AlphaFilter);
    if (State.Device != nullptr && State.Api != nullptr)
        State.Api->ReleaseDevice(State.Device);
    State.Device = nullptr;
    State.Config = FOIDNFilterConfig();
    State.Width = 0;
    State.Height = 0;
}

bool ConfigureFilters(FOIDNDenoiserState& State, int32 Width, int32 Height, const FOIDNFilterConfig& Config)
{
    // Widened before multiplying, so large images do not overflow 32 bits.
    const size_t PixelCount = size_t(Width) * size_t(Height);
    // Only the pixel count matters for storage. Going from 200x100 to 100x200 keeps the
    // 20000-pixel buffers, and the width and height test further down rebuilds the filters
    // instead.
    if (PixelCount != State.ColorBuffer.size())
    {
        // Filters point into the buffers: they go before the buffers move.
        ReleaseFilter(State.Api, State.AlbedoPrefilter);
        ReleaseFilter(State.Api, State.NormalPrefilter);
        ReleaseFilter(State.Api, State.MainFilter);
        ReleaseFilter(State.Api, State.AlphaFilter);
        State.ColorBuffer.resize(PixelCount);
        State.AlbedoBuffer.resize(PixelCount);
        State.NormalBuffer.resize(PixelCount);
    }
    if (State.Api == nullptr)
    {
        // A failed load leaves Api null, so the next pass tries again. Once bound, this state
        // keeps its library even if the path is changed later.
        State.Api = LoadOpenImageDenoiseLibrary(&State.LoadError);
        if (State.Api == nullptr)
            return false;
    }
    const FOpenImageDenoiseApi& Api = *State.Api;
    // The device outlives changes of size and configuration; only the filters are rebuilt for
    // those. It must be committed before filters are created on it.
    if (State.Device == nullptr)
    {
        State.Device = Api.NewDevice(OIDN_DEVICE_TYPE_DEFAULT);
        if (State.Device == nullptr)
            return false;
        Api.CommitDevice(State.Device);
    }
    // Nothing changed since the last pass, so the committed filters are reused. A resize above has
    // cleared MainFilter and therefore cannot end here, even though Config still matches.
    if (State.MainFilter != nullptr && State.Config == Config && State.Width == Width &&
        State.Height == Height)
        return true;
    // Stored before any filter is built because BuildPrefilter takes its size and memory limit
    // from the state.
    State.Config = Config;
    State.Width = Width;
    State.Height = Height;

    if (Config.bDenoiseAux)
    {
        if (!BuildPrefilter(State, State.AlbedoPrefilter, "albedo", State.AlbedoBuffer) ||
            !BuildPrefilter(State, State.NormalPrefilter, "normal", State.NormalBuffer))
            return false;
    }
    else
    {
        // Prefilters left from an earlier configuration are dropped, as this one does not run
        // them.
        ReleaseFilter(&Api, State.AlbedoPrefilter);
        ReleaseFilter(&Api, State.NormalPrefilter);
    }

    ReleaseFilter(&Api, State.MainFilter);
    State.MainFilter = Api.NewFilter(State.Device, "RT");
    if (State.MainFilter == nullptr)
        return false;
    // Three floats with a stride of 16 cover bytes 0 to 11 of each pixel. Bytes 12 to 15, the
    // alpha, are neither read nor written by this filter.
    ShareImage(Api, State.MainFilter, "color", State.ColorBuffer.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0,
               16);
    ShareImage(Api, State.MainFilter, "output", State.ColorBuffer.data(), OIDN_FORMAT_FLOAT3, Width, Height,
               0, 16);
    if (Config.bUseAux)
    {
        ShareImage(Api, State.MainFilter, "albedo", State.AlbedoBuffer.data(), OIDN_FORMAT_HALF3, Width,
                   Height, 0, 8);
        ShareImage(Api, State.MainFilter, "normal", State.NormalBuffer.data(), OIDN_FORMAT_HALF3, Width,
                   Height, 0, 8);
    }
    // cleanAux tells the library that the guides are free of noise. That holds only because
    // ExecuteDenoise runs both prefilters before this filter, and it means nothing when no guides
    // are attached.
    if (Config.bDenoiseAux && Config.bUseAux)
    {
        Api.SetFilterBool(State.MainFilter, "cleanAux", true);
        Api.SetFilterInt(State.MainFilter, "quality", OIDNQualityHigh);
    }
    // Marks the colour as high dynamic range, so values above 1 are valid input.
    Api.SetFilterBool(State.MainFilter, "hdr", true);
    if (Config.MaxMemoryMB > 0)
        Api.SetFilterInt(State.MainFilter, "maxMemoryMB", Config.MaxMemoryMB);
    Api.CommitFilter(State.MainFilter);

    // Without an alpha filter the alpha read from the input stays in ColorBuffer and reaches the
    // output unchanged.
    if (!Config.bDenoiseAlpha)
    {
        ReleaseFilter(&Api, State.AlphaFilter);
        return true;
    }
    ReleaseFilter(&Api, State.AlphaFilter);
    State.AlphaFilter = Api.NewFilter(State.Device, "RT");
    if (State.AlphaFilter == nullptr)
        return false;
    // Alpha is treated as a one-channel image inside the colour buffer: offset 12 skips three
    // floats of 4 bytes, and stride 16 steps to the next pixel's alpha.
    ShareImage(Api, State.AlphaFilter, "color", State.ColorBuffer.data(), OIDN_FORMAT_FLOAT, Width, Height,
               12, 16);
    ShareImage(Api, State.AlphaFilter, "output", State.ColorBuffer.data(), OIDN_FORMAT_FLOAT, Width, Height,
               12, 16);
    Api.SetFilterBool(State.AlphaFilter, "hdr", true);
    if (Config.MaxMemoryMB > 0)
        Api.SetFilterInt(State.AlphaFilter, "maxMemoryMB", Config.MaxMemoryMB);
    Api.CommitFilter(State.AlphaFilter);
    return true;
}

uint64 GetOIDNMemoryEstimateMB(int32 Width, int32 Height, int32 MaxMemoryMB)
{
    const uint64 WorkingMB = uint64(std::max(MaxMemoryMB, 1024));
    // Computed in 64-bit bytes and rounded down to whole MiB. For 1920x1080 with a limit of 1024,
    // the pixels take 126.56 MiB, so the result is 1150. Negative sizes count as 0.
    return (uint64(std::max(Width, 0)) * uint64(std::max(Height, 0)) * 64 + WorkingMB * 1048576) / 1048576;
}

void ExecuteDenoise(FOIDNDenoiserState& State, FRHICommandListImmediate& RHICmdList, FRHITexture* Color,
                    FRHITexture* Albedo, FRHITexture* Normal, FRHITexture* Output, bool bExportView,
                    const FString& CaptureName, const std::shared_ptr<FDenoiserFailureRecord>& Record)
{
    // Settings are read when the pass executes, not when it is queued, so a change made in between
    // already applies.
    FOIDNFilterConfig Config;
    Config.bDenoiseAlpha = CVarDenoiseAlpha.GetValueOnRenderThread() ? 1 : 0;
    Config.bDenoiseAux = CVarDenoiseAux.GetValueOnRenderThread() ? 1 : 0;
    Config.bUseAux = CVarUseAux.GetValueOnRenderThread() ? 1 : 0;
    Config.MaxMemoryMB = std::max(0, CVarMaxMemoryMB.GetValueOnRenderThread());
    // The prefilters need the guides even when the main filter does not use them, so either
    // setting makes the guides mandatory in the check below.
    const bool bReadAux = Config.bUseAux || Config.bDenoiseAux;
    const FString Label = CaptureLabel(CaptureName);
    FDenoiserFailureRecord* RecordPtr = Record.get();

    // The buffers are read and written as raw rows of these formats: anything else is refused rather
    // than misread.
    if (Color == nullptr || Output == nullptr || Color->GetFormat() != PF_A32B32G32R32F ||
        Output->GetFormat() != PF_A32B32G32R32F || Output->GetSizeXY() != Color->GetSizeXY() ||
        (bReadAux && (Albedo == nullptr || Normal == nullptr || Albedo->GetFormat() != PF_FloatRGBA ||
                      Normal->GetFormat() != PF_FloatRGBA || Albedo->GetSizeXY() != Color->GetSizeXY() ||
                      Normal->GetSizeXY() != Color->GetSizeXY())))
    {
        HandleConfigurationFailure(State, RHICmdList, Color, Output, RecordPtr, OIDN_ERROR_INVALID_ARGUMENT,
                                   "unsupported texture formats or sizes");
        return;
    }
    const int32 Width = Color->GetSizeXY().X;
    const int32 Height = Color->GetSizeXY().Y;
    const double StartTime = FPlatformTime::Seconds();

    if (bExportView)
    {
        if (LogsDiagnostics())
            UE_LOG(LogOpenImageDenoise, Log,
                   "[OIDNDenoiserDiag] event=execute_configuration capture=%s size=%dx%d denoiseAlpha=%d "
                   "denoiseAux=%d useAux=%d hdr=1 cleanAux=%d filter=RT buildVersion=%hs",
                   Label, Width, Height, int(Config.bDenoiseAlpha), int(Config.bDenoiseAux),
                   int(Config.bUseAux), int(Config.bDenoiseAux && Config.bUseAux), OIDNBuildVersion);
        LogMemory(Label, "before-configure");
        // Announces the estimate in MiB before ConfigureFilters grows the buffers and creates the
        // filters. If no command of that name is registered, the denoise simply goes on.
        if (IConsoleObject* Object =
                IConsoleManager::Get().FindConsoleObject("RenderExport.Memory.BeforeLargeAllocation"))
            if (IConsoleCommand* Command = Object->AsCommand())
            {
                Command->Execute(
                    {std::to_string(GetOIDNMemoryEstimateMB(Width, Height, Config.MaxMemoryMB)), "OIDN"},
                    nullptr, *GLog);
            }
    }

    if (!ConfigureFilters(State, Width, Height, Config))
    {
        int32 Code = 0;
        FString Message;
        // The error has to be fetched before the failure handler, which releases the device that
        // holds it.
        QueryError(State, Code, Message);
        HandleConfigurationFailure(State, RHICmdList, Color, Output, RecordPtr, Code, std::move(Message));
        return;
    }
    const FOpenImageDenoiseApi& Api = *State.Api;

    double InputCopyStart = StartTime;
    if (bExportView)
    {
        if (LogsDiagnostics())
        {
            const int32 Type = Api.GetDeviceInt(State.Device, "type");
            UE_LOG(LogOpenImageDenoise, Log,
                   "[OIDNDenoiserDiag] event=device capture=%s deviceValid=1 actualDeviceType=%s "
                   "deviceTypeValue=%d "
                   "runtimeVersion=%d.%d.%d buildVersion=%hs",
                   Label, DeviceTypeName(Type), Type, Api.GetDeviceInt(State.Device, "versionMajor"),
                   Api.GetDeviceInt(State.Device, "versionMinor"),
                   Api.GetDeviceInt(State.Device, "versionPatch"), OIDNBuildVersion);
        }
        // Restarted here so that the copy time leaves out configuration and the device queries
        // above.
        InputCopyStart = FPlatformTime::Seconds();
    }

    // Must follow ConfigureFilters, which sized the buffers for this image and gave the filters
    // their addresses. The read-back fills that same storage.
    bool bReadOk =
        ReadBack(RHICmdList, Color, Width, Height, sizeof(FOIDNColorPixel), State.ColorBuffer.data());
    if (bReadOk && bReadAux)
        bReadOk =
            ReadBack(RHICmdList, Albedo, Width, Height, sizeof(FOIDNHalfPixel), State.AlbedoBuffer.data()) &&
            ReadBack(RHICmdList, Normal, Width, Height, sizeof(FOIDNHalfPixel), State.NormalBuffer.data());
    if (!bReadOk)
    {
        HandleConfigurationFailure(State, RHICmdList, Color, Output, RecordPtr, OIDN_ERROR_UNKNOWN,
                                   "the textures could not be read back");
        return;
    }

    double ExecuteStart = 0.0;
    double InputCopyMs = 0.0;
    if (bExportView)
    {
        // Taken before the digests, and ExecuteStart after them, so hashing counts in neither the
        // copy time nor the filter time. It does count in the total.
        InputCopyMs = ElapsedMs(InputCopyStart);
        LogDigest(Label, "rawFloat32-linear-HDR-RGBA-before", State.ColorBuffer);
        if (bReadAux)
        {
            LogDigest(Label, "rawFloat16-albedo-RGBA-before-RGB-used", State.AlbedoBuffer);
            LogDigest(Label, "rawFloat16-normal-RGBA-before-RGB-used", State.NormalBuffer);
        }
        if (LogsDiagnostics())
            UE_LOG(LogOpenImageDenoise, Log, "[OIDNDenoiserDiag] event=execute_begin capture=%s", Label);
        ExecuteStart = FPlatformTime::Seconds();
    }

    // Both prefilters overwrite the guides in place and must finish before the main filter reads
    // them.
    if (Config.bDenoiseAux)
    {
        Api.ExecuteFilter(State.AlbedoPrefilter);
        Api.ExecuteFilter(State.NormalPrefilter);
    }
    // The main filter changes only RGB and the alpha filter only A, so the two do not disturb each
    // other's data in the shared buffer.
    Api.ExecuteFilter(State.MainFilter);
    if (Config.bDenoiseAlpha)
        Api.ExecuteFilter(State.AlphaFilter);

    double ExecuteMs = 0.0;
    double OutputCopyStart = 0.0;
    if (bExportView)
    {
        ExecuteMs = ElapsedMs(ExecuteStart);
        LogDigest(Label, "rawFloat32-linear-HDR-RGBA-after", State.ColorBuffer);
        OutputCopyStart = FPlatformTime::Seconds();
    }

    uint32 DestStride = 0;
    if (uint8* Dest = static_cast<uint8*>(RHICmdList.LockTexture2D(Output, 0, RLM_WriteOnly, DestStride)))
    {
        // ColorBuffer is packed, but the locked texture has its own row stride in bytes, which can
        // include padding; each row is therefore placed separately.
        const size_t RowBytes = size_t(Width) * sizeof(FOIDNColorPixel);
        for (int32 Y = 0; Y < Height; ++Y)
            std::memcpy(Dest + size_t(Y) * DestStride, State.ColorBuffer.data() + size_t(Y) * size_t(Width),
                        RowBytes);
        RHICmdList.UnlockTexture2D(Output, 0);
    }

    // Viewport views stop here: their execution errors are not queried.
    if (!bExportView)
        return;
    const double OutputCopyMs = ElapsedMs(OutputCopyStart);
    const char* RawMessage = nullptr;
    // Querying also clears the library's stored error, so this one call covers everything since
    // the previous query. It must come before the releases below, which drop the device.
    const int32 ErrorCode = Api.GetDeviceError(State.Device, &RawMessage);
    const FString ErrorMessage =
        RawMessage != nullptr && *RawMessage ? FString(RawMessage) : FString("运行时未提供详细原因");
    if (LogsDiagnostics())
        UE_LOG(
            LogOpenImageDenoise, Log,
            "[OIDNDenoiserDiag] event=execute_end capture=%s executeMs=%.3f inputCopyIncludingGPUWaitMs=%.3f "
            "outputCopyMs=%.3f totalIncludingCopiesWaitAndHashMs=%.3f errorCode=%d "
            "errorScope=configuration_and_all_filter_executes_since_last_query",
            Label, ExecuteMs, InputCopyMs, OutputCopyMs, ElapsedMs(StartTime), ErrorCode);
    if (ErrorCode != OIDN_ERROR_NONE)
    {
        if (RecordPtr != nullptr)
            SetFirstDenoiserFailure(*RecordPtr,
                                    Printf("OIDN 降噪失败（错误 %d）：%s", ErrorCode, ErrorMessage));
        UE_LOG(LogOpenImageDenoise, Warning,
               "[OIDNDenoiserDiag] event=execute_error capture=%s errorCode=%d message=\"%s\" "
               "errorScope=configuration_and_all_filter_executes_since_last_query",
               Label, ErrorCode, ErrorMessage);
        // Drops the device after an error, so the next pass starts with a new one instead of
        // continuing on the failed one.
        ReleaseFiltersAndDevice(State);
    }
    if (CVarReleaseAfterExport.GetValueOnRenderThread())
    {
        LogMemory(Label, "after-execute-before-release");
        const int32 UsedMaxMemoryMB = Config.MaxMemoryMB;
        // After an error the handles are already null and this second release does nothing.
        ReleaseFiltersAndDevice(State);
        State.ColorBuffer = {};
        State.AlbedoBuffer = {};
        State.NormalBuffer = {};
        if (LogsDiagnostics())
            UE_LOG(LogOpenImageDenoise, Log, "[OIDNDenoiserDiag] event=release capture=%s maxMemoryMB=%d",
                   Label, UsedMaxMemoryMB);
        LogMemory(Label, "after-release");
    }
}

void FOIDNSpatialDenoiser::AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                                     const FPathTracingSpatialDenoiserInputs& Inputs) const
{
    // Evaluated while the graph is built. The pass captures the result, the capture name and the
    // record by value and does not touch View itself.
    const bool bExportView = IsOIDNExportView(View);
    FString CaptureName;
    std::shared_ptr<FDenoiserFailureRecord> Record;
    if (bExportView)
    {
        Record = View.PathTracerExportSettings.FailureRecord;
        CaptureName = Record->CaptureName;
        if (LogsDiagnostics())
            UE_LOG(LogOpenImageDenoise, Log,
                   "[OIDNDenoiserDiag] event=invoke capture=%s unscaledViewRect=%d,%d,%d,%d buildVersion=%hs "
                   "settingsReadAt=execute",
                   CaptureLabel(CaptureName), View.UnscaledViewRect.Min.X, View.UnscaledViewRect.Min.Y,
                   View.UnscaledViewRect.Max.X, View.UnscaledViewRect.Max.Y, OIDNBuildVersion);
    }
    // Declares the accesses to the graph, which orders the pass after the writers of its inputs
    // and before the readers of its output.
    FRDGPassParameters Parameters;
    Parameters.Read(Inputs.Color).Read(Inputs.Albedo).Read(Inputs.Normal).Write(Inputs.Output);
    // Copying the shared pointer keeps the state alive until the pass has run, even if the
    // denoiser is destroyed first. Textures are resolved inside the pass; an absent one becomes
    // null and is left to the checks in ExecuteDenoise.
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("OIDN Denoise"), Parameters, ERDGPassFlags::Readback,
        [StateRef = State, Color = Inputs.Color, Albedo = Inputs.Albedo, Normal = Inputs.Normal,
         Output = Inputs.Output, bExportView, CaptureName, Record](FRHICommandListImmediate& RHICmdList)
        {
            ExecuteDenoise(*StateRef, RHICmdList, Color ? Color->GetRHI() : nullptr,
                           Albedo ? Albedo->GetRHI() : nullptr, Normal ? Normal->GetRHI() : nullptr,
                           Output ? Output->GetRHI() : nullptr, bExportView, CaptureName, Record);
        });
}
