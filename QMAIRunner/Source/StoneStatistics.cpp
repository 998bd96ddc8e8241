// Statistics of the stone routing.
#include "StoneStatistics.h"

#include "RunnerErrors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace QMAIRunner
{
// Turns maps and value lists into single decision numbers. The cv::Mat overloads flatten through
// MapValues and hand the vector to the overload that does the work. Mean and StdDev rest on
// PairwiseSum, so their rounding depends on the number and order of the values; the quantile
// selects ranks and Otsu's method fills a histogram instead. No state is kept between calls.
double PairwiseSum(const double* Values, size_t Count)
{
    if (Count < 8)
    {
        // -0.0 is the exact neutral element of addition: a list of only -0.0 keeps its sign, which
        // a start at +0.0 would lose. No values give -0.0.
        double Sum = -0.0;
        for (size_t Index = 0; Index < Count; ++Index)
            Sum += Values[Index];
        return Sum;
    }
    if (Count <= 128)
    {
        std::array<double, 8> Lanes;
        for (size_t Lane = 0; Lane < 8; ++Lane)
            Lanes[Lane] = Values[Lane];
        size_t Index = 8;
        for (; Index + 8 <= Count; Index += 8)
            for (size_t Lane = 0; Lane < 8; ++Lane)
                Lanes[Lane] += Values[Index + Lane];
        // Floating-point addition is not associative, so regrouping these parentheses can change
        // the last bits of the result.
        double Sum =
            ((Lanes[0] + Lanes[1]) + (Lanes[2] + Lanes[3])) + ((Lanes[4] + Lanes[5]) + (Lanes[6] + Lanes[7]));
        for (; Index < Count; ++Index)
            Sum += Values[Index];
        return Sum;
    }
    // 200 values split into (200 / 16) * 8 = 96 and 104; the left part is always a multiple of 8
    // and fills whole lanes.
    const size_t Split = (Count / 16) * 8;
    return PairwiseSum(Values, Split) + PairwiseSum(Values + Split, Count - Split);
}

double PairwiseSum(const std::vector<double>& Values)
{
    return PairwiseSum(Values.data(), Values.size());
}

double Mean(const std::vector<double>& Values)
{
    // An empty list divides zero by zero and gives NaN.
    return PairwiseSum(Values) / static_cast<double>(Values.size());
}

double StdDev(const std::vector<double>& Values)
{
    const double Centre = Mean(Values);
    std::vector<double> Squares(Values.size());
    for (size_t Index = 0; Index < Values.size(); ++Index)
    {
        const double Difference = Values[Index] - Centre;
        Squares[Index] = Difference * Difference;
    }
    return std::sqrt(Mean(Squares));
}

std::vector<double> MapValues(const cv::Mat& Map)
{
    // Another element depth raises cv::Exception here instead of being misread as doubles. Going
    // row by row also handles maps with gaps between rows.
    CV_Assert(Map.depth() == CV_64F);
    std::vector<double> Values;
    Values.reserve(Map.total() * Map.channels());
    for (int Row = 0; Row < Map.rows; ++Row)
    {
        const double* Line = Map.ptr<double>(Row);
        Values.insert(Values.end(), Line, Line + static_cast<size_t>(Map.cols) * Map.channels());
    }
    return Values;
}

double Mean(const cv::Mat& Map)
{
    return Mean(MapValues(Map));
}

double StdDev(const cv::Mat& Map)
{
    return StdDev(MapValues(Map));
}

double SortedQuantile(std::vector<double> Values, double Q)
{
    if (Values.empty())
        return 0;
    const size_t Count = Values.size();
    // Q must lie in 0..1. Five values with Q = 0.3 give Position 1.2, so Base is 1 and Fraction
    // 0.2.
    const double Position = static_cast<double>(Count - 1) * Q;
    const size_t Base = static_cast<size_t>(Position);
    const double Fraction = Position - static_cast<double>(Base);
    // Only the ranks Base and Base + 1 matter; selecting them gives the same values as a full sort.
    std::nth_element(Values.begin(), Values.begin() + Base, Values.end());
    const double Low = Values[Base];
    if (Base + 1 == Count)
        return Low;
    // After the selection nothing behind Base is smaller than Low, so the smallest of that tail is
    // rank Base + 1.
    const double High = *std::min_element(Values.begin() + Base + 1, Values.end());
    // Both forms are equal on paper; starting from the nearer end limits rounding. Low 2, High 4
    // and Fraction 0.75 give 4 - 0.25 * 2 = 3.5.
    if (Fraction >= 0.5)
        return High - (1 - Fraction) * (High - Low);
    return Low + (High - Low) * Fraction;
}

double SortedQuantile(const cv::Mat& Map, double Q)
{
    return SortedQuantile(MapValues(Map), Q);
}

double OtsuThreshold(const std::vector<double>& Values)
{
    if (Values.empty())
        throw ReadError("stone_empty_feature_input");
    // Non-finite values are skipped like NaN: an infinite top would make every bin edge NaN.
    double Top = -std::numeric_limits<double>::infinity();
    for (double Value : Values)
        if (std::isfinite(Value) && Value > Top)
            Top = Value;
    // Also catches input without a finite value, where Top is still minus infinity.
    if (!(Top > 0))
        return 0;

    std::array<double, 257> Edges;
    const double Width = Top / 256;
    for (int Index = 0; Index <= 256; ++Index)
        Edges[Index] = Index * Width;
    // Dividing by 256 is exact except for subnormal results; pinning the edge covers those too.
    Edges[256] = Top;

    std::array<double, 256> Counts{};
    const double Scale = 256 / Top;
    for (double Value : Values)
    {
        if (!std::isfinite(Value))
            continue;
        // Clamped on both sides so that a negative value cannot index below the first bin.
        const double Raw = std::trunc(Scale * Value);
        int Bin = Raw >= 255 ? 255 : (Raw <= 0 ? 0 : static_cast<int>(Raw));
        // Rounding in Scale * Value can land one bin off, so the edges decide: each bin includes
        // its lower edge, and the last one also includes Top.
        if (Value < Edges[Bin] && Bin > 0)
            --Bin;
        if (Bin < 255 && Value >= Edges[Bin + 1])
            ++Bin;
        Counts[Bin] += 1;
    }

    double TotalCount = 0;
    double TotalMass = 0;
    for (int Bin = 0; Bin < 256; ++Bin)
    {
        TotalCount += Counts[Bin];
        TotalMass += Counts[Bin] * (Edges[Bin] + Edges[Bin + 1]) / 2;
    }
    double RunningCount = 0;
    double RunningMass = 0;
    double BestScore = 0;
    int BestBin = 0;
    for (int Bin = 0; Bin < 256; ++Bin)
    {
        RunningCount += Counts[Bin];
        RunningMass += Counts[Bin] * (Edges[Bin] + Edges[Bin + 1]) / 2;
        // Zero while one side of the split is empty; such a split scores 0.
        const double Denominator = (TotalCount - RunningCount) * RunningCount;
        double Score = 0;
        if (Denominator > 0)
        {
            // The score equals the product of both counts times the squared difference of the two
            // class means.
            const double Numerator = RunningCount * TotalMass - TotalCount * RunningMass;
            Score = Numerator * Numerator / Denominator;
        }
        // The strict comparison keeps the lowest of tied bins. For the values 0 and 256 every
        // split from bin 0 to 254 scores the same, so bin 0 wins and the result is its upper edge,
        // 1.
        if (Bin == 0 || Score > BestScore)
        {
            BestScore = Score;
            BestBin = Bin;
        }
    }
    return Edges[BestBin + 1];
}

double OtsuThreshold(const cv::Mat& Map)
{
    return OtsuThreshold(MapValues(Map));
}
} // namespace QMAIRunner
