// Block candidates of the analysis luma and the AI evidence of the chosen one.
#include "StoneCandidate.h"

#include "StoneImageOps.h"
#include "StoneProfiles.h"
#include "StoneStatistics.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace QMAIRunner
{
namespace
{
// Searches a luma image for a layout of rectangular blocks parted by seams, and measures how well
// the AI height map shows the same seams. BuildSortedCandidates tries dark and light seams,
// upright and transposed; BuildCandidate finds row seams first, then column seams inside each
// band, and scores the result. AiEvidence takes one such candidate and measures its rects on the
// height map, so both must use the candidate's frame, transposed or not. Images count as periodic:
// a rect may run past the bottom or right edge, and pixel reads wrap.
int Wrap(long long Index, int Count)
{
    const long long Rest = Index % Count;
    return static_cast<int>(Rest < 0 ? Rest + Count : Rest);
}

cv::Mat ToUnitDoubles(const cv::Mat& Image8)
{
    cv::Mat Result;
    Image8.convertTo(Result, CV_64F);
    // A true division by 255: convertTo's scale factor would multiply by a rounded reciprocal.
    DivideInPlace(Result, 255.0);
    return Result;
}

// Rectangularity of one rect: the block pixels (R <= T) of its interior against their hull.
double Rectangularity(const cv::Mat& R, const FBlockRect& Block, double T)
{
    std::vector<cv::Point> Points;
    // Starting one past the seam and stopping before the next leaves both seam lines out. Reads
    // wrap at the border but the points keep unwrapped coordinates, so a block that crosses the
    // edge stays in one piece for the hull.
    for (int Row = Block.R0 + 1; Row < Block.R1; ++Row)
    {
        const double* Line = R.ptr<double>(Wrap(Row, R.rows));
        for (int Col = Block.C0 + 1; Col < Block.C1; ++Col)
            if (Line[Wrap(Col, R.cols)] <= T)
                Points.emplace_back(Col - Block.C0 - 1, Row - Block.R0 - 1);
    }
    if (Points.empty())
        return 0;
    // Capped because the point count can exceed the area of a rectangle drawn around pixel
    // positions.
    return std::min(1.0, static_cast<double>(Points.size()) / MinAreaRectArea(Points));
}
} // namespace

cv::Mat MakeAnalysisRgb(const cv::Mat& AlbedoRgb)
{
    CheckMapShape(AlbedoRgb, CV_8UC3, "RGB");
    cv::Mat Rgb = ToUnitDoubles(AlbedoRgb);
    const int Longer = std::max(Rgb.cols, Rgb.rows);
    if (Longer > 1024)
    {
        // A 4096 x 2048 map gets S = 0.25 and becomes 1024 x 512. The lower bound of 1 matters for
        // very thin maps, whose short side could round to 0.
        const double S = 1024.0 / Longer;
        const int Width = std::max(1, static_cast<int>(std::nearbyint(Rgb.cols * S)));
        const int Height = std::max(1, static_cast<int>(std::nearbyint(Rgb.rows * S)));
        cv::Mat Resized;
        cv::resize(Rgb, Resized, cv::Size(Width, Height), 0, 0, cv::INTER_AREA);
        Rgb = Resized;
    }
    return Rgb;
}

FStoneCandidate BuildCandidate(const cv::Mat& L, bool bDark, bool bTranspose)
{
    FStoneCandidate C;
    C.bDarkSeams = bDark;
    C.bTransposed = bTranspose;
    // Transposing lets the same rows-first search find layouts whose continuous seams run
    // vertically. Rows, Cols and all rects below are in the frame of A, not of L.
    const cv::Mat A = bTranspose ? cv::Mat(L.t()) : L;
    C.Rows = A.rows;
    C.Cols = A.cols;

    cv::Mat R = SeamResponse(A, bDark, 7, 1.0, false);
    const double Signal = SortedQuantile(R, 0.995);
    // Scales the response so that its 99.5% quantile becomes 1, which keeps a few extreme pixels
    // from setting the scale. The floor avoids a division by zero on a flat image, while the
    // "signal" feature keeps the unfloored value.
    DivideInPlace(R, std::max(1e-12, Signal));

    const std::vector<int> RowSeams = FindProfilePeaks(RowProfile(R));
    const double T = OtsuThreshold(R);
    std::vector<double> Supports;
    std::vector<double> Evidences;
    std::vector<double> RmsValues;
    const auto Collect = [&](const FSeamStats& Stats)
    {
        Supports.push_back(Stats.Support);
        Evidences.push_back(Stats.Evidence);
        RmsValues.push_back(Stats.Rms);
    };
    const int RowSeamCount = static_cast<int>(RowSeams.size());
    for (int I = 0; I < RowSeamCount; ++I)
    {
        const int Top = RowSeams[I];
        // The last seam pairs with the first one of the next period: seams 100 and 900 in 1024
        // rows give the bands 100 to 900 and 900 to 1124.
        int Bottom = RowSeams[(I + 1) % RowSeamCount];
        if (Bottom <= Top)
            Bottom += C.Rows; // a single seam pairs with itself across the full height
        // Bands less than 6 rows high leave nothing between the margins. They add no rects or seam
        // statistics, yet "row_count" still includes their seam.
        if (!(Top + 3 < Bottom - 2))
            continue;
        // Each band gets its own column seams, so staggered layouts work. The margins keep the
        // horizontal seams out of the profile.
        const std::vector<int> ColumnSeams = FindProfilePeaks(ColumnProfile(R, Top + 3, Bottom - 2));
        // Only the top seam is measured, since the bottom one is the top of the next band.
        Collect(SeamLineStats(R, ESeamOrientation::Horizontal, Top, 0, C.Cols, T));
        const int ColumnSeamCount = static_cast<int>(ColumnSeams.size());
        for (int J = 0; J < ColumnSeamCount; ++J)
        {
            const int Left = ColumnSeams[J];
            int Right = ColumnSeams[(J + 1) % ColumnSeamCount];
            if (Right <= Left)
                Right += C.Cols;
            C.Rects.push_back({Top, Bottom, Left, Right});
            Collect(SeamLineStats(R, ESeamOrientation::Vertical, Left, Top + 3, Bottom - 2, T));
        }
    }

    std::vector<double> Areas;
    std::vector<double> Rectangularities;
    std::vector<double> Aspects;
    for (const FBlockRect& Block : C.Rects)
    {
        const double Width = Block.C1 - Block.C0;
        const double Height = Block.R1 - Block.R0;
        Areas.push_back(Width * Height);
        Rectangularities.push_back(Rectangularity(R, Block, T));
        Aspects.push_back(std::min(Width, Height) / std::max(Width, Height));
    }
    // With no usable band the quantiles still need one value each, so support and evidence count
    // as 0.
    if (Supports.empty())
    {
        Supports = {0.0};
        Evidences = {0.0};
        RmsValues = {3.0};
    }

    const double Pixels = static_cast<double>(C.Rows) * C.Cols;
    const bool bHasRects = !Areas.empty();
    FFeatureMap& F = C.Features;
    F["block_count"] = static_cast<double>(C.Rects.size());
    F["row_count"] = static_cast<double>(RowSeams.size());
    // Without rects there is no mean to divide by; the huge value then pushes the score towards 0.
    F["area_cv"] = bHasRects ? StdDev(Areas) / Mean(Areas) : 1000000.0;
    F["area_min"] = bHasRects ? *std::min_element(Areas.begin(), Areas.end()) / Pixels : 0.0;
    F["area_median"] = SortedQuantile(Areas, 0.5) / Pixels;
    F["aspect_q10"] = SortedQuantile(Aspects, 0.1);
    F["rectangularity_q10"] = SortedQuantile(Rectangularities, 0.1);
    F["edge_support_q10"] = SortedQuantile(Supports, 0.1);
    F["edge_evidence_q10"] = SortedQuantile(Evidences, 0.1);
    F["edge_rms_q90"] = SortedQuantile(RmsValues, 0.9);
    F["signal"] = Signal;
    F["covered"] = bHasRects ? PairwiseSum(Areas) / Pixels : 0.0;
    // Equal block sizes raise the score: rectangularity 0.9, support 0.8 and area_cv 0.2 give 0.72
    // / 1.2 = 0.6.
    C.Score = F["rectangularity_q10"] * F["edge_support_q10"] / (F["area_cv"] + 1);
    return C;
}

std::vector<FStoneCandidate> BuildSortedCandidates(const cv::Mat& L, const FCancelCheckFn& CancelCheck)
{
    std::vector<FStoneCandidate> Candidates;
    for (const auto& [bDark, bTranspose] :
         {std::pair{true, false}, {true, true}, {false, false}, {false, true}})
    {
        // Checked before each of the four builds, so a cancellation waits for one candidate at
        // most.
        CancelCheck();
        Candidates.push_back(BuildCandidate(L, bDark, bTranspose));
    }
    // A candidate moves ahead only on a strictly greater score; NaN never does.
    std::stable_sort(Candidates.begin(), Candidates.end(),
                     [](const FStoneCandidate& A, const FStoneCandidate& B) { return A.Score > B.Score; });
    return Candidates;
}

FFeatureMap AiEvidence(const FStoneCandidate& C, const cv::Mat& AiHeight)
{
    cv::Mat D = ToUnitDoubles(AiHeight);
    // The map is still upright here, so a transposed candidate's sides are swapped back: Rows 1024
    // and Cols 512 ask for an image 1024 wide and 512 high. The transposition after the resize
    // then brings it into the candidate's frame.
    const cv::Size Target = C.bTransposed ? cv::Size(C.Rows, C.Cols) : cv::Size(C.Cols, C.Rows);
    if (D.size() != Target)
    {
        cv::Mat Resized;
        cv::resize(D, Resized, Target, 0, 0, cv::INTER_AREA);
        D = Resized;
    }
    if (C.bTransposed)
        D = cv::Mat(D.t());

    const cv::Mat Dark = WrapMorphology(D, EMorphology::Closing, 7) - D;
    const cv::Mat Light = D - WrapMorphology(D, EMorphology::Opening, 7);
    // Closing minus the map brings out narrow dark lines, and the map minus its opening narrow
    // bright ones. Taking the larger accepts seams of either kind, whatever bDarkSeams says.
    cv::Mat E = PeriodicGaussianBlur(cv::max(Dark, Light), 1.0);
    const double Signal = SortedQuantile(E, 0.995);
    // A NaN signal fails this comparison and stays the divisor, whereas std::max in BuildCandidate
    // would pick the floor.
    DivideInPlace(E, Signal < 1e-12 ? 1e-12 : Signal);
    const double T = OtsuThreshold(E);

    std::vector<double> Evidences;
    std::vector<double> Supports;
    std::set<int> SeenRows;
    for (const FBlockRect& Block : C.Rects)
    {
        // All blocks of a band share R0, so the set lets their common top seam count once and not
        // once per block.
        if (SeenRows.insert(Block.R0).second)
        {
            const FSeamStats Stats = SeamLineStats(E, ESeamOrientation::Horizontal, Block.R0, 0, C.Cols, T);
            Evidences.push_back(Stats.Evidence);
            Supports.push_back(Stats.Support);
        }
        // The same height limit as in BuildCandidate, which keeps the range between the two
        // margins from being empty.
        if (Block.R1 - Block.R0 > 5)
        {
            const FSeamStats Stats =
                SeamLineStats(E, ESeamOrientation::Vertical, Block.C0, Block.R0 + 3, Block.R1 - 2, T);
            Evidences.push_back(Stats.Evidence);
            Supports.push_back(Stats.Support);
        }
    }
    // The low quantiles make the weakest seams decide, so a few strong ones cannot hide the rest.
    return {{"ai_evidence_q10", SortedQuantile(Evidences, 0.1)},
            {"ai_support_q10", SortedQuantile(Supports, 0.1)},
            {"ai_signal", Signal}};
}
} // namespace QMAIRunner
