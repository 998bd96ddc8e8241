/*
 * Turns six square half-float cube faces into one equirectangular float image, optionally
 * cross-fading faces where their views overlap and measuring how well they agree there. The size
 * is checked and the buffers are allocated first, then rows run in parallel, and the caller's
 * outputs are written last. For each pixel a direction is projected onto the faces in front of it,
 * and the samples are averaged by their distance from the face border. Seam figures go into
 * per-row scratch records, which are summed after the parallel loop, so rows share no writable
 * state.
 */
#include "PanoramaResample.h"

#include "Async/ParallelFor.h"
#include "Math/Float16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace
{
// Each pair is listed with the lower face index first, and the sign of the per-edge offset depends
// on that order. The opposite pairs 0-1, 2-3 and 4-5 are absent because those faces never touch.
constexpr uint8 EdgeFaces[PanoramaEdgeCount][2] = {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {1, 3},
                                                   {1, 4}, {1, 5}, {2, 4}, {2, 5}, {3, 4}, {3, 5}};

// Edge index of an unordered face pair, -1 when the two faces do not share a cube edge.
struct FEdgeLookup
{
    int8 Index[6][6];
    FEdgeLookup()
    {
        // Filling by bytes works because int8 is one byte wide and 0xFF reads back as -1.
        std::memset(Index, -1, sizeof(Index));
        for (int32 E = 0; E < PanoramaEdgeCount; ++E)
        {
            Index[EdgeFaces[E][0]][EdgeFaces[E][1]] = int8(E);
            Index[EdgeFaces[E][1]][EdgeFaces[E][0]] = int8(E);
        }
    }
};

// Half to float for every bit pattern: faces stay half float and are decoded per fetched texel.
const float* HalfTable()
{
    // Built once, on the first call, and kept for the life of the process: 65536 floats, or 256
    // KiB. The resampler fetches the pointer before starting its rows, so the inner loop does a
    // plain array read.
    static const std::unique_ptr<float[]> Table = []
    {
        std::unique_ptr<float[]> T(new float[65536]);
        for (uint32 Bits = 0; Bits < 65536; ++Bits)
        {
            T[Bits] = FFloat16::HalfBitsToFloat(uint16(Bits));
        }
        return T;
    }();
    return Table.get();
}

struct FRowRecord
{
    double DiffSum = 0.0;
    int64 OverlapCount = 0;
    int64 BlendedCount = 0;
    float MaxDiff = 0.0f;
};
static_assert(sizeof(FRowRecord) == 32, "row record layout");

// Seam data of one output row, about 6 KiB: the 32-byte record, 256 two-byte bins for each edge,
// and 16 sums of which one per edge is used. One instance per row lets the workers write without
// locks.
struct FRowScratch
{
    FRowRecord Record;
    uint16 Histogram[PanoramaEdgeCount][256];
    double EdgeDcSum[16];
};
static_assert(sizeof(FRowScratch) == PanoramaRowScratchBytes, "row scratch layout");

struct FRGBA
{
    float R, G, B, A;
};

// Flat copy of a face's axes plus a borrowed pixel pointer; the face images must outlive it.
struct FFaceView
{
    const FFloat16Color* Pixels;
    double Fx, Fy, Fz, Rx, Ry, Rz, Ux, Uy, Uz;
};

// Texel centres lie at half positions, hence the 0.5 shift: with S = 4 and U = 0.5, X is 1.5 and
// texels 1 and 2 mix equally. Clamping repeats the border texel, so coordinates outside 0..1 still
// read valid memory, and S = 1 uses the same texel four times.
inline FRGBA SampleBilinear(const FFloat16Color* Pixels, int32 S, const float* Half, float U, float V)
{
    const float MaxC = float(S - 1);
    const float X = std::clamp(float(S) * U - 0.5f, 0.0f, MaxC);
    const float Y = std::clamp(float(S) * V - 0.5f, 0.0f, MaxC);
    const int32 X0 = int32(std::floor(X));
    const int32 Y0 = int32(std::floor(Y));
    const int32 X1 = std::min(X0 + 1, S - 1);
    const int32 Y1 = std::min(Y0 + 1, S - 1);
    const float Fx = X - float(X0);
    const float Fy = Y - float(Y0);
    const FFloat16Color& C00 = Pixels[int64(Y0) * S + X0];
    const FFloat16Color& C10 = Pixels[int64(Y0) * S + X1];
    const FFloat16Color& C01 = Pixels[int64(Y1) * S + X0];
    const FFloat16Color& C11 = Pixels[int64(Y1) * S + X1];
    auto Lerp = [](float A, float B, float T) { return A + (B - A) * T; };
    auto Channel = [&](uint16 A00, uint16 A10, uint16 A01, uint16 A11)
    { return Lerp(Lerp(Half[A00], Half[A10], Fx), Lerp(Half[A01], Half[A11], Fx), Fy); };
    return {Channel(C00.R.Encoded, C10.R.Encoded, C01.R.Encoded, C11.R.Encoded),
            Channel(C00.G.Encoded, C10.G.Encoded, C01.G.Encoded, C11.G.Encoded),
            Channel(C00.B.Encoded, C10.B.Encoded, C01.B.Encoded, C11.B.Encoded),
            Channel(C00.A.Encoded, C10.A.Encoded, C01.A.Encoded, C11.A.Encoded)};
}

// Dominant-face rule shared by the pixel loop and FindDominantPanoramaFace: a later face wins only
// when strictly closer.
inline bool BeatsDominant(int32 Dominant, double DominantZ, double Z)
{
    return Dominant < 0 || Z > DominantZ;
}

// Encodes one channel as a grey colour and reads back R, giving a 0..255 code for the seam
// histograms.
inline int32 SRGBCode(float Linear)
{
    return FLinearColor(Linear, Linear, Linear, 1.0f).ToFColorSRGB().R;
}
// The equirectangular size for six square faces of one size: W x W/2, W even and at least 4, pi times the
// face size unless requested. False when the faces differ or the image would not fit a 32-bit count.
bool ComputeEquirectSize(const std::vector<FPanoramaFaceImage>& Faces, int32 RequestedWidth, int64& OutW,
                         int64& OutH)
{
    if (Faces.size() != size_t(PanoramaFaceCount))
    {
        return false;
    }
    const int32 S = Faces[0].Size;
    for (const FPanoramaFaceImage& Face : Faces)
    {
        if (Face.Size < 1 || Face.Size != S || Face.Pixels.size() != size_t(int64(S) * S))
        {
            return false;
        }
    }

    int64& W = OutW;
    // For S = 1024 the default is 3217, made even as 3218, for a height of 1609. The arithmetic is
    // 64-bit, so a requested width of 2147483647 can be rounded up without overflow before the
    // limit check rejects it.
    W = RequestedWidth > 0 ? int64(RequestedWidth) : int64(std::floor(M_PI * double(S) + 0.5));
    W = std::max<int64>(W, 4);
    if (W % 2 != 0)
    {
        ++W;
    }
    OutH = W / 2;
    const int64 H = OutH;
    // The pixel count must fit a signed 32-bit count (and the width an int32 after rounding up).
    if (W > std::numeric_limits<int32>::max() || W * H > int64(std::numeric_limits<int32>::max()))
    {
        return false;
    }
    return true;
}

void MakeFaceViews(const std::vector<FPanoramaFaceImage>& Faces, FFaceView (&Views)[PanoramaFaceCount])
{
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        const FPanoramaCubeFace& F = GetPanoramaCubeFace(K);
        Views[K] = {Faces[K].Pixels.data(),
                    F.Forward.X,
                    F.Forward.Y,
                    F.Forward.Z,
                    F.Right.X,
                    F.Right.Y,
                    F.Right.Z,
                    F.Up.X,
                    F.Up.Y,
                    F.Up.Z};
    }
}

// One output pixel's seam record: blended and overlapping counts, the two strongest faces' difference,
// and per cube edge its histogram and signed offset; the seam map shows the difference.
inline void RecordSeamPixel(FRowScratch& Sc, FLinearColor* SeamPixel, const FEdgeLookup& EdgeLookup,
                            int32 Contributors, float W2, int32 K1, int32 K2, const FRGBA& C1,
                            const FRGBA& C2)
{
    if (Contributors > 1)
    {
        ++Sc.Record.BlendedCount;
    }
    // A second weight of 0.05 or less still counts as blended but is left out of the difference
    // figures, as it barely shows in the output.
    if (W2 > 0.05f)
    {
        ++Sc.Record.OverlapCount;
        const float D = std::max({std::fabs(C1.R - C2.R), std::fabs(C1.G - C2.G), std::fabs(C1.B - C2.B)});
        Sc.Record.DiffSum += D;
        Sc.Record.MaxDiff = std::max(Sc.Record.MaxDiff, D);
        // Opposite faces give -1, and their pixels then count in the totals but in no edge.
        const int32 Edge = EdgeLookup.Index[K1][K2];
        if (Edge >= 0)
        {
            const int32 DR = SRGBCode(C1.R) - SRGBCode(C2.R);
            const int32 DG = SRGBCode(C1.G) - SRGBCode(C2.G);
            const int32 DB = SRGBCode(C1.B) - SRGBCode(C2.B);
            const int32 M = std::max({std::abs(DR), std::abs(DG), std::abs(DB)});
            uint16& Bin = Sc.Histogram[Edge][M];
            // Stops a 16-bit bin from wrapping to 0. The size limit keeps a row at 65534 pixels or
            // fewer, so the cap is not reached at present.
            if (Bin < 65535)
            {
                ++Bin;
            }
            const double Dc = double(DR + DG + DB) / 3.0;
            // The sign is fixed to first face minus second face of the edge, whichever is stronger
            // at this pixel. On edge 0-2, if face 2 is stronger and 6 codes brighter, -6 is added.
            // Without this, offsets from the two sides of a seam would cancel.
            Sc.EdgeDcSum[Edge] += K1 == EdgeFaces[Edge][0] ? Dc : -Dc;
        }
        if (SeamPixel)
        {
            *SeamPixel = FLinearColor(8.0f * D, 8.0f * D, 8.0f * D, 1.0f);
        }
    }
}

// The rows' seam records summed into the run's statistics (counts only when none were recorded).
FPanoramaSeamStats SumSeamStats(const FRowScratch* ScratchRows, int32 Hi, int64 TotalPixels, bool bStats)
{
    FPanoramaSeamStats Stats;
    Stats.TotalPixels = TotalPixels;
    if (bStats)
    {
        double DiffSum = 0.0;
        for (int32 J = 0; J < Hi; ++J)
        {
            const FRowRecord& R = ScratchRows[J].Record;
            Stats.BlendedPixels += R.BlendedCount;
            Stats.OverlapPixels += R.OverlapCount;
            DiffSum += R.DiffSum;
            Stats.MaxDiff = std::max(Stats.MaxDiff, R.MaxDiff);
        }
        // Guards the division when no pixel overlapped. These differences are in linear light,
        // while the edge figures below are in sRGB codes.
        Stats.MeanDiff = Stats.OverlapPixels >= 1 ? float(DiffSum / double(Stats.OverlapPixels)) : 0.0f;
        for (int32 E = 0; E < PanoramaEdgeCount; ++E)
        {
            FPanoramaSeamEdge& Edge = Stats.Edges[E];
            Edge.FaceA = EdgeFaces[E][0];
            Edge.FaceB = EdgeFaces[E][1];
            int64 Bins[256] = {};
            double DcSum = 0.0;
            for (int32 J = 0; J < Hi; ++J)
            {
                const FRowScratch& Sc = ScratchRows[J];
                for (int32 B = 0; B < 256; ++B)
                {
                    Bins[B] += Sc.Histogram[E][B];
                }
                DcSum += Sc.EdgeDcSum[E];
            }
            for (int32 B = 0; B < 256; ++B)
            {
                Edge.Count += Bins[B];
            }
            // An edge without samples keeps its default figures and gets just its face pair.
            if (Edge.Count > 0)
            {
                Edge.MeanDc = float(DcSum / double(Edge.Count));
                int64 Cumulative = 0;
                for (int32 B = 0; B < 256; ++B)
                {
                    Cumulative += Bins[B];
                    // Takes the upper median for even counts: with the values 2, 4, 6 and 8, Count
                    // / 2 is 2, and the running total first exceeds it at 6.
                    if (Cumulative > Edge.Count / 2)
                    {
                        Edge.Median = float(B);
                        break;
                    }
                }
                for (int32 B = 255; B >= 0; --B)
                {
                    if (Bins[B] > 0)
                    {
                        Edge.Max = float(B);
                        break;
                    }
                }
            }
        }
    }
    return Stats;
}
} // namespace

void GetPanoramaEdgeFaces(int32 Index, uint8& OutFaceA, uint8& OutFaceB)
{
    // Out-of-range indices are clamped, not rejected: -1 gives faces 0 and 2, and 99 gives faces 3
    // and 5.
    const int32 E = std::clamp(Index, 0, PanoramaEdgeCount - 1);
    OutFaceA = EdgeFaces[E][0];
    OutFaceB = EdgeFaces[E][1];
}

// The direction need not be normalised, since scaling it by a positive factor does not change
// which face wins. Exact ties go to the lower index, and a zero vector returns -1.
int32 FindDominantPanoramaFace(double Dx, double Dy, double Dz)
{
    int32 Dom = -1;
    double DomZ = 0.0;
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        const FPanoramaCubeFace& F = GetPanoramaCubeFace(K);
        const double Z = Dx * F.Forward.X + Dy * F.Forward.Y + Dz * F.Forward.Z;
        if (Z > 0.0 && BeatsDominant(Dom, DomZ, Z))
        {
            Dom = K;
            DomZ = Z;
        }
    }
    return Dom;
}

// Converts a blend fraction into face UV units. The band is the strip between the face border and
// the true 90-degree cube edge: a half angle of 50 degrees gives 0.5 - 0.5 / 1.192, about 0.08, so
// a fraction of 0.5 yields about 0.04. At 45 degrees or just below there is no strip and the
// result is 0.
float ComputePanoramaBlendNorm(float EdgeBlend, float HalfFovDeg)
{
    const double Band = 0.5 - 0.5 / std::tan(double(HalfFovDeg) * M_PI / 180.0);
    return float(std::max(double(EdgeBlend), 0.0) * std::max(Band, 0.0));
}

// Returns false for unusable faces, an oversized image or a failed buffer allocation, and in those
// cases leaves the output arguments, the seam map and the statistics untouched.
bool ResampleCubeToEquirect(const std::vector<FPanoramaFaceImage>& Faces, int32 RequestedWidth,
                            int32& OutWidth, int32& OutHeight, std::vector<FLinearColor>& OutPixels,
                            const FPanoramaResampleOptions& Options)
{
    int64 W = 0, H = 0;
    if (!ComputeEquirectSize(Faces, RequestedWidth, W, H))
        return false;
    const int32 S = Faces[0].Size;

    const double HalfFov = std::clamp(double(Options.HalfFovDeg), 1.0, 89.0) * M_PI / 180.0;
    const double TanHalf = std::tan(HalfFov);
    const double InvTan = 1.0 / TanHalf;
    const double Blend = std::max(double(Options.BlendNorm), 0.0);
    // Blending needs faces wider than 90 degrees, as narrower ones do not overlap. The lower bound
    // on Blend also keeps the later division by it well behaved.
    const bool bBlend = Blend > 1e-6 && TanHalf > 1.0001;
    // Seams exist just when blending is on. Otherwise a requested map stays black and the
    // statistics hold only the pixel total.
    const bool bStats = bBlend && (Options.SeamStats != nullptr || Options.SeamMap != nullptr);
    const size_t PixelCount = size_t(W * H);

    std::vector<FLinearColor> Result;
    std::vector<FLinearColor> SeamMapPixels;
    std::unique_ptr<FRowScratch[]> Scratch;
    try
    {
        Result.resize(PixelCount);
        if (Options.SeamMap)
        {
            SeamMapPixels.assign(PixelCount, FLinearColor(0.0f, 0.0f, 0.0f, 1.0f));
        }
        if (bStats)
        {
            Scratch.reset(new FRowScratch[size_t(H)]);
            // The array new leaves the histograms and edge sums uninitialised, so they must be
            // cleared before rows add to them. Zero bytes also match the record's own defaults.
            std::memset(static_cast<void*>(Scratch.get()), 0, sizeof(FRowScratch) * size_t(H));
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    FFaceView Views[PanoramaFaceCount];
    MakeFaceViews(Faces, Views);
    static const FEdgeLookup EdgeLookup;
    const float* Half = HalfTable();
    const double Yaw = double(Options.YawDeg) * M_PI / 180.0;
    FLinearColor* Out = Result.data();
    FLinearColor* SeamOut = Options.SeamMap ? SeamMapPixels.data() : nullptr;
    FRowScratch* ScratchRows = Scratch.get();
    const int32 Wi = int32(W);
    const int32 Hi = int32(H);

    // Runs concurrently for different J. It may write just to row J of the output, the seam map
    // and the scratch array; anything else it captures is read-only.
    auto Row = [&](int32 J)
    {
        // Samples at pixel centres, from near +90 degrees in the top row down to near -90. With
        // two rows the latitudes are +45 and -45, so no row sits exactly on a pole.
        const double Phi = M_PI / 2.0 - M_PI * (double(J) + 0.5) / double(Hi);
        const double CosPhi = std::cos(Phi);
        const double SinPhi = std::sin(Phi);
        FLinearColor* OutRow = Out + int64(J) * Wi;
        FLinearColor* SeamRow = SeamOut ? SeamOut + int64(J) * Wi : nullptr;
        FRowScratch* Sc = bStats ? &ScratchRows[J] : nullptr;
        for (int32 I = 0; I < Wi; ++I)
        {
            // The middle of the image faces Yaw, and the left and right borders meet 180 degrees
            // away from it.
            const double Lambda = 2.0 * M_PI * (double(I) + 0.5) / double(Wi) + Yaw - M_PI;
            const double Dx = CosPhi * std::cos(Lambda);
            const double Dy = CosPhi * std::sin(Lambda);
            const double Dz = SinPhi;

            int32 Dom = -1;
            double DomZ = 0.0;
            float DomU = 0.5f, DomV = 0.5f;
            float SumR = 0, SumG = 0, SumB = 0, SumA = 0, SumW = 0;
            int32 Contributors = 0;
            float W1 = 0, W2 = 0;
            int32 K1 = -1, K2 = -1;
            FRGBA C1{}, C2{};
            for (int32 K = 0; K < PanoramaFaceCount; ++K)
            {
                const FFaceView& V = Views[K];
                const double Z = Dx * V.Fx + Dy * V.Fy + Dz * V.Fz;
                // Directions beside or behind the face must be dropped before the divisions by Z,
                // which would otherwise fail or mirror the point onto the face.
                if (Z <= 0.0)
                {
                    continue;
                }
                // Perspective projection into 0..1 across the face. With a half angle of 45
                // degrees, a sideways part equal to Z lands on U = 1; at 50 degrees it lands near
                // 0.92, leaving the rest as overlap. V has the opposite sign because image rows
                // run downwards.
                const float U = float(0.5 + 0.5 * InvTan * (Dx * V.Rx + Dy * V.Ry + Dz * V.Rz) / Z);
                const float Vv = float(0.5 - 0.5 * InvTan * (Dx * V.Ux + Dy * V.Uy + Dz * V.Uz) / Z);
                // Must come before the range test below, so that a fallback face is known even if
                // no face covers the direction.
                if (BeatsDominant(Dom, DomZ, Z))
                {
                    Dom = K;
                    DomZ = Z;
                    DomU = U;
                    DomV = Vv;
                }
                if (!bBlend || U < 0.0f || U > 1.0f || Vv < 0.0f || Vv > 1.0f)
                {
                    continue;
                }
                const float E = std::min(std::min(U, 1.0f - U), std::min(Vv, 1.0f - Vv));
                const float T = std::clamp(float(double(E) / Blend), 0.0f, 1.0f);
                // Smoothstep ramp from 0 at the face border to 1 at distance Blend inward; T =
                // 0.25 gives about 0.16 and T = 0.5 gives 0.5. Its flat ends avoid visible lines
                // where the fade starts and stops.
                const float Wk = (3.0f - 2.0f * T) * T * T;
                if (Wk <= 0.0f)
                {
                    continue;
                }
                const FRGBA C = SampleBilinear(V.Pixels, S, Half, U, Vv);
                SumR += Wk * C.R;
                SumG += Wk * C.G;
                SumB += Wk * C.B;
                SumA += Wk * C.A;
                SumW += Wk;
                if (bStats)
                {
                    ++Contributors;
                    // Keeps the two heaviest faces, moving the old leader to second place. On
                    // equal weights the lower face index stays first. Near a cube corner a third
                    // face still adds to the colour but is not compared.
                    if (Wk > W1)
                    {
                        W2 = W1, K2 = K1, C2 = C1;
                        W1 = Wk, K1 = K, C1 = C;
                    }
                    else if (Wk > W2)
                    {
                        W2 = Wk, K2 = K, C2 = C;
                    }
                }
            }

            // Dividing by the weight sum keeps brightness constant however many faces contribute.
            // Without blending, the dominant face is sampled alone; if it is too narrow to cover
            // the direction, the clamp in the sampler stretches its border texels.
            if (bBlend && SumW > 0.0f)
            {
                OutRow[I] = FLinearColor(SumR / SumW, SumG / SumW, SumB / SumW, SumA / SumW);
            }
            else
            {
                const FRGBA C = SampleBilinear(Views[Dom].Pixels, S, Half, DomU, DomV);
                OutRow[I] = FLinearColor(C.R, C.G, C.B, C.A);
            }

            if (!bStats)
            {
                continue;
            }
            RecordSeamPixel(*Sc, SeamRow ? &SeamRow[I] : nullptr, EdgeLookup, Contributors, W2, K1, K2, C1,
                            C2);
        }
    };
    // Blocks until the rows are finished, which the summing and moving below depend on. Totals are
    // added in row order afterwards, so threading does not change them.
    ParallelFor("ParallelFor Task", Hi, 1, Row,
                Options.bForceSingleThread ? EParallelForFlags::ForceSingleThread : EParallelForFlags::None);

    if (Options.SeamStats)
        *Options.SeamStats = SumSeamStats(ScratchRows, Hi, W * H, bStats);
    if (Options.SeamMap)
    {
        *Options.SeamMap = std::move(SeamMapPixels);
    }
    OutWidth = Wi;
    OutHeight = Hi;
    OutPixels = std::move(Result);
    return true;
}
