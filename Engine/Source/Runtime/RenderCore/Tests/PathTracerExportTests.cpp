// The export records: the first failure wins, the export-view test needs all four conditions, and the
// settings copy moves the record reference.
#include "PathTracerExport.h"

#include "SceneView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Runs message sequences through a fresh record. An empty message does not count as a failure: it
// neither claims the record nor erases a stored text, as in {"", "later"}, which ends as "later".
TEST(DenoiserFailureRecord, FirstNonEmptyMessageWins)
{
    struct FCase
    {
        const char* Name;
        std::vector<FString> Messages;
        FString Expected;
    };
    const FCase Cases[] = {
        {"one", {"a"}, "a"},
        {"second ignored", {"first", "second"}, "first"},
        {"empty first keeps the record empty", {""}, ""},
        {"empty then text stores the text", {"", "later"}, "later"},
        {"text then empty keeps the text", {"kept", ""}, "kept"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        std::shared_ptr<FDenoiserFailureRecord> Record = MakeDenoiserFailureRecord();
        ASSERT_NE(Record, nullptr);
        for (const FString& Message : Case.Messages)
            SetFirstDenoiserFailure(*Record, Message);
        // The field and its accessor must agree; no other thread touches the record here, so
        // reading the field directly is fine.
        EXPECT_EQ(Record->FirstFailureMessage, Case.Expected);
        EXPECT_EQ(GetFirstDenoiserFailure(*Record), Case.Expected);
    }
}

// Races eight writers on one record. Which one wins is unpredictable, so the test accepts the
// message of any of them, but the stored text must equal a complete message.
TEST(DenoiserFailureRecord, ConcurrentWritersStoreExactlyOneOfTheirMessages)
{
    std::shared_ptr<FDenoiserFailureRecord> Record = MakeDenoiserFailureRecord();
    ASSERT_NE(Record, nullptr);
    constexpr int32 NumThreads = 8;
    // Holds the threads back until the last one has been created; otherwise the early ones could
    // finish before the others start and the writes would hardly overlap.
    std::atomic<bool> bGo{false};
    std::vector<std::thread> Threads;
    for (int32 Index = 0; Index < NumThreads; ++Index)
    {
        // Index is captured by value because the loop variable changes while the threads run; the
        // rest is captured by reference and stays alive until the joins below.
        Threads.emplace_back(
            [&, Index]
            {
                while (!bGo.load())
                    std::this_thread::yield();
                for (int32 Repeat = 0; Repeat < 200; ++Repeat)
                    SetFirstDenoiserFailure(*Record, "thread " + std::to_string(Index));
            });
    }
    bGo = true;
    for (std::thread& Thread : Threads)
        Thread.join();
    // Read after the joins, so the writers' stores are complete and visible without going through
    // the accessor.
    const FString Stored = Record->FirstFailureMessage;
    bool bOneOfThem = false;
    for (int32 Index = 0; Index < NumThreads; ++Index)
        bOneOfThem |= Stored == "thread " + std::to_string(Index);
    EXPECT_TRUE(bOneOfThem) << Stored;
}

TEST(DenoiserFailureRecord, StartsEmpty)
{
    std::shared_ptr<FDenoiserFailureRecord> Record = MakeDenoiserFailureRecord();
    ASSERT_NE(Record, nullptr);
    EXPECT_TRUE(Record->CaptureName.empty());
    EXPECT_TRUE(Record->FirstFailureMessage.empty());
    EXPECT_TRUE(Record->GpuTimingSamples.empty());
    EXPECT_FALSE(Record->Progress.bComplete);
    EXPECT_EQ(Record->Progress.InternalTileCount, 0);
}

// The name is empty without a record, while the label falls back to "unassigned" both without a
// record and with one whose name is still empty.
TEST(PathTracerExportSettings, CaptureNameAndLabel)
{
    FPathTracerExportSettings Settings;
    EXPECT_EQ(GetDenoiserCaptureName(Settings), "");
    EXPECT_EQ(GetDenoiserCaptureLabel(Settings), "unassigned");
    Settings.FailureRecord = MakeDenoiserFailureRecord();
    EXPECT_EQ(GetDenoiserCaptureLabel(Settings), "unassigned");
    Settings.FailureRecord->CaptureName = "0123abcd";
    EXPECT_EQ(GetDenoiserCaptureName(Settings), "0123abcd");
    EXPECT_EQ(GetDenoiserCaptureLabel(Settings), "0123abcd");
}

// CopyFrom changes its source: the record reference moves to the destination and leaves the source
// null, while the plain values are copied.
TEST(PathTracerExportSettings, CopyFromMovesTheRecordAndCopiesTheRest)
{
    FPathTracerExportSettings Source;
    Source.bExportPipeline = true;
    Source.DispatchSize = 256;
    Source.FlushDispatch = 2;
    Source.CompactionDepth = 3;
    Source.FailureRecord = MakeDenoiserFailureRecord();
    // Kept as a raw pointer because Source no longer holds the record after the copy, and a second
    // shared reference would add an owner.
    FDenoiserFailureRecord* const Record = Source.FailureRecord.get();

    FPathTracerExportSettings Dest;
    Dest.FailureRecord = MakeDenoiserFailureRecord();
    // A weak reference observes the old record without keeping it alive; a shared one would stop
    // it from ever expiring.
    std::weak_ptr<FDenoiserFailureRecord> OldDestRecord = Dest.FailureRecord;
    Dest.CopyFrom(Source);
    EXPECT_TRUE(Dest.bExportPipeline);
    EXPECT_EQ(Dest.DispatchSize, 256);
    EXPECT_EQ(Dest.FlushDispatch, 2);
    EXPECT_EQ(Dest.CompactionDepth, 3);
    EXPECT_EQ(Dest.FailureRecord.get(), Record);
    EXPECT_EQ(Source.FailureRecord, nullptr);
    EXPECT_TRUE(OldDestRecord.expired()) << "the destination's old reference is released";

    // With source and destination the same object, clearing the source after the move would lose
    // the record.
    Dest.CopyFrom(Dest);
    EXPECT_EQ(Dest.FailureRecord.get(), Record) << "self-assignment changes nothing";
}

// Four switches have to be on together, and the view needs a family, because two of the switches
// are read from it.
TEST(PathTracerExportSettings, IsExportViewNeedsAllFourConditions)
{
    struct FCase
    {
        bool bExportPipeline, bOffline, bExportFamily, bPathTracing, bHasFamily;
        bool bExpected;
    };
    // The first row has every input on and expects true; each later row turns off a single input,
    // so a failing row points at the condition that was ignored.
    const FCase Cases[] = {
        {true, true, true, true, true, true},   {false, true, true, true, true, false},
        {true, false, true, true, true, false}, {true, true, false, true, true, false},
        {true, true, true, false, true, false}, {true, true, true, true, false, false},
    };
    for (const FCase& Case : Cases)
    {
        FSceneViewFamily Family;
        Family.bPathTracedExportFamily = Case.bExportFamily;
        Family.EngineShowFlags.PathTracing = Case.bPathTracing;
        FSceneView View;
        // In the last row the four switches are on but the pointer is null, so the function has to
        // answer false without reading the family.
        View.Family = Case.bHasFamily ? &Family : nullptr;
        View.bIsOfflineRender = Case.bOffline;
        View.PathTracerExportSettings.bExportPipeline = Case.bExportPipeline;
        // The capture flag alone never makes an export view; the offline flag does.
        View.bIsCaptureView = !Case.bOffline;
        EXPECT_EQ(IsPathTracingExportView(View), Case.bExpected)
            << Case.bExportPipeline << Case.bOffline << Case.bExportFamily << Case.bPathTracing
            << Case.bHasFamily;
    }
}
