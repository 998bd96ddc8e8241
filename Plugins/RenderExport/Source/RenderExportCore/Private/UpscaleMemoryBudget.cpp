/*
 * Decides whether each upscale allocation may go ahead, maps and unmaps the memory, and logs
 * statistics on the pixel data passing through the worker. An allocation first asks the export
 * services for budget, then maps pages, and on failure has the services give up their reservation
 * before one retry. Page buffers carry their own allocate and free functions, and for the default
 * pair the context slot holds the mapped size. A diagnostics run is begun, fed stages and
 * completed once; when it is disabled, those calls return without logging.
 */
#include "UpscaleMemoryBudget.h"

#include "NeuralStillUpscaler.h"
#include "PanoramaExportServices.h"
#include "RenderExportLog.h"

#include "HAL/PlatformTime.h"
#include "Math/Float16.h"
#include "Misc/Guid.h"
#include "Misc/SecureHash.h"
#include "String/Printf.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>

// Converts between the caller's byte and the service's enum. Reason is written only on a refusal,
// so an accepted check leaves the caller's earlier value alone. A refusal without a cause is
// reported as insufficient memory and never as None.
bool CheckUpscaleMemoryBudget(uint64 AdditionalBytes, uint64 RuntimeReserveBytes, const FString& StageName,
                              FString& ErrorText, uint8& Reason)
{
    ERenderCaptureFailureReason Refusal = ERenderCaptureFailureReason(Reason);
    const bool bAccepted = FPanoramaExportServices::Get().CheckUpscaleMemoryBudget(
        AdditionalBytes, RuntimeReserveBytes, StageName, ErrorText, Refusal);
    if (!bAccepted)
        Reason = uint8(Refusal == ERenderCaptureFailureReason::None
                           ? ERenderCaptureFailureReason::InsufficientSystemMemory
                           : Refusal);
    return bAccepted;
}

uint64 GetUpscaleMemoryReserveBytes()
{
    return FPanoramaExportServices::Get().GetUpscaleMemoryReserveBytes();
}

namespace
{
// Anonymous private mappings, committed at once (populated, so the worker takes no page faults), already
// zero, returned whole by munmap.
void* MapPages(uint64 Bytes, void* Context, bool /*bZeroFill*/)
{
    (void)Context;
    // mmap signals failure with MAP_FAILED, which is not null, so it is translated for callers
    // that test for nullptr. The zero-fill argument can be ignored because anonymous pages start
    // out zeroed.
    void* Data = mmap(nullptr, size_t(Bytes), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return Data == MAP_FAILED ? nullptr : Data;
}

void UnmapPages(void* Data, void* Context)
{
    // The size travels in the context slot of the buffer's own record; see ReallocatePageBuffer.
    munmap(Data, size_t(reinterpret_cast<uintptr_t>(Context)));
}
} // namespace

// The result holds no memory yet. ReallocatePageBuffer recognises this allocator pair by the
// address of MapPages, so the two functions must stay together.
FPageBuffer MakePageBuffer()
{
    FPageBuffer Buffer;
    Buffer.Allocate = &MapPages;
    Buffer.Free = &UnmapPages;
    return Buffer;
}

// Replaces the block without keeping its contents. The new block is obtained before the old one is
// released, so a failure leaves the buffer unchanged, but both exist for a moment. A request for
// zero bytes simply releases and succeeds.
bool ReallocatePageBuffer(FPageBuffer& Buffer, uint64 Bytes, bool bZeroFill)
{
    if (Bytes == 0)
    {
        ReleasePageBuffer(Buffer);
        return true;
    }
    if (Bytes > uint64(std::numeric_limits<int64>::max()) || !Buffer.Allocate || !Buffer.Free)
        return false;
    // In a default buffer the context is the old block's size, which means nothing to the
    // allocator. A custom buffer's context belongs to its own functions and is passed on
    // unchanged.
    const bool bDefault = Buffer.Allocate == &MapPages;
    void* Data = Buffer.Allocate(Bytes, bDefault ? nullptr : Buffer.Context, bZeroFill);
    if (Data == nullptr)
        return false;
    if (bZeroFill && !bDefault)
        std::memset(Data, 0, size_t(Bytes));
    // The release must precede the new context value, because munmap takes its length from there.
    // Going from 4096 to 8192 bytes, the old block has to be unmapped with 4096.
    ReleasePageBuffer(Buffer);
    Buffer.Data = Data;
    Buffer.Size = Bytes;
    if (bDefault)
        Buffer.Context = reinterpret_cast<void*>(uintptr_t(Bytes));
    return true;
}

// Can be called repeatedly, since null data skips the free. The allocator functions and context
// stay in place, so the buffer can be allocated again.
void ReleasePageBuffer(FPageBuffer& Buffer)
{
    if (Buffer.Data != nullptr && Buffer.Free)
        Buffer.Free(Buffer.Data, Buffer.Context);
    Buffer.Data = nullptr;
    Buffer.Size = 0;
}

// A budget refusal returns at once and leaves the siblings alone. Only when mapping fails twice
// are they released, so the caller must treat their contents as lost after a
// MemoryAllocationFailed.
bool AllocateWithBudget(FPageBuffer& Buffer, uint64 Bytes, const FString& StageName, FString& ErrorText,
                        uint8& Reason, bool bZeroFill, std::initializer_list<FPageBuffer*> SiblingBuffers)
{
    if (!CheckUpscaleMemoryBudget(Bytes, 0, StageName, ErrorText, Reason))
        return false;
    if (ReallocatePageBuffer(Buffer, Bytes, bZeroFill))
        return true;
    // The export reservation hands back what it holds (nothing when none is held), then one retry.
    FPanoramaExportServices::Get().ReleaseMemoryReservation(Bytes, StageName);
    if (ReallocatePageBuffer(Buffer, Bytes, bZeroFill))
    {
        UE_LOG(LogRenderExport, Log,
               "[StillUpscaleMemory] stage=%s allocated after yielding reservation bytes=%llu",
               StageName.c_str(), (unsigned long long)Bytes);
        return true;
    }
    // The list may include the buffer being allocated; releasing it is harmless when it is empty.
    for (FPageBuffer* Sibling : SiblingBuffers)
        if (Sibling != nullptr)
            ReleasePageBuffer(*Sibling);
    Reason = uint8(ERenderCaptureFailureReason::MemoryAllocationFailed);
    ErrorText = "系统无法分配导出所需的内存，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。";
    UE_LOG(LogRenderExport, Warning, "[StillUpscaleMemory] stage=%s allocationFailed=1 requestedBytes=%llu",
           StageName.c_str(), (unsigned long long)Bytes);
    return false;
}

// Last resort for a run that nobody completed. It does nothing when the run is disabled or already
// completed.
FStillUpscaleDiagnosticsRun::~FStillUpscaleDiagnosticsRun()
{
    CompleteUpscaleDiagnosticsRun(*this, "Incomplete", FString());
}

// All fields are reset even when diagnostics are off, so a reused object carries nothing over from
// an earlier run.
void BeginUpscaleDiagnosticsRun(FStillUpscaleDiagnosticsRun& Run, const FStillUpscaleRunIdentity& Identity,
                                const FString& RuntimeName, int32 Scale, FIntPoint InputSize,
                                FIntPoint OutputSize, int32 Tile, int32 Halo, int32 Overlap)
{
    Run.bEnabled = Identity.bDiagnostics;
    Run.bCompleted = false;
    Run.RunId.clear();
    Run.LastStage.clear();
    Run.StagesRecorded = 0;
    Run.DiagnosticSeconds = 0.0;
    if (!Run.bEnabled)
        return;
    const double Start = FPlatformTime::Seconds();
    Run.RunId = FGuid::NewGuid().ToString(EGuidFormats::Digits);
    const char* Id = Run.RunId.c_str();
    UE_LOG(LogRenderExport, Log,
           "[StillUpscaleDiag] run=%s begin runtime=%s modelSHA1=%s rhiAdapter=\"%s\" vendor=0x%04x "
           "device=0x%04x "
           "driver=%s internalDriver=%s driverDate=%s scale=%d input=%dx%d output=%dx%d tile=%d halo=%d "
           "overlap=%d "
           "logOnly=%d",
           Id, RuntimeName.c_str(), Identity.ModelSha1.c_str(), Identity.AdapterName.c_str(),
           Identity.VendorId, Identity.DeviceId, Identity.UserDriverVersion.c_str(),
           Identity.InternalDriverVersion.c_str(), Identity.DriverDate.c_str(), Scale, InputSize.X,
           InputSize.Y, OutputSize.X, OutputSize.Y, Tile, Halo, Overlap, 1);
    UE_LOG(LogRenderExport, Log, "[StillUpscaleDiag] run=%s engine=%s buildVersion=%s buildConfig=%s", Id,
           "Velmora-Engine", "Velmora-dev", "Development");
    UE_LOG(LogRenderExport, Log, "[StillUpscaleDiag] run=%s outputPath=\"%s\" capture=%s schema=2", Id,
           Identity.OutputPath.c_str(), Identity.CaptureId.c_str());
    UE_LOG(
        LogRenderExport, Log,
        "[StillUpscaleDiag] run=%s tensorType=Float32 tensorLayout=NCHW bindings=CPU-memory runtimeKind=GPU "
        "kernelPrecision=not_observable perNodeProvider=not_profiled",
        Id);
    Run.DiagnosticSeconds += FPlatformTime::Seconds() - Start;
}

// Non-finite values are counted but kept out of the minimum, maximum and mean, while the hash
// covers the raw bytes including them. For 0.5, NaN and 1.5 the result is two finite, one
// non-finite, one above one and a mean of 1.0.
FStillUpscaleStageStats ComputeStageStats(const void* Data, int64 Bytes, bool bFloat32)
{
    FStillUpscaleStageStats Stats;
    const int64 ElementSize = bFloat32 ? 4 : 2;
    // Null data, an empty buffer or a partial element, such as 10 bytes of float32, returns the
    // default statistics without a hash.
    if (Data == nullptr || Bytes <= 0 || Bytes % ElementSize != 0)
        return Stats;
    Stats.Sha1 = FSHA1::HashBuffer(Data, size_t(Bytes)).ToString();
    const int64 Count = Bytes / ElementSize;
    double Sum = 0.0;
    bool bFirst = true;
    for (int64 I = 0; I < Count; ++I)
    {
        float Value;
        if (bFloat32)
            std::memcpy(&Value, static_cast<const uint8*>(Data) + I * 4, 4);
        else
        {
            uint16 Bits;
            std::memcpy(&Bits, static_cast<const uint8*>(Data) + I * 2, 2);
            Value = FFloat16::HalfBitsToFloat(Bits);
        }
        if (!std::isfinite(Value))
        {
            ++Stats.NonFinite;
            continue;
        }
        ++Stats.Finite;
        Stats.BelowZero += Value < 0.0f;
        Stats.AboveOne += Value > 1.0f;
        // The first finite value seeds both extremes, so the defaults never take part in the
        // comparison.
        Stats.Min = bFirst ? Value : std::min(Stats.Min, double(Value));
        Stats.Max = bFirst ? Value : std::max(Stats.Max, double(Value));
        bFirst = false;
        Sum += Value;
    }
    Stats.Mean = Stats.Finite > 0 ? Sum / double(Stats.Finite) : 0.0;
    return Stats;
}

// Hashes and scans the whole buffer, which is costly, so the time is added to DiagnosticSeconds
// for the worker to subtract. Whole-image stages pass -1 for the tile and its position.
void RecordUpscaleStage(FStillUpscaleDiagnosticsRun& Run, const FString& StageName, const void* Data,
                        int64 Bytes, bool bFloat32, const char* Layout, FIntPoint Size, int32 Channels,
                        const char* ColorSpace, int32 TileIndex, int32 X, int32 Y, double InferenceSeconds)
{
    if (!Run.bEnabled)
        return;
    const double Start = FPlatformTime::Seconds();
    const int64 ElementSize = bFloat32 ? 4 : 2;
    const int64 BytesPerPixel = Channels >= 1 && Channels <= 4 ? Channels * ElementSize : 0;
    bool bValid = Data != nullptr && Size.X > 0 && Size.Y > 0 && BytesPerPixel != 0;
    if (bValid)
    {
        const int64 Pixels = int64(Size.X) * Size.Y;
        // The division guards the multiplication against overflow. The metadata must match
        // exactly: 512x512 with 3 float channels is 3,145,728 bytes. A mismatch is skipped and not
        // counted as a stage.
        bValid =
            Pixels <= std::numeric_limits<int64>::max() / BytesPerPixel && Pixels * BytesPerPixel == Bytes;
    }
    if (!bValid)
    {
        UE_LOG(LogRenderExport, Warning,
               "[StillUpscaleDiag] run=%s stage=%s invalid buffer metadata; skipped.", Run.RunId.c_str(),
               StageName.c_str());
        return;
    }
    const FStillUpscaleStageStats Stats = ComputeStageStats(Data, Bytes, bFloat32);
    UE_LOG(LogRenderExport, Log,
           "[StillUpscaleDiag] run=%s stage=%s tile=%d xy=(%d,%d) size=%dx%d channels=%d dtype=%s layout=%s "
           "color=%s bytes=%lld sha1=%s min=%.9g max=%.9g mean=%.9g finite=%lld nonFinite=%lld "
           "inferenceSeconds=%.6f belowZero=%lld aboveOne=%lld",
           Run.RunId.c_str(), StageName.c_str(), TileIndex, X, Y, Size.X, Size.Y, Channels,
           bFloat32 ? "float32" : "float16", Layout, ColorSpace, (long long)Bytes, Stats.Sha1.c_str(),
           Stats.Min, Stats.Max, Stats.Mean, (long long)Stats.Finite, (long long)Stats.NonFinite,
           InferenceSeconds, (long long)Stats.BelowZero, (long long)Stats.AboveOne);
    Run.LastStage = StageName;
    ++Run.StagesRecorded;
    Run.DiagnosticSeconds += FPlatformTime::Seconds() - Start;
}

// The first status wins. The worker's success call, its exit guard and the run's destructor can
// all arrive here, and only the earliest is logged.
void CompleteUpscaleDiagnosticsRun(FStillUpscaleDiagnosticsRun& Run, const FString& Status,
                                   const FString& Reason)
{
    if (!Run.bEnabled || Run.bCompleted)
        return;
    Run.bCompleted = true;
    UE_LOG(
        LogRenderExport, Log,
        "[StillUpscaleDiag] run=%s end status=%s stages=%d lastStage=%s diagnosticSeconds=%.3f reason=\"%s\"",
        Run.RunId.c_str(), Status.c_str(), Run.StagesRecorded, Run.LastStage.c_str(), Run.DiagnosticSeconds,
        Reason.c_str());
}
