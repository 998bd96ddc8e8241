// RouteStone: decode, candidates, gate, closures, reshaping and the stone report.
#include "StoneRoute.h"

#include "MapImageIO.h"
#include "StageTimings.h"
#include "StoneCandidate.h"
#include "StoneClosure.h"
#include "StoneImageOps.h"
#include "StoneMaps.h"
#include "StoneParams.h"
#include "StoneRouteReport.h"
#include "StoneShape.h"
#include "WoodParams.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace StoneRouting
{
namespace
{
bool ReadLooksLikeWood(const std::filesystem::path& OutputDir)
{
    const std::string Bytes = WoodRouting::ReadWholeFile(OutputDir / "qmai_route.json");
    if (!WoodRouting::IsJsonNestingWithin(Bytes))
        throw std::runtime_error("Invalid qmai_route.json");
    const cv::FileStorage Wood(Bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY |
                                          cv::FileStorage::FORMAT_JSON);
    // NaN counts as true; a missing key or false reads as 0.
    return static_cast<double>(Wood["looks_like_wood"]) != 0;
}
} // namespace

void RouteStone(const std::filesystem::path& OutputDir, const Params& P, const std::string& DumpPath,
                int Threads, double LibrarySeconds, const FCancelCheckFn& CancelCheck)
{
    cv::setNumThreads(Threads);
    cv::ocl::setUseOpenCL(false);
    StoneRouteReport Report;
    Report.algo_version = P.fingerprint;
    Report.looks_like_wood = ReadLooksLikeWood(OutputDir);
    Report.seconds = {{"dll", LibrarySeconds}, {"stone", 0}};

    const auto DecodeStart = std::chrono::steady_clock::now();
    CancelCheck();
    const StoneMaps Maps = ReadStoneMaps(OutputDir);
    WriteStoneDiagnostics(DumpPath, OutputDir, Maps.albedo);
    Report.seconds["decode"] = SecondsSince(DecodeStart);

    CancelCheck();
    const auto GateStart = std::chrono::steady_clock::now();
    const cv::Mat AnalysisRgb = MakeAnalysisRgb(Maps.albedo);
    const cv::Mat L = Luma(AnalysisRgb);
    Report.candidate = BuildSortedCandidates(L, CancelCheck).front();
    Report.candidate.features.merge(AiEvidence(Report.candidate, Maps.height));
    Report.blocked = ApplyStoneGate(Report.candidate.features, P);
    if (Report.blocked.empty())
    {
        CancelCheck();
        Report.closure = AnalysisClosure(AnalysisRgb, Report.candidate, P);
        WriteRawMaps(DumpPath, ".small", *Report.closure);
        if (!Report.closure->passed)
        {
            Report.blocked.push_back("not_closed");
            Report.fallback = "not_closed";
        }
    }
    const auto GateEnd = std::chrono::steady_clock::now();
    Report.seconds["gate"] =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(GateEnd - GateStart).count()) /
        1e9;

    if (Report.blocked.empty())
    {
        try
        {
            auto Start = std::chrono::steady_clock::now();
            const Prepared Shape =
                PrepareShape(Maps.albedo, Maps.normal, Maps.height, Report.candidate, P, CancelCheck);
            Report.seconds["prepare"] = SecondsSince(Start);
            Report.native_closure = Shape.native_closure;
            WriteRawMaps(DumpPath, ".native", Shape.native_closure);

            CancelCheck();
            Start = std::chrono::steady_clock::now();
            const Reshaped NewMaps = SearchTilt(Shape, P, CancelCheck);
            Report.seconds["calibration_encode"] = SecondsSince(Start);
            Report.meta = NewMaps.meta;

            // Every fallback comes before this point, so a fallback never leaves one map rewritten.
            CancelCheck();
            Start = std::chrono::steady_clock::now();
            WoodRouting::WriteRgbPng(OutputDir / "normal.png", NewMaps.normal);
            CancelCheck();
            WoodRouting::WriteRgbPng(OutputDir / "height.png", NewMaps.height);
            Report.seconds["write"] = SecondsSince(Start);
            Report.route = "STONE";
        }
        catch (const Fallback& GaveUp)
        {
            Report.fallback = GaveUp.Reason;
            if (GaveUp.Reason == "not_closed")
                Report.blocked.push_back("not_closed");
            Report.route = "AI";
        }
        Report.seconds["stone"] = SecondsSince(GateEnd);
    }

    CancelCheck();
    WriteStoneRouteReport(OutputDir, Report);
}

FStoneRouting MakeStoneRouting()
{
    auto Loaded = std::make_shared<std::shared_ptr<const Params>>();
    FStoneRouting Hook;
    Hook.LoadParams = [Loaded](const std::filesystem::path& DataDir) { *Loaded = LoadStoneParams(DataDir); };
    Hook.Route = [Loaded](const std::filesystem::path& OutputDir, const std::string& DumpPath, int Threads,
                          double LibrarySeconds, const FCancelCheckFn& CancelCheck)
    {
        if (!*Loaded)
            throw std::logic_error("stone parameters were not loaded");
        RouteStone(OutputDir, **Loaded, DumpPath, Threads, LibrarySeconds, CancelCheck);
    };
    return Hook;
}
} // namespace StoneRouting
