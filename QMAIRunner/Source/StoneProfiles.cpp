// Profiles, peaks, seam-line statistics and small geometry of the stone routing.
#include "StoneProfiles.h"

#include "RunnerErrors.h"
#include "StoneStatistics.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace QMAIRunner
{
namespace
{
// Reduces maps to one-dimensional profiles, finds peaks in them, and measures how strong and how
// straight a seam is along a given line. Maps and profiles are treated as periodic: the modulo
// helper below lets callers pass ranges that start before zero or run past the end. The functions
// share no state and can be called in any order. The rectangle area at the end works on pixel
// coordinates and does not wrap.
int Wrap(long long Index, int Count)
{
    // The C++ remainder takes the sign of the dividend, so -1 with a Count of 10 gives -1 and
    // needs Count added to become 9.
    const long long Rest = Index % Count;
    return static_cast<int>(Rest < 0 ? Rest + Count : Rest);
}
} // namespace

std::vector<double> RowProfile(const cv::Mat& Map)
{
    CV_Assert(Map.type() == CV_64FC1);
    std::vector<double> Profile(Map.rows);
    for (int Row = 0; Row < Map.rows; ++Row)
        Profile[Row] = PairwiseSum(Map.ptr<double>(Row), Map.cols) / static_cast<double>(Map.cols);
    return Profile;
}

std::vector<double> ColumnProfile(const cv::Mat& Map, int First, int End)
{
    CV_Assert(Map.type() == CV_64FC1);
    std::vector<double> Sums(Map.cols, 0.0);
    // The range may leave the map: First -2 and End 3 on ten rows add up rows 8, 9, 0, 1 and 2.
    for (int Row = First; Row < End; ++Row)
    {
        const double* Line = Map.ptr<double>(Wrap(Row, Map.rows));
        for (int Col = 0; Col < Map.cols; ++Col)
            Sums[Col] += Line[Col];
    }
    const double Count = static_cast<double>(End - First);
    for (double& Sum : Sums)
        Sum /= Count;
    return Sums;
}

std::vector<int> FindProfilePeaks(const std::vector<double>& Profile)
{
    if (Profile.empty())
        throw ReadError("stone_empty_profile");
    const double FStoneThreshold = OtsuThreshold(Profile);
    const int Count = static_cast<int>(Profile.size());
    // The walk needs a starting point outside every run. Without a value at or below the threshold
    // there is none, and the result is empty.
    int Start = -1;
    for (int Index = 0; Index < Count; ++Index)
        if (Profile[Index] <= FStoneThreshold)
        {
            Start = Index;
            break;
        }
    std::vector<int> Peaks;
    if (Start < 0)
        return Peaks;
    // Starting at a value below the threshold makes a run that crosses the end one run.
    int Peak = -1; // position of the open run's peak, -1 without an open run
    for (int Step = 0; Step < Count; ++Step)
    {
        const int Position = (Start + Step) % Count;
        const double Value = Profile[Position];
        if (Value > FStoneThreshold)
        {
            // The strict comparison keeps the first of equal maxima in walking order. For the
            // profile 5, 1, 1, 4 with a threshold between 1 and 4, the walk visits 1, 2, 3, 0, so
            // positions 3 and 0 form one run whose peak is 0.
            if (Peak < 0 || Value > Profile[Peak])
                Peak = Position;
        }
        else if (Value <= FStoneThreshold && Peak >= 0)
        {
            Peaks.push_back(Peak);
            Peak = -1;
        }
    }
    // A run that lasts until the walk is back at Start has met no low value to close it.
    if (Peak >= 0)
        Peaks.push_back(Peak);
    // A run that crosses the end can add a small index last, so the order has to be restored.
    std::sort(Peaks.begin(), Peaks.end());
    return Peaks;
}

FSeamStats SeamLineStats(const cv::Mat& R, ESeamOrientation Orientation, int A, int First, int End, double T)
{
    CV_Assert(R.type() == CV_64FC1 && End > First);
    const int Count = End - First;
    std::vector<double> Maxima(Count);
    std::vector<double> Offsets(Count);
    const bool bHorizontal = Orientation == ESeamOrientation::Horizontal;
    for (int Step = 0; Step < Count; ++Step)
    {
        const int Position = First + Step;
        double Best = 0;
        int BestOffset = -3;
        for (int Offset = -3; Offset <= 3; ++Offset)
        {
            const double Raw = bHorizontal ? R.at<double>(Wrap(A + Offset, R.rows), Wrap(Position, R.cols))
                                           : R.at<double>(Wrap(Position, R.rows), Wrap(A + Offset, R.cols));
            // NaN compares false with everything and would stick as Best if it came first. As
            // minus infinity it loses to any finite sample.
            const double Sample = std::isnan(Raw) ? -std::numeric_limits<double>::infinity() : Raw;
            // Equal samples keep the smallest offset, so a flat window reports -3.
            if (Offset == -3 || Sample > Best)
            {
                Best = Sample;
                BestOffset = Offset;
            }
        }
        Maxima[Step] = Best;
        Offsets[Step] = BestOffset;
    }

    FSeamStats Stats;
    int Supported = 0;
    for (double Maximum : Maxima)
        if (Maximum > T)
            ++Supported;
    Stats.Support = static_cast<double>(Supported) / Count;
    Stats.Evidence = Mean(Maxima);

    // Levers measured from the centre sum to zero, so the least-squares slope needs no mean
    // subtracted from the offsets. Offsets 0, 1, 2 give levers -1, 0, 1 and a slope of 2 / 2 = 1.
    const double Centre = (Count - 1) * 0.5;
    double Numerator = 0;
    double Denominator = 0;
    for (int Index = 0; Index < Count; ++Index)
    {
        const double Lever = Index - Centre;
        Numerator += Lever * Offsets[Index];
        Denominator += Lever * Lever;
    }
    // A single position has no lever, and its slope is taken as zero.
    const double Slope = Denominator == 0 ? 0 : Numerator / Denominator;
    const double OffsetMean = Mean(Offsets);
    std::vector<double> Squares(Count);
    for (int Index = 0; Index < Count; ++Index)
    {
        // Removing the fitted line means that a slanted but straight seam scores an Rms of zero;
        // only wobble around the line counts.
        const double Residual = Offsets[Index] - OffsetMean - (Index - Centre) * Slope;
        Squares[Index] = Residual * Residual;
    }
    Stats.Rms = std::sqrt(Mean(Squares));
    return Stats;
}

double MinAreaRectArea(const std::vector<cv::Point>& Points)
{
    if (Points.size() < 3)
        return static_cast<double>(Points.size());
    std::vector<cv::Point> Hull;
    cv::convexHull(Points, Hull, false, true);
    std::vector<double> Angles;
    // Hull edges supply the candidate directions, as a smallest enclosing rectangle has a side
    // along one of them. The modulo closes the hull from its last point to its first.
    for (size_t Index = 0; Index < Hull.size(); ++Index)
    {
        const cv::Point& From = Hull[Index];
        const cv::Point& To = Hull[(Index + 1) % Hull.size()];
        Angles.push_back(std::atan2(static_cast<double>(To.y - From.y), static_cast<double>(To.x - From.x)));
    }
    // The two axis directions are tried as well, so the result is never larger than the upright
    // box.
    Angles.push_back(0.0);
    Angles.push_back(1.5707963267948966);

    double Smallest = std::numeric_limits<double>::infinity();
    for (double Angle : Angles)
    {
        const double C = std::cos(Angle);
        const double S = std::sin(Angle);
        double MinU = std::numeric_limits<double>::infinity();
        double MaxU = -MinU;
        double MinW = MinU;
        double MaxW = -MinU;
        for (const cv::Point& P : Hull)
        {
            // W runs along the candidate direction and U across it. For the corners of a block 3
            // pixels wide and 2 high at angle 0, the spans are 2 and 1, and the growth by 1 gives
            // 3 * 2 = 6.
            const double W = P.y * S + P.x * C;
            const double U = P.y * C - P.x * S;
            MinU = std::min(MinU, U);
            MaxU = std::max(MaxU, U);
            MinW = std::min(MinW, W);
            MaxW = std::max(MaxW, W);
        }
        // A pixel covers a unit square, so each side grows by the square's extent along it.
        const double Area =
            (MaxU - MinU + std::abs(S) + std::abs(C)) * (MaxW - MinW + std::abs(S) + std::abs(C));
        Smallest = std::min(Smallest, Area);
    }
    return std::max(1.0, Smallest);
}

int CircularArgmax(const std::vector<double>& Profile, int Centre, int K)
{
    CV_Assert(!Profile.empty());
    const int Count = static_cast<int>(Profile.size());
    // With Centre 0, K 2 and ten values, the wrapped positions are 8, 9, 0, 1, 2, and a maximum at
    // 9 is returned as -1. The result thus stays next to Centre.
    int Best = Centre - K;
    double BestValue = Profile[Wrap(Best, Count)];
    for (int Index = Centre - K + 1; Index <= Centre + K; ++Index)
    {
        const double Value = Profile[Wrap(Index, Count)];
        if (Value > BestValue)
        {
            Best = Index;
            BestValue = Value;
        }
    }
    return Best;
}
} // namespace QMAIRunner
