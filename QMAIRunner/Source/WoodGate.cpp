// Gate features on the 1024-pixel working copy of the albedo.
#include "WoodGate.h"

#include "WoodParams.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace QMAIRunner
{
namespace
{
// Measures how the albedo looks on a fixed-size working copy and names the features that rule it
// out. WoodGate chains the two steps: MeasureWoodGate resizes the picture, derives a luma plane
// and blue share in one pass, then takes fine contrast and Persistence from blurred luma, and
// BlockedByGate compares the results with the parameters. The recursive pairwise sum serves the
// means in Persistence, where single-precision rounding depends on the order of additions.
float PairwiseBlock(const float* Values, size_t Count)
{
    if (Count < 8)
    {
        float Sum = 0.f;
        for (size_t Index = 0; Index < Count; ++Index)
            Sum += Values[Index];
        return Sum;
    }
    if (Count <= 128)
    {
        float Partial[8];
        for (int Lane = 0; Lane < 8; ++Lane)
            Partial[Lane] = Values[Lane];
        size_t Index = 8;
        for (; Index + 8 <= Count; Index += 8)
            for (int Lane = 0; Lane < 8; ++Lane)
                Partial[Lane] += Values[Index + Lane];
        float Sum = ((Partial[0] + Partial[1]) + (Partial[2] + Partial[3])) +
                    ((Partial[4] + Partial[5]) + (Partial[6] + Partial[7]));
        for (; Index < Count; ++Index)
            Sum += Values[Index];
        return Sum;
    }
    // 300 values split at 150 - 6 = 144, leaving 156, which is above 128 and splits again.
    size_t Half = Count / 2;
    Half -= Half % 8;
    return PairwiseBlock(Values, Half) + PairwiseBlock(Values + Half, Count - Half);
}

// Accumulates in double although the values are single precision. Needs at least one value, since
// it divides by the count.
double PopulationStdDev(const std::vector<float>& Values)
{
    double Mean = 0;
    for (float Value : Values)
        Mean += Value;
    Mean /= static_cast<double>(Values.size());
    double SumSquares = 0;
    for (float Value : Values)
        SumSquares += (Value - Mean) * (Value - Mean);
    return std::sqrt(SumSquares / static_cast<double>(Values.size()));
}

// Averages the gradient magnitude along every column and row. Edges that run straight through the
// picture add up in a few lines and spread these means, while scattered texture evens out.
// Dividing by the RMS magnitude removes the overall contrast.
double Persistence(const cv::Mat& L1)
{
    cv::Mat Gx, Gy;
    // On a ramp of 1 per pixel the plain 3x3 Sobel kernel yields 8, so the factor 1/8 gives the
    // slope per pixel.
    cv::Sobel(L1, Gx, CV_32F, 1, 0, 3, 1.0 / 8, 0, cv::BORDER_REFLECT_101);
    cv::Sobel(L1, Gy, CV_32F, 0, 1, 3, 1.0 / 8, 0, cv::BORDER_REFLECT_101);
    cv::Mat Magnitude(L1.size(), CV_32F);
    double SumSquares = 0;
    for (int Row = 0; Row < L1.rows; ++Row)
    {
        const float* X = Gx.ptr<float>(Row);
        const float* Y = Gy.ptr<float>(Row);
        float* M = Magnitude.ptr<float>(Row);
        for (int Col = 0; Col < L1.cols; ++Col)
        {
            const double DX = X[Col];
            const double DY = Y[Col];
            M[Col] = static_cast<float>(std::sqrt(DX * DX + DY * DY));
            SumSquares += M[Col] * M[Col];
        }
    }
    const int Rows = L1.rows;
    const int Cols = L1.cols;
    std::vector<float> ColumnMeans(Cols, 0.f);
    // The summation order differs by shape: a single column is summed pairwise, several columns
    // get a running sum row by row. Swapping the two can change the last bits.
    if (Cols == 1)
    {
        std::vector<float> Column(Rows);
        for (int Row = 0; Row < Rows; ++Row)
            Column[Row] = Magnitude.at<float>(Row, 0);
        ColumnMeans[0] = PairwiseSum(Column.data(), Column.size()) / static_cast<float>(Rows);
    }
    else
    {
        for (int Row = 0; Row < Rows; ++Row)
        {
            const float* M = Magnitude.ptr<float>(Row);
            for (int Col = 0; Col < Cols; ++Col)
                ColumnMeans[Col] += M[Col];
        }
        for (float& Mean : ColumnMeans)
            Mean /= static_cast<float>(Rows);
    }
    std::vector<float> RowMeans(Rows);
    for (int Row = 0; Row < Rows; ++Row)
        RowMeans[Row] = PairwiseSum(Magnitude.ptr<float>(Row), Cols) / static_cast<float>(Cols);

    const double Rms = std::sqrt(SumSquares / (static_cast<double>(Rows) * Cols));
    // The small term keeps a flat picture from dividing zero by zero; it scores 0.
    return std::max(PopulationStdDev(ColumnMeans), PopulationStdDev(RowMeans)) / (Rms + 1e-9);
}
} // namespace

cv::Size LongerSide1024(cv::Size Size)
{
    const double Longer = std::max(Size.width, Size.height);
    // 3000 x 2000 becomes 1024 x 683. Smaller pictures are enlarged, and a 4096 x 1 strip keeps
    // one row although 0.25 rounds to 0.
    const auto Side = [Longer](int Value)
    { return std::max(1, static_cast<int>(std::nearbyint(Value * 1024.0 / Longer))); };
    return cv::Size(Side(Size.width), Side(Size.height));
}

float PairwiseSum(const float* Values, size_t Count)
{
    return PairwiseBlock(Values, Count);
}

FWoodGateFeatures MeasureWoodGate(const cv::Mat& RoutingAlbedo, const FCancelCheckFn& CancelCheck)
{
    cv::Mat Working;
    // The blur and Sobel radii below are fixed in pixels, so a fixed working size keeps the
    // features comparable between resolutions.
    cv::resize(RoutingAlbedo, Working, LongerSide1024(RoutingAlbedo.size()), 0, 0, cv::INTER_AREA);

    cv::Mat Y(Working.size(), CV_32F);
    size_t BlueCount = 0;
    for (int Row = 0; Row < Working.rows; ++Row)
    {
        const cv::Vec3b* Pixel = Working.ptr<cv::Vec3b>(Row);
        float* Luma = Y.ptr<float>(Row);
        for (int Col = 0; Col < Working.cols; ++Col)
        {
            // Channel 0 is red here, unlike OpenCV's usual B, G, R order.
            const float R = Pixel[Col][0] / 255.f;
            const float G = Pixel[Col][1] / 255.f;
            const float B = Pixel[Col][2] / 255.f;
            Luma[Col] = (G * 0.7152f + R * 0.2126f) + B * 0.0722f;
            // Blue must lead both other channels: (0.2, 0.3, 0.5) counts, (0.2, 0.4, 0.5) does
            // not.
            if (B > R + 0.15f && B > G + 0.15f)
                ++BlueCount;
        }
    }
    FWoodGateFeatures Features;
    Features.BlueFraction = static_cast<double>(BlueCount) / static_cast<double>(Working.total());

    cv::Mat L1, L4;
    // Both kernels reach three sigmas to each side: 2 * 3 * 1 + 1 = 7 and 2 * 3 * 4 + 1 = 25.
    cv::GaussianBlur(Y, L1, cv::Size(7, 7), 1, 1, cv::BORDER_REFLECT_101);
    cv::GaussianBlur(Y, L4, cv::Size(25, 25), 4, 4, cv::BORDER_REFLECT_101);
    cv::Scalar Mean, StdDev;
    // The difference of the blurs keeps only detail between the two scales, so broad shading does
    // not raise Fine.
    cv::meanStdDev(L1 - L4, Mean, StdDev);
    Features.Fine = StdDev[0];

    CancelCheck();
    Features.Persistence = Persistence(L1);
    return Features;
}

std::vector<std::string> BlockedByGate(const FWoodGateFeatures& Features, const FWoodParams& P)
{
    std::vector<std::string> Blocked;
    // Fine blocks when too low, the other two when too high; a value equal to its threshold does
    // not block.
    if (Features.BlueFraction > P.BlueMax)
        Blocked.push_back("blue_fraction");
    if (Features.Fine < P.FineMin)
        Blocked.push_back("fine");
    if (Features.Persistence > P.PersistenceMax)
        Blocked.push_back("persistence");
    return Blocked;
}

std::vector<std::string> WoodGate(const cv::Mat& RoutingAlbedo, const FWoodParams& P,
                                  const FCancelCheckFn& CancelCheck)
{
    return BlockedByGate(MeasureWoodGate(RoutingAlbedo, CancelCheck), P);
}
} // namespace QMAIRunner
