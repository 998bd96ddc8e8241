// Wrap-around image operations of the stone routing.
#include "StoneImageOps.h"

#include "RunnerErrors.h"
#include "StoneStatistics.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace QMAIRunner
{
// Filters images as if opposite edges touched, to bring out seams and measure distances to them.
// SeamResponse is the main chain: WrapMorphology isolates narrow dark or light structures,
// PeriodicGaussianBlur smooths them and DivideInPlace scales the result. WrapDistanceTransform
// stands apart and applies DistanceTransform1D to tripled rows, then to tripled columns. The
// functions share no state and return new maps, except DivideInPlace, which changes its argument.
// Parallel parts write separate rows, so the number of threads does not affect the values.
void CheckMapShape(const cv::Mat& Map, int Type, const std::string& Name)
{
    // A side of 715827882 can be tripled and still fit in int (2147483646), and the pixel count
    // fits with room for one more.
    const bool bValid = !Map.empty() && Map.dims == 2 && Map.type() == Type && Map.rows <= 715827882 &&
                        Map.cols <= 715827882 && static_cast<long long>(Map.rows) * Map.cols <= 2147483646LL;
    if (!bValid)
        throw ReadError("stone_invalid_dimensions: " + Name);
}

// Sigma must be positive, since offsets are divided by it; zero would turn the centre weight into
// NaN.
cv::Mat PeriodicGaussianBlur(const cv::Mat& Map, double Sigma)
{
    CV_Assert(Map.type() == CV_64FC1 || Map.type() == CV_64FC2);
    // Sigma 1 gives radius 4 and nine weights; Sigma 0.1 would give ceil(0.4) = 1 and three
    // weights.
    const int Radius = std::max(1, static_cast<int>(std::ceil(4 * Sigma)));
    std::vector<double> Weights(2 * Radius + 1);
    for (int Offset = -Radius; Offset <= Radius; ++Offset)
    {
        const double E = Offset / Sigma;
        Weights[Offset + Radius] = std::exp(-0.5 * (E * E));
    }
    // Scaling the weights to a sum of 1 keeps the level of a flat area, apart from rounding.
    const double Total = PairwiseSum(Weights);
    for (double& Weight : Weights)
        Weight /= Total;

    // Rows first, then columns, each output the weighted sum in offset order -r..r of the
    // wrapped neighbours: the same result as filtering a wrap-padded copy and cropping it.
    const int Rows = Map.rows;
    const int Channels = Map.channels();
    // Width counts doubles, not pixels, so the inner loops treat one and two channels alike.
    const int Width = Map.cols * Channels;
    // The column pass reads rows other than the one it writes, so the row pass needs a map of its
    // own.
    cv::Mat Across(Map.size(), Map.type());
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Range)
                      {
                          // One buffer per range, because concurrent ranges would overwrite a
                          // shared one.
                          std::vector<double> Line(static_cast<size_t>(Map.cols + 2 * Radius) * Channels);
                          for (int Row = Range.start; Row < Range.end; ++Row)
                          {
                              const double* Source = Map.ptr<double>(Row);
                              for (int Col = -Radius; Col < Map.cols + Radius; ++Col)
                              {
                                  // The second remainder handles negative columns and also a
                                  // radius wider than the image: with 5 columns, -2 and -7 both
                                  // give 3.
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
                                  // Line starts Radius pixels before column 0, so tap 0 reads the
                                  // neighbour at -Radius and tap Radius the pixel itself.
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
                                  // Tap - Radius is the row offset, wrapped in the same way as the
                                  // columns above.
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
double Extreme(double A, double B, bool bMax)
{
    return bMax ? std::max(A, B) : std::min(A, B);
}

// Dilation (max) or erosion (min) with a structuring element whose rows are runs centred on the
// centre column, HalfWidths[i] to either side for element row i, wrapping around the edges.
// Extremes do not depend on the order they are taken in, so this gives exactly the values of the
// element applied point by point to an enough-padded copy.
cv::Mat WrapExtremes(const cv::Mat& Map, const std::vector<int>& HalfWidths, bool bMax)
{
    const int Rows = Map.rows;
    const int Cols = Map.cols;
    const int Centre = static_cast<int>(HalfWidths.size()) / 2;
    const int Widest = *std::max_element(HalfWidths.begin(), HalfWidths.end());
    // Starts from the value that loses every comparison, so the first run taken in replaces it.
    cv::Mat Result(Map.size(), CV_64FC1,
                   cv::Scalar(bMax ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity()));
    // Runs[h] holds the extreme over columns c - h .. c + h; each run grows from the previous
    // one by one column on either side.
    cv::Mat Run = Map.clone();
    cv::Mat Next(Map.size(), CV_64FC1);
    // Goes through the half-widths in rising order, so each run width is computed once, however
    // many element rows use it.
    for (int Half = 0; Half <= Widest; ++Half)
    {
        if (Half > 0)
        {
            cv::parallel_for_(cv::Range(0, Rows),
                              [&](const cv::Range& Range)
                              {
                                  for (int Row = Range.start; Row < Range.end; ++Row)
                                  {
                                      const double* Source = Run.ptr<double>(Row);
                                      double* Target = Next.ptr<double>(Row);
                                      // With a single column both wrapped neighbours are the pixel
                                      // itself, and Source[1] would lie outside the row.
                                      if (Cols == 1)
                                      {
                                          Target[0] = Source[0];
                                          continue;
                                      }
                                      // The run around c is built from the previous runs around c
                                      // - 1 and c + 1. For Half = 2 these cover c - 2 to c and c
                                      // to c + 2, together the five columns needed.
                                      Target[0] = Extreme(Source[Cols - 1], Source[1], bMax);
                                      for (int Col = 1; Col + 1 < Cols; ++Col)
                                          Target[Col] = Extreme(Source[Col - 1], Source[Col + 1], bMax);
                                      Target[Cols - 1] = Extreme(Source[Cols - 2], Source[0], bMax);
                                  }
                              });
            // Widening by one column needs the run itself only when it is one pixel wide.
            if (Half == 1)
                Next = cv::Mat(bMax ? cv::max(Next, Run) : cv::min(Next, Run));
            // Run now holds the new width, and the old buffer becomes scratch space for the next
            // step.
            std::swap(Run, Next);
        }
        // Element rows of this half-width must be taken in now, as the next step replaces Run. An
        // element with half-widths 0, 1, 0 uses its outer rows at Half = 0 and its middle row at
        // Half = 1.
        cv::parallel_for_(cv::Range(0, Rows),
                          [&](const cv::Range& Range)
                          {
                              for (int Row = Range.start; Row < Range.end; ++Row)
                              {
                                  double* Target = Result.ptr<double>(Row);
                                  for (int Index = 0; Index < static_cast<int>(HalfWidths.size()); ++Index)
                                  {
                                      if (HalfWidths[Index] != Half)
                                          continue;
                                      const int Source = (((Row + Index - Centre) % Rows) + Rows) % Rows;
                                      const double* Line = Run.ptr<double>(Source);
                                      for (int Col = 0; Col < Cols; ++Col)
                                          Target[Col] = Extreme(Target[Col], Line[Col], bMax);
                                  }
                              }
                          });
    }
    return Result;
}
} // namespace

// Uses the fast run method when each row of the element is one unbroken run around the centre
// column, and OpenCV on a padded copy otherwise.
cv::Mat WrapMorphology(const cv::Mat& Map, EMorphology Operation, int Radius)
{
    CV_Assert(Map.type() == CV_64FC1);
    // The size is odd and at least 3, so there is a true centre; a radius of 0 or less acts as 1.
    const int Size = 2 * std::max(1, Radius) + 1;
    const cv::Mat Element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(Size, Size));
    const int Centre = Size / 2;
    std::vector<int> HalfWidths;
    bool bCentredRuns = true;
    for (int Row = 0; Row < Size && bCentredRuns; ++Row)
    {
        int First = -1;
        int Last = -1;
        for (int Col = 0; Col < Size; ++Col)
            if (Element.at<uchar>(Row, Col))
            {
                First = First < 0 ? Col : First;
                Last = Col;
            }
        // Tests that the row is not empty, reaches equally far to both sides and has no holes. In
        // a row of 5 set from 0 to 4, the centre is 2 and the half-width is 2.
        bCentredRuns = First >= 0 && Centre - First == Last - Centre &&
                       cv::countNonZero(Element.row(Row)) == Last - First + 1;
        HalfWidths.push_back(Centre - First);
    }
    if (!bCentredRuns)
    {
        // The padding is wider than the operation reaches, so its own border never shows.
        cv::Mat Padded;
        // The two passes reach Size / 2 each, Size - 1 in all, which is one less than the padding.
        cv::copyMakeBorder(Map, Padded, Size, Size, Size, Size, cv::BORDER_WRAP);
        cv::Mat Result;
        cv::morphologyEx(Padded, Result, Operation == EMorphology::Closing ? cv::MORPH_CLOSE : cv::MORPH_OPEN,
                         Element);
        // The clone gives the caller a compact map instead of a view that keeps the whole padded
        // copy alive.
        return Result(cv::Rect(Size, Size, Map.cols, Map.rows)).clone();
    }
    // Closing dilates then erodes; opening erodes then dilates.
    const bool bMaxFirst = Operation == EMorphology::Closing;
    return WrapExtremes(WrapExtremes(Map, HalfWidths, bMaxFirst), HalfWidths, !bMaxFirst);
}

// The divisor is not checked; SeamResponse keeps its own above zero with a floor of 1e-12.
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
            // The green product is rounded first, then red and blue are added with one rounding
            // each. Another order or plain multiplication can change the last bits, and with them
            // comparisons against thresholds.
            Target[Col] = std::fma(P[2], 0.0722, std::fma(P[0], 0.2126, P[1] * 0.7152));
        }
    }
    return Result;
}

cv::Mat SeamResponse(const cv::Mat& L, bool bDark, int Radius, double Sigma, bool bNormalise)
{
    // Closing fills dark lines narrower than the element, and opening removes light ones, so the
    // difference is the height of the line: a line of 0.2 on a ground of 0.6 closes to 0.6 and
    // responds with 0.4. Wide areas respond with about 0.
    cv::Mat Response = bDark ? cv::Mat(WrapMorphology(L, EMorphology::Closing, Radius) - L)
                             : cv::Mat(L - WrapMorphology(L, EMorphology::Opening, Radius));
    Response.forEach<double>(
        [](double& Value, const int*)
        {
            if (Value < 0)
                Value = 0;
        });
    Response = PeriodicGaussianBlur(Response, Sigma);
    // The floor keeps a flat image at 0 instead of dividing by zero. Values above the quantile end
    // up above 1 and are not clipped.
    if (bNormalise)
        DivideInPlace(Response, std::max(1e-12, SortedQuantile(Response, 0.995)));
    return Response;
}

// Vertices lists the parabolas of the lower envelope from left to right, and entry i is lowest
// between Bounds[i] and Bounds[i + 1]. For F = 0, 9, 0 the middle parabola is dropped, the outer
// two meet at 1, and D is 0, 1, 0.
std::vector<double> DistanceTransform1D(const std::vector<double>& F)
{
    if (F.empty() || F.size() > 2147483646u)
        throw ReadError("stone_invalid_distance_dimensions");
    const int Count = static_cast<int>(F.size());
    const double Infinity = std::numeric_limits<double>::infinity();
    std::vector<int> Vertices(Count);
    std::vector<double> Bounds(Count + 1);
    int Last = 0;
    Vertices[0] = 0;
    Bounds[0] = -Infinity;
    Bounds[1] = Infinity;
    // Gives the position where the parabolas at Q and P cross. Q is always the larger, so the
    // divisor is not zero, but F must be finite: two infinite values would give NaN.
    const auto Meet = [&F](int Q, int P)
    {
        const double Qd = Q;
        const double Pd = P;
        return ((Qd * Qd + F[Q]) - (Pd * Pd + F[P])) / (2 * Qd - 2 * Pd);
    };
    for (int Q = 1; Q < Count; ++Q)
    {
        double S = Meet(Q, Vertices[Last]);
        // If the new parabola takes over at or before the start of the last one, that one is
        // nowhere lowest and is removed. In the example Q = 2 meets vertex 1 at -3, left of its
        // start at 5, and then vertex 0 at 1.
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
        // K only moves forward as J rises, which keeps the whole pass linear; the infinite last
        // bound stops it.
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
    // Three copies side by side let the middle one see across both edges. With 10 columns and a
    // seam in column 9, column 0 sits at index 10 next to the seam at 9, at distance 1.
    std::vector<double> Line(3 * static_cast<size_t>(Cols));
    for (int Row = 0; Row < Rows; ++Row)
    {
        const uchar* Source = Mask.ptr<uchar>(Row);
        for (int Copy = 0; Copy < 3; ++Copy)
            for (int Col = 0; Col < Cols; ++Col)
                Line[static_cast<size_t>(Copy) * Cols + Col] = Source[Col] ? 0.0 : 1e20;
        const std::vector<double> D = DistanceTransform1D(Line);
        // Only the middle copy is right across both edges. The values stay squared because the
        // column pass adds its own squares to them.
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
        // The root comes last, once both directions are summed: a seam 3 columns and 4 rows away
        // gives 9 after the row pass, 25 here and a distance of 5.
        for (int Row = 0; Row < Rows; ++Row)
            Target[Row] = std::sqrt(D[Rows + Row]);
        if (Col % 64 == 0)
            CancelCheck();
    }
    // The columns were written as rows, so the result is turned back to the orientation of the
    // mask.
    return ResultT.t();
}
} // namespace QMAIRunner
