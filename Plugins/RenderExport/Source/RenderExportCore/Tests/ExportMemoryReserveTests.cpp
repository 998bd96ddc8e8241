/*
 * Exercises the reservation that sets memory aside for an export: an estimate gives the need,
 * admission commits it in whole chunks or gives everything back, yields and Regrow shrink or
 * refill it, and ending it releases the rest. Fixture tests run against a fake allocator with an
 * adjustable cap and an adjustable size for the rest of the process, so the chunk arithmetic is
 * exact. The system tests use real mappings, one of them in a child process under a data limit.
 * Each admitted reservation has to be ended before its test finishes, because the current
 * reservation and the reserved total are shared by the process.
 */
#include "ExportMemoryReserve.h"
#include "LogText.h"
#include "PanoramaExportServices.h"

#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Misc/OutputDevice.h"
#include "ScopedCVar.h"
#include "String/Printf.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
constexpr uint64 MiB = 1048576ull;
constexpr double GiB = 1073741824.0;

// Hands out distinct fake addresses up to a byte cap and records what is outstanding; the process's
// private commit is the test's other memory plus the outstanding chunks, as VmData would count them.
// The reservation's thread calls it too.
class FFakeAllocator final : public IExportMemoryAllocator
{
public:
    // Starts at the largest value, which means no limit. These counters are atomic because a test
    // changes or reads them without the mutex while the reservation's thread may be inside Commit
    // or Release.
    std::atomic<uint64> CapBytes{~0ull};
    std::atomic<uint64> OtherBytes{4ull << 30};
    std::atomic<uint64> OutstandingBytes{0};
    std::atomic<int32> Commits{0};
    std::atomic<int32> Releases{0};

    void* Commit(uint64 Bytes) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        // A refusal returns before any counter moves, so Commits counts only the chunks really
        // handed out.
        if (OutstandingBytes + Bytes > CapBytes)
            return nullptr;
        OutstandingBytes += Bytes;
        ++Commits;
        // The addresses are never dereferenced. Next is increased first, so the first block is
        // 0x10000 and not null, and no address is used twice, which lets Live recognise a stale
        // release.
        void* Block = reinterpret_cast<void*>(uintptr_t(0x10000) * uintptr_t(++Next));
        Live.insert(Block);
        return Block;
    }
    void Release(void* Block, uint64 Bytes) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        // Fails when a block is released twice or was never handed out.
        EXPECT_EQ(Live.erase(Block), 1u);
        OutstandingBytes -= Bytes;
        ++Releases;
    }
    // Leaves out nothing the reservation holds, so the code under test has to subtract its own
    // chunks to find how much the export itself uses.
    uint64 GetPrivateCommitBytes() override { return OtherBytes + OutstandingBytes; }
    bool NoneLive()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Live.empty();
    }

private:
    std::mutex Mutex;
    std::set<void*> Live;
    uint64 Next = 0;
};

class ExportMemoryReserveTest : public testing::Test
{
protected:
    void SetUp() override { SetExportMemoryAllocator(&Fake); }
    // Detaches the fake before the member is destroyed, then checks that nothing is still
    // reserved; a test that forgets to end its reservation fails here.
    void TearDown() override
    {
        SetExportMemoryAllocator(nullptr);
        EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    }

    // Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    static FExportMemoryEstimate Estimate8K()
    {
        FExportMemoryEstimate Estimate;
        EXPECT_TRUE(
            EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(7680, 4320), false, Estimate));
        return Estimate;
    }

    FFakeAllocator Fake;
};
} // namespace

TEST_F(ExportMemoryReserveTest, An8KStillNeedsItsCurvePeakTimesTheMarginAndCommits142Chunks)
{
    const FExportMemoryEstimate Estimate = Estimate8K();
    EXPECT_EQ(Estimate.RenderBytes, 7462505676ull);
    EXPECT_EQ(Estimate.PredictedPeakBytes, 7462505676ull);
    // The margin is a float, so it is widened from 1.2f; a double 1.2 would give a need about 356
    // bytes smaller. The need is 9491878079 bytes, or 141.44 chunks of 64 MiB, and rounds up to
    // 142 chunks, which is 8.875 GiB.
    EXPECT_EQ(Estimate.NeedBytes, uint64(7462505676.0 * double(1.2f)) + 512 * MiB);
    EXPECT_EQ(Estimate.Detail, "render=7680x4320 upscale=0 renderPeak=6.95GiB upscaleStage=0.00GiB");

    FScopedCVar Slack("r.RenderExport.Memory.ReserveSlackMB", "0"); // the thread then keeps all 142
    FScopedLogCapture Log;
    uint64 Committed = 0;
    std::shared_ptr<FExportMemoryReservation> Reservation =
        AdmitMemoryReservation(Estimate, "Still8K", Committed);
    ASSERT_NE(Reservation, nullptr);
    EXPECT_EQ(Committed, 142 * 64 * MiB);
    EXPECT_EQ(GetReservedExportMemoryBytes(), int64(142 * 64 * MiB));
    EXPECT_TRUE(
        LogHas(Log, Printf("[ExportMem] session=Still8K reservation=ok predictedPeak=6.95GiB need=%.2fGiB "
                           "committed=8.88GiB | render=7680x4320",
                           double(Estimate.NeedBytes) / GiB)));
    // Pinning hands out shared ownership of the same object that admission returned, so a caller
    // can keep it alive while using it.
    EXPECT_EQ(PinCurrentMemoryReservation(), Reservation);

    EndMemoryReservation(Reservation, "Success");
    // Ending twice is allowed: the second call must neither log again nor release chunks again.
    EndMemoryReservation(Reservation, "Success");
    EXPECT_EQ(
        LogCount(Log,
                 "[ExportMem] session=Still8K reservation end result=Success render=7680x4320 upscale=0"),
        1);
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    EXPECT_EQ(Fake.OutstandingBytes, 0u);
    EXPECT_EQ(PinCurrentMemoryReservation(), nullptr);
}

TEST_F(ExportMemoryReserveTest, ARefusedAdmissionReleasesEveryChunkAndReportsWhatFit)
{
    Fake.CapBytes = 3ull << 30; // 48 chunks fit
    FScopedLogCapture Log;
    uint64 Committed = 0;
    EXPECT_EQ(AdmitMemoryReservation(Estimate8K(), "Refused", Committed), nullptr);
    // Committed reports how far the attempt got, 48 chunks or 3 GiB, although all of them have
    // been released by the time the call returns.
    EXPECT_EQ(Committed, 48 * 64 * MiB);
    EXPECT_EQ(Fake.Commits, 48);
    EXPECT_EQ(Fake.Releases, 48);
    EXPECT_TRUE(Fake.NoneLive());
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    EXPECT_EQ(PinCurrentMemoryReservation(), nullptr);
    EXPECT_TRUE(LogHas(
        Log,
        "[ExportMem] session=Refused reservation=failed need=8.84GiB committed=3.00GiB | render=7680x4320"));
}

TEST_F(ExportMemoryReserveTest, EstimatesEveryStillTechniqueAndRespectsTheUpscaleStageAndMargin)
{
    FExportMemoryEstimate Estimate;
    // Every still technique holds its full-size images: one rule for all of them.
    ASSERT_TRUE(
        EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(3840, 2160), false, Estimate));
    const uint64 PathTracedNeed = Estimate.NeedBytes;
    for (const ERenderCaptureTech Tech : {ERenderCaptureTech::Lumen, ERenderCaptureTech::RayTracing})
    {
        ASSERT_TRUE(EstimateStillMemoryPeak(Tech, FIntPoint(3840, 2160), false, Estimate));
        EXPECT_EQ(Estimate.NeedBytes, PathTracedNeed);
    }
    // Panorama faces are admitted by their run, not one by one.
    EXPECT_FALSE(
        EstimateStillMemoryPeak(ERenderCaptureTech::Panorama, FIntPoint(3840, 2160), false, Estimate));
    // The estimate still held the ray-traced figures from the loop, so the 0 shows that a refused
    // technique clears the output.
    EXPECT_EQ(Estimate.NeedBytes, 0u);
    EXPECT_FALSE(
        EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(0, 2160), false, Estimate));
    // A small upscaled still: the upscale stage is the peak.
    ASSERT_TRUE(
        EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(1920, 1080), true, Estimate));
    // The predicted peak is the larger of the two stages, not their sum: the 1280 MiB of the
    // upscale exceeds the render peak at this size.
    EXPECT_EQ(Estimate.UpscaleStageBytes, 1280 * MiB);
    EXPECT_EQ(Estimate.PredictedPeakBytes, 1280 * MiB);
    {
        // A margin below 1 is raised to 1, so the need cannot fall under the predicted peak: 1280
        // MiB plus the fixed 512 MiB.
        FScopedCVar Margin("r.RenderExport.Memory.ReserveMargin", "0.5");
        ASSERT_TRUE(
            EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(1920, 1080), true, Estimate));
        EXPECT_EQ(Estimate.NeedBytes, 1280 * MiB + 512 * MiB);
    }
}

TEST_F(ExportMemoryReserveTest, ChunkAndSlackSettingsAreClamped)
{
    // Chunk sizes are held between 4 and 1024 MiB, so 1 becomes 4 and 5000 becomes 1024. The
    // negative slack must not stop the admission.
    struct FCase
    {
        const char* Chunk;
        const char* Slack;
        uint64 ChunkBytes;
    } Cases[] = {{"1", "-5", 4 * MiB}, {"5000", "0", 1024 * MiB}, {"64", "512", 64 * MiB}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Chunk);
        FScopedCVar Chunk("r.RenderExport.Memory.ReserveChunkMB", Case.Chunk);
        FScopedCVar Slack("r.RenderExport.Memory.ReserveSlackMB", Case.Slack);
        FExportMemoryEstimate Estimate;
        ASSERT_TRUE(
            EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(1920, 1080), false, Estimate));
        uint64 Committed = 0;
        auto Reservation = AdmitMemoryReservation(Estimate, "Chunks", Committed);
        ASSERT_NE(Reservation, nullptr);
        EXPECT_EQ(Reservation->GetChunkBytes(), Case.ChunkBytes);
        // These three checks together say that the commit is the smallest multiple of the chunk
        // size that covers the need.
        EXPECT_EQ(Committed % Case.ChunkBytes, 0u);
        EXPECT_GE(Committed, Estimate.NeedBytes);
        EXPECT_LT(Committed, Estimate.NeedBytes + Case.ChunkBytes);
        EndMemoryReservation(Reservation, "Cancelled");
    }
}

TEST_F(ExportMemoryReserveTest, YieldsCountTheLargestRequestPerTagUntilTheResume)
{
    FScopedCVar Slack("r.RenderExport.Memory.ReserveSlackMB", "0");
    uint64 Committed = 0;
    auto Reservation = AdmitMemoryReservation(Estimate8K(), "Yields", Committed);
    ASSERT_NE(Reservation, nullptr);
    // Regrow runs the same step as the reservation's thread, at once, so the test need not wait
    // for it. With no slack it leaves the 142 admitted chunks alone.
    Reservation->Regrow();
    const uint64 Full = Reservation->GetHeldBytes();
    FScopedLogCapture Log;

    // 500 MiB is 7.8 chunks, so 8 are released.
    YieldExportMemory(500 * MiB, "Upscale");
    EXPECT_EQ(Reservation->GetHeldBytes(), Full - 8 * 64 * MiB); // whole chunks, at least the request
    // Tags are compared without regard to case, and a tag's requests are not added up: only the
    // part above its largest request so far releases anything.
    YieldExportMemory(300 * MiB, "UPSCALE");                     // same entry, smaller: nothing
    EXPECT_EQ(Reservation->GetHeldBytes(), Full - 8 * 64 * MiB);
    EXPECT_EQ(LogCount(Log, "reservation yield tag="), 1);
    // Raises the entry from 500 to 800 MiB. The extra 300 MiB takes 5 chunks, which is 320 MiB or
    // the 0.31GiB in the log, and 8 + 5 makes 13.
    YieldExportMemory(800 * MiB, "upscale"); // 300 MiB more
    EXPECT_EQ(Reservation->GetHeldBytes(), Full - 13 * 64 * MiB);
    EXPECT_TRUE(LogHas(
        Log, "[ExportMem] session=Yields reservation yield tag=upscale request=0.78GiB released=0.31GiB"));

    // The thread's step keeps the lowered target until the resume.
    Reservation->Regrow();
    // The target is now 141.44 - 12.5 = 128.94 chunks, and 129 are held. The bound leaves one
    // chunk of play for the rounding of the step.
    EXPECT_LE(Reservation->GetHeldBytes(), Full - 12 * 64 * MiB);
    // A resume clears what was yielded under any tag, here upscale; its own tag only labels the
    // log line.
    ResumeMemoryReservation("Encode");
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Yields reservation resume tag=Encode held="));
    Reservation->Regrow();
    // Growing stops at the last whole chunk below the need (admission rounded up).
    EXPECT_EQ(Reservation->GetHeldBytes(), Reservation->NeedBytes / (64 * MiB) * (64 * MiB));

    const int32 Lines = int32(Log.GetLines().size());
    ResumeMemoryReservation("Encode"); // nothing yielded: no line
    EXPECT_EQ(int32(Log.GetLines().size()), Lines);
    EndMemoryReservation(Reservation, "Success");
    YieldExportMemory(500 * MiB, "Late"); // no current reservation: nothing
    EXPECT_EQ(LogCount(Log, "tag=Late"), 0);
}

// Regrow works in both directions. Its target is the need, less the slack, less what the export
// has allocated itself since admission, so that reservation and export together stay near the
// need.
TEST_F(ExportMemoryReserveTest, RegrowGivesBackTheSlackAndTheExportsGrowthAndLogsOneFailure)
{
    uint64 Committed = 0;
    auto Reservation = AdmitMemoryReservation(Estimate8K(), "Regrow", Committed);
    ASSERT_NE(Reservation, nullptr);
    const uint64 Need = Reservation->NeedBytes;
    Reservation->Regrow();
    // Held = need - slack (512 MiB), to within one chunk.
    EXPECT_LT(Reservation->GetHeldBytes(), Need - 512 * MiB + 64 * MiB);
    EXPECT_GT(Reservation->GetHeldBytes() + 64 * MiB, Need - 512 * MiB);

    Fake.OtherBytes += 2048 * MiB; // the export grew by 2 GiB
    Reservation->Regrow();
    // 2560 MiB is the slack of 512 plus the growth of 2048, which leaves a target of about 6492
    // MiB.
    EXPECT_LT(Reservation->GetHeldBytes(), Need - 2560 * MiB + 64 * MiB);
    EXPECT_GT(Reservation->GetHeldBytes() + 64 * MiB, Need - 2560 * MiB);

    // The export shrinks again but another program took the memory: one warning only (from this
    // thread or the reservation's).
    FScopedLogCapture Log;
    // The cap has to drop to the present total before OtherBytes falls. In the other order the
    // reservation's thread could refill in between, and the expected failure would not occur.
    Fake.CapBytes = Fake.OutstandingBytes.load();
    Fake.OtherBytes -= 2048 * MiB;
    Reservation->Regrow();
    Reservation->Regrow();
    EXPECT_EQ(LogCount(Log, "[ExportMem] session=Regrow reservation regrow failed held="), 1);
    EndMemoryReservation(Reservation, "Failed");
}

TEST_F(ExportMemoryReserveTest, TheConsoleCommandYieldsWholeMegabytesAndIgnoresBadSizes)
{
    FScopedCVar Slack("r.RenderExport.Memory.ReserveSlackMB", "0");
    IConsoleManager& Console = IConsoleManager::Get();
    FScopedLogCapture Log;
    // Without a reservation the command does nothing.
    EXPECT_TRUE(Console.Exec(nullptr, "RenderExport.Memory.BeforeLargeAllocation 256", *GLog));
    EXPECT_EQ(LogCount(Log, "reservation yield"), 0);

    uint64 Committed = 0;
    auto Reservation = AdmitMemoryReservation(Estimate8K(), "Command", Committed);
    ASSERT_NE(Reservation, nullptr);
    Reservation->Regrow();
    const uint64 Full = Reservation->GetHeldBytes();
    // The size must begin with a positive number. Text, zero, a negative number, no argument and a
    // number behind a letter all leave the reservation as it was.
    for (const char* Words : {"abc", "0", "-5", "", "x256"})
    {
        SCOPED_TRACE(Words);
        EXPECT_TRUE(
            Console.Exec(nullptr, Printf("RenderExport.Memory.BeforeLargeAllocation %s", Words), *GLog));
        EXPECT_EQ(Reservation->GetHeldBytes(), Full);
    }
    EXPECT_EQ(LogCount(Log, "reservation yield"), 0);
    EXPECT_TRUE(Console.Exec(nullptr, "RenderExport.Memory.BeforeLargeAllocation 256", *GLog));
    // A command without a second word yields under the tag unknown; 256 MiB is exactly 4 chunks.
    EXPECT_TRUE(LogHas(Log, "reservation yield tag=unknown request=0.25GiB released=0.25GiB"));
    EXPECT_EQ(Reservation->GetHeldBytes(), Full - 256 * MiB);
    // The number is read up to the first other character, so the MB suffix does no harm; the
    // second word is the tag and later words are ignored. OIDN is a new tag, so its 128 MiB come
    // on top of the 256.
    EXPECT_TRUE(Console.Exec(nullptr, "RenderExport.Memory.BeforeLargeAllocation 128MB OIDN extra", *GLog));
    EXPECT_TRUE(LogHas(Log, "reservation yield tag=OIDN request=0.12GiB released=0.12GiB"));
    EndMemoryReservation(Reservation, "Success");
}

// The system allocator: real untouched mappings that show in VmData and go again at the end.
TEST(ExportMemorySystemTest, ChunksAreMappingsCountedInVmData)
{
    FScopedCVar Slack("r.RenderExport.Memory.ReserveSlackMB", "0"); // the thread then keeps every chunk
    FExportMemoryEstimate Estimate;
    ASSERT_TRUE(
        EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(1920, 1080), false, Estimate));
    const uint64 Before = ReadProcessPrivateCommitBytes();
    ASSERT_GT(Before, 0u);
    uint64 Committed = 0;
    auto Reservation = AdmitMemoryReservation(Estimate, "System", Committed);
    ASSERT_NE(Reservation, nullptr) << "MemAvailable=" << ReadExportCommitFigures().MemAvailableBytes;
    // VmData counts private writable mappings even when no page has been touched, so the chunks
    // show without using physical memory. The bound is one-sided because other allocations may add
    // to it.
    EXPECT_GE(ReadProcessPrivateCommitBytes(), Before + Committed);
    EndMemoryReservation(Reservation, "Success");
    EXPECT_LT(ReadProcessPrivateCommitBytes(), Before + Committed);
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
}

// Runs only inside the child process the next test starts: a data limit 1 GiB above the current use
// refuses an 8K still, and the kernel refuses a mapping beyond it too.
TEST(ExportMemoryChild, RefusedUnderADataLimit)
{
    // The limit below is process-wide and an unprivileged process cannot raise it again, so in a
    // normal run this test must stop before setting it.
    if (!std::getenv("VELMORA_EXPORT_MEMORY_CHILD"))
        GTEST_SKIP() << "runs in the child of ARealDataLimitRefusesTheAdmission";
    const uint64 Used = ReadProcessPrivateCommitBytes();
    rlimit Limit{};
    Limit.rlim_cur = Limit.rlim_max = rlim_t(Used + 1024 * MiB);
    ASSERT_EQ(::setrlimit(RLIMIT_DATA, &Limit), 0);
    // The heap may trim a few pages between the two reads of VmData; 1 MiB covers that and nothing more.
    EXPECT_LE(ReadExportCommitFigures().DataLimitRoomBytes, 1025 * MiB);

    FExportMemoryEstimate Estimate;
    ASSERT_TRUE(
        EstimateStillMemoryPeak(ERenderCaptureTech::PathTracer, FIntPoint(7680, 4320), false, Estimate));
    uint64 Committed = 0;
    EXPECT_EQ(AdmitMemoryReservation(Estimate, "Child", Committed), nullptr);
    // Some chunks fit under the limit and the rest did not: the attempt must get past the first
    // chunk and stop within the 1 GiB of room.
    EXPECT_GT(Committed, 0u);
    EXPECT_LE(Committed, 1024 * MiB);
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    // Shows that the refused attempt unmapped its chunks; less than one chunk of other growth is
    // tolerated.
    EXPECT_LT(ReadProcessPrivateCommitBytes(), Used + 64 * MiB);
    // 2 GiB is beyond the 1 GiB of room, so this checks that the kernel enforces the limit apart
    // from the reservation's own arithmetic.
    void* Beyond =
        ::mmap(nullptr, size_t(2048 * MiB), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_EQ(Beyond, MAP_FAILED);
    std::printf("CHILD-REFUSED committed=%llu\n", (unsigned long long)Committed);
    // Flushed at once because the parent waits for this text, and redirected output may otherwise
    // stay in the buffer until exit.
    std::fflush(stdout);
}

TEST(ExportMemorySystemTest, ARealDataLimitRefusesTheAdmission)
{
    char Self[4096] = {};
    // readlink does not add a terminating zero, so the path is built from the returned length.
    const ssize_t Length = ::readlink("/proc/self/exe", Self, sizeof(Self) - 1);
    ASSERT_GT(Length, 0);
    FTestProcess Child(std::string(Self, size_t(Length)),
                       {"--gtest_filter=ExportMemoryChild.RefusedUnderADataLimit"},
                       {"VELMORA_EXPORT_MEMORY_CHILD=1"});
    // The exit code alone is not enough: a skipped test also exits with 0. Only this text proves
    // that the child ran to its end.
    EXPECT_TRUE(Child.WaitForText("CHILD-REFUSED committed=", 60000)) << Child.GetOutput();
    EXPECT_EQ(Child.WaitForExitCode(60000), 0) << Child.GetOutput();
    EXPECT_NE(Child.GetOutput().find("reservation=failed need=8.84GiB"), std::string::npos)
        << Child.GetOutput();
}

// The panorama reaches the reservation and the probe by run name through its services.
TEST_F(ExportMemoryReserveTest, ThePanoramaServicesKeepTheRunsReservationAndProbeUntilTheClose)
{
    FPanoramaExportServices Services;
    FExportMemoryEstimate Estimate;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(1024, 1024, false, true, false, 4096, 2048, 0, Estimate));
    FScopedLogCapture Log;
    uint64 Committed = 0;
    ASSERT_TRUE(Services.AdmitMemoryReservation(Estimate, "Panorama:RUN", Committed));
    EXPECT_GE(Committed, Estimate.NeedBytes);
    Services.OpenProbeStage("Panorama:RUN", "Face0_PosX");
    Services.OpenProbeStage("Panorama:RUN", "Resample");
    // Takes no run name: it acts on the current reservation, which the admission above made the
    // run's own.
    Services.ReleaseMemoryReservation(256 * MiB, "PanoramaResample");
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Panorama:RUN reservation yield tag=PanoramaResample"));
    Services.ResumeMemoryReservation("PanoramaResampleDone");
    // Closing the probe also ends the reservation of the same name; no other call here does, and
    // the checks below expect exactly one end line and nothing reserved.
    Services.CloseProbe("Panorama:RUN", "Success");
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Panorama:RUN event=begin"));
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Panorama:RUN stage=Face0_PosX stageSeconds="));
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Panorama:RUN stage=Resample stageSeconds="));
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Panorama:RUN event=summary result=Success"));
    EXPECT_EQ(LogCount(Log, "[ExportMem] session=Panorama:RUN reservation end result=Success"), 1);
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    Services.CloseProbe("Panorama:RUN", "Success"); // already closed: nothing
    EXPECT_EQ(LogCount(Log, "event=summary"), 1);

    // With no room at all the first chunk fails, so Committed must be overwritten with 0 instead
    // of keeping the earlier run's figure.
    Fake.CapBytes = 0;
    EXPECT_FALSE(Services.AdmitMemoryReservation(Estimate, "Panorama:REFUSED", Committed));
    EXPECT_EQ(Committed, 0u);
}

TEST_F(ExportMemoryReserveTest, TheUpscaleBudgetRefusesStepsThatLeaveTooLittle)
{
    FPanoramaExportServices Services;
    FString Error;
    ERenderCaptureFailureReason Reason = ERenderCaptureFailureReason::None;
    EXPECT_TRUE(Services.CheckUpscaleMemoryBudget(1 * MiB, 0, "PanoramaEncode", Error, Reason));
    // Checked before the refusals, since the next call fills Error and nothing clears it here.
    EXPECT_TRUE(Error.empty());
    FScopedLogCapture Log;
    EXPECT_FALSE(Services.CheckUpscaleMemoryBudget(1ull << 60, 0, "PanoramaEncode", Error, Reason));
    EXPECT_EQ(Error, "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。");
    EXPECT_EQ(Reason, ERenderCaptureFailureReason::InsufficientSystemMemory);
    EXPECT_TRUE(
        LogHas(Log, "[StillUpscaleMemory] stage=PanoramaEncode additionalBytes=1152921504606846976 "));
    EXPECT_TRUE(LogHas(Log, "accepted=0"));
    // A reserve that overflows refuses.
    EXPECT_FALSE(Services.CheckUpscaleMemoryBudget(0, ~0ull, "Inference", Error, Reason));
    EXPECT_EQ(Services.GetUpscaleMemoryReserveBytes(), 512 * MiB);
    FScopedCVar Negative("r.RenderExport.Upscale.MemoryRuntimeReserveMB", "-1");
    // A negative setting counts as 0. Converted straight to unsigned it would become an enormous
    // reserve that refuses every step.
    EXPECT_EQ(Services.GetUpscaleMemoryReserveBytes(), 0u);
}
