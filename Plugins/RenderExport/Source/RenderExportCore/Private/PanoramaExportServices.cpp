/*
 * Keeps memory bookkeeping for each named export run and decides whether a large upscale step may
 * go ahead. Admitting a reservation and opening a probe stage fill the same map entry, in either
 * order, under GRunsLock; closing the probe removes that entry, logs what is still open and ends
 * the reservation. The upscale budget check leaves the map alone and compares current memory
 * figures with the request plus a reserve. Callers reach the methods through a replaceable current
 * instance.
 */
#include "PanoramaExportServices.h"

#include "ExportMemoryProbe.h"
#include "ExportMemoryReserve.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace
{
struct FRunMemory
{
    // Null when a probe stage was opened for a name without an admitted reservation.
    std::shared_ptr<FExportMemoryReservation> Reservation;
    std::unique_ptr<FExportMemoryProbe> Probe;
    // Stage entered but not yet logged; empty when none is open.
    FString OpenStage;
};

std::mutex GRunsLock;
std::map<FString, FRunMemory>& Runs()
{
    static std::map<FString, FRunMemory> Map;
    return Map;
}

// What a large step may still take: what the system can give plus what the export reservations hold,
// since those are handed back on demand (a held chunk lowers the data-limit room but not MemAvailable).
uint64 AvailableCommitBytes()
{
    const FExportCommitFigures Figures = ReadExportCommitFigures();
    const uint64 Reserved = uint64(std::max<int64>(GetReservedExportMemoryBytes(), 0));
    // The sum saturates, so a room of ~0ull stays at the maximum instead of wrapping round to a
    // small number.
    const uint64 DataRoom =
        Figures.DataLimitRoomBytes > ~0ull - Reserved ? ~0ull : Figures.DataLimitRoomBytes + Reserved;
    return std::min(Figures.MemAvailableBytes, DataRoom);
}

FPanoramaExportServices NeutralServices;
FPanoramaExportServices* CurrentServices = &NeutralServices;
} // namespace

FPanoramaExportServices& FPanoramaExportServices::Get()
{
    return *CurrentServices;
}

void FPanoramaExportServices::Set(FPanoramaExportServices* Services)
{
    // The pointer is not owned, so the object must stay alive while it is current; null restores
    // the neutral instance.
    CurrentServices = Services ? Services : &NeutralServices;
}

bool FPanoramaExportServices::AdmitMemoryReservation(const FExportMemoryEstimate& Estimate,
                                                     const FString& Name, uint64& OutCommittedBytes)
{
    std::shared_ptr<FExportMemoryReservation> Reservation =
        ::AdmitMemoryReservation(Estimate, Name, OutCommittedBytes);
    if (!Reservation)
        return false;
    // Reached only after admission succeeded, so a refused request leaves the map entry for this
    // name as it was.
    std::lock_guard<std::mutex> Guard(GRunsLock);
    FRunMemory& Run = Runs()[Name];
    // The new reservation was admitted while the older one of the same name was still held; the
    // older one ends here.
    if (Run.Reservation)
        EndMemoryReservation(Run.Reservation, "Cancelled");
    Run.Reservation = std::move(Reservation);
    return true;
}

void FPanoramaExportServices::ReleaseMemoryReservation(uint64 Bytes, const FString& StageTag)
{
    YieldExportMemory(Bytes, StageTag);
}

void FPanoramaExportServices::ResumeMemoryReservation(const FString& StageTag)
{
    ::ResumeMemoryReservation(StageTag);
}

void FPanoramaExportServices::OpenProbeStage(const FString& Name, const FString& Stage)
{
    std::lock_guard<std::mutex> Guard(GRunsLock);
    FRunMemory& Run = Runs()[Name];
    // A stage is logged when it is left, not when it is entered: opening A logs nothing, opening B
    // logs A, and CloseProbe logs B.
    if (!Run.Probe)
        Run.Probe = std::make_unique<FExportMemoryProbe>(Name);
    else if (!Run.OpenStage.empty())
        Run.Probe->LogMemoryStage(Run.OpenStage);
    Run.OpenStage = Stage;
}

void FPanoramaExportServices::CloseProbe(const FString& Name, const FString& ResultName)
{
    FRunMemory Run;
    {
        std::lock_guard<std::mutex> Guard(GRunsLock);
        const auto It = Runs().find(Name);
        if (It == Runs().end())
            return;
        // Moving the entry out under the lock lets the logging below run without holding it, and a
        // second close for the name finds nothing.
        Run = std::move(It->second);
        Runs().erase(It);
    }
    if (Run.Probe)
    {
        if (!Run.OpenStage.empty())
            Run.Probe->LogMemoryStage(Run.OpenStage);
        Run.Probe->LogMemorySummary(ResultName);
    }
    EndMemoryReservation(Run.Reservation, ResultName);
}

bool FPanoramaExportServices::CheckUpscaleMemoryBudget(uint64 Bytes, uint64 ReserveBytes,
                                                       const FString& Stage, FString& OutError,
                                                       ERenderCaptureFailureReason& OutReason)
{
    const uint64 Available = AvailableCommitBytes();
    const uint64 Safety =
        uint64(std::max(RenderExportCVars::GetInt("r.RenderExport.Upscale.MemorySafetyReserveMB"), 0)) *
        1048576ull;
    const bool bOverflow = ReserveBytes > ~0ull - Safety;
    const uint64 Reserve = bOverflow ? ~0ull : ReserveBytes + Safety;
    // Testing Available >= Bytes first keeps the unsigned subtraction from wrapping. With 10 GiB
    // available and a 3 GiB reserve, a 6 GiB step leaves 4 and passes, while an 8 GiB step leaves
    // 2 and is refused.
    if (!bOverflow && Available >= Bytes && Available - Bytes >= Reserve)
    {
        UE_LOG(LogRenderExport, Verbose,
               "[StillUpscaleMemory] stage=%s additionalBytes=%llu availableCommitBytes=%llu "
               "reserveBytes=%llu accepted=1",
               Stage, (unsigned long long)Bytes, (unsigned long long)Available, (unsigned long long)Reserve);
        return true;
    }
    OutReason = ERenderCaptureFailureReason::InsufficientSystemMemory;
    OutError = "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。";
    UE_LOG(LogRenderExport, Warning,
           "[StillUpscaleMemory] stage=%s additionalBytes=%llu availableCommitBytes=%llu reserveBytes=%llu "
           "accepted=0",
           Stage, (unsigned long long)Bytes, (unsigned long long)Available, (unsigned long long)Reserve);
    return false;
}

uint64 FPanoramaExportServices::GetUpscaleMemoryReserveBytes()
{
    return uint64(std::max(RenderExportCVars::GetInt("r.RenderExport.Upscale.MemoryRuntimeReserveMB"), 0)) *
           1048576ull;
}
