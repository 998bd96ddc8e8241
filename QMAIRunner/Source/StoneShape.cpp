// Block shape, AI detail and tilt search of the stone route.
#include "StoneShape.h"

#include "RunnerErrors.h"
#include "StoneClosure.h"
#include "StoneImageOps.h"
#include "StoneStatistics.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace QMAIRunner
{
namespace
{
// Builds a height surface from the block partition, blends it with the fine detail of the AI maps,
// and searches for the strength at which the mean tilt hits a target. PrepareShape does the work
// that does not depend on that strength, so SearchTilt can try many scales cheaply through
// NormalXYAtScale and MeasureTilt. Slopes, AI detail and trial normals use one sign convention for
// y, which is undone only when the result is encoded. Neighbour access wraps, so the maps stay
// tileable. Failures that should leave the AI maps in place are thrown as FStoneFallback.
int Wrap(int Index, int Count)
{
    // One correction is enough because the callers step at most one pixel outside the map.
    return Index < 0 ? Index + Count : (Index >= Count ? Index - Count : Index);
}

uchar Quantise(double U)
{
    // Rounds halves up after clamping, so 0.5 becomes floor(127.5 + 0.5) = 128.
    return static_cast<uchar>(std::floor(std::clamp(U, 0.0, 1.0) * 255 + 0.5));
}

cv::Mat ToUnitDoubles(const cv::Mat& Image8)
{
    cv::Mat Result;
    Image8.convertTo(Result, CV_64F);
    DivideInPlace(Result, 255.0);
    return Result;
}
} // namespace

FPreparedShape PrepareShape(const cv::Mat& AlbedoRgb, const cv::Mat& AiNormalRgb, const cv::Mat& AiHeight,
                            const FStoneCandidate& C, const FStoneParams& P,
                            const FCancelCheckFn& CancelCheck)
{
    CheckMapShape(AlbedoRgb, CV_8UC3, "shape RGB");
    CheckMapShape(AiNormalRgb, CV_8UC3, "AI normal");
    CheckMapShape(AiHeight, CV_8UC1, "AI height");
    if (AiNormalRgb.size() != AlbedoRgb.size() || AiHeight.size() != AlbedoRgb.size())
        throw ReadError("stone_incompatible_ai_dimensions");

    FPreparedShape Result;
    CancelCheck();
    Result.NativeClosure = NativeClosure(AlbedoRgb, C, P);
    CancelCheck();
    const FStoneClosure& Native = Result.NativeClosure;
    // The loops below index the mask and labels with the albedo's rows and columns, so a different
    // size would read out of bounds.
    if (Native.Mask.size() != AlbedoRgb.size() || Native.Labels.size() != AlbedoRgb.size())
        throw ReadError("stone_incompatible_partition_dimensions");

    const cv::Mat Distance = WrapDistanceTransform(Native.Mask, CancelCheck);
    const int Width = AlbedoRgb.cols;
    const int Height = AlbedoRgb.rows;
    // The widths in the parameters are for a longer side of 2048 pixels. A 4096-pixel map has V =
    // 2 and gets twice the bevel and blur.
    const double V = std::max(Width, Height) / 2048.0;
    const cv::Mat B = ToUnitDoubles(AiHeight);
    cv::Mat S(Distance.size(), CV_64FC1);
    const double BevelWidth = V * P.BevelWidth2k;
    for (int Row = 0; Row < Height; ++Row)
    {
        const double* Source = Distance.ptr<double>(Row);
        double* Target = S.ptr<double>(Row);
        for (int Col = 0; Col < Width; ++Col)
            Target[Col] = std::min(1.0, Source[Col] / BevelWidth);
    }
    const cv::Mat LowAi = PeriodicGaussianBlur(B, V * 64);

    CancelCheck();
    const long long Pixels = static_cast<long long>(Width) * Height;
    double MaxLabel = 0;
    cv::minMaxLoc(Native.Labels, nullptr, &MaxLabel);
    double MinLabel = 0;
    cv::minMaxLoc(Native.Labels, &MinLabel, nullptr);
    // Labels are used as vector indices below, so a negative one must not pass. The upper limit
    // keeps the vectors from growing past the pixel count.
    if (MinLabel < 0 || MaxLabel > static_cast<double>(Pixels))
        throw ReadError("stone_invalid_native_label");
    const size_t LabelCount = static_cast<size_t>(MaxLabel) + 1;
    std::vector<double> Sums(LabelCount, 0.0);
    std::vector<long long> Counts(LabelCount, 0);
    for (int Row = 0; Row < Height; ++Row)
    {
        const int* Labels = Native.Labels.ptr<int>(Row);
        const double* Low = LowAi.ptr<double>(Row);
        for (int Col = 0; Col < Width; ++Col)
        {
            Sums[Labels[Col]] += Low[Col];
            ++Counts[Labels[Col]];
        }
    }
    // Subtracting the map's own mean makes the offsets relative: blocks the AI sees as higher than
    // average rise, the others sink.
    const double MeanLow = Mean(LowAi);
    for (int Row = 0; Row < Height; ++Row)
    {
        const uchar* Mask = Native.Mask.ptr<uchar>(Row);
        const int* Labels = Native.Labels.ptr<int>(Row);
        double* Target = S.ptr<double>(Row);
        for (int Col = 0; Col < Width; ++Col)
            if (!Mask[Col])
            {
                // Only pixels outside the mask move, each by its block's value. With a block mean
                // of 0.6, a map mean of 0.5 and LambdaAiLow 0.5, the block rises by 0.05. The
                // count cannot be zero, since this very pixel was counted.
                const int L = Labels[Col];
                Target[Col] += (Sums[L] / static_cast<double>(Counts[L]) - MeanLow) * P.LambdaAiLow;
            }
    }
    // Smoothing comes after the offsets so that it also softens the steps they create at block
    // edges.
    S = PeriodicGaussianBlur(S, V * P.ShapeSmoothing2k);

    CancelCheck();
    cv::Mat U(AiNormalRgb.size(), CV_64FC2);
    for (int Row = 0; Row < Height; ++Row)
    {
        const cv::Vec3b* Source = AiNormalRgb.ptr<cv::Vec3b>(Row);
        cv::Vec2d* Target = U.ptr<cv::Vec2d>(Row);
        // Maps bytes 0 to 255 onto -1 to 1 and flips the sign of y. SearchTilt flips it back when
        // it encodes the green channel.
        for (int Col = 0; Col < Width; ++Col)
            Target[Col] = cv::Vec2d(Source[Col][0] / 127.5 - 1, -(Source[Col][1] / 127.5 - 1));
    }
    // Only what the blur removes is kept, so the AI's broad tilts do not compete with the block
    // shape.
    Result.AiDetail = U - PeriodicGaussianBlur(U, V * 16);

    CancelCheck();
    // Measured on the full AI normals, not on the detail, because this value is the reference for
    // the target tilt.
    Result.AiTilt = MeasureTilt(U);

    Result.ShapeSlopes = cv::Mat(S.size(), CV_64FC2);
    bool bAnySlope = false;
    for (int Row = 0; Row < Height; ++Row)
    {
        const double* Line = S.ptr<double>(Row);
        const double* Up = S.ptr<double>(Wrap(Row - 1, Height));
        const double* Down = S.ptr<double>(Wrap(Row + 1, Height));
        cv::Vec2d* Target = Result.ShapeSlopes.ptr<cv::Vec2d>(Row);
        for (int Col = 0; Col < Width; ++Col)
        {
            // Central differences over two pixels, hence the half. The wrapped neighbours make
            // opposite edges meet without a seam.
            const double Dx = (Line[Wrap(Col + 1, Width)] - Line[Wrap(Col - 1, Width)]) * 0.5;
            const double Dy = (Down[Col] - Up[Col]) * 0.5;
            Target[Col] = cv::Vec2d(-Dx, Dy);
            // NaN compares unequal to 0 and so counts as a slope.
            bAnySlope = bAnySlope || Dx != 0 || Dy != 0;
        }
    }
    if (StdDev(S) <= 1e-12)
        throw FStoneFallback{"height_std_too_small"};
    // A surface can vary and still have no slope here: columns alternating 0, 1, 0, 1 have equal
    // neighbours on both sides. No scale could then raise the tilt.
    if (!bAnySlope)
        throw FStoneFallback{"zero_gradient"};

    const cv::Mat HighAi = PeriodicGaussianBlur(B, V * 16);
    // The height is the block shape plus the AI height's fine part. It is not confined to 0 to 1;
    // SearchTilt stretches it when encoding.
    Result.Height = cv::Mat(S.size(), CV_64FC1);
    for (int Row = 0; Row < Height; ++Row)
    {
        const double* Shape = S.ptr<double>(Row);
        const double* Ai = B.ptr<double>(Row);
        const double* Blurred = HighAi.ptr<double>(Row);
        double* Target = Result.Height.ptr<double>(Row);
        for (int Col = 0; Col < Width; ++Col)
            Target[Col] = (Shape[Col] + Ai[Col]) - Blurred[Col];
    }
    Result.Shape = S;
    CancelCheck();
    return Result;
}

cv::Mat NormalXYAtScale(const FPreparedShape& Shape, double S)
{
    cv::Mat Result(Shape.ShapeSlopes.size(), CV_64FC2);
    Result.forEach<cv::Vec2d>(
        [&](cv::Vec2d& Out, const int* Position)
        {
            const cv::Vec2d& Slope = Shape.ShapeSlopes.at<cv::Vec2d>(Position[0], Position[1]);
            const cv::Vec2d& Detail = Shape.AiDetail.at<cv::Vec2d>(Position[0], Position[1]);
            const double Sx = S * Slope[0] + Detail[0];
            const double Sy = S * Slope[1] + Detail[1];
            // The vector (Sx, Sy, 1) is brought to unit length and z is dropped. Sx = 0.75 with Sy
            // = 0 gives D = 1.25 and x = 0.6.
            const double D = std::sqrt(Sx * Sx + Sy * Sy + 1);
            Out = cv::Vec2d(Sx / D, Sy / D);
        });
    return Result;
}

double MeasureTilt(const cv::Mat& NormalXY)
{
    // This copies only the matrix header. The resize below allocates a new buffer for N, so the
    // caller's data is not changed.
    cv::Mat N = NormalXY;
    const int Longer = std::max(N.cols, N.rows);
    if (Longer > 1024)
    {
        // Large maps are averaged down first, which limits the cost of each search step: 4096 by
        // 2048 becomes 1024 by 512. Opposite tilts inside one averaged cell cancel out, so tilts
        // are comparable only when measured on maps of the same size.
        const double F = 1024.0 / Longer;
        const int Width = std::max(1, static_cast<int>(std::nearbyint(N.cols * F)));
        const int Height = std::max(1, static_cast<int>(std::nearbyint(N.rows * F)));
        cv::resize(NormalXY, N, cv::Size(Width, Height), 0, 0, cv::INTER_AREA);
    }
    std::vector<double> Lengths;
    Lengths.reserve(N.total());
    for (int Row = 0; Row < N.rows; ++Row)
    {
        const cv::Vec2d* Line = N.ptr<cv::Vec2d>(Row);
        for (int Col = 0; Col < N.cols; ++Col)
            Lengths.push_back(std::hypot(Line[Col][0], Line[Col][1]));
    }
    return Mean(Lengths);
}

FReshapedMaps SearchTilt(const FPreparedShape& Shape, const FStoneParams& P,
                         const FCancelCheckFn& CancelCheck)
{
    const double Target = Shape.AiTilt * P.G;
    // A unit normal's xy length stays below 1, so no scale can reach a target of 1 or more.
    // Writing the test as a negation also refuses NaN.
    if (!(0 < Target && Target < 1))
        throw FStoneFallback{"invalid_target_tilt"};
    // At scale 0 only the AI detail is left. If that alone is steeper than the target, adding
    // shape is not expected to bring the tilt down.
    const double Base = MeasureTilt(NormalXYAtScale(Shape, 0));
    if (Base > Target + 1e-10)
        throw FStoneFallback{"target_below_ai_high_frequency"};

    double High = 1;
    double Tilt = 0;
    // Doubles the upper bound from 1 until the tilt reaches the target; the fortieth try, at 2 to
    // the power 39, is the last.
    for (int Try = 0;; ++Try)
    {
        CancelCheck();
        Tilt = MeasureTilt(NormalXYAtScale(Shape, High));
        if (Tilt >= Target)
            break;
        if (Try == 39)
            throw FStoneFallback{"scale_bracket_nonconvergence"};
        High *= 2;
    }
    double Low = 0;
    double Scale = 0;
    bool bSettled = false;
    // Halves the interval until the tilt is within 1e-10 of the target. On success Scale and Tilt
    // belong to the same trial, which the encoding and the reported values rely on.
    for (int Round = 0; Round < 80 && !bSettled; ++Round)
    {
        CancelCheck();
        Scale = (High + Low) * 0.5;
        Tilt = MeasureTilt(NormalXYAtScale(Shape, Scale));
        if (std::abs(Tilt - Target) <= 1e-10)
            bSettled = true;
        else if (Target > Tilt)
            Low = Scale;
        else
            High = Scale;
    }
    if (!bSettled)
        throw FStoneFallback{"scale_bisection_nonconvergence"};
    // The limit applies to the settled scale, not to the upper bound, which may pass AMax while
    // the target is being bracketed.
    if (Scale > P.AMax)
        throw FStoneFallback{"a_exceeds_max"};

    FReshapedMaps Result;
    Result.Normal = cv::Mat(Shape.ShapeSlopes.size(), CV_8UC3);
    Result.Normal.forEach<cv::Vec3b>(
        [&](cv::Vec3b& Out, const int* Position)
        {
            const cv::Vec2d& Slope = Shape.ShapeSlopes.at<cv::Vec2d>(Position[0], Position[1]);
            const cv::Vec2d& Detail = Shape.AiDetail.at<cv::Vec2d>(Position[0], Position[1]);
            // Must stay the same formula as in NormalXYAtScale, or the encoded map would not have
            // the tilt the search settled on.
            const double Sx = Scale * Slope[0] + Detail[0];
            const double Sy = Scale * Slope[1] + Detail[1];
            const double D = std::sqrt(Sx * Sx + Sy * Sy + 1);
            // Rounding noise around zero would otherwise decide between two bytes: a value a hair
            // under 0.5 encodes as 127, exactly 0.5 as 128.
            const auto Snap = [](double Value) { return std::abs(Value) < 1e-12 ? 0.0 : Value; };
            const double Nx = Snap(Sx / D);
            const double Ny = Snap(Sy / D);
            const double Nz = Snap(1 / D);
            Out = cv::Vec3b(Quantise(0.5 + 0.5 * Nz), Quantise(0.5 - 0.5 * Ny), Quantise(0.5 + 0.5 * Nx));
        });

    // The lowest and highest half percent are left out of the range, so a few extreme pixels
    // cannot flatten the contrast. They are clamped to 0 or 255.
    const double HeightLow = SortedQuantile(Shape.Height, 0.005);
    const double HeightHigh = SortedQuantile(Shape.Height, 0.995);
    const double Span = HeightHigh - HeightLow;
    Result.Height = cv::Mat(Shape.Height.size(), CV_8UC1);
    for (int Row = 0; Row < Shape.Height.rows; ++Row)
    {
        const double* Source = Shape.Height.ptr<double>(Row);
        uchar* Target = Result.Height.ptr<uchar>(Row);
        // A nearly flat height would divide by almost nothing, so it becomes uniform 128.
        // Otherwise, with limits 0.2 and 1.2, a height of 0.7 gives 0.5 and also 128.
        for (int Col = 0; Col < Shape.Height.cols; ++Col)
            Target[Col] = Span <= 1e-6 ? Quantise(0.5) : Quantise((Source[Col] - HeightLow) / Span);
    }
    Result.Meta = {{"a", Scale},
                   {"g", P.G},
                   {"target", Target},
                   {"actual_tilt", Tilt},
                   {"error", Tilt - Target},
                   {"ai_tilt", Shape.AiTilt},
                   {"shape_std", StdDev(Shape.Shape)}};
    return Result;
}
} // namespace QMAIRunner
