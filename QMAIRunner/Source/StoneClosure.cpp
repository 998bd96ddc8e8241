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

namespace StoneRouting
{
namespace
{
int Wrap(long long Index, int Count)
{
    const long long Rest = Index % Count;
    return static_cast<int>(Rest < 0 ? Rest + Count : Rest);
}

int Nearest(double Value)
{
    return static_cast<int>(std::nearbyint(Value));
}

int FindRoot(std::vector<int>& Parents, int Label)
{
    while (Parents[Label] != Label)
    {
        Parents[Label] = Parents[Parents[Label]];
        Label = Parents[Label];
    }
    return Label;
}

void Join(std::vector<int>& Parents, int First, int Second)
{
    const int A = FindRoot(Parents, First);
    const int B = FindRoot(Parents, Second);
    if (A != B)
        Parents[std::max(A, B)] = std::min(A, B);
}

void TransposeMaps(Closure& Record)
{
    Record.mask = cv::Mat(Record.mask.t());
    Record.labels = cv::Mat(Record.labels.t());
    Record.projected = cv::Mat(Record.projected.t());
}

std::string RawBytes(const cv::Mat& Map)
{
    std::string Bytes;
    const size_t RowBytes = static_cast<size_t>(Map.cols) * Map.elemSize();
    Bytes.reserve(RowBytes * Map.rows);
    for (int Row = 0; Row < Map.rows; ++Row)
        Bytes.append(reinterpret_cast<const char*>(Map.ptr(Row)), RowBytes);
    return Bytes;
}
} // namespace

std::vector<std::string> ApplyStoneGate(const FeatureMap& Features, const Params& P)
{
    std::vector<std::string> Blocked;
    for (const Threshold& Limit : P.thresholds)
    {
        const auto Found = Features.find(Limit.feature);
        const double Value =
            Found == Features.end() ? std::numeric_limits<double>::quiet_NaN() : Found->second;
        const bool bPasses = Limit.is_min ? Value > Limit.value : Value < Limit.value;
        if (!bPasses)
            Blocked.push_back(Limit.feature);
    }
    return Blocked;
}

void CheckRects(const std::vector<Rect>& Rects, int Rows, int Cols)
{
    if (Rows <= 0 || Cols <= 0 || Rects.empty() ||
        static_cast<long long>(Rects.size()) > static_cast<long long>(Rows) * Cols ||
        Rects.size() > 2147483646u)
        throw WoodRouting::ReadError("stone_invalid_block_count");
    for (const Rect& Block : Rects)
    {
        const long long Height = static_cast<long long>(Block.r1) - Block.r0;
        const long long Width = static_cast<long long>(Block.c1) - Block.c0;
        if (Height <= 0 || Height > Rows || Width <= 0 || Width > Cols)
            throw WoodRouting::ReadError("stone_invalid_block_extent");
    }
}

cv::Mat WrapComponents(const cv::Mat& NonSeamMask)
{
    CheckMapShape(NonSeamMask, CV_8UC1, "nonseam mask");
    cv::Mat Labels;
    const int Count = cv::connectedComponents(NonSeamMask, Labels, 4, CV_32S, cv::CCL_SAUF);
    CheckMapShape(Labels, CV_32SC1, "component labels");
    if (Count <= 0 || static_cast<long long>(Count) > static_cast<long long>(NonSeamMask.total()) + 1 ||
        Labels.size() != NonSeamMask.size())
        throw WoodRouting::ReadError("stone_invalid_component_count");
    for (int Row = 0; Row < Labels.rows; ++Row)
    {
        const int* Line = Labels.ptr<int>(Row);
        for (int Col = 0; Col < Labels.cols; ++Col)
            if (Line[Col] < 0 || Line[Col] >= Count)
                throw WoodRouting::ReadError("stone_invalid_component_label");
    }

    std::vector<int> Parents(Count);
    for (int Label = 0; Label < Count; ++Label)
        Parents[Label] = Label;
    const int Last = Labels.rows - 1;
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

Closure TestClosure(const cv::Mat& R, const std::vector<Rect>& Rects, double X, int A)
{
    CheckMapShape(R, CV_64FC1, "closure response");
    CheckRects(Rects, R.rows, R.cols);
    if (!std::isfinite(X) || X < 0 || A < 1)
        throw WoodRouting::ReadError("stone_invalid_seam_dimensions");

    Closure Record;
    Record.rects = Rects;
    Record.projected = cv::Mat::zeros(R.size(), CV_32SC1);
    cv::Mat Border(R.size(), CV_64FC1, cv::Scalar(std::numeric_limits<double>::infinity()));
    for (size_t Index = 0; Index < Rects.size(); ++Index)
    {
        const Rect& Block = Rects[Index];
        const int Label = static_cast<int>(Index) + 1;
        for (int J = Block.r0; J < Block.r1; ++J)
        {
            const int Row = Wrap(J, R.rows);
            int* Projected = Record.projected.ptr<int>(Row);
            double* Distance = Border.ptr<double>(Row);
            const int Vertical = std::min(J - Block.r0, Block.r1 - J);
            for (int K = Block.c0; K < Block.c1; ++K)
            {
                const int Col = Wrap(K, R.cols);
                Projected[Col] = Label;
                Distance[Col] = std::min(Vertical, std::min(K - Block.c0, Block.c1 - K));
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
        for (int Col = 0; Col < R.cols; ++Col)
            Target[Col] = Distance[Col] <= X && Response[Col] > T ? 1.0 : 0.0;
    }
    const cv::Mat Closed = WrapMorphology(Candidates, EMorphology::Closing, A);
    Record.mask = cv::Mat(R.size(), CV_8UC1);
    cv::Mat NonSeam(R.size(), CV_8UC1);
    long long SeamPixels = 0;
    for (int Row = 0; Row < R.rows; ++Row)
    {
        const double* Source = Closed.ptr<double>(Row);
        uchar* Mask = Record.mask.ptr<uchar>(Row);
        uchar* Open = NonSeam.ptr<uchar>(Row);
        for (int Col = 0; Col < R.cols; ++Col)
        {
            Mask[Col] = Source[Col] > 0.5 ? 1 : 0;
            Open[Col] = 1 - Mask[Col];
            SeamPixels += Mask[Col];
        }
    }
    Record.seam_pixels = static_cast<int32_t>(SeamPixels);
    Record.labels = WrapComponents(NonSeam);

    // Pixel counts per (rect label, component); label 0 collects the uncovered pixels.
    const int RectCount = static_cast<int>(Rects.size());
    std::vector<std::map<int, long long>> Counts(RectCount + 1);
    std::set<int> Components;
    long long Uncovered = 0;
    for (int Row = 0; Row < R.rows; ++Row)
    {
        const uchar* Mask = Record.mask.ptr<uchar>(Row);
        const int* Projected = Record.projected.ptr<int>(Row);
        const int* Labels = Record.labels.ptr<int>(Row);
        for (int Col = 0; Col < R.cols; ++Col)
        {
            if (Mask[Col])
                continue;
            const int L = Projected[Col];
            if (L < 0 || L > RectCount)
                throw WoodRouting::ReadError("stone_invalid_projected_label");
            ++Counts[L][Labels[Col]];
            Components.insert(Labels[Col]);
            if (L == 0)
                ++Uncovered;
        }
    }
    Record.uncovered_nonseam_pixels = static_cast<int32_t>(Uncovered);
    Record.passed = !Rects.empty() && Uncovered == 0;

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
            const auto [Owner, bNew] = Owners.emplace(Component, L);
            if (!bNew && Owner->second != L)
                Crossing.insert(Component);
        }
        const double Fraction = Total == 0 ? 0.0 : static_cast<double>(Largest) / static_cast<double>(Total);
        Record.dominant_fractions.push_back(Fraction);
        Record.passed = Record.passed && Fraction >= 0.95;
    }
    Record.cross_component_count = static_cast<int32_t>(Crossing.size());
    Record.actual_components = static_cast<int32_t>(Components.size());
    Record.passed = Record.passed && Crossing.empty();
    return Record;
}

Closure AnalysisClosure(const cv::Mat& AnalysisRgb, const Candidate& C, const Params& P)
{
    cv::Mat L = Luma(AnalysisRgb);
    if (C.transpose)
        L = cv::Mat(L.t());
    const cv::Mat R = SeamResponse(L, C.polarity, 7, 1.0, true);
    Closure Record = TestClosure(R, C.rects, P.seam_halfwidth_2k * 0.5, 1);
    if (C.transpose)
        TransposeMaps(Record);
    return Record;
}

Closure NativeClosure(const cv::Mat& AlbedoRgb, const Candidate& C, const Params& P)
{
    CheckMapShape(AlbedoRgb, CV_8UC3, "native RGB");
    CheckRects(C.rects, C.rows, C.cols);
    cv::Mat Rgb;
    AlbedoRgb.convertTo(Rgb, CV_64F);
    DivideInPlace(Rgb, 255.0);
    cv::Mat L = Luma(Rgb);
    if (C.transpose)
        L = cv::Mat(L.t());
    const int D = L.rows;
    const int W = L.cols;
    const double E = std::max(D, W) / 1024.0;
    const double Sigma = std::max(E, 0.1);
    const int Radius = std::max(1, Nearest(7 * E));
    const int K = std::max(1, Nearest(3 * E));

    cv::Mat R = SeamResponse(L, C.polarity, Radius, Sigma, false);
    const std::vector<double> RowP = RowProfile(R);

    std::map<int, int> FullRows;
    const auto FullRow = [&](int AnalysisRow)
    {
        const int U = Wrap(AnalysisRow, C.rows);
        auto Found = FullRows.find(U);
        if (Found == FullRows.end())
            Found = FullRows.emplace(U, CircularArgmax(RowP, Nearest(static_cast<double>(U) * D / C.rows), K))
                        .first;
        return Found->second;
    };
    for (const Rect& Block : C.rects)
    {
        FullRow(Block.r0);
        FullRow(Block.r1);
    }

    std::vector<Rect> FullRects;
    for (const Rect& Block : C.rects)
    {
        const int Top = FullRow(Block.r0);
        int Bottom = FullRow(Block.r1);
        if (Bottom <= Top)
            Bottom += D;
        const int First = Top + std::max(1, Nearest(3 * E));
        const int End = Bottom - std::max(1, Nearest(2 * E));
        if (First >= End)
            throw Fallback{"native_empty_course"};
        const std::vector<double> Q = ColumnProfile(R, First, End);
        const int Left =
            CircularArgmax(Q, Nearest(static_cast<double>(Wrap(Block.c0, C.cols)) * W / C.cols), K);
        int Right = CircularArgmax(Q, Nearest(static_cast<double>(Wrap(Block.c1, C.cols)) * W / C.cols), K);
        if (Right <= Left)
            Right += W;
        FullRects.push_back({Top, Bottom, Left, Right});
    }

    // The normalised response is the raw one divided by its 0.995 quantile, as SeamResponse would.
    DivideInPlace(R, std::max(1e-12, SortedQuantile(R, 0.995)));
    Closure Record =
        TestClosure(R, FullRects, std::max(D, W) * P.seam_halfwidth_2k / 2048, std::max(1, Nearest(E)));
    if (!Record.passed)
        throw Fallback{"not_closed"};
    if (C.transpose)
        TransposeMaps(Record);
    return Record;
}

void WriteRawMaps(const std::string& DumpPath, const std::string& Suffix, const Closure& Record)
{
    if (DumpPath.empty())
        return;
    const std::pair<const char*, const cv::Mat*> Files[] = {
        {"_mask.u8", &Record.mask}, {"_labels.i32", &Record.labels}, {"_projected.i32", &Record.projected}};
    for (const auto& [Name, Map] : Files)
        if (!WriteFileReplacing(DumpPath + Suffix + Name, RawBytes(*Map)))
            throw std::runtime_error("Cannot write diagnostic map");
}
} // namespace StoneRouting
