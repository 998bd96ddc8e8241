// The still session's memory admission, automatic grid and diagnostics, on a running engine.
#include "CaptureEngineFixture.h"
#include "ExportMemoryReserve.h"
#include "LogText.h"
#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"

#include "Logging/LogCapture.h"

namespace
{
// Filters nothing: the colour input goes to the output as it is, which gives path-traced stills a
// registered denoiser with a predictable result.
class FCopyDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        AddCopyTexturePass(GraphBuilder, Inputs.Color, Inputs.Output);
    }
};

// Refuses every chunk beyond a cap; the process's private commit stays where the test puts it.
class FCappedAllocator final : public IExportMemoryAllocator
{
public:
    // Starts at zero, which refuses any commit with a size; each test raises it before it starts a
    // still.
    uint64 CapBytes = 0;
    // Bytes granted and not yet released. A value of zero after a refusal or a finished capture
    // shows that the whole reservation was handed back.
    uint64 Outstanding = 0;
    void* Commit(uint64 Bytes) override
    {
        // The cap is inclusive: a chunk that lands exactly on it is granted and the first byte
        // beyond it is refused with null.
        if (Outstanding + Bytes > CapBytes)
            return nullptr;
        Outstanding += Bytes;
        // The addresses are invented (0x10000, 0x20000 and so on): distinct, non-null and backed
        // by no memory. A test can so grant gigabytes at no cost, but whoever receives a chunk
        // must not read or write through it.
        return reinterpret_cast<void*>(uintptr_t(0x10000) * uintptr_t(++Next));
    }
    // The caller has to pass the size it committed; a larger one would wrap the unsigned counter.
    void Release(void*, uint64 Bytes) override { Outstanding -= Bytes; }
    uint64 GetPrivateCommitBytes() override { return 1ull << 30; }

private:
    // Incremented before use, so the first address is not null and cannot be taken for a refusal.
    uint64 Next = 0;
};

// Runs the still sessions against the capped allocator and the copying denoiser, so that admission
// depends on CapBytes and not on the memory of the machine.
class CaptureAdmissionTest : public CaptureEngineTest
{
protected:
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        // The allocator is installed by address, so it has to be in place before a still starts
        // and has to outlive its use; TearDown takes it out again.
        SetExportMemoryAllocator(&Allocator);
        SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "0");
        RegisterPathTracingSpatialDenoiser(std::make_unique<FCopyDenoiser>(),
                                           "RenderExportAdmissionDenoiser");
    }
    void TearDown() override
    {
        UnregisterPathTracingDenoiser("RenderExportAdmissionDenoiser");
        // Must happen while the fixture still exists, because the installed pointer refers to its
        // Allocator member.
        SetExportMemoryAllocator(nullptr);
        CaptureEngineTest::TearDown();
    }
    FCappedAllocator Allocator;
};
} // namespace

// Each technique needs 1.51 GiB against a cap of 1 GiB, so the start returns null and leaves the
// reason in the start error.
TEST_F(CaptureAdmissionTest, AStillOfEveryTechniqueIsRefusedWhenItsNeedCannotBeCommitted)
{
    Allocator.CapBytes = 1ull << 30; // 1 GiB of the ~1.5 GiB a small still needs
    for (const ERenderCaptureTech Tech :
         {ERenderCaptureTech::Lumen, ERenderCaptureTech::RayTracing, ERenderCaptureTech::PathTracer})
    {
        SCOPED_TRACE(int32(Tech));
        FScopedLogCapture Log;
        URenderCaptureSession* Session =
            Still({64, 32}, {1, 1}, ERenderOutputFormat::PNG, Project.Path("still.png"), Tech);
        EXPECT_EQ(Session, nullptr);
        EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(),
                  "系统内存不足：本次导出预计需要额外 1.5 GB 内存，当前只能提供 1.0 "
                  "GB，已取消导出。请关闭部分程序或增大 "
                  "Windows 虚拟内存后重试。");
        // The log gives two decimals where the user's message rounds to one: 1.51 becomes 1.5 and
        // 1.00 becomes 1.0.
        EXPECT_TRUE(LogHas(Log, "reservation=failed need=1.51GiB committed=1.00GiB | render=64x32"));
        // The log line above reports 1.00 GiB as committed before the refusal, so a zero here
        // proves that the partial reservation was rolled back, not that none was attempted.
        EXPECT_EQ(Allocator.Outstanding, 0u);
        EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    }
}

// 16384 x 16384 is 2^28 pixels, so 55.7 GiB comes to about 223 bytes a pixel, far beyond the 4 GiB
// cap.
TEST_F(CaptureAdmissionTest, AHugeLumenStillIsRefusedByItsEstimateBeforeAnythingIsAllocated)
{
    // 16384 x 16384: some 55 GB by the estimate; the refusal comes from the estimate and the capped
    // commit, before a render target or tile image exists.
    Allocator.CapBytes = 4ull << 30;
    for (const ERenderCaptureTech Tech : {ERenderCaptureTech::Lumen, ERenderCaptureTech::RayTracing})
    {
        SCOPED_TRACE(int32(Tech));
        FScopedLogCapture Log;
        URenderCaptureSession* Session =
            Still({16384, 16384}, {4, 4}, ERenderOutputFormat::PNG, Project.Path("huge.png"), Tech);
        EXPECT_EQ(Session, nullptr);
        // Matches just the part of the message with the estimate; the amount that could be
        // provided is left open.
        EXPECT_NE(URenderExportLibrary::GetLastCaptureStartError().find("本次导出预计需要额外 55.7 GB"),
                  FString::npos)
            << URenderExportLibrary::GetLastCaptureStartError();
        EXPECT_TRUE(LogHas(Log, "reservation=failed need=55."));
        EXPECT_EQ(Allocator.Outstanding, 0u);
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    }
}

// Follows one path-traced still from its admission to its summary: the reservation exists as soon
// as the session is returned and is gone once the session has completed.
TEST_F(CaptureAdmissionTest, AnAdmittedStillHoldsItsReservationUntilTheReleaseAndLogsItsDiagnostics)
{
    Allocator.CapBytes = 4ull << 30;
    SetCVar("r.RenderExport.Log.HeartbeatSeconds", "0");
    FScopedLogCapture Log;
    // A tile count of {0, 0} asks for the automatic grid; the session's parameters then hold the
    // grid that was chosen.
    URenderCaptureSession* Session = Still({64, 32}, {0, 0}, ERenderOutputFormat::PNG, Project.Path("pt.png"),
                                           ERenderCaptureTech::PathTracer);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    EXPECT_EQ(Session->GetParams().TileCount, FIntPoint(1, 1)); // the automatic grid of a small still
    // 64 x 32 is 2048 pixels, or 0.002 Mpx, which prints as 0.00 and fits well within one tile of
    // 1.00 Mpx.
    EXPECT_TRUE(LogHas(Log, "[AutoTile] 64x32 (0.00Mpx): targetPerTile=1.00Mpx -> 1x1 tiles"));
    EXPECT_GT(GetReservedExportMemoryBytes(), 0);
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    EXPECT_EQ(Allocator.Outstanding, 0u);
    const FString Id = Session->GetParams().CaptureId;
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=" + Id + " reservation=ok"));
    // The session may give its reservation up for a while. If it logged such a yield, the matching
    // resume for the encode has to be there too; without a yield the check passes.
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=" + Id + " reservation resume tag=Encode") ||
                !LogHas(Log, "reservation yield"));
    EXPECT_EQ(LogCount(Log, "[ExportMem] session=" + Id + " reservation end result=Success"), 1);
    EXPECT_TRUE(LogHas(Log, "[CaptureRenderDiag] capture=" + Id + " phase=begin schema=2"));
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] begin session="));
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] stage-begin session="));
    EXPECT_EQ(LogCount(Log, "[CaptureDiag] summary session="), 1);
    // Two forms of session key occur in the log: the reservation lines carry the capture id alone,
    // the summary lines the object name, a colon and the id.
    EXPECT_TRUE(
        LogHas(Log, "[CaptureDiag] summary session=" + Session->GetName() + ":" + Id + " result=Success"));
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=" + Session->GetName() + ":" + Id +
                                " event=summary result=Success"));
    EXPECT_TRUE(LogHas(Log, "[VramProbe:cooldown-end] res=64x32 tiled=0"));
    EXPECT_TRUE(LogHas(Log, "[VramProbe:baseline] res=64x32 tiled=0"));
    EXPECT_TRUE(LogHas(Log, "[VramProbe:post-reclaim] res=64x32 tiled=0"));
    EXPECT_TRUE(LogHas(Log, "phase=first-tile-view tile=1 "));
}

TEST_F(CaptureAdmissionTest, LumenStillsAdmitAndWriteTheEvidenceReportWhenAsked)
{
    Allocator.CapBytes = 4ull << 30;
    // A file of this name in the output's folder is what asks for the evidence report.
    Project.Write("Out/CaptureDiagnostics.txt", "");
    FScopedLogCapture Log;
    URenderCaptureSession* Session = Still({32, 16}, {1, 1}, ERenderOutputFormat::PNG,
                                           Project.Path("Out/lumen.png"), ERenderCaptureTech::Lumen);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    const FString Id = Session->GetParams().CaptureId;
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
    EXPECT_EQ(LogCount(Log, "[ExportMem] session=" + Id + " reservation=ok"), 1);
    EXPECT_EQ(GetReservedExportMemoryBytes(), 0);
    EXPECT_EQ(Allocator.Outstanding, 0u);
    // The report goes into a subfolder beside the output and is named after the capture id, so
    // stills in the same folder keep separate reports.
    EXPECT_TRUE(std::filesystem::exists(Project.Path("Out/RenderDiagnostics/" + Id + ".txt")));
}

// The full-frame reflection proxy of a tiled Lumen still: beside the evidence report whenever one is
// written, else beside the output only when r.RenderExport.ReflProxy.Dump asks.
TEST_F(CaptureAdmissionTest, TheReflectionProxyDumpFollowsTheEvidenceReportOrTheVariable)
{
    Allocator.CapBytes = 4ull << 30; // Lumen stills are admitted too
    SetCVar("r.RenderExport.ReflProxy.Inject", "1");
    Project.Write("Evidence/CaptureDiagnostics.txt", "");
    // One combination of output folder and dump variable with the places where the proxy file is
    // expected. Only the Evidence folder holds the file that asks for a report.
    struct FCase
    {
        const char* Folder;
        const char* Dump;
        bool bBesideReport;
        bool bBesideOutput;
    } Cases[] = {{"Evidence", "0", true, false}, {"Plain", "0", false, false}, {"Plain", "1", false, true}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%s dump=%s", Case.Folder, Case.Dump));
        SetCVar("r.RenderExport.ReflProxy.Dump", Case.Dump);
        const FString Output = Project.Path(Printf("%s/Kitchen.png", Case.Folder));
        std::filesystem::create_directories(Project.Path(Case.Folder));
        FScopedLogCapture Log;
        // The 2 x 1 grid matters, since the proxy under test belongs to tiled stills.
        URenderCaptureSession* Session =
            Still({32, 16}, {2, 1}, ERenderOutputFormat::PNG, Output, ERenderCaptureTech::Lumen);
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        const FString Id = Session->GetParams().CaptureId;
        ASSERT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success) << Session->GetLastError();
        // The proxy is captured in all three cases; they differ only in whether and where it is
        // written to disk.
        ASSERT_TRUE(LogHas(Log, "[ReflProxy] Captured full-frame reflection radiance "));
        EXPECT_EQ(LogCount(Log, "[Proxy] Dumped proxy "), Case.bBesideReport || Case.bBesideOutput ? 1 : 0);
        // Beside the report the suffix is appended to the whole name, giving "<id>.txt_refl.exr";
        // beside the output it replaces the extension, so Kitchen.png gives Kitchen_refl.exr.
        const FString BesideReport =
            Project.Path(Printf("%s/RenderDiagnostics/%s.txt_refl.exr", Case.Folder, Id.c_str()));
        EXPECT_EQ(std::filesystem::exists(BesideReport), Case.bBesideReport);
        EXPECT_EQ(std::filesystem::exists(Project.Path(Printf("%s/Kitchen_refl.exr", Case.Folder))),
                  Case.bBesideOutput);
        // Two cases share the Plain folder, so a file left by one must not satisfy or spoil the
        // check of another. Removing a file that does not exist is no error.
        std::filesystem::remove(Project.Path(Printf("%s/Kitchen_refl.exr", Case.Folder)));
    }
}
