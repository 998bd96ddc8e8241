// Stone gate, wrap-around components and the closure tests.
#include "StoneClosure.h"

#include "OutputFile.h"
#include "RunnerErrors.h"
#include "StoneImageOps.h"
#include "StoneProfiles.h"
#include "StoneStatistics.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

namespace QMAIRunner
{
namespace
{
// Decides whether the seams of an image cut it into the blocks of a given partition. TestClosure
// holds the test: it paints the rects, keeps strong response near their borders as seams, labels
// what is left with WrapComponents and compares those components with the rects. AnalysisClosure
// and NativeClosure build the response and call it, the latter after moving the borders to
// full-size peaks. Rect coordinates may run past the image and are wrapped only when a pixel is
// addressed. Transposed candidates are tested transposed, and only the finished maps are turned
// back. ApplyStoneGate is independent of this and works on features alone.
int Wrap(long long Index, int Count)
{
    // The remainder takes the sign of Index, so negative positions need the shift: -1 with Count 8
    // gives -1, then 7.
    const long long Rest = Index % Count;
    return static_cast<int>(Rest < 0 ? Rest + Count : Rest);
}

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4,
// unlike std::round.
int Nearest(double Value)
{
    return static_cast<int>(std::nearbyint(Value));
}

int FindRoot(std::vector<int>& Parents, int Label)
{
    while (Parents[Label] != Label)
    {
        // Pointing each visited label at its grandparent shortens the chain for later lookups
        // without changing its root.
        Parents[Label] = Parents[Parents[Label]];
        Label = Parents[Label];
    }
    return Label;
}

// The smaller root becomes the parent, so a root is the smallest label of its set. The renumbering
// in WrapComponents depends on this.
void Join(std::vector<int>& Parents, int First, int Second)
{
    const int A = FindRoot(Parents, First);
    const int B = FindRoot(Parents, Second);
    if (A != B)
        Parents[std::max(A, B)] = std::min(A, B);
}

// Turns the three maps only; Record.Rects stays in the orientation in which the closure was
// tested.
void TransposeMaps(FStoneClosure& Record)
{
    Record.Mask = cv::Mat(Record.Mask.t());
    Record.Labels = cv::Mat(Record.Labels.t());
    Record.Projected = cv::Mat(Record.Projected.t());
}

std::string RawBytes(const cv::Mat& Map)
{
    std::string Bytes;
    const size_t RowBytes = static_cast<size_t>(Map.cols) * Map.elemSize();
    Bytes.reserve(RowBytes * Map.rows);
    // Copied row by row because a cv::Mat may have padding between rows, which must not reach the
    // file.
    for (int Row = 0; Row < Map.rows; ++Row)
        Bytes.append(reinterpret_cast<const char*>(Map.ptr(Row)), RowBytes);
    return Bytes;
}
} // namespace

std::vector<std::string> ApplyStoneGate(const FFeatureMap& Features, const FStoneParams& P)
{
    std::vector<std::string> Blocked;
    for (const FStoneThreshold& Limit : P.Thresholds)
    {
        const auto Found = Features.find(Limit.Feature);
        // A feature that is absent counts as NaN, and since both comparisons below are then false,
        // it blocks like a failed one.
        const double Value =
            Found == Features.end() ? std::numeric_limits<double>::quiet_NaN() : Found->second;
        const bool bPasses = Limit.bMin ? Value > Limit.Value : Value < Limit.Value;
        if (!bPasses)
            Blocked.push_back(Limit.Feature);
    }
    return Blocked;
}

void CheckRects(const std::vector<FBlockRect>& Rects, int Rows, int Cols)
{
    // The count limit keeps the one-based labels of TestClosure within int: 2147483646 rects end
    // at label 2147483646, and one more stays free.
    if (Rows <= 0 || Cols <= 0 || Rects.empty() ||
        static_cast<long long>(Rects.size()) > static_cast<long long>(Rows) * Cols ||
        Rects.size() > 2147483646u)
        throw ReadError("stone_invalid_block_count");
    for (const FBlockRect& Block : Rects)
    {
        // Only the extent is limited, not the position: rows 90 to 110 are valid in an image of
        // 100 rows. An extent no larger than the image means a wrapped rect visits no pixel twice.
        // The subtraction is 64-bit so that extreme coordinates cannot overflow.
        const long long Height = static_cast<long long>(Block.R1) - Block.R0;
        const long long Width = static_cast<long long>(Block.C1) - Block.C0;
        if (Height <= 0 || Height > Rows || Width <= 0 || Width > Cols)
            throw ReadError("stone_invalid_block_extent");
    }
}

cv::Mat WrapComponents(const cv::Mat& NonSeamMask)
{
    CheckMapShape(NonSeamMask, CV_8UC1, "nonseam mask");
    cv::Mat Labels;
    const int Count = cv::connectedComponents(NonSeamMask, Labels, 4, CV_32S, cv::CCL_SAUF);
    CheckMapShape(Labels, CV_32SC1, "component labels");
    // Count includes the background label 0, hence one more than the number of pixels at most.
    if (Count <= 0 || static_cast<long long>(Count) > static_cast<long long>(NonSeamMask.total()) + 1 ||
        Labels.size() != NonSeamMask.size())
        throw ReadError("stone_invalid_component_count");
    // Every label is checked here because the steps below index Parents with it directly.
    for (int Row = 0; Row < Labels.rows; ++Row)
    {
        const int* Line = Labels.ptr<int>(Row);
        for (int Col = 0; Col < Labels.cols; ++Col)
            if (Line[Col] < 0 || Line[Col] >= Count)
                throw ReadError("stone_invalid_component_label");
    }

    std::vector<int> Parents(Count);
    for (int Label = 0; Label < Count; ++Label)
        Parents[Label] = Label;
    const int Last = Labels.rows - 1;
    // Opposite edge pixels are neighbours on the wrapped image. Both must be non-seam, so label 0
    // is never joined and remains its own root.
    for (int Col = 0; Col < Labels.cols; ++Col)
    {
        const int Top = Labels.at<int>(0, Col);
        const int Bottom = Labels.at<int>(Last, Col);
        if (Top != 0 && Bottom != 0)
            Join(Parents, Top, Bottom);
    }
    for (int Row = 0; Row < Labels.rows; ++Row)
    {
        const int Left = Labels.at<int>(Row, 0);
        const int Right = Labels.at<int>(Row, Labels.cols - 1);
        if (Left != 0 && Right != 0)
            Join(Parents, Left, Right);
    }
    // Labels are visited in ascending order and a root is the smallest of its set, which leaves 0
    // at 0 and closes the gaps left by joins. With four labels where 3 was joined to 1, the labels
    // 0, 1, 2, 3 become 0, 1, 2, 1.
    std::vector<int> Numbers(Count, -1);
    int Next = 0;
    for (int Label = 0; Label < Count; ++Label)
    {
        const int Root = FindRoot(Parents, Label);
        if (Numbers[Root] < 0)
            Numbers[Root] = Next++;
    }
    for (int Row = 0; Row < Labels.rows; ++Row)
    {
        int* Line = Labels.ptr<int>(Row);
        for (int Col = 0; Col < Labels.cols; ++Col)
            Line[Col] = Numbers[FindRoot(Parents, Line[Col])];
    }
    return Labels;
}

FStoneClosure TestClosure(const cv::Mat& R, const std::vector<FBlockRect>& Rects, double X, int A)
{
    CheckMapShape(R, CV_64FC1, "closure response");
    CheckRects(Rects, R.rows, R.cols);
    // X must be finite because uncovered pixels carry an infinite border distance, which an
    // infinite X would accept.
    if (!std::isfinite(X) || X < 0 || A < 1)
        throw ReadError("stone_invalid_seam_dimensions");

    FStoneClosure Record;
    Record.Rects = Rects;
    Record.Projected = cv::Mat::zeros(R.size(), CV_32SC1);
    cv::Mat Border(R.size(), CV_64FC1, cv::Scalar(std::numeric_limits<double>::infinity()));
    for (size_t Index = 0; Index < Rects.size(); ++Index)
    {
        const FBlockRect& Block = Rects[Index];
        const int Label = static_cast<int>(Index) + 1;
        // J and K stay unwrapped so that distances are measured inside the rect even where it
        // crosses an image edge. Where rects overlap, the later one overwrites both label and
        // distance.
        for (int J = Block.R0; J < Block.R1; ++J)
        {
            const int Row = Wrap(J, R.rows);
            int* Projected = Record.Projected.ptr<int>(Row);
            double* Distance = Border.ptr<double>(Row);
            // The far border lies at R1, the first row after the block, so the last row has
            // distance 1 while the first has 0. For rows 10 to 20 and X = 2, rows 10 to 12 and 18
            // to 19 qualify; with the next block starting at 20, the band 18 to 22 is centred on
            // the shared border.
            const int Vertical = std::min(J - Block.R0, Block.R1 - J);
            for (int K = Block.C0; K < Block.C1; ++K)
            {
                const int Col = Wrap(K, R.cols);
                Projected[Col] = Label;
                Distance[Col] = std::min(Vertical, std::min(K - Block.C0, Block.C1 - K));
            }
        }
    }

    const double T = OtsuThreshold(R);
    cv::Mat Candidates(R.size(), CV_64FC1);
    for (int Row = 0; Row < R.rows; ++Row)
    {
        const double* Response = R.ptr<double>(Row);
        const double* Distance = Border.ptr<double>(Row);
        double* Target = Candidates.ptr<double>(Row);
        // Both conditions are needed: the distance drops strong texture inside a block, and the
        // threshold drops weak places along a border, which may leave a break.
        for (int Col = 0; Col < R.cols; ++Col)
            Target[Col] = Distance[Col] <= X && Response[Col] > T ? 1.0 : 0.0;
    }
    // Closing can bridge short breaks. A break left open lets the regions of two blocks run
    // together, which is later counted as a crossing.
    const cv::Mat Closed = WrapMorphology(Candidates, EMorphology::Closing, A);
    Record.Mask = cv::Mat(R.size(), CV_8UC1);
    cv::Mat NonSeam(R.size(), CV_8UC1);
    long long SeamPixels = 0;
    for (int Row = 0; Row < R.rows; ++Row)
    {
        const double* Source = Closed.ptr<double>(Row);
        uchar* Mask = Record.Mask.ptr<uchar>(Row);
        uchar* Open = NonSeam.ptr<uchar>(Row);
        for (int Col = 0; Col < R.cols; ++Col)
        {
            Mask[Col] = Source[Col] > 0.5 ? 1 : 0;
            Open[Col] = 1 - Mask[Col];
            SeamPixels += Mask[Col];
        }
    }
    // The narrowing fits because CheckMapShape limits the map to 2147483646 pixels.
    Record.SeamPixels = static_cast<int32_t>(SeamPixels);
    Record.Labels = WrapComponents(NonSeam);

    // Pixel counts per (rect label, component); label 0 collects the uncovered pixels.
    const int RectCount = static_cast<int>(Rects.size());
    std::vector<std::map<int, long long>> Counts(RectCount + 1);
    std::set<int> Components;
    long long Uncovered = 0;
    for (int Row = 0; Row < R.rows; ++Row)
    {
        const uchar* Mask = Record.Mask.ptr<uchar>(Row);
        const int* Projected = Record.Projected.ptr<int>(Row);
        const int* Labels = Record.Labels.ptr<int>(Row);
        for (int Col = 0; Col < R.cols; ++Col)
        {
            if (Mask[Col])
                continue;
            const int L = Projected[Col];
            if (L < 0 || L > RectCount)
                throw ReadError("stone_invalid_projected_label");
            ++Counts[L][Labels[Col]];
            // Components under uncovered pixels are included too, so ActualComponents may exceed
            // the number found inside rects.
            Components.insert(Labels[Col]);
            if (L == 0)
                ++Uncovered;
        }
    }
    Record.UncoveredNonseamPixels = static_cast<int32_t>(Uncovered);
    // One uncovered non-seam pixel is enough to fail; uncovered pixels cannot be seams.
    Record.bPassed = !Rects.empty() && Uncovered == 0;

    std::map<int, int> Owners;
    std::set<int> Crossing;
    for (int L = 1; L <= RectCount; ++L)
    {
        long long Largest = 0;
        long long Total = 0;
        for (const auto& [Component, Count] : Counts[L])
        {
            Largest = std::max(Largest, Count);
            Total += Count;
            // The first rect to touch a component becomes its owner, and emplace leaves that entry
            // alone afterwards. A single pixel of the component in another rect makes it a
            // crossing, however small the share.
            const auto [Owner, bNew] = Owners.emplace(Component, L);
            if (!bNew && Owner->second != L)
                Crossing.insert(Component);
        }
        // Seam pixels are not part of the total: 970 of 1000 non-seam pixels in one component
        // gives 0.97 and passes, 940 gives 0.94 and fails. A rect with no non-seam pixel gets 0
        // and fails as well.
        const double Fraction = Total == 0 ? 0.0 : static_cast<double>(Largest) / static_cast<double>(Total);
        Record.DominantFractions.push_back(Fraction);
        Record.bPassed = Record.bPassed && Fraction >= 0.95;
    }
    Record.CrossComponentCount = static_cast<int32_t>(Crossing.size());
    Record.ActualComponents = static_cast<int32_t>(Components.size());
    Record.bPassed = Record.bPassed && Crossing.empty();
    return Record;
}

// A failed test is returned with bPassed false, not thrown as in NativeClosure.
FStoneClosure AnalysisClosure(const cv::Mat& AnalysisRgb, const FStoneCandidate& C, const FStoneParams& P)
{
    cv::Mat L = Luma(AnalysisRgb);
    // The candidate's rects refer to the transposed image, so L must be turned before the response
    // is taken.
    if (C.bTransposed)
        L = cv::Mat(L.t());
    const cv::Mat R = SeamResponse(L, C.bDarkSeams, 7, 1.0, true);
    FStoneClosure Record = TestClosure(R, C.Rects, P.SeamHalfwidth2k * 0.5, 1);
    if (C.bTransposed)
        TransposeMaps(Record);
    return Record;
}

FStoneClosure NativeClosure(const cv::Mat& AlbedoRgb, const FStoneCandidate& C, const FStoneParams& P)
{
    CheckMapShape(AlbedoRgb, CV_8UC3, "native RGB");
    CheckRects(C.Rects, C.Rows, C.Cols);
    cv::Mat Rgb;
    AlbedoRgb.convertTo(Rgb, CV_64F);
    DivideInPlace(Rgb, 255.0);
    cv::Mat L = Luma(Rgb);
    if (C.bTransposed)
        L = cv::Mat(L.t());
    const int D = L.rows;
    const int W = L.cols;
    // Filter sizes grow with the longer side relative to 1024. At 4096, E is 4, giving Sigma 4,
    // Radius 28 and K 12; the lower limits keep them usable on small images.
    const double E = std::max(D, W) / 1024.0;
    const double Sigma = std::max(E, 0.1);
    const int Radius = std::max(1, Nearest(7 * E));
    const int K = std::max(1, Nearest(3 * E));

    cv::Mat R = SeamResponse(L, C.bDarkSeams, Radius, Sigma, false);
    const std::vector<double> RowP = RowProfile(R);

    // Remembers the full-size row for each wrapped analysis row, so blocks that share a border get
    // exactly the same row. A bottom border at C.Rows wraps to 0 and shares the entry of the top
    // border there.
    std::map<int, int> FullRows;
    const auto FullRow = [&](int AnalysisRow)
    {
        const int U = Wrap(AnalysisRow, C.Rows);
        auto Found = FullRows.find(U);
        // The analysis row is scaled first: row 100 of 512 projects to 400 of 2048, and the peak
        // is sought around that.
        if (Found == FullRows.end())
            Found = FullRows.emplace(U, CircularArgmax(RowP, Nearest(static_cast<double>(U) * D / C.Rows), K))
                        .first;
        return Found->second;
    };
    for (const FBlockRect& Block : C.Rects)
    {
        FullRow(Block.R0);
        FullRow(Block.R1);
    }

    std::vector<FBlockRect> FullRects;
    for (const FBlockRect& Block : C.Rects)
    {
        const int Top = FullRow(Block.R0);
        int Bottom = FullRow(Block.R1);
        // A border that wrapped is moved one image height on: Top 2000 and Bottom 0 with D = 2048
        // give 2048. Equal rows mean a block of full height, not an empty one.
        if (Bottom <= Top)
            Bottom += D;
        // The rows next to the horizontal seams are left out so that they do not drown the
        // vertical seams in the column profile. First and End may lie beyond D.
        const int First = Top + std::max(1, Nearest(3 * E));
        const int End = Bottom - std::max(1, Nearest(2 * E));
        if (First >= End)
            throw FStoneFallback{"native_empty_course"};
        const std::vector<double> Q = ColumnProfile(R, First, End);
        const int Left =
            CircularArgmax(Q, Nearest(static_cast<double>(Wrap(Block.C0, C.Cols)) * W / C.Cols), K);
        int Right = CircularArgmax(Q, Nearest(static_cast<double>(Wrap(Block.C1, C.Cols)) * W / C.Cols), K);
        if (Right <= Left)
            Right += W;
        FullRects.push_back({Top, Bottom, Left, Right});
    }

    // The normalised response is the raw one divided by its 0.995 quantile, as SeamResponse would.
    DivideInPlace(R, std::max(1e-12, SortedQuantile(R, 0.995)));
    // The seam width follows the image size: at a longer side of 4096, X is twice SeamHalfwidth2k
    // and the closing radius is 4.
    FStoneClosure Record =
        TestClosure(R, FullRects, std::max(D, W) * P.SeamHalfwidth2k / 2048, std::max(1, Nearest(E)));
    // A record that is returned has therefore passed.
    if (!Record.bPassed)
        throw FStoneFallback{"not_closed"};
    if (C.bTransposed)
        TransposeMaps(Record);
    return Record;
}

void WriteRawMaps(const std::string& DumpPath, const std::string& Suffix, const FStoneClosure& Record)
{
    if (DumpPath.empty())
        return;
    const std::pair<const char*, const cv::Mat*> Files[] = {
        {"_mask.u8", &Record.Mask}, {"_labels.i32", &Record.Labels}, {"_projected.i32", &Record.Projected}};
    // The first failed write throws, and maps written before it stay on disk.
    for (const auto& [Name, Map] : Files)
        if (!WriteFileReplacing(DumpPath + Suffix + Name, RawBytes(*Map)))
            throw std::runtime_error("Cannot write diagnostic map");
}
} // namespace QMAIRunner
