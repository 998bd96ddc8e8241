// Wrap-around image operations of the stone routing.
#include "StoneImageOps.h"

#include "RunnerErrors.h"
#include "StoneStatistics.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace StoneRouting
{
void CheckMapShape(const cv::Mat& Map, int Type, const std::string& Name)
{
    const bool bValid = !Map.empty() && Map.dims == 2 && Map.type() == Type && Map.rows <= 715827882 &&
                        Map.cols <= 715827882 && static_cast<long long>(Map.rows) * Map.cols <= 2147483646LL;
    if (!bValid)
        throw WoodRouting::ReadError("stone_invalid_dimensions: " + Name);
}

cv::Mat PeriodicGaussianBlur(const cv::Mat& Map, double Sigma)
{
    CV_Assert(Map.type() == CV_64FC1 || Map.type() == CV_64FC2);
    const int Radius = std::max(1, static_cast<int>(std::ceil(4 * Sigma)));
    std::vector<double> Weights(2 * Radius + 1);
    for (int Offset = -Radius; Offset <= Radius; ++Offset)
    {
        const double E = Offset / Sigma;
        Weights[Offset + Radius] = std::exp(-0.5 * (E * E));
    }
    const double Total = PairwiseSum(Weights);
    for (double& Weight : Weights)
        Weight /= Total;

    // Rows first, then columns, each output the weighted sum in offset order -r..r of the
    // wrapped neighbours: the same result as filtering a wrap-padded copy and cropping it.
    const int Rows = Map.rows;
    const int Channels = Map.channels();
    const int Width = Map.cols * Channels;
    cv::Mat Across(Map.size(), Map.type());
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Range)
                      {
                          std::vector<double> Line(static_cast<size_t>(Map.cols + 2 * Radius) * Channels);
                          for (int Row = Range.start; Row < Range.end; ++Row)
                          {
                              const double* Source = Map.ptr<double>(Row);
                              for (int Col = -Radius; Col < Map.cols + Radius; ++Col)
                              {
                                  const int Wrapped = ((Col % Map.cols) + Map.cols) % Map.cols;
                                  for (int Channel = 0; Channel < Channels; ++Channel)
                                      Line[static_cast<size_t>(Col + Radius) * Channels + Channel] =
                                          Source[Wrapped * Channels + Channel];
                              }
                              double* Target = Across.ptr<double>(Row);
                              std::fill(Target, Target + Width, 0.0);
                              for (int Tap = 0; Tap <= 2 * Radius; ++Tap)
                              {
                                  const double Weight = Weights[Tap];
                                  const double* Shifted = Line.data() + static_cast<size_t>(Tap) * Channels;
                                  for (int Index = 0; Index < Width; ++Index)
                                      Target[Index] += Weight * Shifted[Index];
                              }
                          }
                      });
    cv::Mat Result(Map.size(), Map.type());
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Range)
                      {
                          for (int Row = Range.start; Row < Range.end; ++Row)
                          {
                              double* Target = Result.ptr<double>(Row);
                              std::fill(Target, Target + Width, 0.0);
                              for (int Tap = 0; Tap <= 2 * Radius; ++Tap)
                              {
                                  const double Weight = Weights[Tap];
                                  const int Source = (((Row + Tap - Radius) % Rows) + Rows) % Rows;
                                  const double* Line = Across.ptr<double>(Source);
                                  for (int Index = 0; Index < Width; ++Index)
                                      Target[Index] += Weight * Line[Index];
                              }
                          }
                      });
    return Result;
}

namespace
{
// Max (or min) over the wrapped window [Col - Left, Col + Right] of every column of every row.
cv::Mat RunExtremes(const cv::Mat& Map, int Left, int Right, bool bMax)
{
    cv::Mat Result(Map.size(), CV_64FC1);
    const int Cols = Map.cols;
    const int Width = Left + Right + 1;
    cv::parallel_for_(cv::Range(0, Map.rows),
                      [&](const cv::Range& Range)
                      {
                          // Blocked prefix and suffix extremes over the wrapped line give each window in
                          // O(1).
                          const int Length = Cols + Width - 1;
                          std::vector<double> Line(Length), Prefix(Length), Suffix(Length);
                          for (int Row = Range.start; Row < Range.end; ++Row)
                          {
                              const double* Source = Map.ptr<double>(Row);
                              for (int Index = 0; Index < Length; ++Index)
                                  Line[Index] = Source[(((Index - Left) % Cols) + Cols) % Cols];
                              for (int Index = 0; Index < Length; ++Index)
                              {
                                  const bool bBlockStart = Index % Width == 0;
                                  Prefix[Index] = bBlockStart
                                                      ? Line[Index]
                                                      : (bMax ? std::max(Prefix[Index - 1], Line[Index])
                                                              : std::min(Prefix[Index - 1], Line[Index]));
                              }
                              for (int Index = Length - 1; Index >= 0; --Index)
                              {
                                  const bool bBlockEnd = Index % Width == Width - 1 || Index == Length - 1;
                                  Suffix[Index] = bBlockEnd
                                                      ? Line[Index]
                                                      : (bMax ? std::max(Suffix[Index + 1], Line[Index])
                                                              : std::min(Suffix[Index + 1], Line[Index]));
                              }
                              double* Target = Result.ptr<double>(Row);
                              for (int Col = 0; Col < Cols; ++Col)
                                  Target[Col] = bMax ? std::max(Suffix[Col], Prefix[Col + Width - 1])
                                                     : std::min(Suffix[Col], Prefix[Col + Width - 1]);
                          }
                      });
    return Result;
}

// Dilation (max) or erosion (min) with a structuring element whose rows are contiguous runs,
// wrapping around the edges: the same values as filtering an enough-padded copy.
cv::Mat WrapExtremes(const cv::Mat& Map, const std::vector<std::pair<int, int>>& Runs, bool bMax)
{
    const int Centre = static_cast<int>(Runs.size()) / 2;
    std::map<std::pair<int, int>, cv::Mat> Horizontal;
    for (const auto& Run : Runs)
        if (Run.first >= 0 && !Horizontal.count(Run))
            Horizontal.emplace(Run, RunExtremes(Map, Run.first, Run.second, bMax));
    cv::Mat Result(Map.size(), CV_64FC1,
                   cv::Scalar(bMax ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity()));
    const int Rows = Map.rows;
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Range)
                      {
                          for (int Row = Range.start; Row < Range.end; ++Row)
                          {
                              double* Target = Result.ptr<double>(Row);
                              for (int Index = 0; Index < static_cast<int>(Runs.size()); ++Index)
                              {
                                  if (Runs[Index].first < 0)
                                      continue;
                                  const int Source = (((Row + Index - Centre) % Rows) + Rows) % Rows;
                                  const double* Line = Horizontal.at(Runs[Index]).ptr<double>(Source);
                                  for (int Col = 0; Col < Map.cols; ++Col)
                                      Target[Col] = bMax ? std::max(Target[Col], Line[Col])
                                                         : std::min(Target[Col], Line[Col]);
                              }
                          }
                      });
    return Result;
}
} // namespace

cv::Mat WrapMorphology(const cv::Mat& Map, EMorphology Operation, int Radius)
{
    CV_Assert(Map.type() == CV_64FC1);
    const int Size = 2 * std::max(1, Radius) + 1;
    const cv::Mat Element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(Size, Size));
    // Each row of the elliptic element as (reach left, reach right) of the centre; (-1, -1) when
    // the row is empty. Extremes do not depend on the order they are taken in, so running
    // windows give exactly the values of the element applied point by point.
    const int Centre = Size / 2;
    std::vector<std::pair<int, int>> Runs;
    for (int Row = 0; Row < Size; ++Row)
    {
        int First = -1;
        int Last = -1;
        for (int Col = 0; Col < Size; ++Col)
            if (Element.at<uchar>(Row, Col))
            {
                First = First < 0 ? Col : First;
                Last = Col;
            }
        CV_Assert(First < 0 || cv::countNonZero(Element.row(Row)) == Last - First + 1);
        Runs.emplace_back(First < 0 ? -1 : Centre - First, First < 0 ? -1 : Last - Centre);
    }
    // Closing dilates then erodes; opening erodes then dilates.
    const bool bCloseFirstMax = Operation == EMorphology::Closing;
    return WrapExtremes(WrapExtremes(Map, Runs, bCloseFirstMax), Runs, !bCloseFirstMax);
}

void DivideInPlace(cv::Mat& Map, double Divisor)
{
    CV_Assert(Map.depth() == CV_64F);
    // A true division per element: OpenCV's scalar division multiplies by the reciprocal.
    const int Count = Map.cols * Map.channels();
    for (int Row = 0; Row < Map.rows; ++Row)
    {
        double* Line = Map.ptr<double>(Row);
        for (int Index = 0; Index < Count; ++Index)
            Line[Index] /= Divisor;
    }
}

cv::Mat Luma(const cv::Mat& Rgb)
{
    CheckMapShape(Rgb, CV_64FC3, "luma input");
    cv::Mat Result(Rgb.size(), CV_64FC1);
    for (int Row = 0; Row < Rgb.rows; ++Row)
    {
        const cv::Vec3d* Source = Rgb.ptr<cv::Vec3d>(Row);
        double* Target = Result.ptr<double>(Row);
        for (int Col = 0; Col < Rgb.cols; ++Col)
        {
            const cv::Vec3d& P = Source[Col];
            Target[Col] = std::fma(P[2], 0.0722, std::fma(P[0], 0.2126, P[1] * 0.7152));
        }
    }
    return Result;
}

cv::Mat SeamResponse(const cv::Mat& L, bool bDark, int Radius, double Sigma, bool bNormalise)
{
    cv::Mat Response = bDark ? cv::Mat(WrapMorphology(L, EMorphology::Closing, Radius) - L)
                             : cv::Mat(L - WrapMorphology(L, EMorphology::Opening, Radius));
    Response.forEach<double>(
        [](double& Value, const int*)
        {
            if (Value < 0)
                Value = 0;
        });
    Response = PeriodicGaussianBlur(Response, Sigma);
    if (bNormalise)
        DivideInPlace(Response, std::max(1e-12, SortedQuantile(Response, 0.995)));
    return Response;
}

std::vector<double> DistanceTransform1D(const std::vector<double>& F)
{
    if (F.empty() || F.size() > 2147483646u)
        throw WoodRouting::ReadError("stone_invalid_distance_dimensions");
    const int Count = static_cast<int>(F.size());
    const double Infinity = std::numeric_limits<double>::infinity();
    std::vector<int> Vertices(Count);
    std::vector<double> Bounds(Count + 1);
    int Last = 0;
    Vertices[0] = 0;
    Bounds[0] = -Infinity;
    Bounds[1] = Infinity;
    const auto Meet = [&F](int Q, int P)
    {
        const double Qd = Q;
        const double Pd = P;
        return ((Qd * Qd + F[Q]) - (Pd * Pd + F[P])) / (2 * Qd - 2 * Pd);
    };
    for (int Q = 1; Q < Count; ++Q)
    {
        double S = Meet(Q, Vertices[Last]);
        while (Last > 0 && S <= Bounds[Last])
        {
            --Last;
            S = Meet(Q, Vertices[Last]);
        }
        ++Last;
        Vertices[Last] = Q;
        Bounds[Last] = S;
        Bounds[Last + 1] = Infinity;
    }
    std::vector<double> D(Count);
    int K = 0;
    for (int J = 0; J < Count; ++J)
    {
        while (Bounds[K + 1] < J)
            ++K;
        const double Offset = static_cast<double>(J - Vertices[K]);
        D[J] = Offset * Offset + F[Vertices[K]];
    }
    return D;
}

cv::Mat WrapDistanceTransform(const cv::Mat& Mask, const FCancelCheckFn& CancelCheck)
{
    CV_Assert(Mask.type() == CV_8UC1);
    const int Rows = Mask.rows;
    const int Cols = Mask.cols;
    cv::Mat Squared(Mask.size(), CV_64FC1);
    std::vector<double> Line(3 * static_cast<size_t>(Cols));
    for (int Row = 0; Row < Rows; ++Row)
    {
        const uchar* Source = Mask.ptr<uchar>(Row);
        for (int Copy = 0; Copy < 3; ++Copy)
            for (int Col = 0; Col < Cols; ++Col)
                Line[static_cast<size_t>(Copy) * Cols + Col] = Source[Col] ? 0.0 : 1e20;
        const std::vector<double> D = DistanceTransform1D(Line);
        std::copy(D.begin() + Cols, D.begin() + 2 * Cols, Squared.ptr<double>(Row));
        if (Row % 64 == 0)
            CancelCheck();
    }
    // The column pass runs over the rows of the transpose, which keeps its reads contiguous.
    const cv::Mat Columns = Squared.t();
    cv::Mat ResultT(Cols, Rows, CV_64FC1);
    Line.assign(3 * static_cast<size_t>(Rows), 0.0);
    for (int Col = 0; Col < Cols; ++Col)
    {
        const double* Source = Columns.ptr<double>(Col);
        for (int Copy = 0; Copy < 3; ++Copy)
            std::copy(Source, Source + Rows, Line.begin() + static_cast<ptrdiff_t>(Copy) * Rows);
        const std::vector<double> D = DistanceTransform1D(Line);
        double* Target = ResultT.ptr<double>(Col);
        for (int Row = 0; Row < Rows; ++Row)
            Target[Row] = std::sqrt(D[Rows + Row]);
        if (Col % 64 == 0)
            CancelCheck();
    }
    return ResultT.t();
}
} // namespace StoneRouting
