/*
 * Sets memory aside for an export in mapped but unwritten chunks and gives it back as the export's
 * own use grows. EstimateStillMemoryPeak works out the need; AdmitMemoryReservation commits all of
 * it or fails, publishes the reservation and starts a thread whose Regrow passes match the held
 * chunks to what is still outstanding. Yield frees chunks ahead of a large allocation, and
 * ResumeMemoryReservation cancels the yields. EndMemoryReservation joins the thread and frees the
 * rest. A reservation's own Lock guards its chunks and yields; a separate mutex guards the global
 * pointer.
 */
#include "ExportMemoryReserve.h"

#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "HAL/Event.h"
#include "HAL/PlatformMemory.h"
#include "HAL/RunnableThread.h"
#include "String/Printf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>

namespace
{
constexpr double GiB = 1073741824.0;
constexpr uint64 MiB = 1048576ull;

// Refuses a chunk that available memory or the data limit could not back, because mmap alone may
// grant more than exists when the system overcommits.
class FSystemExportMemoryAllocator final : public IExportMemoryAllocator
{
public:
    void* Commit(uint64 Bytes) override
    {
        const FExportCommitFigures Figures = ReadExportCommitFigures();
        // Chunks already held take no pages, so MemAvailable still counts them as free and they
        // have to be subtracted. With 10 GiB available and 7 GiB reserved, a chunk above 3 GiB is
        // refused.
        const uint64 Reserved = uint64(std::max<int64>(GetReservedExportMemoryBytes(), 0));
        // The first test keeps the subtraction in the second from wrapping. The data limit needs
        // no such correction, since held chunks already count in VmData.
        if (Reserved > Figures.MemAvailableBytes || Bytes > Figures.MemAvailableBytes - Reserved ||
            Bytes > Figures.DataLimitRoomBytes)
            return nullptr;
        // Never written: the mapping counts in VmData (and against RLIMIT_DATA) but takes no pages.
        void* Block =
            ::mmap(nullptr, size_t(Bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return Block == MAP_FAILED ? nullptr : Block;
    }
    void Release(void* Block, uint64 Bytes) override { ::munmap(Block, size_t(Bytes)); }
    uint64 GetPrivateCommitBytes() override { return ReadProcessPrivateCommitBytes(); }
};

FSystemExportMemoryAllocator GSystemAllocator;
IExportMemoryAllocator* GAllocator = &GSystemAllocator;

// The total over all reservations, atomic so that the memory probe's thread can read it without a
// reservation's Lock.
std::atomic<int64> GReservedBytes{0};

// The registry: guards only the current-reservation pointer.
std::mutex& RegistryLock()
{
    static std::mutex Lock;
    return Lock;
}
// Weak, so the registry does not keep a reservation alive after its owners have let go.
std::weak_ptr<FExportMemoryReservation> GCurrent;

// Lowers only A to Z and ignores the locale, so UTF-8 bytes pass unchanged. Yield tags thereby
// match in either case.
FString LowerTag(const FString& Tag)
{
    FString Lower = Tag;
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; });
    return Lower;
}
} // namespace

IExportMemoryAllocator& GetExportMemoryAllocator()
{
    return *GAllocator;
}
// Null restores the system allocator, so GAllocator is never null. Chunks are released through
// whichever allocator is current, so a swap has to wait until no reservation holds any.
void SetExportMemoryAllocator(IExportMemoryAllocator* Allocator)
{
    GAllocator = Allocator ? Allocator : &GSystemAllocator;
}

uint64 ReadProcessPrivateCommitBytes()
{
    return FPlatformMemory::GetProcField(FPlatformMemory::ReadProcText("/proc/self/status"), "VmData");
}

FExportCommitFigures ReadExportCommitFigures()
{
    FExportCommitFigures Figures;
    Figures.MemAvailableBytes =
        FPlatformMemory::GetProcField(FPlatformMemory::ReadProcText("/proc/meminfo"), "MemAvailable");
    rlimit Limit{};
    // Without a finite limit the room keeps the struct's default; a process already over its limit
    // gets 0 instead of a wrapped difference.
    if (::getrlimit(RLIMIT_DATA, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
    {
        const uint64 Used = ReadProcessPrivateCommitBytes();
        Figures.DataLimitRoomBytes = uint64(Limit.rlim_cur) > Used ? uint64(Limit.rlim_cur) - Used : 0;
    }
    return Figures;
}

FExportMemoryReservation::FExportMemoryReservation(const FExportMemoryEstimate& Estimate,
                                                   const FString& InSessionName)
    : RenderSize(Estimate.FaceRender), bUpscale(Estimate.bUpscale), RenderPeakBytes(Estimate.RenderBytes),
      UpscaleStageBytes(Estimate.UpscaleStageBytes), ResampleBufferBytes(Estimate.EquirectBytes),
      EncodeBufferBytes(Estimate.EncodeBytes), PredictedPeakBytes(Estimate.PredictedPeakBytes),
      NeedBytes(Estimate.NeedBytes), Detail(Estimate.Detail), SessionName(InSessionName)
{
    // Has to be read before the first chunk is committed, because Regrow measures the export's
    // growth from this figure.
    BaselinePrivateBytes = GAllocator->GetPrivateCommitBytes();
    // Both settings are bounded as signed values before the cast, so a negative one cannot turn
    // into a huge size.
    ChunkBytes =
        uint64(std::clamp(RenderExportCVars::GetInt("r.RenderExport.Memory.ReserveChunkMB"), 4, 1024)) * MiB;
    SlackBytes = uint64(std::max(RenderExportCVars::GetInt("r.RenderExport.Memory.ReserveSlackMB"), 0)) * MiB;
}

// Covers a reservation dropped without EndMemoryReservation. The thread goes first, since Regrow
// could otherwise commit chunks after the release.
FExportMemoryReservation::~FExportMemoryReservation()
{
    StopThread();
    Lock.Lock();
    ReleaseAllChunks();
    Lock.Unlock();
}

// Must be called without Lock held: the thread may be waiting for it in Regrow, and the join would
// then never return.
void FExportMemoryReservation::StopThread()
{
    if (!Thread)
        return;
    bStopRequested.exchange(true);
    if (WakeEvent)
        WakeEvent->Trigger();
    Thread->WaitForCompletion();
    delete Thread;
    Thread = nullptr;
    FEventPool::Return(WakeEvent);
    WakeEvent = nullptr;
}

uint32 FExportMemoryReservation::Run()
{
    while (!bStopRequested.load())
    {
        Regrow();
        // Rebalances about every 100 ms, or at once when a resume or a stop triggers the event.
        WakeEvent->Wait(100);
    }
    return 0;
}

void FExportMemoryReservation::Stop()
{
    bStopRequested.exchange(true);
    if (WakeEvent)
        WakeEvent->Trigger();
}

// The caller holds Lock. The chunk list and the global total change together, here and in
// ReleaseNewestChunk, so the total stays equal to what is held.
bool FExportMemoryReservation::CommitChunk()
{
    void* Block = GAllocator->Commit(ChunkBytes);
    if (!Block)
        return false;
    Chunks.push_back(Block);
    GReservedBytes += int64(ChunkBytes);
    return true;
}

// The caller holds Lock and has checked that there is a chunk; back() on an empty vector is
// undefined.
void FExportMemoryReservation::ReleaseNewestChunk()
{
    GAllocator->Release(Chunks.back(), ChunkBytes);
    Chunks.pop_back();
    GReservedBytes -= int64(ChunkBytes);
}

void FExportMemoryReservation::ReleaseAllChunks()
{
    while (!Chunks.empty())
        ReleaseNewestChunk();
}

uint64 FExportMemoryReservation::GetHeldBytes() const
{
    Lock.Lock();
    const uint64 Held = uint64(Chunks.size()) * ChunkBytes;
    Lock.Unlock();
    return Held;
}

int32 FExportMemoryReservation::GetChunkCount() const
{
    Lock.Lock();
    const int32 Count = int32(Chunks.size());
    Lock.Unlock();
    return Count;
}

bool FExportMemoryReservation::IsFinished() const
{
    Lock.Lock();
    const bool bDone = bFinished;
    Lock.Unlock();
    return bDone;
}

void FExportMemoryReservation::Regrow()
{
    Lock.Lock();
    if (bFinished)
    {
        Lock.Unlock();
        return;
    }
    const uint64 Held = uint64(Chunks.size()) * ChunkBytes;
    const uint64 Private = GAllocator->GetPrivateCommitBytes();
    // Whatever exceeds the baseline and the held chunks is the export's own growth: a 2 GiB
    // baseline, 6 GiB held and 9 GiB measured make 1 GiB.
    const uint64 Own = BaselinePrivateBytes + Held;
    const uint64 Growth = Private > Own ? Private - Own : 0;
    if (Growth > GrowthPeakBytes.load(std::memory_order_relaxed))
        GrowthPeakBytes.store(Growth, std::memory_order_release);
    // Bytes already used, yielded or covered by slack need no holding. A need of 10 GiB less 2
    // yielded, 0.5 slack and 1 growth leaves a target of 6.5 GiB.
    const uint64 Given = YieldedBytes + SlackBytes + Growth;
    const uint64 Target = Given < NeedBytes ? NeedBytes - Given : 0;
    // Releases only when a whole chunk lies above the target, while the loop below adds only
    // chunks that fit under it. With 256 MiB chunks and a 1000 MiB target, both 3 and 4 chunks
    // stay put, so small changes do not cause churn.
    while (!Chunks.empty() && uint64(Chunks.size()) * ChunkBytes >= Target + ChunkBytes)
        ReleaseNewestChunk();
    while ((uint64(Chunks.size()) + 1) * ChunkBytes <= Target)
    {
        if (!CommitChunk())
        {
            // Later passes try again, but the warning appears once per reservation.
            if (!bRegrowFailureLogged)
            {
                bRegrowFailureLogged = true;
                UE_LOG(LogRenderExport, Warning,
                       "[ExportMem] session=%s reservation regrow failed held=%.2fGiB target=%.2fGiB "
                       "(其他程序占用了释放出来的内存)",
                       SessionName, double(Chunks.size() * ChunkBytes) / GiB, double(Target) / GiB);
            }
            break;
        }
    }
    Lock.Unlock();
}

// Frees chunks on the caller's thread, so the room exists before the allocation that needs it;
// YieldedBytes then keeps Regrow from taking it back.
void FExportMemoryReservation::Yield(uint64 Bytes, const FString& Tag)
{
    Lock.Lock();
    if (bFinished)
    {
        Lock.Unlock();
        return;
    }
    // Requests under one tag do not add up, the highest counts. 300 MiB and then 500 MiB yield 500
    // MiB in total, and a later 400 MiB changes nothing. A new tag starts at 0.
    int64& Previous = TagYields[LowerTag(Tag)];
    if (uint64(std::max<int64>(Previous, 0)) >= Bytes)
    {
        Lock.Unlock();
        return;
    }
    const uint64 Increase = Bytes - uint64(std::max<int64>(Previous, 0));
    Previous = int64(Bytes);
    YieldedBytes += Increase;
    const uint64 HeldBefore = uint64(Chunks.size()) * ChunkBytes;
    uint64 Released = 0;
    // Whole chunks go, so more than asked may be freed: 300 MiB with 256 MiB chunks releases 512
    // MiB. It stops early when none are left.
    while (Released < Increase && !Chunks.empty())
    {
        ReleaseNewestChunk();
        Released += ChunkBytes;
    }
    UE_LOG(
        LogRenderExport, Log,
        "[ExportMem] session=%s reservation yield tag=%s request=%.2fGiB released=%.2fGiB held=%.2f->%.2fGiB",
        SessionName, Tag, double(Bytes) / GiB, double(Released) / GiB, double(HeldBefore) / GiB,
        double(Chunks.size() * ChunkBytes) / GiB);
    Lock.Unlock();
}

bool EstimateStillMemoryPeak(ERenderCaptureTech Tech, FIntPoint RenderSize, bool bUpscale,
                             FExportMemoryEstimate& OutEstimate, uint64 BorderCacheBytes)
{
    OutEstimate = FExportMemoryEstimate();
    // A panorama or an empty size returns false with the estimate already reset.
    if (Tech == ERenderCaptureTech::Panorama || RenderSize.X < 1 || RenderSize.Y < 1)
        return false;
    OutEstimate.FaceRender = RenderSize;
    OutEstimate.bUpscale = bUpscale;
    const double Megapixels = double(RenderSize.X) * double(RenderSize.Y) * 1e-6;
    OutEstimate.RenderBytes =
        uint64(std::max(EstimateRenderMemoryGiB(Megapixels), 0.0) * GiB) + BorderCacheBytes;
    OutEstimate.UpscaleStageBytes = bUpscale ? 1280 * MiB : 0;
    // The two stages are taken as not overlapping, so the peak is the larger one and not the sum.
    OutEstimate.PredictedPeakBytes = std::max(OutEstimate.RenderBytes, OutEstimate.UpscaleStageBytes);
    const double Margin =
        std::max(double(RenderExportCVars::GetFloat("r.RenderExport.Memory.ReserveMargin")), 1.0);
    // A margin below 1 counts as 1, so the need always exceeds the prediction. A 4 GiB peak with
    // margin 1.25 needs 5.5 GiB.
    OutEstimate.NeedBytes = uint64(double(OutEstimate.PredictedPeakBytes) * Margin) + 512 * MiB;
    OutEstimate.Detail = Printf(
        "render=%dx%d upscale=%d renderPeak=%.2fGiB upscaleStage=%.2fGiB", RenderSize.X, RenderSize.Y,
        int32(bUpscale), double(OutEstimate.RenderBytes) / GiB, double(OutEstimate.UpscaleStageBytes) / GiB);
    if (BorderCacheBytes != 0)
        OutEstimate.Detail += Printf(" borderCacheBytes=%llu", (unsigned long long)BorderCacheBytes);
    return true;
}

// All or nothing: on failure the chunks are released and null is returned, while OutCommittedBytes
// tells how far it got.
std::shared_ptr<FExportMemoryReservation> AdmitMemoryReservation(const FExportMemoryEstimate& Estimate,
                                                                 const FString& SessionName,
                                                                 uint64& OutCommittedBytes)
{
    auto Reservation = std::make_shared<FExportMemoryReservation>(Estimate, SessionName);
    FExportMemoryReservation& R = *Reservation;
    R.Lock.Lock();
    bool bFailed = false;
    // Rounds the need up to whole chunks: 1000 MiB in 256 MiB chunks commits four of them.
    while (uint64(R.Chunks.size()) * R.ChunkBytes < R.NeedBytes)
    {
        if (!R.CommitChunk())
        {
            bFailed = true;
            break;
        }
    }
    OutCommittedBytes = uint64(R.Chunks.size()) * R.ChunkBytes;
    if (bFailed)
    {
        UE_LOG(LogRenderExport, Warning,
               "[ExportMem] session=%s reservation=failed need=%.2fGiB committed=%.2fGiB | %s", R.SessionName,
               double(R.NeedBytes) / GiB, double(OutCommittedBytes) / GiB, R.Detail);
        R.ReleaseAllChunks();
        R.bFinished = true;
        R.Lock.Unlock();
        return nullptr;
    }
    R.Lock.Unlock();
    UE_LOG(LogRenderExport, Log,
           "[ExportMem] session=%s reservation=ok predictedPeak=%.2fGiB need=%.2fGiB committed=%.2fGiB | %s",
           R.SessionName, double(R.PredictedPeakBytes) / GiB, double(R.NeedBytes) / GiB,
           double(OutCommittedBytes) / GiB, R.Detail);
    {
        // Published only once fully committed, so a yield cannot reach a partial reservation. A
        // newer reservation replaces the older one as current.
        std::lock_guard<std::mutex> Guard(RegistryLock());
        GCurrent = Reservation;
    }
    R.WakeEvent = FEventPool::Get(false);
    // The thread gets a raw pointer, which is why both the destructor and EndMemoryReservation
    // join it.
    R.Thread = FRunnableThread::Create(&R, "RenderExportMemReserve", 64 * 1024, TPri_BelowNormal, 0);
    return Reservation;
}

// The returned pointer keeps the reservation alive while it is used, even if another thread ends
// it meanwhile; users therefore check bFinished under Lock.
std::shared_ptr<FExportMemoryReservation> PinCurrentMemoryReservation()
{
    std::lock_guard<std::mutex> Guard(RegistryLock());
    return GCurrent.lock();
}

void YieldExportMemory(uint64 Bytes, const FString& Tag)
{
    const std::shared_ptr<FExportMemoryReservation> Pinned = PinCurrentMemoryReservation();
    if (Pinned && Bytes != 0)
        Pinned->Yield(Bytes, Tag);
}

// Cancels the yields of all tags; the given one only goes into the log. Nothing is committed here:
// the trigger wakes the thread, whose next Regrow refills the chunks.
void ResumeMemoryReservation(const FString& Tag)
{
    const std::shared_ptr<FExportMemoryReservation> Pinned = PinCurrentMemoryReservation();
    if (!Pinned)
        return;
    FExportMemoryReservation& R = *Pinned;
    R.Lock.Lock();
    if (R.bFinished || R.YieldedBytes == 0)
    {
        R.Lock.Unlock();
        return;
    }
    R.YieldedBytes = 0;
    R.TagYields.clear();
    UE_LOG(LogRenderExport, Log, "[ExportMem] session=%s reservation resume tag=%s held=%.2fGiB",
           R.SessionName, Tag, double(R.Chunks.size() * R.ChunkBytes) / GiB);
    R.Lock.Unlock();
    if (R.WakeEvent)
        R.WakeEvent->Trigger();
}

void EndMemoryReservation(const std::shared_ptr<FExportMemoryReservation>& Reservation,
                          const FString& ResultName)
{
    if (!Reservation)
        return;
    {
        std::lock_guard<std::mutex> Guard(RegistryLock());
        // Ending an older reservation must not unregister a newer one.
        if (GCurrent.lock() == Reservation)
            GCurrent.reset();
    }
    FExportMemoryReservation& R = *Reservation;
    // Joined before Lock is taken and before the release, so Regrow can neither block the join nor
    // commit chunks afterwards.
    R.StopThread();
    R.Lock.Lock();
    // A second call finds bFinished set and neither releases nor logs again.
    if (!R.bFinished)
    {
        R.bFinished = true;
        R.ReleaseAllChunks();
        const uint64 Peak = R.GrowthPeakBytes.load(std::memory_order_acquire);
        UE_LOG(
            LogRenderExport, Log,
            "[ExportMem] session=%s reservation end result=%s render=%dx%d upscale=%d predictedPeak=%.2fGiB "
            "need=%.2fGiB actualGrowthPeak=%.2fGiB (actual/predicted %.0f%%)",
            R.SessionName, ResultName, R.RenderSize.X, R.RenderSize.Y, int32(R.bUpscale),
            double(R.PredictedPeakBytes) / GiB, double(R.NeedBytes) / GiB, double(Peak) / GiB,
            R.PredictedPeakBytes ? double(Peak) * 100.0 / double(R.PredictedPeakBytes) : 0.0);
    }
    R.Lock.Unlock();
}

int64 GetReservedExportMemoryBytes()
{
    return GReservedBytes.load();
}

void OnBeforeLargeAllocation(const std::vector<FString>& Args)
{
    const long long Megabytes = Args.empty() ? 0 : std::strtoll(Args[0].c_str(), nullptr, 10);
    const FString Tag = Args.size() >= 2 ? Args[1] : FString("unknown");
    const std::shared_ptr<FExportMemoryReservation> Pinned = PinCurrentMemoryReservation();
    // The division test makes a huge count saturate instead of wrapping. Text that is not a number
    // parses as 0 and, like a negative count, yields nothing.
    if (Pinned && Megabytes > 0)
        Pinned->Yield(uint64(Megabytes) > ~0ull / MiB ? ~0ull : uint64(Megabytes) * MiB, Tag);
}
