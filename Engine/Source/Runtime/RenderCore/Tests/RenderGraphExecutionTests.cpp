/*
 * Drives FRDGBuilder through whole graphs and checks what runs, when it runs and which memory
 * survives. Tests declare resources and passes inside RunOnRenderingThread, call Execute, and
 * record what the passes did in locals that are mostly compared after the call returns. Passes are
 * kept through an external write, an extraction, a later pass that needs them, or the NeverCull
 * flag, so each graph has to provide one of these for work it expects to run. Pass states and
 * resource handles are read while the builder is still in scope.
 */
#include "RenderGraphBuilder.h"

#include "RHITestHelpers.h"

#include "HAL/PlatformTime.h"
#include "Logging/LogCapture.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "ThreadingBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// At 8 bytes per pixel this takes 2 * 2 * 8 = 32 bytes, a size the extraction test counts on.
const FRDGTextureDesc SmallDesc = FRDGTextureDesc::Create2D(FIntPoint(2, 2), PF_FloatRGBA);

} // namespace

// Adding a pass in deferred mode just stores its lambda; Execute then runs the lambdas in the
// order they were added, on the rendering thread.
TEST(RDGBuilder, RunsPassesInOrderOnTheRenderingThreadWhenExecuteRuns)
{
    FScopedRenderingThread Rendering;
    FTextureRHIRef Output =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("SceneColor", 2, 2, PF_FloatRGBA));
    std::vector<int> Order;
    // Starts at a value three passes cannot produce, so the 0 expected later proves that the size
    // was really sampled.
    size_t RanBeforeExecute = 99;
    int OffRenderingThread = 0;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList, RDG_EVENT_NAME("Frame"));
            FRDGTextureRef Target = GraphBuilder.RegisterExternalTexture(Output);
            // Each pass writes the registered external texture, which keeps it from being culled.
            // Index is captured by value because the lambda runs in Execute, after the loop
            // variable is gone.
            for (int Index = 0; Index < 3; ++Index)
                GraphBuilder.AddPass(RDG_EVENT_NAME("Pass%d", Index), FRDGPassParameters().Write(Target),
                                     ERDGPassFlags::Compute,
                                     [&, Index]
                                     {
                                         OffRenderingThread += IsInActualRenderingThread() ? 0 : 1;
                                         Order.push_back(Index);
                                     });
            RanBeforeExecute = Order.size();
            GraphBuilder.Execute();
        });
    EXPECT_EQ(RanBeforeExecute, 0u);
    EXPECT_EQ(Order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(OffRenderingThread, 0);
}

// Builds one graph with a pass for each culling case and compares the names that ran. Being needed
// passes backwards from a reader to the writers of what it reads, starting at external writes and
// never-cull passes.
TEST(RDGBuilder, CullsPassesWhoseWritesNobodyUsesUnlessNeverCull)
{
    FTextureRHIRef External =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("External", 2, 2, PF_FloatRGBA));
    std::vector<std::string> Ran;
    std::map<std::string, ERDGPassState> States;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList);
            FRDGTextureRef Unused = GraphBuilder.CreateTexture(SmallDesc, "Unused");
            FRDGTextureRef ForReadback = GraphBuilder.CreateTexture(SmallDesc, "ForReadback");
            FRDGTextureRef Intermediate = GraphBuilder.CreateTexture(SmallDesc, "Intermediate");
            FRDGTextureRef ReadOnlyOutput = GraphBuilder.CreateTexture(SmallDesc, "ReadOnlyOutput");
            FRDGTextureRef Target = GraphBuilder.RegisterExternalTexture(External);
            // Returns a pass body that logs its name. Name is copied as a pointer, which stays
            // valid until Execute because the callers pass string literals.
            const auto Record = [&](const char* Name) { return [&Ran, Name] { Ran.push_back(Name); }; };
            GraphBuilder.AddPass(RDG_EVENT_NAME("WritesUnused"), FRDGPassParameters().Write(Unused),
                                 ERDGPassFlags::Compute, Record("WritesUnused"));
            GraphBuilder.AddPass(RDG_EVENT_NAME("WritesForReadback"), FRDGPassParameters().Write(ForReadback),
                                 ERDGPassFlags::Compute, Record("WritesForReadback"));
            GraphBuilder.AddPass(RDG_EVENT_NAME("Producer"), FRDGPassParameters().Write(Intermediate),
                                 ERDGPassFlags::Compute, Record("Producer"));
            // Writing the external Target keeps this pass, and reading Intermediate in turn keeps
            // Producer.
            GraphBuilder.AddPass(RDG_EVENT_NAME("Consumer"),
                                 FRDGPassParameters().Read(Intermediate).Write(Target),
                                 ERDGPassFlags::Compute, Record("Consumer"));
            // Reading an external resource does not keep a pass; its one output is a graph texture
            // that nobody reads, so it is culled.
            GraphBuilder.AddPass(RDG_EVENT_NAME("ReadsExternalOnly"),
                                 FRDGPassParameters().Read(Target).Write(ReadOnlyOutput),
                                 ERDGPassFlags::Compute, Record("ReadsExternalOnly"));
            // With no declared writes and no NeverCull flag, nothing shows the graph that this
            // pass matters, whatever its lambda does.
            GraphBuilder.AddPass(RDG_EVENT_NAME("NoResources"), ERDGPassFlags::Compute,
                                 Record("NoResources"));
            GraphBuilder.AddPass(RDG_EVENT_NAME("Timing"), ERDGPassFlags::NeverCull, Record("Timing"));
            // Readback includes NeverCull, so this pass stays without writing anything and keeps
            // WritesForReadback alive through its read.
            GraphBuilder.AddPass(RDG_EVENT_NAME("Readback"), FRDGPassParameters().Read(ForReadback),
                                 ERDGPassFlags::Readback, Record("Readback"));
            GraphBuilder.Execute();
            for (const char* Name : {"WritesUnused", "ReadsExternalOnly", "NoResources", "Consumer"})
                States[Name] = GraphBuilder.FindPass(Name)->GetState();
        });
    // A never-cull pass keeps the producers of what it reads.
    EXPECT_EQ(Ran,
              (std::vector<std::string>{"WritesForReadback", "Producer", "Consumer", "Timing", "Readback"}));
    EXPECT_EQ(States["WritesUnused"], ERDGPassState::Culled);
    EXPECT_EQ(States["ReadsExternalOnly"], ERDGPassState::Culled);
    EXPECT_EQ(States["NoResources"], ERDGPassState::Culled);
    EXPECT_EQ(States["Consumer"], ERDGPassState::Executed);
}

// A second write does not make the first one redundant: a pass declares that it writes the buffer,
// not that it covers the whole of it, so dropping Clear could leave words undefined where
// TileWrite does not reach.
TEST(RDGBuilder, ALaterWriteKeepsEarlierWritersOfTheSameResource)
{
    std::vector<std::string> Ran;
    FBufferRHIRef Extracted;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList);
            FRDGBufferRef Mask =
                GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateBufferDesc(4, 4), "PTExport.AdaptiveMask");
            GraphBuilder.AddPass(RDG_EVENT_NAME("Clear"), FRDGPassParameters().Write(Mask),
                                 ERDGPassFlags::Compute, [&] { Ran.push_back("Clear"); });
            GraphBuilder.AddPass(RDG_EVENT_NAME("TileWrite"), FRDGPassParameters().Write(Mask),
                                 ERDGPassFlags::Compute, [&] { Ran.push_back("TileWrite"); });
            // No pass reads Mask, so this extraction is what keeps both writers.
            GraphBuilder.QueueBufferExtraction(Mask, &Extracted);
            GraphBuilder.Execute();
        });
    EXPECT_EQ(Ran, (std::vector<std::string>{"Clear", "TileWrite"}));
    EXPECT_NE(Extracted, nullptr);
}

// Follows three resources through one graph: a buffer that is uploaded, written and extracted, a
// scratch texture that ends with the graph, and a texture that is extracted without ever being
// written.
TEST(RDGBuilder, ExtractionHandsOutWrittenResourcesAndReleasesTheRest)
{
    // Usage is counted for the whole device, so the test compares the growth from this baseline,
    // not the absolute value.
    const uint64 UsageBefore = RHIGetVideoMemoryInfo().UsageBytes;
    FBufferRHIRef Stats;
    FTextureRHIRef Untouched;
    std::vector<uint32> Words(3);
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList);
            FRDGBufferRef StatsBuffer = GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateStructuredDesc(4, 3),
                                                                  "PTExport.AdaptiveStats");
            const uint32 Initial[3] = {0, 0xFFFFFFFFu, 0};
            GraphBuilder.QueueBufferUpload(StatsBuffer, Initial, sizeof(Initial));
            FRDGTextureRef Scratch = GraphBuilder.CreateTexture(SmallDesc, "Scratch");
            FRDGTextureRef Never = GraphBuilder.CreateTexture(SmallDesc, "NeverWritten");
            GraphBuilder.AddPass(
                RDG_EVENT_NAME("Accumulate"), FRDGPassParameters().Write(StatsBuffer).Write(Scratch),
                ERDGPassFlags::Compute,
                [StatsBuffer](FRHICommandListImmediate& CmdList)
                {
                    auto* Data =
                        static_cast<uint32*>(CmdList.LockBuffer(StatsBuffer->GetRHI(), 0, 12, RLM_WriteOnly));
                    Data[0] += 5; // the upload is in place before the first pass
                    CmdList.UnlockBuffer(StatsBuffer->GetRHI());
                });
            // Extraction counts as a use, so Accumulate runs although no pass reads its outputs.
            // The pointer is filled in by Execute, so Stats has to outlive that call.
            GraphBuilder.QueueBufferExtraction(StatsBuffer, &Stats);
            // No pass touches this texture, yet the extraction still has to deliver one with the
            // requested description.
            GraphBuilder.QueueTextureExtraction(Never, &Untouched);
            GraphBuilder.Execute();
            EXPECT_EQ(Scratch->GetRHI(), nullptr); // graph memory is gone once the graph ran
            // The graph's handle still reaches an extracted resource after the run, and it is the
            // same object the caller received.
            EXPECT_EQ(StatsBuffer->GetRHI(), Stats.get());
            const void* Data = RHICmdList.LockBuffer(Stats.get(), 0, 12, RLM_ReadOnly);
            std::memcpy(Words.data(), Data, 12);
            RHICmdList.UnlockBuffer(Stats.get());
        });
    // The first word is the uploaded 0 plus the 5 added by the pass; the other two words keep
    // their uploaded values.
    EXPECT_EQ(Words, (std::vector<uint32>{5, 0xFFFFFFFFu, 0}));
    ASSERT_NE(Untouched, nullptr);
    EXPECT_EQ(Untouched->GetDesc(), SmallDesc);
    // What remains is the 3 * 4 = 12 byte buffer and the 32 byte extracted texture, 44 bytes in
    // all. Scratch would add another 32 if it had not been released.
    EXPECT_EQ(RHIGetVideoMemoryInfo().UsageBytes - UsageBefore, 12u + 2 * 2 * 8);
}

// Runs the same graph in both modes. Deferred, the hint marks the last added pass and the submit
// happens during Execute; immediate, the pass has already run inside AddPass, so the hint submits
// on the spot.
TEST(RDGBuilder, DispatchHintSubmitsAfterThePassOrAtOnceInImmediateMode)
{
    for (const int32 ImmediateMode : {0, 1})
    {
        SCOPED_TRACE(ImmediateMode ? "immediate mode" : "deferred mode");
        FScopedConsoleInt Mode("r.RDG.ImmediateMode", ImmediateMode);
        bool bRanAtAdd = false;
        uint64 SubmitsAtHint = 0;
        uint64 SubmitsAtEnd = 0;
        bool bMarked = false;
        // The submit counter keeps growing over the process, so both samples below are taken
        // relative to this value.
        const uint64 SubmitsBefore = RHIGetCommandListStats().NumSubmits;
        RunOnRenderingThread(
            [&](FRHICommandListImmediate& RHICmdList)
            {
                FRDGBuilder GraphBuilder(RHICmdList);
                bool bRan = false;
                // The pass declares no resources, so without NeverCull it would be culled in
                // deferred mode.
                FRDGPassRef Pass = GraphBuilder.AddPass(RDG_EVENT_NAME("FPathTracingExportMaskCS"),
                                                        ERDGPassFlags::Compute | ERDGPassFlags::NeverCull,
                                                        [&bRan] { bRan = true; });
                bRanAtAdd = bRan;
                GraphBuilder.AddDispatchHint();
                SubmitsAtHint = RHIGetCommandListStats().NumSubmits - SubmitsBefore;
                bMarked = Pass->IsDispatchAfterExecute();
                GraphBuilder.Execute();
                SubmitsAtEnd = RHIGetCommandListStats().NumSubmits - SubmitsBefore;
            });
        EXPECT_EQ(bRanAtAdd, ImmediateMode == 1);
        EXPECT_EQ(SubmitsAtHint, ImmediateMode == 1 ? 1u : 0u);
        // In immediate mode there is nothing left to mark, because the pass ran before the hint
        // was given.
        EXPECT_EQ(bMarked, ImmediateMode == 0);
        // Both modes end with a single submit: Execute adds it in deferred mode and adds no second
        // one in immediate mode.
        EXPECT_EQ(SubmitsAtEnd, 1u);
    }
}

// A failed allocation must skip the pass instead of running it with a null resource, report which
// pass and resource were involved, and leave the extraction target null.
TEST(RDGBuilder, SkipsAPassWhoseResourceDoesNotFitTheVideoMemoryBudget)
{
    FScopedConsoleInt Budget("r.RHI.SimulatedVideoMemoryMB", 1);
    FScopedLogCapture Log;
    bool bRan = false;
    // Starts out holding a real texture, so the null expected at the end proves that the failed
    // extraction overwrote the old reference and did not just leave it alone.
    FTextureRHIRef Extracted = RHICreateTexture(FRHITextureCreateDesc::Create2D("Stale", 1, 1, PF_R32_FLOAT));
    ERDGPassState State = ERDGPassState::Pending;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList, RDG_EVENT_NAME("Export"));
            // Needs 1024 * 1024 * 8 bytes, 8 MB against a budget of 1 MB. Creating it here
            // succeeds, since memory is first requested when the pass is about to execute.
            FRDGTextureRef Huge = GraphBuilder.CreateTexture(
                FRDGTextureDesc::Create2D(FIntPoint(1024, 1024), PF_FloatRGBA), "Huge");
            FRDGPassRef Pass = GraphBuilder.AddPass(RDG_EVENT_NAME("Trace"), FRDGPassParameters().Write(Huge),
                                                    ERDGPassFlags::Compute, [&bRan] { bRan = true; });
            // Makes the pass needed, so that it ends as Skipped for lack of memory and not as
            // Culled.
            GraphBuilder.QueueTextureExtraction(Huge, &Extracted);
            GraphBuilder.Execute();
            State = Pass->GetState();
        });
    EXPECT_FALSE(bRan);
    EXPECT_EQ(State, ERDGPassState::Skipped);
    EXPECT_EQ(Extracted, nullptr);
    EXPECT_TRUE(Log.Contains("Pass 'Trace' of render graph 'Export' skipped: 'Huge' has no memory."));
}

// Moves the clock between building and executing the graph. A query written when the pass was
// added would read 10000000; the expected 12500000 is 12.5 seconds in microseconds.
TEST(RDGBuilder, TimestampWrittenInAPassCarriesTheTimeThePassExecuted)
{
    FScopedPlatformTimeOverride Clock(10.0);
    FRenderQueryRHIRef Query = RHICreateRenderQuery(RQT_AbsoluteTime);
    // Starts as true so that the false expected below can come only from the query check made
    // before Execute.
    bool bWrittenWhileBuilding = true;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList);
            GraphBuilder.AddPass(RDG_EVENT_NAME("EndQuery"), ERDGPassFlags::NeverCull,
                                 [Query](FRHICommandListImmediate& CmdList)
                                 { CmdList.EndRenderQuery(Query.get()); });
            uint64 Unused = 0;
            bWrittenWhileBuilding = RHIGetRenderQueryResult(Query.get(), Unused, false);
            Clock.Set(12.5);
            GraphBuilder.Execute();
        });
    uint64 Microseconds = 0;
    EXPECT_FALSE(bWrittenWhileBuilding);
    ASSERT_TRUE(RHIGetRenderQueryResult(Query.get(), Microseconds, false));
    EXPECT_EQ(Microseconds, 12500000u);
}

// Queues an upload to a buffer that already exists outside the graph, then looks at it both
// directly and from a pass. The old content stays visible until Execute, and the pass sees the new
// one.
TEST(RDGBuilder, UploadsToALiveBufferLandWhenTheGraphExecutes)
{
    FBufferRHIRef Counters = RHICreateBuffer(FRHIBufferDesc{4, 4, EBufferUsageFlags::None}, "Counters");
    // Starts at 1 so that the expected 0, the buffer's content before the upload, shows that the
    // read took place.
    uint32 SeenOutsideBeforeExecute = 1;
    uint32 SeenByPass = 0;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList);
            FRDGBufferRef External = GraphBuilder.RegisterExternalBuffer(Counters);
            // The pass just reads, so NeverCull is what makes it run.
            GraphBuilder.AddPass(RDG_EVENT_NAME("ReadCounter"), FRDGPassParameters().Read(External),
                                 ERDGPassFlags::Compute | ERDGPassFlags::NeverCull,
                                 [External, &SeenByPass](FRHICommandListImmediate& CmdList)
                                 {
                                     const void* Data =
                                         CmdList.LockBuffer(External->GetRHI(), 0, 4, RLM_ReadOnly);
                                     std::memcpy(&SeenByPass, Data, 4);
                                     CmdList.UnlockBuffer(External->GetRHI());
                                 });
            const uint32 Value = 9;
            // Queued after the pass was added, yet the pass must read 9: uploads are applied ahead
            // of the passes, not at their place in the order of calls.
            GraphBuilder.QueueBufferUpload(External, &Value, sizeof(Value));
            // Locks the buffer on the command list directly, past the graph, so it sees the
            // content as it is before Execute.
            const void* Data = RHICmdList.LockBuffer(Counters.get(), 0, 4, RLM_ReadOnly);
            std::memcpy(&SeenOutsideBeforeExecute, Data, 4);
            RHICmdList.UnlockBuffer(Counters.get());
            GraphBuilder.Execute();
        });
    EXPECT_EQ(SeenOutsideBeforeExecute, 0u);
    EXPECT_EQ(SeenByPass, 9u);
}
