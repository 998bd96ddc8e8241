// Wood route: decode, dump, gate, refinement with fallback, and the report.
#include "WoodRoute.h"

#include "MapImageIO.h"
#include "RouteReport.h"
#include "WoodGate.h"
#include "WoodParams.h"
#include "WoodRefinement.h"

#include <opencv2/core.hpp>

namespace QMAIRunner
{
// Takes one finished library output through the wood stages and collects the outcome in a single
// report. For wood, the albedo is decoded and gated, and RefineP2 runs only if the gate leaves
// Blocked empty; any other material goes straight to the report. A refinement that gives up is
// noted as Fallback, while other exceptions pass through and leave the report unwritten.
void RouteWood(const std::filesystem::path& OutputDir, const FWoodParams& P, const std::string& DumpPath,
               const std::string& MaterialType, int Threads, double LibrarySeconds,
               const FCancelCheckFn& CancelCheck, EWoodReportForm Form)
{
    cv::setNumThreads(Threads);
    FRouteReport Report;
    Report.TypeCode = MaterialType;
    Report.Route = "AI";
    Report.AlgoVersion = P.AlgoVersion;
    Report.bComplete = Form == EWoodReportForm::Final;
    // A stage that is skipped keeps its 0 here.
    Report.Seconds = {{"dll", LibrarySeconds}, {"p2", 0}, {"decode", 0}, {"gate", 0}};
    CancelCheck();

    const bool bWood = MaterialType == "wood";
    cv::Mat Albedo;
    if (bWood)
    {
        auto Start = std::chrono::steady_clock::now();
        Albedo = DecodeAlbedo(OutputDir / "albedo.png");
        if (!DumpPath.empty())
            WriteAlbedoDump(DumpPath, Albedo);
        Report.Seconds["decode"] = SecondsSince(Start);
        // Restarted so that gate time excludes decoding and the dump.
        Start = std::chrono::steady_clock::now();
        CancelCheck();
        Report.Blocked = WoodGate(Albedo, P, CancelCheck);
        Report.Seconds["gate"] = SecondsSince(Start);
    }
    CancelCheck();

    if (bWood && Report.Blocked.empty())
    {
        const auto Start = std::chrono::steady_clock::now();
        try
        {
            RefineP2(Albedo, P, OutputDir, CancelCheck, Report.Seconds);
            // Reached only when RefineP2 returns, so a fallback keeps "AI".
            Report.Route = "P2";
        }
        catch (const FWoodFallback& GaveUp)
        {
            Report.Fallback = GaveUp.Reason;
        }
        Report.Seconds["p2"] = SecondsSince(Start);
    }
    CancelCheck();
    WriteRouteReport(OutputDir, Report);
}
} // namespace QMAIRunner
