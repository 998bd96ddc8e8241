// Sums, design statistics and the brightness-derived height.
#include "MapStages.h"

#include "CallState.h"

#include <cstring>
#include <map>

namespace Orvantis
{
// Reduces images and float arrays to sums, quantiles and a height field. A quantile request
// becomes two neighbouring ranks and a fraction; the ranks are located by histograms over bit
// patterns that sort like the floats, and the values found are then interpolated. Image statistics
// read pixels on the fly through the header's pairwise summation, so thread count does not alter
// their rounding. The height is brightness minus its own wrap-around blur. Nothing is kept between
// calls.
double ElapsedSeconds(std::chrono::steady_clock::time_point Start)
{
    const auto Ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start);
    return static_cast<double>(Ticks.count()) / 1e9;
}

double PairwiseSum(const double* Values, size_t Count)
{
    return PairwiseSumOf(0, Count, [Values](size_t I) { return Values[I]; });
}

// Needs Count of at least 1, because Count - 1 is unsigned. For Count = 5 and Q = 0.3, Pos is 1.2,
// which gives ranks 1 and 2 with fraction 0.2.
FQuantileRanks QuantileRanks(size_t Count, double Q)
{
    const double Pos = static_cast<double>(Count - 1) * Q;
    const double F = std::floor(Pos);
    FQuantileRanks Ranks;
    // Both ranks start at the last element, so Q = 1 keeps them there with fraction 0 instead of
    // letting Upper run past the end.
    Ranks.Lower = Count - 1;
    Ranks.Upper = Count - 1;
    if (Pos < static_cast<double>(Count - 1))
    {
        Ranks.Lower = static_cast<size_t>(F);
        Ranks.Upper = Ranks.Lower + 1;
    }
    Ranks.Fraction = Pos - F;
    return Ranks;
}

namespace
{
// Order-preserving key of a non-NaN float: negatives reversed below the positives.
uint32_t FloatKey(float Value)
{
    uint32_t Bits = 0;
    std::memcpy(&Bits, &Value, sizeof(Bits));
    // Negative floats grow in magnitude as their bits grow, so inverting them restores ascending
    // order: -2.0f (0xC0000000) becomes 0x3FFFFFFF, -1.0f becomes 0x407FFFFF and 1.0f becomes
    // 0xBF800000. -0.0f sorts directly below +0.0f.
    return (Bits & 0x80000000u) != 0 ? ~Bits : (Bits | 0x80000000u);
}

// Exact inverse of FloatKey: a set top bit marks a key made from a float with a clear sign bit.
// The two must change together, or selected ranks decode to values that were not in the input.
float KeyFloat(uint32_t Key)
{
    const uint32_t Bits = (Key & 0x80000000u) != 0 ? (Key & 0x7FFFFFFFu) : ~Key;
    float Value = 0.0f;
    std::memcpy(&Value, &Bits, sizeof(Value));
    return Value;
}

constexpr int SelectChunks = 16;
// One bin for each value of a 16-bit half of the key; a Digit function must return less than this.
constexpr size_t DigitBins = 65536;

// Counts of the 16-bit digit Digit(Key) over the keys Keep(Key) accepts, in parallel chunks.
template <typename FKeep, typename FDigit>
std::vector<uint64_t> DigitHistogram(const float* Values, size_t Count, const FKeep& Keep,
                                     const FDigit& Digit)
{
    // A private table per chunk lets threads count without atomics; the tables are added up
    // serially afterwards.
    std::vector<std::vector<uint32_t>> Partial(SelectChunks);
    const size_t ChunkSize = (Count + SelectChunks - 1) / SelectChunks;
    ParallelForRows(SelectChunks,
                    [&](int Chunk)
                    {
                        std::vector<uint32_t>& Counts = Partial[static_cast<size_t>(Chunk)];
                        Counts.assign(DigitBins, 0);
                        // Rounding ChunkSize up can exhaust the values early, hence the clamp.
                        // With Count = 100 the size is 7, chunk 14 takes 98 and 99, and chunk 15
                        // starts at 100 and stays empty.
                        const size_t Begin = std::min(Count, static_cast<size_t>(Chunk) * ChunkSize);
                        const size_t End = std::min(Count, Begin + ChunkSize);
                        for (size_t I = Begin; I < End; ++I)
                        {
                            const uint32_t Key = FloatKey(Values[I]);
                            if (Keep(Key))
                            {
                                ++Counts[Digit(Key)];
                            }
                        }
                    });
    // Wider than the per-chunk counters, since it adds up 16 of them.
    std::vector<uint64_t> Total(DigitBins, 0);
    for (const std::vector<uint32_t>& Counts : Partial)
    {
        for (size_t B = 0; B < DigitBins; ++B)
        {
            Total[B] += Counts[B];
        }
    }
    return Total;
}

// The bin holding rank Rank, and the rank left within that bin.
std::pair<uint32_t, uint64_t> FindBin(const std::vector<uint64_t>& Histogram, uint64_t Rank)
{
    for (size_t B = 0; B < DigitBins; ++B)
    {
        // Empty bins are passed over because no rank is below 0. For counts 3, 0, 4 and rank 5,
        // the rank drops to 2 after the first bin and the result is bin 2 with 2 left.
        if (Rank < Histogram[B])
        {
            return {static_cast<uint32_t>(B), Rank};
        }
        Rank -= Histogram[B];
    }
    // Reached only when Rank is not below the total count.
    return {static_cast<uint32_t>(DigitBins - 1), 0};
}
} // namespace

void SelectFloatRanks(const std::vector<float>& Values, const std::vector<size_t>& Ranks,
                      std::vector<float>& OutValues)
{
    SelectFloatRanks(Values.data(), Values.size(), Ranks, OutValues);
}

void SelectFloatRanks(const float* Values, size_t Count, const std::vector<size_t>& Ranks,
                      std::vector<float>& OutValues)
{
    // The first pass counts the upper 16 bits of the keys, which narrows a rank to the values
    // sharing that half.
    const std::vector<uint64_t> High = DigitHistogram(
        Values, Count, [](uint32_t) { return true; }, [](uint32_t Key) { return Key >> 16; });
    // One second pass per distinct top digit among the ranks.
    std::map<uint32_t, std::vector<uint64_t>> LowByTop;
    OutValues.resize(Ranks.size());
    for (size_t I = 0; I < Ranks.size(); ++I)
    {
        const auto [Top, Rest] = FindBin(High, Ranks[I]);
        // Ranks with the same top digit reuse one second-pass histogram, so neighbouring or
        // duplicate ranks need not scan the values again.
        auto It = LowByTop.find(Top);
        if (It == LowByTop.end())
        {
            // A plain copy for the lambda, because C++17 does not allow capturing a structured
            // binding.
            const uint32_t Wanted = Top;
            It =
                LowByTop
                    .emplace(Top, DigitHistogram(
                                      Values, Count, [Wanted](uint32_t Key) { return (Key >> 16) == Wanted; },
                                      [](uint32_t Key) { return Key & 0xFFFFu; }))
                    .first;
        }
        // Rest counts only within the Top bin, and this histogram holds just those keys, so the
        // two totals agree and the low digit found completes the key.
        const uint32_t Low = FindBin(It->second, Rest).first;
        OutValues[I] = KeyFloat((Top << 16) | Low);
    }
}

std::pair<double, double> FloatQuantilePair(const std::vector<float>& Values, double QLow, double QHigh)
{
    return FloatQuantilePair(Values.data(), Values.size(), QLow, QHigh);
}

std::pair<double, double> FloatQuantilePair(const float* Values, size_t Count, double QLow, double QHigh)
{
    const FQuantileRanks A = QuantileRanks(Count, QLow);
    const FQuantileRanks B = QuantileRanks(Count, QHigh);
    std::vector<float> Selected;
    // The order fixes the indices read below: 0 and 1 for QLow, 2 and 3 for QHigh. Equal ranks are
    // fine and yield equal values.
    SelectFloatRanks(Values, Count, {A.Lower, A.Upper, B.Lower, B.Upper}, Selected);
    return {InterpolateQuantile(Selected[0], Selected[1], A.Fraction),
            InterpolateQuantile(Selected[2], Selected[3], B.Fraction)};
}

DesignStats ImageStats(const cv::Mat& Global)
{
    const cv::Mat Flat = Global.isContinuous() ? Global : Global.clone();
    const uint8_t* Pixels = Flat.ptr<uint8_t>(0);
    const size_t Count = static_cast<size_t>(Flat.rows) * static_cast<size_t>(Flat.cols);
    // Brightness and chroma are recomputed where the sums read them instead of being stored.
    const auto Brightness = [Pixels](size_t I)
    {
        const uint8_t* Pixel = Pixels + I * 3;
        return static_cast<double>(Pixel[0] + Pixel[1] + Pixel[2]) / 3.0;
    };
    DesignStats Stats;
    const double N = static_cast<double>(Count);
    Stats.M = ParallelPairwiseSumOf(Count, Brightness) / N;
    Stats.C = ParallelPairwiseSumOf(Count,
                                    [Pixels](size_t I)
                                    {
                                        const uint8_t* Pixel = Pixels + I * 3;
                                        const int R = Pixel[0];
                                        const int G = Pixel[1];
                                        const int B = Pixel[2];
                                        // Chroma is the spread between the largest and smallest
                                        // channel: (10, 20, 60) gives 50, and a grey pixel gives
                                        // 0.
                                        return static_cast<double>(std::max({R, G, B}) - std::min({R, G, B}));
                                    }) /
              N;
    // The deviation needs the finished mean, so brightness is walked a second time. The sum is
    // divided by N, not N - 1.
    const double Mean = Stats.M;
    Stats.S = std::sqrt(ParallelPairwiseSumOf(Count,
                                              [&Brightness, Mean](size_t I)
                                              {
                                                  const double Delta = Brightness(I) - Mean;
                                                  return Delta * Delta;
                                              }) /
                        N);
    return Stats;
}

std::vector<double> AlbedoHeight(const cv::Mat& Working)
{
    CancelPoint();
    cv::Mat Brightness(Working.rows, Working.cols, CV_64FC1);
    ParallelForRows(Working.rows,
                    [&](int Row)
                    {
                        const uint8_t* Pixel = Working.ptr<uint8_t>(Row);
                        double* Out = Brightness.ptr<double>(Row);
                        for (int Col = 0; Col < Working.cols; ++Col, Pixel += 3)
                        {
                            // The bytes are added as int, so the sum reaches 765 without wrapping
                            // before the division.
                            Out[Col] = static_cast<double>(Pixel[0] + Pixel[1] + Pixel[2]) / 3.0;
                        }
                    });
    // The longer side / 32: 64 for a 2048-pixel side.
    const double Sigma = static_cast<double>(std::max(Working.rows, Working.cols)) * 64.0 / 2048.0;
    // Wrapping makes opposite edges neighbours in the blur, so the height carries no border effect
    // into a tiled texture.
    const cv::Mat Blurred = WrapGaussianBlur(Brightness, Sigma);
    std::vector<double> Height(static_cast<size_t>(Working.rows) * static_cast<size_t>(Working.cols));
    ParallelForRows(Working.rows,
                    [&](int Row)
                    {
                        const double* L = Brightness.ptr<double>(Row);
                        const double* B = Blurred.ptr<double>(Row);
                        double* Out =
                            Height.data() + static_cast<size_t>(Row) * static_cast<size_t>(Working.cols);
                        for (int Col = 0; Col < Working.cols; ++Col)
                        {
                            // Positive where a pixel is brighter than its surroundings and
                            // negative where it is darker; the values are not yet stretched to a
                            // fixed range.
                            Out[Col] = L[Col] - B[Col];
                        }
                    });
    return Height;
}
} // namespace Orvantis
