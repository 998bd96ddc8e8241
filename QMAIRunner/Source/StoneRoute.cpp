// RouteStone: decode, candidates, gate, closures, reshaping and the stone report.
#include "StoneRoute.h"

#include "MapImageIO.h"
#include "ParameterFiles.h"
#include "StageTimings.h"
#include "StoneCandidate.h"
#include "StoneClosure.h"
#include "StoneImageOps.h"
#include "StoneMaps.h"
#include "StoneParams.h"
#include "StoneRouteReport.h"
#include "StoneShape.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace QMAIRunner
{
namespace
{
// Decides whether a stone texture gets reshaped maps or keeps the AI ones, and records the
// outcome. The maps are decoded, the first of the sorted block candidates is put through a gate
// and then a closure check, and only a candidate that passes both reaches the shape and tilt
// stages. A stage that gives up throws FStoneFallback, which becomes part of the report; other
// exceptions leave the function before the report is written. The hook at the end ties parameter
// loading to routing through one shared slot.
bool ReadLooksLikeWood(const std::filesystem::path& OutputDir)
{
    const std::string Bytes = ReadWholeFile(OutputDir / "qmai_route.json");
    if (!IsJsonNestingWithin(Bytes))
        throw std::runtime_error("Invalid qmai_route.json");
    const cv::FileStorage Wood(Bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                                          cv::FileStorage::FORMAT_JSON);
    // NaN counts as true; a missing key or false reads as 0.
    return static_cast<double>(Wood["looks_like_wood"]) != 0;
}
} // namespace

void RouteStone(const std::filesystem::path& OutputDir, const FStoneParams& P, const std::string& DumpPath,
                int Threads, double LibrarySeconds, const FCancelCheckFn& CancelCheck)
{
    cv::setNumThreads(Threads);
    cv::ocl::setUseOpenCL(false);
    FStoneRouteReport Report;
    Report.AlgoVersion = P.Fingerprint;
    // This has to be read now, because the report written at the end replaces the same file.
    Report.bLooksLikeWood = ReadLooksLikeWood(OutputDir);
    // The zero keeps the stone key in the report even when the gate blocks and the shape stages
    // never run.
    Report.Seconds = {{"dll", LibrarySeconds}, {"stone", 0}};

    const auto DecodeStart = std::chrono::steady_clock::now();
    CancelCheck();
    const FStoneMaps Maps = ReadStoneMaps(OutputDir);
    WriteStoneDiagnostics(DumpPath, OutputDir, Maps.Albedo);
    Report.Seconds["decode"] = SecondsSince(DecodeStart);

    CancelCheck();
    const auto GateStart = std::chrono::steady_clock::now();
    const cv::Mat AnalysisRgb = MakeAnalysisRgb(Maps.Albedo);
    const cv::Mat L = Luma(AnalysisRgb);
    Report.Candidate = BuildSortedCandidates(L, CancelCheck).front();
    // A map merge keeps the entries already present, so the AI evidence can add features but not
    // overwrite the candidate's own.
    Report.Candidate.Features.merge(AiEvidence(Report.Candidate, Maps.Height));
    Report.Blocked = ApplyStoneGate(Report.Candidate.Features, P);
    // The closure check runs only for candidates the gate let through; otherwise the closure stays
    // unset and is reported as null.
    if (Report.Blocked.empty())
    {
        CancelCheck();
        Report.Closure = AnalysisClosure(AnalysisRgb, Report.Candidate, P);
        WriteRawMaps(DumpPath, ".small", *Report.Closure);
        if (!Report.Closure->bPassed)
        {
            Report.Blocked.push_back("not_closed");
            Report.Fallback = "not_closed";
        }
    }
    // One time point ends the gate and starts the stone timing, so no work between the two goes
    // uncounted.
    const auto GateEnd = std::chrono::steady_clock::now();
    Report.Seconds["gate"] =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(GateEnd - GateStart).count()) /
        1e9;

    // Tested again because a failed closure has added its own reason since the gate.
    if (Report.Blocked.empty())
    {
        try
        {
            auto Start = std::chrono::steady_clock::now();
            const FPreparedShape Shape =
                PrepareShape(Maps.Albedo, Maps.Normal, Maps.Height, Report.Candidate, P, CancelCheck);
            Report.Seconds["prepare"] = SecondsSince(Start);
            // Stored before the tilt search, so a fallback from SearchTilt still reports the
            // native closure. A fallback inside PrepareShape leaves it null.
            Report.NativeClosure = Shape.NativeClosure;
            WriteRawMaps(DumpPath, ".native", Shape.NativeClosure);

            CancelCheck();
            Start = std::chrono::steady_clock::now();
            const FReshapedMaps NewMaps = SearchTilt(Shape, P, CancelCheck);
            Report.Seconds["calibration_encode"] = SecondsSince(Start);
            Report.Meta = NewMaps.Meta;

            // Every fallback comes before this point, so a fallback never leaves one map rewritten.
            CancelCheck();
            Start = std::chrono::steady_clock::now();
            WriteRgbPng(OutputDir / "normal.png", NewMaps.Normal);
            CancelCheck();
            WriteRgbPng(OutputDir / "height.png", NewMaps.Height);
            Report.Seconds["write"] = SecondsSince(Start);
            Report.Route = "STONE";
        }
        catch (const FStoneFallback& GaveUp)
        {
            Report.Fallback = GaveUp.Reason;
            if (GaveUp.Reason == "not_closed")
                Report.Blocked.push_back("not_closed");
            Report.Route = "AI";
        }
        Report.Seconds["stone"] = SecondsSince(GateEnd);
    }

    CancelCheck();
    WriteStoneRouteReport(OutputDir, Report);
}

FStoneRouting MakeStoneRouting()
{
    // Both lambdas hold the same outer pointer, so the parameters that LoadParams stores later are
    // visible to Route. Capturing the inner pointer by value would freeze it at null.
    auto Loaded = std::make_shared<std::shared_ptr<const FStoneParams>>();
    FStoneRouting Hook;
    Hook.LoadParams = [Loaded](const std::filesystem::path& DataDir) { *Loaded = LoadStoneParams(DataDir); };
    Hook.Route = [Loaded](const std::filesystem::path& OutputDir, const std::string& DumpPath, int Threads,
                          double LibrarySeconds, const FCancelCheckFn& CancelCheck)
    {
        // The slot is empty until LoadParams has succeeded, so a call in the wrong order stops
        // here instead of dereferencing null.
        if (!*Loaded)
            throw std::logic_error("stone parameters were not loaded");
        RouteStone(OutputDir, **Loaded, DumpPath, Threads, LibrarySeconds, CancelCheck);
    };
    return Hook;
}
} // namespace QMAIRunner
