// The upscaler's worker: overlapping tiles with a mirrored halo, one model run per tile straight into
// page buffers, linear blending ramps into a band accumulator, half-float packing, the 1.5x resize and the
// hand-back to the compositor. One thread-pool worker per upscale; the heavy loops fan out per row.
#include "ImageExporter.h"
#include "NeuralStillUpscaler.h"
#include "RenderExportLog.h"
#include "UpscaleMemoryBudget.h"

#include "Async/ParallelFor.h"
#include "HAL/PlatformTime.h"
#include "ImageCore.h"
#include "Math/Float16.h"
#include "Math/SrgbCurve.h"
#include "NNERuntime.h"
#include "String/Printf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr int64 MaxInt64 = std::numeric_limits<int64>::max();

// Half bits to the model's input value: clamped to [0, 1] and sRGB-encoded. Inputs are finite (checked
// by the preparation), so the table covers every value the worker reads.
const std::array<float, 65536>& GetHalfToSrgbTable()
{
    // The table is built once, on the first call, and C++ makes other threads wait for that build.
    // Later calls share the same 65536 floats, indexed directly by the half's bit pattern.
    static const std::array<float, 65536> Table = []
    {
        std::array<float, 65536> Result{};
        for (uint32 Bits = 0; Bits < 65536; ++Bits)
        {
            float V = FFloat16::HalfBitsToFloat(uint16(Bits));
            // NaN needs its own branch because std::clamp would pass it through. Negative halves
            // become 0, and infinity or anything above 1 becomes 1, so each entry lies in the
            // range the model is fed.
            V = std::isnan(V) ? 0.0f : std::clamp(V, 0.0f, 1.0f);
            Result[Bits] = FSrgbCurve::Encode(V);
        }
        return Result;
    }();
    return Table;
}

float SrgbToLinear(float V)
{
    return V <= 0.0f ? 0.0f : FSrgbCurve::Decode(V);
}

// The decode of the curve's upper part sampled finely enough that linear interpolation stays far below
// half-float precision (the result is stored as half); the linear toe is computed exactly.
constexpr int32 DecodeSteps = 8192;
// The two extra entries keep the interpolation in bounds. V = 1 gives index 8192 and also reads
// 8193, which the min in the fill sets to the value for 1.0.
const std::array<float, DecodeSteps + 2>& GetSrgbDecodeTable()
{
    static const std::array<float, DecodeSteps + 2> Table = []
    {
        std::array<float, DecodeSteps + 2> Result{};
        for (int32 I = 0; I <= DecodeSteps + 1; ++I)
            Result[size_t(I)] = SrgbToLinear(std::min(float(I) / DecodeSteps, 1.0f));
        return Result;
    }();
    return Table;
}

// Decodes V (at most 1) from sRGB to linear.
inline float DecodeSrgb(const std::array<float, DecodeSteps + 2>& Table, float V)
{
    // The negated test also sends NaN down this branch, so it is never converted to a table index.
    // Values at or below zero come out as 0.
    if (!(V > 0.04045f))
        return V <= 0.0f ? 0.0f : V / 12.92f;
    // V = 0.5 lands on position 4096 with fraction 0 and returns that entry unchanged. A V above 1
    // would index past the table, so the caller clamps first.
    const float Position = V * DecodeSteps;
    const int32 Index = int32(Position);
    const float Fraction = Position - float(Index);
    return Table[size_t(Index)] + (Table[size_t(Index) + 1] - Table[size_t(Index)]) * Fraction;
}

FString TileStageName(const char* Kind, int32 Index)
{
    return Printf("tile_%05d_%s", Index, Kind);
}
} // namespace

// Reflects an index of any sign or distance into 0..N-1 without repeating the edge sample. With N
// = 5 the period is 8: I = -2 gives M = 6 and returns 2, and I = 5 gives M = 5 and returns 3. A
// single-sample axis returns 0 early, since its period would be 0 and the modulo would divide by
// zero.
int32 MirrorIndex(int32 N, int32 I)
{
    if (N <= 1)
        return 0;
    const int64 P = 2 * int64(N) - 2;
    // C++ remainders keep the sign of the dividend, so the period is added and the remainder taken
    // again to bring negative indices into 0..P-1.
    const int64 M = ((int64(I) % P) + P) % P;
    return int32(M < N ? M : P - M);
}

// Weight along one axis for output pixel A of a tile's kept interior. Origin, Size and Interior
// are in input pixels, while A and the ramp are in output pixels. At scale 2 the ramp is 64 pixels
// long, so A = 0 weighs 0.5/64 and A = 63 weighs 63.5/64. The half-pixel offset keeps every weight
// inside the interior above zero, which FinishBand depends on when it divides.
float UpscaleTileWeight(int32 A, int32 Origin, int32 Size, int32 Interior, int32 Scale)
{
    const float Ramp = 32.0f * float(Scale);
    float Weight = 1.0f;
    if (Origin >= 1)
        Weight = std::clamp((float(A) + 0.5f) / Ramp, 0.0f, 1.0f);
    // A tile whose interior reaches the far edge keeps full weight there, even if one more tile
    // starts inside its overlap. The weights can then sum to more than one, which is why
    // FinishBand normalises by the accumulated weight rather than assuming a sum of one.
    if (int64(Origin) + Interior < Size)
        Weight *= std::clamp((float(Interior) * float(Scale) - float(A) - 0.5f) / Ramp, 0.0f, 1.0f);
    return Weight;
}

// Checks the requested sizes and works out every buffer size before anything is allocated. OutPlan
// is reset first and filled only at the end, so a refusal leaves a default plan and never a
// half-filled one.
bool ComputeStillUpscalePlan(FIntPoint InputSize, FIntPoint OutputSize, int32 Scale, int32 Tile, int32 Halo,
                             FStillUpscalePlan& OutPlan)
{
    OutPlan = FStillUpscalePlan();
    const int64 W = InputSize.X, H = InputSize.Y, OW = OutputSize.X, OH = OutputSize.Y;
    // The halo is cut from both sides of the tile, so twice the halo must be smaller than the tile
    // or no interior would remain to keep.
    if (W <= 0 || H <= 0 || OW <= 0 || OH <= 0 || (Scale != 2 && Scale != 4) || Tile <= 0 || Halo < 0 ||
        2 * int64(Halo) >= Tile)
        return false;
    const int64 NW = Scale * W, NH = Scale * H;
    if (NW > std::numeric_limits<int32>::max() || NH > std::numeric_limits<int32>::max())
        return false;
    const bool bExact = OW == NW && OH == NH;
    // The 1.5x case runs the 2x model and shrinks its result: 1000x500 becomes 2000x1000 and then
    // 1500x750. Both input sides must be even so that three halves of them is a whole number.
    const bool bLegacy = Scale == 2 && W % 2 == 0 && H % 2 == 0 && OW == (3 * W) / 2 && OH == (3 * H) / 2;
    if (!bExact && !bLegacy)
        return false;
    // The factor 12 used with these areas is three float channels per pixel. A 512 tile at scale 2
    // needs 3,145,728 input bytes and 12,582,912 output bytes.
    const int64 TileSq = int64(Tile) * Tile;
    const int64 OutTileSq = int64(Scale) * Tile * (int64(Scale) * Tile);
    if (TileSq > MaxInt64 / 12 || OutTileSq > MaxInt64 / 12)
        return false;
    // The accumulator holds one row of tiles, not the whole image: the kept interior in output
    // rows, or the full height when the image is shorter than that.
    const int64 BandRows = std::min(int64(Scale) * (Tile - 2 * int64(Halo)), NH);
    const int64 NeuralPixels = NW * NH;
    const int64 OutputPixels = OW * OH;
    // The limits follow from the bytes per pixel. Below 2^60 pixels at 8 bytes, and below 2^59
    // accumulator cells at 16 bytes, the products stay under 2^63 and the multiplications further
    // down cannot overflow.
    constexpr int64 MaxPixels = (int64(1) << 60) - 1;
    if (NeuralPixels > MaxPixels || OutputPixels > MaxPixels || BandRows * NW > (int64(1) << 59) - 1)
        return false;
    FStillUpscalePlan Plan;
    Plan.NeuralSize = FIntPoint(int32(NW), int32(NH));
    Plan.InputTensorBytes = uint64(TileSq * 12);
    Plan.OutputTensorBytes = uint64(OutTileSq * 12);
    Plan.BandRows = int32(BandRows);
    // Each accumulator cell is four floats: the weighted red, green and blue sums and the sum of
    // the weights.
    Plan.AccumulationBytes = uint64(BandRows * NW * 16);
    Plan.PackedOutputBytes = uint64(NeuralPixels * 8);
    Plan.ResizedOutputBytes = bExact ? 0 : uint64(OutputPixels * 8);
    const uint64 Limit = uint64(MaxInt64);
    const uint64 Working = Plan.InputTensorBytes + Plan.OutputTensorBytes;
    if (Working >= Limit || Working + Plan.AccumulationBytes >= Limit)
        return false;
    // The tensors and accumulator are released before the resized image is allocated, so only the
    // larger of the two groups counts on top of the packed image. For 1000x500 at 1.5x with a halo
    // of 32, the tile group is 15,728,640 + 28,672,000 bytes against 9,000,000 for the resize. The
    // peak is therefore 16,000,000 + 44,400,640 = 60,400,640. Changing the release order in
    // RunTiledStillUpscale would make this figure wrong.
    const uint64 Largest = std::max(Working + Plan.AccumulationBytes, Plan.ResizedOutputBytes);
    if (Plan.PackedOutputBytes + Largest >= Limit)
        return false;
    Plan.PeakAdditionalBytes = Plan.PackedOutputBytes + Largest;
    OutPlan = Plan;
    return true;
}

// Transfers the image, its accumulators and its blend settings without copying pixels. From and To
// must be different objects: From is emptied at the end, so moving an image onto itself would lose
// it.
void MoveCompositorImage(FImageCompositor& From, FImageCompositor& To)
{
    To.AttachBorrowed(From.Borrowed); // frees To's own block first
    // The block must have one holder only. If From kept its record, both compositors would refer
    // to the same memory and could each release it.
    From.Borrowed = FPageBuffer();
    To.Pixels = std::move(From.Pixels);
    To.ColorAccum = std::move(From.ColorAccum);
    To.AlphaAccum = std::move(From.AlphaAccum);
    To.Size = From.Size;
    To.PixelFormat = From.PixelFormat;
    To.BytesPerPixel = From.BytesPerPixel;
    To.bFeather = From.bFeather;
    To.bResolved = From.bResolved;
    To.bOwnBlendParams = From.bOwnBlendParams;
    To.RampShape = From.RampShape;
    To.BandFraction = From.BandFraction;
    // The moved-from arrays are replaced by fresh ones, so that From is definitely empty and
    // agrees with the zero size set below.
    From.Pixels = TImageArray<uint8>();
    From.ColorAccum = TImageArray<float>();
    From.AlphaAccum = TImageArray<float>();
    From.Size = FIntPoint(0, 0);
    From.bResolved = false;
}

namespace
{
// The page buffers of one upscale; whatever is still held is released on every return path.
struct FUpscaleBuffers
{
    FPageBuffer Input = MakePageBuffer();
    FPageBuffer Output = MakePageBuffer();
    FPageBuffer Accumulation = MakePageBuffer();
    FPageBuffer Packed = MakePageBuffer();
    FPageBuffer Resized = MakePageBuffer();
    // Buffers released earlier have null data and are skipped, so the worker may free them as soon
    // as it is done with them. AdoptUpscaledImage swaps the finished buffer for an empty one,
    // which keeps this destructor from unmapping the compositor's image.
    ~FUpscaleBuffers()
    {
        for (FPageBuffer* Buffer : {&Input, &Output, &Accumulation, &Packed, &Resized})
            ReleasePageBuffer(*Buffer);
    }
};

// The comparison is exact in rank, order and value, so a model that reports any dimension as
// something other than the expected number is refused.
bool ShapeIs(const UE::NNE::FTensorDesc& Desc, std::initializer_list<int64> Dims)
{
    return Desc.DataType == UE::NNE::ENNETensorDataType::Float &&
           Desc.Shape.Dimensions == std::vector<int64>(Dims.begin(), Dims.end());
}

// Saves the prepared input for inspection. Nothing here fails the upscale: a budget refusal or a
// failed save is only logged, and the refusal text and reason stay in locals so the caller's error
// is untouched. Only a cancel is reported back, through bCancelled.
void DumpUpscaleInput(FImageCompositor& Image, const FString& CaptureId, const FString& DumpBasePath,
                      bool bDumpExr, const std::atomic<bool>& CancelFlag, bool& bCancelled)
{
    FString Text;
    uint8 Reason = 0;
    // The budget asks for 8 bytes per pixel for the PNG and 16 more when the EXR is wanted. For
    // 1000x500 that is 4,000,000 or 12,000,000 bytes.
    const uint64 Pixels = uint64(Image.GetPixelCount());
    if (!CheckUpscaleMemoryBudget((8 + 16 * uint64(bDumpExr)) * Pixels, GetUpscaleMemoryReserveBytes(),
                                  "PanoramaInputDump", Text, Reason))
    {
        UE_LOG(LogRenderExport, Warning, "[PanoUpscaleInput] skipping optional dump: %s", Text.c_str());
        return;
    }
    struct FDump
    {
        const char* Extension;
        EImageExportFormat Format;
    };
    std::vector<FDump> Dumps = {{".png", EImageExportFormat::PNG}};
    if (bDumpExr)
        Dumps.push_back({".exr", EImageExportFormat::EXR});
    for (const FDump& Dump : Dumps)
    {
        // Cancelling is noticed only between files, so a save that has begun runs to its end.
        if (CancelFlag.load())
        {
            bCancelled = true;
            return;
        }
        const FString Path = DumpBasePath + Dump.Extension;
        if (ImageExporter::SavePacked(Path, Dump.Format, Image.GetPixelData(),
                                      int64(Image.GetPixelByteCount()), Image.Size.X, Image.Size.Y,
                                      ImageExporter::LayoutHalfRGBA, 100, true))
            UE_LOG(LogRenderExport, Log, "[PanoUpscaleInput] capture=%s saved %dx%d -> %s", CaptureId.c_str(),
                   Image.Size.X, Image.Size.Y, Path.c_str());
        else
            UE_LOG(LogRenderExport, Warning,
                   "[PanoUpscaleInput] optional dump failed -> %s; continuing upscale", Path.c_str());
    }
}
// The tiling of one upscale: the model's K x K tile with its halo, the kept interior I, the stride
// between tiles (the interior less the overlap), and one run's tensor layout.
struct FUpscaleTiling
{
    // K, Halo, I, Stride, W and H count input pixels. NW, NH, OutK and KeepOffset count pixels of
    // the model's enlarged output. Mixing the two units is the easiest way to break the offsets
    // below.
    int32 S = 0, K = 0, Halo = 0, I = 0, Stride = 0, W = 0, H = 0, NW = 0, NH = 0;
    size_t InPlane = 0, OutPlane = 0;
    int64 OutK = 0;
    int32 KeepOffset = 0;
};

// With S = 2, K = 512 and, say, a halo and an overlap of 32, the interior is 448, the stride 416,
// OutK 1024 and KeepOffset 64. The stride must stay positive, because the tile loops advance by it
// and the tile counts divide by it.
FUpscaleTiling MakeUpscaleTiling(int32 S, int32 K, int32 Halo, FIntPoint Input, FIntPoint Neural)
{
    FUpscaleTiling T;
    T.S = S;
    T.K = K;
    T.Halo = Halo;
    T.I = K - 2 * Halo;
    T.Stride = T.I - StillUpscaleOverlap;
    T.W = Input.X;
    T.H = Input.Y;
    T.NW = Neural.X;
    T.NH = Neural.Y;
    T.InPlane = size_t(K) * K;
    T.OutK = int64(S) * K;
    T.OutPlane = size_t(T.OutK * T.OutK);
    T.KeepOffset = Halo * S;
    return T;
}

// The model instance for the tiling's tensors, checked and with its input shape set; null (ErrorText
// set) when a step fails.
std::shared_ptr<IModelInstanceGPU> CreateTileInstance(FNeuralStillUpscaler& Upscaler, const FUpscaleTiling& T,
                                                      const char* Capture, FString& ErrorText)
{
    using namespace UE::NNE;
    double Started = FPlatformTime::Seconds();
    std::shared_ptr<IModelInstanceGPU> Instance = Upscaler.Model->CreateModelInstanceGPU();
    UE_LOG(LogRenderExport, Log,
           "[StillUpscaleDiag] capture=%s event=instance-created ok=%d seconds=%.3f scale=%d tile=%d "
           "input=%dx%d",
           Capture, int32(Instance != nullptr), FPlatformTime::Seconds() - Started, T.S, T.K, T.W, T.H);
    if (!Instance)
    {
        ErrorText = "DirectML model instance creation failed.";
        return nullptr;
    }
    const std::vector<FTensorDesc> Inputs = Instance->GetInputTensorDescs();
    const std::vector<FTensorDesc> Outputs = Instance->GetOutputTensorDescs();
    // The page buffers handed to RunSync are sized from the same K and OutK. A model with another
    // tile size, element type or number of tensors has to stop here, before it is given memory
    // that does not fit it.
    if (Inputs.size() != 1 || Outputs.size() != 1 || !ShapeIs(Inputs[0], {1, 3, T.K, T.K}) ||
        !ShapeIs(Outputs[0], {1, 3, T.OutK, T.OutK}))
    {
        ErrorText = Printf("Unexpected upscale tensors: expected float32 NCHW [1,3,%d,%d] -> [1,3,%d,%d].",
                           T.K, T.K, T.S * T.K, T.S * T.K);
        return nullptr;
    }
    Started = FPlatformTime::Seconds();
    FTensorShape InputShape;
    InputShape.Dimensions = {1u, 3u, uint32(T.K), uint32(T.K)};
    // The concrete input shape is set once here, ahead of the first run, and serves all tiles
    // because they have the same size.
    const bool bShapesSet = Instance->SetInputTensorShapes({InputShape}) ==
                            IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok;
    UE_LOG(LogRenderExport, Log, "[StillUpscaleDiag] capture=%s event=shapes-set ok=%d seconds=%.3f", Capture,
           int32(bShapesSet), FPlatformTime::Seconds() - Started);
    if (!bShapesSet)
    {
        ErrorText = "Neural upscale tensor shape setup failed.";
        return nullptr;
    }
    return Instance;
}

// Input: the tile at (X, Y) with its mirrored halo, R, G, B planes, sRGB in [0, 1].
void FillInputTile(const uint16* Source, float* InputTensor, const FUpscaleTiling& T, int32 X, int32 Y,
                   const std::array<float, 65536>& ToSrgb)
{
    // The tile's first sample is Halo pixels before (X, Y), and its last may lie beyond the far
    // edge. Both cases go through MirrorIndex, so edge tiles need no special handling and the
    // tensor is always completely filled.
    const int32 K = T.K, Halo = T.Halo, W = T.W, H = T.H;
    const size_t InPlane = T.InPlane;
    // The column mapping is the same for every row, so it is computed once and then only read by
    // the parallel rows. With W = 1000, X = 0 and a halo of 32, column 0 reads source column 32
    // and column 32 reads source column 0.
    std::vector<int32> Columns(static_cast<size_t>(K));
    for (int32 C = 0; C < K; ++C)
        Columns[size_t(C)] = MirrorIndex(W, X - Halo + C);
    ParallelFor("RenderExport.UpscaleFillTile", K, 16,
                [&](int32 R)
                {
                    // Source pixels are four halves wide and interleaved. The three colours are
                    // split into separate planes, and alpha is not passed to the model. Each row
                    // writes only its own K floats in each plane, so the rows need no locking.
                    const uint16* Row = Source + size_t(MirrorIndex(H, Y - Halo + R)) * W * 4;
                    float* PlaneR = InputTensor + size_t(R) * K;
                    float* PlaneG = PlaneR + InPlane;
                    float* PlaneB = PlaneG + InPlane;
                    for (int32 C = 0; C < K; ++C)
                    {
                        const uint16* Pixel = Row + size_t(Columns[size_t(C)]) * 4;
                        PlaneR[C] = ToSrgb[Pixel[0]];
                        PlaneG[C] = ToSrgb[Pixel[1]];
                        PlaneB[C] = ToSrgb[Pixel[2]];
                    }
                });
}

// The tile's kept interior, weighted by the ramps, into the band accumulator; false (ErrorText set) when
// the model gave non-finite values.
bool AccumulateTile(const float* OutputTensor, float* Accum, const FUpscaleTiling& T, int32 X, int32 Y,
                    FString& ErrorText)
{
    const int32 S = T.S, I = T.I, W = T.W, H = T.H, NW = T.NW, KeepOffset = T.KeepOffset;
    const int64 OutK = T.OutK;
    const size_t OutPlane = T.OutPlane;
    // Tiles at the far edges are clipped to the image, leaving the mirrored part out. With H =
    // 1000, Y = 832, I = 448 and S = 2, 336 rows are kept. The count never exceeds the plan's
    // BandRows, so the writes stay inside the accumulator.
    const int32 KeepRows = S * std::min(I, H - Y);
    const int32 KeepColumns = S * std::min(I, W - X);
    std::vector<float> ColumnWeights(static_cast<size_t>(KeepColumns));
    for (int32 B = 0; B < KeepColumns; ++B)
        ColumnWeights[size_t(B)] = UpscaleTileWeight(B, X, W, I, S);
    // Rows run in parallel, so a bad value is reported through an atomic flag. The row still
    // finishes adding; the polluted sums do not matter because the caller gives up the whole
    // upscale.
    std::atomic<bool> bNonFinite{false};
    ParallelFor("RenderExport.UpscaleAccumulate", KeepRows, 16,
                [&](int32 A)
                {
                    const float RowWeight = UpscaleTileWeight(A, Y, H, I, S);
                    // Skips the enlarged halo at the top and left of the tensor, so column 0 of
                    // the loop is the first kept pixel.
                    const size_t TensorRow = size_t(A + KeepOffset) * OutK + KeepOffset;
                    const float* R = OutputTensor + TensorRow;
                    const float* G = R + OutPlane;
                    const float* B = G + OutPlane;
                    // Rows are relative to the current band, while columns are absolute in the
                    // image. Neighbouring tiles add into the same cells where they overlap, so
                    // tiles must be accumulated one after another; only rows within one tile may
                    // run in parallel.
                    float* Cell = Accum + (size_t(A) * NW + size_t(S) * X) * 4;
                    bool bBad = false;
                    for (int32 Column = 0; Column < KeepColumns; ++Column, Cell += 4)
                    {
                        const float Red = R[Column], Green = G[Column], Blue = B[Column];
                        bBad |= !std::isfinite(Red) || !std::isfinite(Green) || !std::isfinite(Blue);
                        const float Weight = RowWeight * ColumnWeights[size_t(Column)];
                        Cell[0] += Weight * Red;
                        Cell[1] += Weight * Green;
                        Cell[2] += Weight * Blue;
                        Cell[3] += Weight;
                    }
                    if (bBad)
                        bNonFinite.store(true);
                });
    if (!bNonFinite.load())
        return true;
    ErrorText = "Neural upscale produced non-finite pixels.";
    return false;
}

// The band's finished rows into the packed output; the overlap rows move up for the next band. False
// when cancelled, or (ErrorText set) when a pixel has no tile weight.
bool FinishBand(float* Accum, uint16* Packed, const FUpscaleTiling& T, int32 Y, bool bLastBand,
                int32 BandRows, const std::array<float, DecodeSteps + 2>& Decode,
                const std::atomic<bool>& CancelFlag, FString& ErrorText)
{
    const int32 S = T.S, Stride = T.Stride, NW = T.NW, NH = T.NH;
    // Rows that the next band will still add to must not be written yet, so a band that is not the
    // last finishes only one stride. With S = 2, a stride of 416 and 896 band rows, 832 are
    // finished and 64 wait. The last band writes whatever is left of the image.
    const int32 Finished = bLastBand ? NH - S * Y : S * Stride;
    std::atomic<bool> bCancelled{false}, bUncovered{false};
    ParallelFor("RenderExport.UpscaleFinishBand", Finished, 8,
                [&](int32 A)
                {
                    // Returning here ends just this row, so the flag carries the cancel to the
                    // check after the loop. That check comes before the coverage one, so a
                    // cancelled run sets no error text.
                    if (CancelFlag.load())
                    {
                        bCancelled.store(true);
                        return;
                    }
                    const float* Cell = Accum + size_t(A) * NW * 4;
                    uint16* Out = Packed + (size_t(S) * Y + A) * NW * 4;
                    for (int32 Column = 0; Column < NW; ++Column, Cell += 4, Out += 4)
                    {
                        const float Weight = Cell[3];
                        // Written as a negated comparison so that a NaN weight is caught as well
                        // as zero, before the division below.
                        if (!(Weight > 0.0f))
                        {
                            bUncovered.store(true);
                            return;
                        }
                        // Dividing by the summed weight turns the blend into a true average: a
                        // cell with weights 1 and 0.5 is divided by 1.5. The average is taken on
                        // sRGB values, and decoding to linear comes afterwards.
                        const float Inverse = 1.0f / Weight;
                        for (int32 C = 0; C < 3; ++C)
                            Out[C] = FFloat16::FloatToHalfBits(
                                DecodeSrgb(Decode, std::min(Cell[C] * Inverse, 1.0f)));
                        Out[3] = 0x3C00; // 1.0
                    }
                });
    if (bCancelled.load())
        return false;
    if (bUncovered.load())
    {
        ErrorText = "Neural upscale tile coverage is incomplete.";
        return false;
    }
    if (!bLastBand)
    {
        const size_t RowFloats = size_t(NW) * 4;
        const int32 Remaining = BandRows - Finished;
        // memmove is required because the two ranges overlap whenever more rows remain than were
        // finished.
        std::memmove(Accum, Accum + size_t(Finished) * RowFloats,
                     size_t(Remaining) * RowFloats * sizeof(float));
        // The freed rows must be zero because AccumulateTile only adds. Leftover sums would
        // otherwise bleed into the next band.
        std::memset(Accum + size_t(Remaining) * RowFloats, 0,
                    size_t(BandRows - Remaining) * RowFloats * sizeof(float));
    }
    return true;
}

// Completes the diagnostics run as cancelled or failed when the upscale leaves without success.
struct FCompleteDiagnosticsOnExit
{
    // The members are references because the outcome is not known at construction; the destructor
    // reads the error, the cancel flag and the success flag as they stand at exit. The guard has
    // to be declared after the run it completes so that it is destroyed first, otherwise the run's
    // own destructor would log it as incomplete.
    FStillUpscaleDiagnosticsRun& Run;
    const std::atomic<bool>& Cancel;
    const FString& Error;
    const bool& bOk;
    ~FCompleteDiagnosticsOnExit()
    {
        if (!bOk)
            CompleteUpscaleDiagnosticsRun(Run, Cancel.load() ? "Cancelled" : "Failed", Error);
    }
};

// Sum, minimum, maximum (and where) and the latest of the model runs' durations in seconds.
struct FTileTimes
{
    // Previous is -1 until a run has been timed, which the first tile's log line shows. Tile index
    // 0 starts the minimum and maximum, so indices must begin at 0. On a tie the earlier tile
    // stays the slowest.
    double Sum = 0.0, Min = 0.0, Max = 0.0, Previous = -1.0;
    int32 MaxIndex = -1;
    void Add(int32 TileIndex, double Seconds)
    {
        Sum += Seconds;
        Min = TileIndex == 0 ? Seconds : std::min(Min, Seconds);
        if (TileIndex == 0 || Seconds > Max)
        {
            Max = Seconds;
            MaxIndex = TileIndex;
        }
        Previous = Seconds;
    }
};

// At most once a second during inference: false (memory refusal) when the budget no longer holds.
bool CheckInferenceBudget(double& LastCheck, FString& ErrorText, uint8& Reason)
{
    const double Now = FPlatformTime::Seconds();
    // A negative LastCheck means that no check has been made, so the first tile always checks. A
    // tile that starts 0.4 seconds after a check passes without asking again.
    if (LastCheck >= 0.0 && Now - LastCheck < 1.0)
        return true;
    LastCheck = Now;
    // Zero bytes are requested because the buffers already exist; the question is only whether the
    // budget still holds while the model runs.
    if (CheckUpscaleMemoryBudget(0, 0, "Inference", ErrorText, Reason))
        return true;
    Reason = uint8(ERenderCaptureFailureReason::InsufficientSystemMemory);
    return false;
}

// The page buffers of the tile loop, each admitted by the upscale memory budget.
bool AllocateTileBuffers(FUpscaleBuffers& Buffers, const FStillUpscalePlan& Plan, FString& ErrorText,
                         uint8& Reason)
{
    // Each allocation names all four buffers as siblings, so a failed allocation at any stage
    // frees the ones already mapped. The chain stops at the first failure.
    const std::initializer_list<FPageBuffer*> All = {&Buffers.Input, &Buffers.Output, &Buffers.Accumulation,
                                                     &Buffers.Packed};
    // Only the accumulator asks for zero fill, since it is added into from the start. The other
    // three are written before they are read.
    return AllocateWithBudget(Buffers.Input, Plan.InputTensorBytes, "InputTensor", ErrorText, Reason, false,
                              All) &&
           AllocateWithBudget(Buffers.Output, Plan.OutputTensorBytes, "OutputTensor", ErrorText, Reason,
                              false, All) &&
           AllocateWithBudget(Buffers.Accumulation, Plan.AccumulationBytes, "Accumulation", ErrorText, Reason,
                              true, All) &&
           AllocateWithBudget(Buffers.Packed, Plan.PackedOutputBytes, "PackedOutput", ErrorText, Reason,
                              false, All);
}

// One model run on the input tensor; false (ErrorText set, the failure logged) when it fails.
bool RunTileModel(IModelInstanceGPU& Instance, const FUpscaleBuffers& Buffers, const FStillUpscalePlan& Plan,
                  const char* Capture, int32 TileIndex, int32 X, int32 Y, double& OutSeconds,
                  FString& ErrorText)
{
    using namespace UE::NNE;
    const double TileStart = FPlatformTime::Seconds();
    const IModelInstanceRunSync::ERunSyncStatus Status =
        Instance.RunSync({FTensorBindingGPU{Buffers.Input.Data, Plan.InputTensorBytes}},
                         {FTensorBindingGPU{Buffers.Output.Data, Plan.OutputTensorBytes}});
    // The duration is set before the status is examined, so the failure log can report it too.
    OutSeconds = FPlatformTime::Seconds() - TileStart;
    if (Status == IModelInstanceRunSync::ERunSyncStatus::Ok)
        return true;
    UE_LOG(LogRenderExport, Error,
           "[StillUpscaleDiag] capture=%s event=tile-failed index=%d origin=%d,%d seconds=%.3f", Capture,
           TileIndex, X, Y, OutSeconds);
    FString RunError = Instance.GetLastRunError();
    // An empty runtime error is replaced by a general text pointing to the export log, so the
    // message shown is never left without a reason.
    if (RunError.empty())
        RunError = "GPU 运行环境未返回详细原因，请查看出图日志。";
    ErrorText = Printf("图片超分推理失败（分块 %d,%d）：%s", X, Y, RunError.c_str());
    return false;
}

// The packed neural image resized to the output size (the 1.5x case); null (ErrorText set) on failure.
FPageBuffer* ResizeToOutput(FUpscaleBuffers& Buffers, const FStillUpscalePlan& Plan, FIntPoint OutputSize,
                            FString& ErrorText, uint8& Reason)
{
    // The packed image is listed as a sibling, so a failed allocation drops it too. That loses
    // nothing, as the upscale ends on null.
    if (!AllocateWithBudget(Buffers.Resized, Plan.ResizedOutputBytes, "ResizedOutput", ErrorText, Reason,
                            false, {&Buffers.Packed, &Buffers.Resized}))
        return nullptr;
    if (!FImageCore::ResizeRawMitchell(Buffers.Packed.Data, Plan.NeuralSize.X, Plan.NeuralSize.Y,
                                       ERawImageFormat::RGBA16F, false, Buffers.Resized.Data, OutputSize.X,
                                       OutputSize.Y))
    {
        ErrorText = "Neural upscale output image could not be adopted.";
        return nullptr;
    }
    // The source can go only after the resize has read it. The returned pointer refers into
    // Buffers and is valid only as long as that object lives.
    ReleasePageBuffer(Buffers.Packed);
    return &Buffers.Resized;
}

// The compositor takes the finished block as its half-float image of OutputSize; false (ErrorText set)
// when the block does not hold exactly that image.
bool AdoptUpscaledImage(FImageCompositor& Image, FPageBuffer& Final, FIntPoint OutputSize, FString& ErrorText)
{
    // Everything is checked before the compositor is touched, so a refusal leaves both the image
    // and the block as they were. A 1500x750 result must be exactly 9,000,000 bytes.
    const int64 OW = OutputSize.X, OH = OutputSize.Y;
    if (OW < 1 || OH < 1 || OW * OH > (int64(1) << 60) - 1 || Final.Size != uint64(OW * OH * 8))
    {
        ErrorText = "Neural upscale output image could not be adopted.";
        return false;
    }
    Image.AttachBorrowed(Final);
    Final = MakePageBuffer(); // the compositor owns the block now
    // The old pixels and accumulators are dropped only now, after the last tile has read them.
    // Size and format must change together with the block, as they describe how it is read.
    Image.Pixels = TImageArray<uint8>();
    Image.Size = OutputSize;
    Image.PixelFormat = PF_FloatRGBA;
    Image.BytesPerPixel = 8;
    Image.bFeather = false;
    Image.bResolved = true;
    Image.ColorAccum = TImageArray<float>();
    Image.AlphaAccum = TImageArray<float>();
    return true;
}
} // namespace

// Runs plan, budget check, preparation, model creation, tile loop, optional resize and adoption in
// that order. Reason starts as UpscaleFailed and becomes 0 only on success; steps with a more
// precise reason overwrite it. A cancel returns false without setting ErrorText, so callers have
// to look at the cancel flag to tell it from a failure.
bool RunTiledStillUpscale(FNeuralStillUpscaler& Upscaler, FImageCompositor& Image, FIntPoint OutputSize,
                          const std::atomic<bool>& CancelFlag, FString& ErrorText, uint8& Reason,
                          const FString& DumpBasePath, bool bDumpExr)
{
    using namespace UE::NNE;
    ErrorText.clear();
    Reason = uint8(ERenderCaptureFailureReason::UpscaleFailed);
    const int32 S = Upscaler.Scale;
    // Both models produce 1024-pixel output tiles. An unsupported scale gives a tile of 0, which
    // the plan refuses.
    const int32 K = S == 2 ? 512 : S == 4 ? 256 : 0;
    const int32 Halo = StillUpscaleHalo;
    FStillUpscalePlan Plan;
    if (!Upscaler.Model || !ComputeStillUpscalePlan(Image.Size, OutputSize, S, K, Halo, Plan))
    {
        ErrorText = "Neural upscale output must match its 2x or 4x model (legacy 1.5x uses a 2x model).";
        return false;
    }
    if (CancelFlag.load())
        return false;
    const FUpscaleTiling T = MakeUpscaleTiling(S, K, Halo, Image.Size, Plan.NeuralSize);
    const int32 W = T.W, H = T.H, Stride = T.Stride, NW = T.NW, NH = T.NH;
    const FString& CaptureId = Upscaler.RunIdentity.CaptureId;
    const char* Capture = CaptureId.c_str();

    FStillUpscaleDiagnosticsRun Diagnostics;
    BeginUpscaleDiagnosticsRun(Diagnostics, Upscaler.RunIdentity, StillUpscaleRuntimeName, S, Image.Size,
                               OutputSize, K, Halo, StillUpscaleOverlap);
    bool bSucceeded = false;
    const FCompleteDiagnosticsOnExit CompleteOnExit{Diagnostics, CancelFlag, ErrorText, bSucceeded};

    // The whole peak plus the runtime reserve is tested before the costly model creation. The
    // later per-buffer checks ask for their own bytes with no reserve.
    if (!CheckUpscaleMemoryBudget(Plan.PeakAdditionalBytes, GetUpscaleMemoryReserveBytes(), "ModelInstance",
                                  ErrorText, Reason))
        return false;
    // Must come before the source pointer is taken and before the half-to-sRGB table is used,
    // which counts on finite input.
    if (!PrepareImageForUpscale(Image))
    {
        ErrorText = "Neural upscale requires tone-mapped linear RGBA16F.";
        return false;
    }
    RecordUpscaleStage(Diagnostics, "source", Image.GetPixelData(), int64(Image.GetPixelByteCount()), false,
                       "HWC", Image.Size, 4, "linear", -1, -1, -1, -1.0);
    if (!DumpBasePath.empty() && !CancelFlag.load())
    {
        bool bCancelled = false;
        DumpUpscaleInput(Image, CaptureId, DumpBasePath, bDumpExr, CancelFlag, bCancelled);
        if (bCancelled)
            return false;
    }
    const bool bExact = Plan.NeuralSize == OutputSize;

    std::shared_ptr<IModelInstanceGPU> Instance = CreateTileInstance(Upscaler, T, Capture, ErrorText);
    if (!Instance)
        return false;

    FUpscaleBuffers Buffers;
    if (!AllocateTileBuffers(Buffers, Plan, ErrorText, Reason))
        return false;

    // Rounds up to match the loops: a width of 1000 with a stride of 416 gives 3 tiles, at 0, 416
    // and 832. TilesDone therefore ends equal to TilesTotal.
    const int32 TilesX = (W + Stride - 1) / Stride, TilesY = (H + Stride - 1) / Stride;
    Upscaler.TilesTotal.store(TilesX * TilesY);
    Upscaler.TilesDone.store(0);
    FTileTimes Times;
    double DiagnosticsBefore = Diagnostics.DiagnosticSeconds;
    const double InferenceStart = FPlatformTime::Seconds();
    double LastBudgetCheck = -1.0;

    const uint16* Source = reinterpret_cast<const uint16*>(Image.GetPixelData());
    float* InputTensor = static_cast<float*>(Buffers.Input.Data);
    const float* OutputTensor = static_cast<const float*>(Buffers.Output.Data);
    float* Accum = static_cast<float*>(Buffers.Accumulation.Data);
    uint16* Packed = static_cast<uint16*>(Buffers.Packed.Data);
    // Both tables are fetched here so that their first-time build happens outside the parallel
    // rows.
    const std::array<float, 65536>& ToSrgb = GetHalfToSrgbTable();
    const std::array<float, DecodeSteps + 2>& Decode = GetSrgbDecodeTable();
    const int64 OutK = T.OutK;

    int32 TileIndex = 0;
    // Bands must run from top to bottom, since the accumulator holds one band and carries its
    // overlap rows down to the next.
    for (int32 Y = 0; Y < H; Y += Stride)
    {
        const bool bLastBand = Y + Stride >= H;
        for (int32 X = 0; X < W; X += Stride, ++TileIndex)
        {
            if (CancelFlag.load())
                return false;
            FillInputTile(Source, InputTensor, T, X, Y, ToSrgb);
            if (!CheckInferenceBudget(LastBudgetCheck, ErrorText, Reason))
                return false;
            RecordUpscaleStage(Diagnostics, TileStageName("input", TileIndex), InputTensor,
                               int64(Plan.InputTensorBytes), true, "NCHW", FIntPoint(K, K), 3, "sRGB",
                               TileIndex, X, Y, -1.0);
            UE_LOG(LogRenderExport, Log,
                   "[StillUpscaleDiag] capture=%s event=tile-begin index=%d origin=%d,%d "
                   "sinceInferenceStart=%.3f "
                   "prevTileSeconds=%.3f maxTileSeconds=%.3f maxTileIndex=%d",
                   Capture, TileIndex, X, Y, FPlatformTime::Seconds() - InferenceStart, Times.Previous,
                   Times.Max, Times.MaxIndex);
            double TileSeconds = 0.0;
            if (!RunTileModel(*Instance, Buffers, Plan, Capture, TileIndex, X, Y, TileSeconds, ErrorText))
                return false;
            Times.Add(TileIndex, TileSeconds);
            RecordUpscaleStage(Diagnostics, TileStageName("output", TileIndex), OutputTensor,
                               int64(Plan.OutputTensorBytes), true, "NCHW",
                               FIntPoint(int32(OutK), int32(OutK)), 3, "sRGB", TileIndex, X, Y, TileSeconds);
            // A model run cannot be interrupted, so the flag is read again once it returns.
            if (CancelFlag.load())
                return false;
            if (!AccumulateTile(OutputTensor, Accum, T, X, Y, ErrorText))
                return false;
            // Counted after accumulation, so the progress value covers only tiles whose pixels
            // have been blended in.
            Upscaler.TilesDone.store(TileIndex + 1);
        }
        if (!FinishBand(Accum, Packed, T, Y, bLastBand, Plan.BandRows, Decode, CancelFlag, ErrorText))
            return false;
    }
    const int32 Tiles = TileIndex;
    const double WallSeconds = FPlatformTime::Seconds() - InferenceStart;
    UE_LOG(
        LogRenderExport, Log,
        "[StillUpscaleDiag] capture=%s event=tiles-done tiles=%d runSyncSumSeconds=%.3f minTileSeconds=%.3f "
        "meanTileSeconds=%.3f maxTileSeconds=%.3f maxTileIndex=%d lastTileSeconds=%.3f wallSeconds=%.3f",
        Capture, Tiles, Times.Sum, Times.Min, Tiles > 0 ? Times.Sum / Tiles : 0.0, Times.Max, Times.MaxIndex,
        Times.Previous, WallSeconds);
    RecordUpscaleStage(Diagnostics, "stitched", Packed, int64(Plan.PackedOutputBytes), false, "HWC",
                       Plan.NeuralSize, 4, "linear", -1, -1, -1, -1.0);
    // These releases come before the resize so that the real peak matches the plan's
    // PeakAdditionalBytes.
    ReleasePageBuffer(Buffers.Accumulation);
    ReleasePageBuffer(Buffers.Input);
    ReleasePageBuffer(Buffers.Output);
    Instance.reset();

    // For an exact 2x or 4x output the packed image is already the result and is handed over
    // without a copy.
    FPageBuffer* Final =
        bExact ? &Buffers.Packed : ResizeToOutput(Buffers, Plan, OutputSize, ErrorText, Reason);
    if (!Final)
        return false;
    RecordUpscaleStage(Diagnostics, "final", Final->Data, int64(Final->Size), false, "HWC", OutputSize, 4,
                       "linear", -1, -1, -1, -1.0);
    const double SpentInDiagnostics = Diagnostics.DiagnosticSeconds - DiagnosticsBefore;
    UE_LOG(LogRenderExport, Log,
           "[StillUpscale] scale=%dx runtime=%s input=%dx%d neural=%dx%d output=%dx%d tiles=%d halo=%d "
           "overlap=%d "
           "inferenceAndStitchSeconds=%.3f extraDenoise=0 guides=RGB diagnosticRun=%s diagnosticSeconds=%.3f",
           S, StillUpscaleRuntimeName, W, H, NW, NH, OutputSize.X, OutputSize.Y, Tiles, Halo,
           StillUpscaleOverlap, FPlatformTime::Seconds() - InferenceStart - SpentInDiagnostics,
           Diagnostics.RunId.c_str(), Diagnostics.DiagnosticSeconds);
    // This is the last point at which a cancel has effect; past it the image is replaced and the
    // call reports success.
    if (CancelFlag.load())
        return false;
    if (!AdoptUpscaledImage(Image, *Final, OutputSize, ErrorText))
        return false;
    Reason = 0;
    // Completion takes effect once, so the guard and the run's destructor add nothing after this.
    CompleteUpscaleDiagnosticsRun(Diagnostics, "Success", FString());
    bSucceeded = true;
    return true;
}
