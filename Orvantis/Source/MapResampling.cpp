// Geometry of the pipeline: global size, circular shifts, tensors, seam blend, wrap-around
// resampling and blurs, calibration.
#include "MapStages.h"

#include "PbrConfig.h"

#include <cstring>
#include <opencv2/imgproc.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orvantis
{
namespace
{
// Kernel radius in pixels, also the wrap-around pad width: four sigmas of FixedBlurSigma, so the
// kernel has 33 taps. WrapGaussianBlur without a sigma and CalibrateMaps both use this pair.
constexpr int FixedBlurPad = 16;
constexpr double FixedBlurSigma = 4.0;

// Circular Gaussian blur with OpenCV's filter, in bands of rows: each band is copied with a
// wrap-around pad equal to the kernel radius on every side and blurred on its own, so the border
// mode never applies and the result equals blurring one wrap-padded copy of the whole image.
// LoadRow(Row, Out) supplies a source row. A caller that stores into the very image it loads from
// copies every band's pad rows (its neighbours' rows) first, with SavePads, and blurs from them.
struct FBlurBands
{
    // BandRows is a rounded-up division with a floor of 64 rows. 2048 rows at radius 16 give 128
    // rows in 16 bands, and at radius 40 they give 256 rows in 8 bands. 500 rows hit the floor: 8
    // bands, the last with only 52 rows.
    FBlurBands(int InRows, int InCols, int InRadius)
        : Rows(InRows), Cols(InCols), Radius(InRadius),
          // Every band also row-filters its pads: about sixteen bands keep the pool busy, eight
          // for wide kernels, whose pads cost as much as a band.
          BandRows(std::max(64, (InRows + (InRadius > 32 ? 7 : 15)) / (InRadius > 32 ? 8 : 16))),
          Bands((InRows + BandRows - 1) / BandRows)
    {
    }
    // Bands are half-open row ranges [First, Last). Last is clamped to Rows because the final band
    // may be short.
    int First(int Band) const { return Band * BandRows; }
    int Last(int Band) const { return std::min(Rows, First(Band) + BandRows); }
    // Source row of padded row K of a band, and whether it is one of the band's own rows.
    int SourceRow(int Band, int K) const { return WrapIndex(First(Band) - Radius + K, Rows); }
    // Padded rows run from K = 0: Radius pad rows, then the band's own rows, then Radius pad rows
    // again.
    bool IsOwn(int Band, int K) const { return K >= Radius && K < Radius + (Last(Band) - First(Band)); }
    // Values SavePads writes for one band: Radius rows above and Radius below, each Cols pixels
    // wide. The side columns are not counted, since BlurBand rebuilds them from the row itself.
    size_t PadValues(int Channels) const
    {
        return 2 * static_cast<size_t>(Radius) * static_cast<size_t>(Cols) * static_cast<size_t>(Channels);
    }

    int Rows;
    int Cols;
    int Radius;
    // Must stay declared before Bands: members are initialised in declaration order and the
    // initialiser of Bands reads BandRows.
    int BandRows;
    int Bands;
};

// Writes the pad rows of one band back to back in rising K, leaving out the band's own rows.
// BlurBand reads them in the same order, so the two loops must keep matching. Out needs room for
// PadValues(Channels) values.
template <typename T, typename FLoad>
void SavePads(const FBlurBands& Layout, int Band, int Channels, const FLoad& LoadRow, T* Out)
{
    const size_t Stride = static_cast<size_t>(Layout.Cols) * static_cast<size_t>(Channels);
    for (int K = 0; K < Layout.Last(Band) - Layout.First(Band) + 2 * Layout.Radius; ++K)
    {
        if (!Layout.IsOwn(Band, K))
        {
            LoadRow(Layout.SourceRow(Band, K), Out);
            Out += Stride;
        }
    }
}

// One band with its wrap-around pads, blurred; the pad rows come from Saved when it is given.
template <typename T, typename FLoad>
cv::Mat BlurBand(const FBlurBands& Layout, int Band, int Channels, const cv::Mat& Kernel, const T* Saved,
                 const FLoad& LoadRow)
{
    const int Radius = Layout.Radius;
    const int Cols = Layout.Cols;
    const size_t Channel = static_cast<size_t>(Channels);
    const size_t Stride = static_cast<size_t>(Cols) * Channel;
    // The matrix takes its element type from T, so the kernel and the rows LoadRow writes must use
    // that same type.
    cv::Mat Padded(Layout.Last(Band) - Layout.First(Band) + 2 * Radius, Cols + 2 * Radius,
                   CV_MAKETYPE(cv::DataType<T>::depth, Channels));
    for (int K = 0; K < Padded.rows; ++K)
    {
        // First value after the left pad. A row is loaded here, and the side pads are then filled
        // around it.
        T* Middle = Padded.ptr<T>(K) + static_cast<size_t>(Radius) * Channel;
        // Saved moves on only when a pad row is used, which keeps it in step with the packed order
        // of SavePads. Own rows are still loaded from the source.
        if (Saved != nullptr && !Layout.IsOwn(Band, K))
        {
            std::copy(Saved, Saved + Stride, Middle);
            Saved += Stride;
        }
        else
        {
            LoadRow(Layout.SourceRow(Band, K), Middle);
        }
        // The side pads copy pixels from the middle part, so they can be filled only after it is
        // loaded. With 1000 columns, X = -1 takes column 999, and in the next loop X = 1000 takes
        // column 0.
        for (int X = -Radius; X < 0; ++X)
        {
            const T* Pixel = Middle + static_cast<size_t>(WrapIndex(X, Cols)) * Channel;
            // X is negative here, so the offset is computed as a signed ptrdiff_t to step back
            // from Middle.
            std::copy(Pixel, Pixel + Channel, Middle + static_cast<ptrdiff_t>(X) * Channels);
        }
        for (int X = Cols; X < Cols + Radius; ++X)
        {
            const T* Pixel = Middle + static_cast<size_t>(WrapIndex(X, Cols)) * Channel;
            std::copy(Pixel, Pixel + Channel, Middle + static_cast<size_t>(X) * Channel);
        }
    }
    // Only the band's own rows get output: the filter reads the pad rows above and below from
    // the parent image, as for any region of interest, and produces nothing for them.
    cv::Mat Blurred;
    // Rows are cropped but columns are not: the result is still Cols + 2 * Radius wide. Its outer
    // Radius columns on each side were filtered with reflected pixels and must not be used;
    // BlurredRow steps over them. The depth of -1 keeps the type of the input.
    cv::sepFilter2D(Padded.rowRange(Radius, Padded.rows - Radius), Blurred, -1, Kernel, Kernel,
                    cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    return Blurred;
}

// Blurred row Row of a band's result, without its pads.
template <typename T>
const T* BlurredRow(const FBlurBands& Layout, int Band, int Channels, const cv::Mat& Blurred, int Row)
{
    // The blurred matrix starts at the band's first own row, so the image row is made relative to
    // First(Band). Adding Radius pixels skips the left pad, and Cols valid pixels follow.
    return Blurred.ptr<T>(Row - Layout.First(Band)) +
           static_cast<size_t>(Layout.Radius) * static_cast<size_t>(Channels);
}

// StoreRow(Row, Blurred) receives each blurred row; the source must not change meanwhile.
template <typename T, typename FLoad, typename FStore>
void StreamCircularGaussian(int Rows, int Cols, int Channels, int Radius, double Sigma, const FLoad& LoadRow,
                            const FStore& StoreRow)
{
    // Without saved pads, each band loads its neighbours' rows straight from the source while
    // other bands may already be storing. That is why StoreRow must write somewhere other than the
    // source. Both callbacks run on several threads at once, for different bands.
    const FBlurBands Layout(Rows, Cols, Radius);
    const cv::Mat Kernel = cv::getGaussianKernel(2 * Radius + 1, Sigma, cv::DataType<T>::depth);
    ParallelForRows(Layout.Bands,
                    [&](int Band)
                    {
                        const cv::Mat Blurred = BlurBand<T>(Layout, Band, Channels, Kernel, nullptr, LoadRow);
                        for (int Row = Layout.First(Band); Row < Layout.Last(Band); ++Row)
                        {
                            StoreRow(Row, BlurredRow<T>(Layout, Band, Channels, Blurred, Row));
                        }
                    });
}

// T must match the depth of Image, since rows are read through ptr<T>. The output goes to a new
// matrix, so no pads need saving.
template <typename T> cv::Mat CircularGaussian(const cv::Mat& Image, int Radius, double Sigma)
{
    const size_t Stride = static_cast<size_t>(Image.cols) * static_cast<size_t>(Image.channels());
    cv::Mat Result(Image.rows, Image.cols, Image.type());
    StreamCircularGaussian<T>(
        Image.rows, Image.cols, Image.channels(), Radius, Sigma,
        [&](int Row, T* Out) { std::copy(Image.ptr<T>(Row), Image.ptr<T>(Row) + Stride, Out); },
        [&](int Row, const T* Blurred) { std::copy(Blurred, Blurred + Stride, Result.ptr<T>(Row)); });
    return Result;
}

cv::Mat BlurWithWrapPad(const cv::Mat& Image, int Radius, double Sigma)
{
    // Every depth other than CV_64F is read as float, so callers must pass CV_32F or CV_64F
    // images.
    return Image.depth() == CV_64F ? CircularGaussian<double>(Image, Radius, Sigma)
                                   : CircularGaussian<float>(Image, Radius, Sigma);
}

// Unit length in single precision: y * y + x * x first, then + z * z.
void Renormalise(float* Pixel)
{
    const float X = Pixel[0];
    const float Y = Pixel[1];
    const float Z = Pixel[2];
    // The grouping of the sum matters: float addition is not associative, and RenormalisePixels
    // adds in the same order so that both forms give the same bits.
    const float Length = std::sqrt((Y * Y + X * X) + Z * Z);
    // The floor avoids dividing by zero: a zero vector stays zero instead of turning into NaN. An
    // ordinary one such as (3, 4, 0) has length 5 and becomes (0.6, 0.8, 0).
    const float D = std::max(Length, 1e-8f);
    Pixel[0] = X / D;
    Pixel[1] = Y / D;
    Pixel[2] = Z / D;
}

// Renormalise over Count consecutive map pixels, four at a time: packed square roots, divisions
// and max round exactly like their scalar forms, so the values are the same.
void RenormalisePixels(float* Pixels, size_t Count)
{
    // Shared by both loops: the packed loop stops at the last full group of four and the scalar
    // loop goes on from there. With Count = 10 it handles eight pixels and leaves two.
    size_t I = 0;
#if defined(__SSE2__)
    const __m128 Floor = _mm_set1_ps(1e-8f);
    for (; I + 4 <= Count; I += 4)
    {
        float* P = Pixels + I * MapPlanes;
        // Gathers the first channel of four neighbouring pixels. The literal offsets step by five,
        // so they are right only while MapPlanes is 5; changing the pixel layout means changing
        // these three lines too.
        const __m128 X = _mm_setr_ps(P[0], P[5], P[10], P[15]);
        const __m128 Y = _mm_setr_ps(P[1], P[6], P[11], P[16]);
        const __m128 Z = _mm_setr_ps(P[2], P[7], P[12], P[17]);
        const __m128 Length =
            _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Y, Y), _mm_mul_ps(X, X)), _mm_mul_ps(Z, Z)));
        // max(Length, 1e-8f) keeps a NaN length, as maxps does with it second.
        const __m128 D = _mm_max_ps(Floor, Length);
        // The aligned store instructions below need a 16-byte boundary, which a plain float array
        // does not promise.
        alignas(16) float Out[3][4];
        _mm_store_ps(Out[0], _mm_div_ps(X, D));
        _mm_store_ps(Out[1], _mm_div_ps(Y, D));
        _mm_store_ps(Out[2], _mm_div_ps(Z, D));
        // Scatters the results back into channels 0 to 2. Channels 3 and 4 of each pixel are left
        // as they were.
        for (size_t K = 0; K < 4; ++K)
        {
            P[K * MapPlanes + 0] = Out[0][K];
            P[K * MapPlanes + 1] = Out[1][K];
            P[K * MapPlanes + 2] = Out[2][K];
        }
    }
#endif
    // Takes the last one to three pixels, or the whole run when SSE2 is not available.
    for (; I < Count; ++I)
    {
        Renormalise(Pixels + I * MapPlanes);
    }
}
} // namespace

// Fits the longer side to Target, keeping the aspect ratio, and never enlarges. For 3000 x 2000
// and a target of 1000 the scale is 1/3, giving 1000 rows and 667 columns (666.67 rounded).
FGlobalSize ComputeGlobalSize(int Rows, int Cols, int Target)
{
    const double Scale = static_cast<double>(Target) / static_cast<double>(std::max(Rows, Cols));
    if (Scale >= 1.0)
    {
        return {Rows, Cols};
    }
    // nearbyint rounds ties to even in the default rounding mode.
    return {static_cast<int>(std::nearbyint(Rows * Scale)), static_cast<int>(std::nearbyint(Cols * Scale))};
}

cv::Mat ResizeToGlobal(const cv::Mat& Working)
{
    const FGlobalSize Size = ComputeGlobalSize(Working.rows, Working.cols);
    if (Size.Rows == Working.rows && Size.Cols == Working.cols)
    {
        // A deep copy, so the caller may change the result without touching Working, just as when
        // a resize takes place.
        return Working.clone();
    }
    cv::Mat Global;
    // cv::Size takes the width first. Area averaging suits this call because the size only ever
    // shrinks here, and it avoids the aliasing that point sampling would give.
    cv::resize(Working, Global, cv::Size(Size.Cols, Size.Rows), 0, 0, cv::INTER_AREA);
    return Global;
}

// Source must have three 8-bit channels: the output type is fixed and the copies below count three
// bytes per pixel.
cv::Mat RollImage(const cv::Mat& Source, int Dx, int Dy)
{
    const int Rows = Source.rows;
    const int Cols = Source.cols;
    cv::Mat Out(Rows, Cols, CV_8UC3);
    // Brings the shift into the range 0 to Cols - 1, so that a negative or oversized Dx still
    // yields two valid runs. With 10 columns, Dx = -3 becomes 7.
    const int Shift = WrapIndex(Dx, Cols);
    ParallelForRows(
        Rows,
        [&](int Row)
        {
            // Output row Row comes from Dy rows higher up, so content moves down by Dy and wraps
            // at the bottom.
            const uint8_t* In = Source.ptr<uint8_t>(WrapIndex(Row - Dy, Rows));
            uint8_t* Dst = Out.ptr<uint8_t>(Row);
            // Content moves right by Dx: out[x] = in[x - Dx].
            std::memcpy(Dst + static_cast<size_t>(Shift) * 3, In, static_cast<size_t>(Cols - Shift) * 3);
            // The columns pushed off the right edge come back on the left. With 10 columns and a
            // shift of 3, columns 0 to 6 went to 3 to 9 above, and columns 7 to 9 now go to 0 to
            // 2. A shift of 0 copies nothing here.
            std::memcpy(Dst, In + static_cast<size_t>(Cols - Shift) * 3, static_cast<size_t>(Shift) * 3);
        });
    return Out;
}

// Side of the square tensor: at least 1024, rounded up to a multiple of 32. A 1000 x 1500 image
// gives 1504, while one of 1024 or less stays at 1024.
int PaddedSide(int Rows, int Cols)
{
    const int Largest = std::max({1024, Rows, Cols});
    return (Largest + 31) / 32 * 32;
}

std::vector<float> BuildInputTensor(const cv::Mat& Image, int& OutSide)
{
    // The side is handed back because the tensor is larger than the image; UnshiftPassInto needs
    // it to find rows in a padded plane.
    const int Side = PaddedSide(Image.rows, Image.cols);
    OutSide = Side;
    std::vector<float> Tensor(static_cast<size_t>(Side) * static_cast<size_t>(Side) * 3);
    BuildShiftedInputTensor(Image, 0, 0, Side, Tensor.data());
    return Tensor;
}

// Rolls, normalises and pads in one sweep, without building the rolled image first. Tensor must
// hold 3 * Side * Side floats, one plane per channel in the channel order of Image, and Side must
// be no smaller than either image dimension.
void BuildShiftedInputTensor(const cv::Mat& Image, int Dx, int Dy, int Side, float* Tensor)
{
    const int Rows = Image.rows;
    const int Cols = Image.cols;
    float Lut[256];
    for (int V = 0; V < 256; ++V)
    {
        // Maps bytes to -1 to 1: 0 gives -1 and 255 gives 1. The table saves a conversion and a
        // division for each sample.
        Lut[V] = static_cast<float>(V) / 127.5f - 1.0f;
    }
    const size_t Plane = static_cast<size_t>(Side) * static_cast<size_t>(Side);
    const int Shift = WrapIndex(Dx, Cols);
    ParallelForRows(Side,
                    [&](int Row)
                    {
                        // Rolled row min(Row, h - 1) is source row (that - Dy) mod h.
                        const uint8_t* In = Image.ptr<uint8_t>(WrapIndex(std::min(Row, Rows - 1) - Dy, Rows));
                        for (int C = 0; C < 3; ++C)
                        {
                            float* Out =
                                Tensor + Plane * static_cast<size_t>(C) + static_cast<size_t>(Row) * Side;
                            // Rolled column x is source column (x - Dx) mod w.
                            for (int Col = 0; Col < Shift; ++Col)
                            {
                                // The first Shift columns wrap round from the right end of the
                                // source row: with 10 columns and a shift of 3, column 0 reads
                                // source column 7.
                                Out[Col] = Lut[In[(Col - Shift + Cols) * 3 + C]];
                            }
                            for (int Col = Shift; Col < Cols; ++Col)
                            {
                                Out[Col] = Lut[In[(Col - Shift) * 3 + C]];
                            }
                            // Repeats the last rolled pixel up to the tensor's right edge. It has
                            // to follow both loops, as it reads Out[Cols - 1]. Rows below the
                            // image repeat the last rolled row in the same way, through the min
                            // above.
                            std::fill(Out + Cols, Out + Side, Out[Cols - 1]);
                        }
                    });
}

// Maps holds MapPlanes padded planes of Side x Side; the result holds the same planes cropped to
// Rows x Cols.
std::vector<float> UnshiftPass(const std::vector<float>& Maps, int Side, int Rows, int Cols, int Dx, int Dy)
{
    std::vector<float> Pass(static_cast<size_t>(Rows) * static_cast<size_t>(Cols) * MapPlanes);
    UnshiftPassInto(Maps.data(), Side, Rows, Cols, Dx, Dy, Pass.data());
    return Pass;
}

// Undoes the roll of BuildShiftedInputTensor when given the same Dx and Dy, and drops the padding
// by reading only the first Rows rows and Cols columns of each plane. Pass must hold Rows * Cols *
// MapPlanes floats and must not overlap Maps.
void UnshiftPassInto(const float* Maps, int Side, int Rows, int Cols, int Dx, int Dy, float* Pass)
{
    const size_t Plane = static_cast<size_t>(Rows) * static_cast<size_t>(Cols);
    const size_t SidePlane = static_cast<size_t>(Side) * static_cast<size_t>(Side);
    ParallelForRows(Rows,
                    [&](int Row)
                    {
                        // A plain remainder, so Dx and Dy must not be negative, unlike in the
                        // functions that go through WrapIndex. With 600 rows and Dy = 100, output
                        // row 550 reads row 50.
                        const int SourceRow = (Row + Dy) % Rows;
                        for (int C = 0; C < MapPlanes; ++C)
                        {
                            const float* In = Maps + SidePlane * static_cast<size_t>(C) +
                                              static_cast<size_t>(SourceRow) * Side;
                            float* Out =
                                Pass + Plane * static_cast<size_t>(C) + static_cast<size_t>(Row) * Cols;
                            // out[x] = in[(x + Dx) mod Cols], as two straight runs.
                            const int Shift = Dx % Cols;
                            std::copy(In + Shift, In + Cols, Out);
                            std::copy(In, In + Shift, Out + (Cols - Shift));
                        }
                    });
}

FSeamWeights SeamWeights(int N)
{
    FSeamWeights Result;
    Result.Weights.assign(static_cast<size_t>(std::max(N, 0)), 0.0f);
    // Limiting the band to a quarter of the side keeps the two ramps apart, so the centre always
    // has weight 0. The cap of 96 takes over from N = 384 upwards.
    Result.Outer = std::min(N / 4, 96);
    // Fewer than four samples leave no room for a band: every weight stays 0, so the blend uses no
    // shifted pass along this axis.
    if (Result.Outer < 1)
    {
        Result.Inner = 0.0;
        return Result;
    }
    const double Outer = Result.Outer;
    Result.Inner = Outer / 3.0;
    for (int I = 0; I < N; ++I)
    {
        const double Edge = std::min(I, N - 1 - I);
        double Weight = 0.0;
        if (Edge <= Result.Inner)
        {
            Weight = 1.0;
        }
        else if (Edge < Outer)
        {
            // G falls from 1 at Inner to 0 at Outer, and the cubic has zero slope at both ends, so
            // the blend shows no crease. For N = 600, Outer is 96 and Inner 32; at edge distance
            // 64, G is 0.5 and so is the weight.
            const double G = (Outer - Edge) / (Outer - Result.Inner);
            Weight = (3.0 - 2.0 * G) * G * G;
        }
        Result.Weights[static_cast<size_t>(I)] = static_cast<float>(Weight);
    }
    return Result;
}

std::vector<float> BlendPasses(const std::vector<float> (&Passes)[4], const FSeamWeights& WeightsX,
                               const FSeamWeights& WeightsY, int Rows, int Cols)
{
    std::vector<float> Coarse(static_cast<size_t>(Rows) * static_cast<size_t>(Cols) * MapPlanes);
    const float* const Planes[4] = {Passes[0].data(), Passes[1].data(), Passes[2].data(), Passes[3].data()};
    BlendPassesInto(Planes, WeightsX, WeightsY, Rows, Cols, Coarse.data());
    return Coarse;
}

// Mixes four planar passes, already shifted back to image position, with the products of the two
// axis weights. WeightsX needs Cols entries and WeightsY needs Rows.
void BlendPassesInto(const float* const (&Passes)[4], const FSeamWeights& WeightsX,
                     const FSeamWeights& WeightsY, int Rows, int Cols, float* Coarse)
{
    const size_t Plane = static_cast<size_t>(Rows) * static_cast<size_t>(Cols);
    ParallelForRows(Rows,
                    [&](int Row)
                    {
                        const float B = WeightsY.Weights[static_cast<size_t>(Row)];
                        for (int C = 0; C < MapPlanes; ++C)
                        {
                            const size_t Offset =
                                Plane * static_cast<size_t>(C) + static_cast<size_t>(Row) * Cols;
                            for (int Col = 0; Col < Cols; ++Col)
                            {
                                const float A = WeightsX.Weights[static_cast<size_t>(Col)];
                                // The four factors add up to 1 apart from rounding, so values all
                                // passes agree on are kept. A = 1, B = 0 takes pass 1 alone, A =
                                // 0, B = 1 pass 2, both at 1 pass 3, and A = B = 0.5 gives each
                                // pass 0.25.
                                const float P0 = (1.0f - A) * (1.0f - B);
                                const float P1 = A * (1.0f - B);
                                const float P2 = (1.0f - A) * B;
                                const float P3 = A * B;
                                const size_t I = Offset + static_cast<size_t>(Col);
                                // Keep the brackets: regrouping float additions can change the
                                // last bits of the result.
                                Coarse[I] = ((P1 * Passes[1][I] + P0 * Passes[0][I]) + P2 * Passes[2][I]) +
                                            P3 * Passes[3][I];
                            }
                        }
                    });
}

FWrapResampleTable WrapResampleTable(int OutCount, int SourceCount)
{
    FWrapResampleTable Table;
    Table.I0.resize(static_cast<size_t>(OutCount));
    Table.I1.resize(static_cast<size_t>(OutCount));
    Table.W0.resize(static_cast<size_t>(OutCount));
    Table.W1.resize(static_cast<size_t>(OutCount));
    const double Scale = 1.0 / (static_cast<double>(OutCount) / SourceCount);
    for (int I = 0; I < OutCount; ++I)
    {
        // Pixel centres are aligned, so the position can fall below 0 or beyond the last sample.
        // Doubling 2 samples to 4 puts output 0 at -0.25: the floor is -1 and T is 0.75, so I0
        // wraps to 1 with weight 0.25 and I1 is 0 with weight 0.75.
        const float S = static_cast<float>((I + 0.5) * Scale - 0.5);
        const float F = std::floor(S);
        const float T = S - F;
        const size_t K = static_cast<size_t>(I);
        Table.I0[K] = WrapIndex(static_cast<int>(F), SourceCount);
        Table.I1[K] = WrapIndex(static_cast<int>(F) + 1, SourceCount);
        Table.W0[K] = 1.0f - T;
        Table.W1[K] = T;
    }
    return Table;
}

// Separable resize of an interleaved image: columns first into Wide (Rows x OutCols), then rows.
// The vertical pass reads rows of Wide written by other iterations, so the horizontal pass must be
// complete before it starts.
std::vector<float> WrapResize(const std::vector<float>& Source, int Rows, int Cols, int Channels, int OutRows,
                              int OutCols)
{
    const FWrapResampleTable Horizontal = WrapResampleTable(OutCols, Cols);
    const FWrapResampleTable Vertical = WrapResampleTable(OutRows, Rows);
    const size_t K = static_cast<size_t>(Channels);
    const size_t OutStride = static_cast<size_t>(OutCols) * K;
    std::vector<float> Wide(static_cast<size_t>(Rows) * OutStride);
    ParallelForRows(Rows,
                    [&](int Row)
                    {
                        const float* In =
                            Source.data() + static_cast<size_t>(Row) * static_cast<size_t>(Cols) * K;
                        float* Out = Wide.data() + static_cast<size_t>(Row) * OutStride;
                        for (int Col = 0; Col < OutCols; ++Col)
                        {
                            const size_t J = static_cast<size_t>(Col);
                            const float* A = In + static_cast<size_t>(Horizontal.I0[J]) * K;
                            const float* B = In + static_cast<size_t>(Horizontal.I1[J]) * K;
                            for (size_t Ch = 0; Ch < K; ++Ch)
                            {
                                Out[J * K + Ch] = Horizontal.W1[J] * B[Ch] + Horizontal.W0[J] * A[Ch];
                            }
                        }
                    });
    std::vector<float> Result(static_cast<size_t>(OutRows) * OutStride);
    ParallelForRows(OutRows,
                    [&](int Row)
                    {
                        const size_t J = static_cast<size_t>(Row);
                        const float* A = Wide.data() + static_cast<size_t>(Vertical.I0[J]) * OutStride;
                        const float* B = Wide.data() + static_cast<size_t>(Vertical.I1[J]) * OutStride;
                        float* Out = Result.data() + J * OutStride;
                        const float W0 = Vertical.W0[J];
                        const float W1 = Vertical.W1[J];
                        // The vertical weights are the same for a whole row, so channels need no
                        // separate handling and the row is treated as one flat run.
                        for (size_t I = 0; I < OutStride; ++I)
                        {
                            Out[I] = W1 * B[I] + W0 * A[I];
                        }
                    });
    return Result;
}

FUpsampledMap UpsampleWrap(const std::vector<float>& Coarse, int Rows, int Cols, int OutRows, int OutCols)
{
    return UpsampleWrap(Coarse.data(), Rows, Cols, OutRows, OutCols);
}

// Turns planar coarse maps into one interleaved full-size map, restores unit length in channels 0
// to 2 and rescales channel 4 to mean 0 and deviation 1. The mean and deviation are returned so
// that the original heights can be recovered.
FUpsampledMap UpsampleWrap(const float* Coarse, int Rows, int Cols, int OutRows, int OutCols)
{
    const size_t Plane = static_cast<size_t>(Rows) * static_cast<size_t>(Cols);
    const size_t OutStride = static_cast<size_t>(OutCols) * MapPlanes;
    FUpsampledMap Result;
    Result.Full = FMapBuffer<float>(static_cast<size_t>(OutRows) * OutStride);
    float* Full = Result.Full.data();
    // A packed copy of the heights, so the mean and deviation do not stream the whole map.
    FMapBuffer<float> Heights(static_cast<size_t>(OutRows) * static_cast<size_t>(OutCols));
    float* const Packed = Heights.data();
    // Must run for each row before channel 4 is rescaled at the end. Renormalising beforehand does
    // no harm, as it leaves channel 4 alone.
    const auto PackRow = [Full, Packed, OutCols](int Row)
    {
        const size_t First = static_cast<size_t>(Row) * static_cast<size_t>(OutCols);
        for (size_t I = First; I < First + static_cast<size_t>(OutCols); ++I)
        {
            Packed[I] = Full[I * MapPlanes + 4];
        }
    };
    // At equal size no interpolation is needed, so the planes are only interleaved.
    if (Rows == OutRows && Cols == OutCols)
    {
        ParallelForRows(Rows,
                        [&](int Row)
                        {
                            const size_t First = static_cast<size_t>(Row) * static_cast<size_t>(Cols);
                            for (int Col = 0; Col < Cols; ++Col)
                            {
                                const size_t I = First + static_cast<size_t>(Col);
                                for (size_t C = 0; C < MapPlanes; ++C)
                                {
                                    Full[I * MapPlanes + C] = Coarse[Plane * C + I];
                                }
                            }
                            RenormalisePixels(Full + First * MapPlanes, static_cast<size_t>(Cols));
                            PackRow(Row);
                        });
    }
    else
    {
        // WrapResize of the interleaved map, computed one output row at a time straight from the
        // planes: each output row needs only its two horizontally resampled source rows, and
        // neighbouring output rows share them, so the last two stay cached.
        const FWrapResampleTable Horizontal = WrapResampleTable(OutCols, Cols);
        const FWrapResampleTable Vertical = WrapResampleTable(OutRows, Rows);
        // Resamples one source row across and interleaves it on the way, so that the vertical step
        // can work on a flat row.
        const auto ResampleRow = [&](int SourceRow, float* Out)
        {
            const float* Base = Coarse + static_cast<size_t>(SourceRow) * static_cast<size_t>(Cols);
            for (int Col = 0; Col < OutCols; ++Col)
            {
                const size_t J = static_cast<size_t>(Col);
                const float W0 = Horizontal.W0[J];
                const float W1 = Horizontal.W1[J];
                const size_t I0 = static_cast<size_t>(Horizontal.I0[J]);
                const size_t I1 = static_cast<size_t>(Horizontal.I1[J]);
                for (size_t C = 0; C < MapPlanes; ++C)
                {
                    const float* P = Base + Plane * C;
                    Out[J * MapPlanes + C] = W1 * P[I1] + W0 * P[I0];
                }
            }
        };
        // Works on whole ranges rather than single rows, so each range owns its cache and can
        // reuse it from row to row without locking.
        cv::parallel_for_(
            cv::Range(0, OutRows),
            [&](const cv::Range& Range)
            {
                std::vector<float> Cache[2] = {std::vector<float>(OutStride), std::vector<float>(OutStride)};
                // -1 marks an empty slot; it cannot match a request because table indices are
                // wrapped to 0 or above.
                int Cached[2] = {-1, -1};
                // The resampled source row Index; the slot holding Keep is left alone.
                const auto Fetch = [&](int Index, int Keep) -> const float*
                {
                    for (int Slot = 0; Slot < 2; ++Slot)
                    {
                        if (Cached[Slot] == Index)
                        {
                            return Cache[Slot].data();
                        }
                    }
                    // Testing slot 0 is enough: if Keep is not there, it is in slot 1 or not
                    // cached, and either way slot 0 may be overwritten.
                    const int Slot = Cached[0] == Keep ? 1 : 0;
                    ResampleRow(Index, Cache[Slot].data());
                    Cached[Slot] = Index;
                    return Cache[Slot].data();
                };
                for (int Row = Range.start; Row < Range.end; ++Row)
                {
                    const size_t J = static_cast<size_t>(Row);
                    const float* A = Fetch(Vertical.I0[J], Vertical.I1[J]);
                    const float* B = Fetch(Vertical.I1[J], Vertical.I0[J]);
                    float* Out = Full + J * OutStride;
                    const float W0 = Vertical.W0[J];
                    const float W1 = Vertical.W1[J];
                    size_t I = 0;
#if defined(__SSE2__)
                    // Packed products and sums round as the scalar ones.
                    const __m128 PackedW0 = _mm_set1_ps(W0);
                    const __m128 PackedW1 = _mm_set1_ps(W1);
                    // Unaligned loads and stores, because a row starts at a multiple of OutStride,
                    // which need not be a multiple of four floats.
                    for (; I + 4 <= OutStride; I += 4)
                    {
                        _mm_storeu_ps(Out + I, _mm_add_ps(_mm_mul_ps(PackedW1, _mm_loadu_ps(B + I)),
                                                          _mm_mul_ps(PackedW0, _mm_loadu_ps(A + I))));
                    }
#endif
                    for (; I < OutStride; ++I)
                    {
                        Out[I] = W1 * B[I] + W0 * A[I];
                    }
                    // Averaging unit vectors shortens them, so the length is restored after both
                    // interpolation steps.
                    RenormalisePixels(Out, static_cast<size_t>(OutCols));
                    PackRow(Row);
                }
            });
    }
    const size_t Count = static_cast<size_t>(OutRows) * static_cast<size_t>(OutCols);
    const double N = static_cast<double>(Count);
    const double Mean =
        ParallelPairwiseSumOf(Count, [Packed](size_t I) { return static_cast<double>(Packed[I]); }) / N;
    // Population deviation, dividing by N. It needs the finished mean, hence a second sweep over
    // the packed heights.
    const double Std = std::sqrt(ParallelPairwiseSumOf(Count,
                                                       [Packed, Mean](size_t I)
                                                       {
                                                           const double Delta =
                                                               static_cast<double>(Packed[I]) - Mean;
                                                           return Delta * Delta;
                                                       }) /
                                 N);
    // Keeps a flat height map from dividing by zero. Heights 1 and 3 have mean 2 and deviation 1,
    // so they become -1 and 1.
    const double Divisor = std::max(Std, 1e-6);
    ParallelForRows(OutRows,
                    [&](int Row)
                    {
                        const size_t First = static_cast<size_t>(Row) * static_cast<size_t>(OutCols);
                        float* Pixel = Full + First * MapPlanes;
                        for (size_t I = First; I < First + static_cast<size_t>(OutCols);
                             ++I, Pixel += MapPlanes)
                        {
                            // Reads the untouched packed height and works in double, narrowing
                            // only the final value.
                            Pixel[4] = static_cast<float>((static_cast<double>(Packed[I]) - Mean) / Divisor);
                        }
                    });
    Result.HeightMean = Mean;
    // The deviation is stored without the 1e-6 floor. To undo the scaling, multiply by the larger
    // of this and 1e-6, then add the mean.
    Result.HeightStd = Std;
    return Result;
}

cv::Mat WrapGaussianBlur(const cv::Mat& Image)
{
    return BlurWithWrapPad(Image, FixedBlurPad, FixedBlurSigma);
}

cv::Mat WrapGaussianBlur(const cv::Mat& Image, double Sigma)
{
    // About four sigmas on each side: the size 8 * Sigma + 1 is rounded and made odd, then halved.
    // Sigma 4 gives 33 and radius 16, matching the fixed blur; sigma 2.4 gives 20, made 21, and
    // radius 10.
    const int Radius = (static_cast<int>(std::rint(8.0 * Sigma + 1.0)) | 1) / 2;
    return BlurWithWrapPad(Image, Radius, Sigma);
}

void CalibrateMaps(std::vector<float>& Full, int Rows, int Cols, const PbrConfig& Config)
{
    CalibrateMaps(Full.data(), Rows, Cols, Config);
}

// Scales local detail of the interleaved map in place: each value moves away from or towards its
// wrap-around blur. The normal gain acts on channels 0 and 1, the height gain on channel 4.
void CalibrateMaps(float* Map, int Rows, int Cols, const PbrConfig& Config)
{
    const bool bNormal = Config.g_n_enabled;
    const bool bHeight = Config.g_h_enabled;
    if (!bNormal && !bHeight)
    {
        return;
    }
    const size_t RowStride = static_cast<size_t>(Cols) * MapPlanes;
    const auto LoadXy = [&](int Row, float* Out)
    {
        const float* Pixel = Map + static_cast<size_t>(Row) * RowStride;
        for (int Col = 0; Col < Cols; ++Col, Pixel += MapPlanes)
        {
            Out[Col * 2] = Pixel[0];
            Out[Col * 2 + 1] = Pixel[1];
        }
    };
    // Heights are widened to double and blurred with the double kernel, while the normal channels
    // stay in single precision.
    const auto LoadHeight = [&](int Row, double* Out)
    {
        const float* Pixel = Map + static_cast<size_t>(Row) * RowStride;
        for (int Col = 0; Col < Cols; ++Col, Pixel += MapPlanes)
        {
            Out[Col] = Pixel[4];
        }
    };
    // The two gains touch different channels, so they share one sweep over the map. Each band
    // stores into the map its neighbours pad from, so all pad rows are copied first.
    const FBlurBands Layout(Rows, Cols, FixedBlurPad);
    const cv::Mat KernelF = cv::getGaussianKernel(2 * FixedBlurPad + 1, FixedBlurSigma, CV_32F);
    const cv::Mat KernelD = cv::getGaussianKernel(2 * FixedBlurPad + 1, FixedBlurSigma, CV_64F);
    const size_t Bands = static_cast<size_t>(Layout.Bands);
    // Each band owns a slice starting at Band * PadValues, and both parallel loops use the same
    // offsets. A gain that is switched off gets an empty buffer, which is never read.
    FMapBuffer<float> PadsXy(bNormal ? Bands * Layout.PadValues(2) : 0);
    FMapBuffer<double> PadsHeight(bHeight ? Bands * Layout.PadValues(1) : 0);
    ParallelForRows(Layout.Bands,
                    [&](int Band)
                    {
                        const size_t B = static_cast<size_t>(Band);
                        if (bNormal)
                        {
                            SavePads(Layout, Band, 2, LoadXy, PadsXy.data() + B * Layout.PadValues(2));
                        }
                        if (bHeight)
                        {
                            SavePads(Layout, Band, 1, LoadHeight,
                                     PadsHeight.data() + B * Layout.PadValues(1));
                        }
                    });
    // The formula below adds the original value back, so the gain is stored less 1: a setting of 1
    // adds no detail and 0 leaves only the blur.
    const float GainN = Config.g_n - 1.0f;
    const double GainH = Config.g_h - 1.0;
    ParallelForRows(Layout.Bands,
                    [&](int Band)
                    {
                        const size_t B = static_cast<size_t>(Band);
                        cv::Mat BlurredXy;
                        cv::Mat BlurredHeight;
                        if (bNormal)
                        {
                            // The band's own rows are still read from the map. That works because
                            // no other band writes them, and both blurs of this band are finished
                            // before its first store.
                            BlurredXy = BlurBand<float>(Layout, Band, 2, KernelF,
                                                        PadsXy.data() + B * Layout.PadValues(2), LoadXy);
                        }
                        if (bHeight)
                        {
                            BlurredHeight =
                                BlurBand<double>(Layout, Band, 1, KernelD,
                                                 PadsHeight.data() + B * Layout.PadValues(1), LoadHeight);
                        }
                        for (int Row = Layout.First(Band); Row < Layout.Last(Band); ++Row)
                        {
                            float* const First = Map + static_cast<size_t>(Row) * RowStride;
                            if (bNormal)
                            {
                                const float* Blurred = BlurredRow<float>(Layout, Band, 2, BlurredXy, Row);
                                float* Pixel = First;
                                for (int Col = 0; Col < Cols; ++Col, Pixel += MapPlanes)
                                {
                                    // With value 0.5, blur 0.3 and a setting of 2, the result is
                                    // (0.5 - 0.3) * 1 + 0.5 = 0.7.
                                    Pixel[0] = (Pixel[0] - Blurred[Col * 2]) * GainN + Pixel[0];
                                    Pixel[1] = (Pixel[1] - Blurred[Col * 2 + 1]) * GainN + Pixel[1];
                                }
                                // Channel 2 gets no gain of its own but changes here, when the
                                // vector is brought back to unit length.
                                RenormalisePixels(First, static_cast<size_t>(Cols));
                            }
                            if (bHeight)
                            {
                                const double* Blurred =
                                    BlurredRow<double>(Layout, Band, 1, BlurredHeight, Row);
                                float* Pixel = First;
                                for (int Col = 0; Col < Cols; ++Col, Pixel += MapPlanes)
                                {
                                    const double H = Pixel[4];
                                    // Heights are not standardised again, so their deviation may
                                    // differ from 1 after this step.
                                    Pixel[4] = static_cast<float>((H - Blurred[Col]) * GainH + H);
                                }
                            }
                        }
                    });
}
} // namespace Orvantis
