/*
 * Smooths an image band by band, replacing each pixel with a weighted mean of its neighbours. For
 * each band, Denoise has LoadBand copy the rows and their surroundings into floats and build the
 * guide values, then FilterRows computes the means, on several threads if asked. Image access goes
 * through FImageView, which converts half floats both ways. Results wait in a buffer until the
 * following band has been loaded, so the order of load, flush, filter and swap matters when output
 * and input share memory.
 */
#include "Denoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace OidnImpl
{
float HalfToFloat(uint16_t H)
{
    const uint32_t Sign = uint32_t(H & 0x8000u) << 16;
    uint32_t Exp = (H >> 10) & 0x1Fu;
    uint32_t Mant = H & 0x3FFu;
    uint32_t Bits;
    if (Exp == 0)
    {
        if (Mant == 0)
            Bits = Sign;
        else
        {
            // Subnormal: normalise.
            int E = -1;
            // Shifts until the implicit leading bit appears, lowering the exponent once for each
            // shift after the first. Mant 0x200 needs one shift, so E is 0 and the exponent field
            // is 112, which is 2^-15. Zero must be handled before this, as the loop would never
            // end.
            do
            {
                ++E;
                Mant <<= 1;
            } while ((Mant & 0x400u) == 0);
            Bits = Sign | uint32_t(127 - 15 - E) << 23 | (Mant & 0x3FFu) << 13;
        }
    }
    else if (Exp == 31)
        Bits = Sign | 0x7F800000u | Mant << 13;
    else
        Bits = Sign | (Exp + 112) << 23 | Mant << 13;
    float F;
    std::memcpy(&F, &Bits, 4);
    return F;
}

// Rounds to nearest with ties to even. Values too large become infinity, and a NaN stays a NaN but
// loses its payload.
uint16_t FloatToHalf(float F)
{
    uint32_t Bits;
    std::memcpy(&Bits, &F, 4);
    const uint16_t Sign = uint16_t((Bits >> 16) & 0x8000u);
    const uint32_t Abs = Bits & 0x7FFFFFFFu;
    if (Abs >= 0x7F800000u) // inf or nan
        return uint16_t(Sign | 0x7C00u | (Abs > 0x7F800000u ? 0x200u : 0u));
    // 0x477FF000 is 65520, halfway between 65504, the largest finite half, and 65536. The tie goes
    // to infinity, and cutting off here keeps the rounding carry below from ever reaching the
    // infinity pattern.
    if (Abs >= 0x477FF000u) // rounds above the largest half
        return uint16_t(Sign | 0x7C00u);
    if (Abs < 0x38800000u) // subnormal or zero
    {
        // Below 2^-25, half of the smallest subnormal, everything rounds to signed zero. This also
        // keeps Shift at 24 or less, so the shifts stay within 32 bits.
        if (Abs < 0x33000000u)
            return Sign;
        const uint32_t Exp = Abs >> 23;
        const uint32_t Mant = (Abs & 0x7FFFFFu) | 0x800000u;
        // Puts the value in units of 2^-24. For 2^-15, Exp is 112 and Shift is 14, so 0x800000
        // becomes 0x200.
        const uint32_t Shift = 126 - Exp;
        uint32_t H = Mant >> Shift;
        const uint32_t Rem = Mant & ((1u << Shift) - 1);
        const uint32_t Half = 1u << (Shift - 1);
        if (Rem > Half || (Rem == Half && (H & 1u)))
            ++H;
        return uint16_t(Sign | H);
    }
    // Rebiases the exponent from 127 to 15 by taking 112 off it, then drops 13 mantissa bits: 1.0
    // is 0x3F800000 and gives 0x3C00. A later round-up may carry from mantissa into exponent,
    // which is the correct next value.
    uint32_t H = ((Abs - 0x38000000u) >> 13);
    const uint32_t Rem = Abs & 0x1FFFu;
    if (Rem > 0x1000u || (Rem == 0x1000u && (H & 1u)))
        ++H;
    return uint16_t(Sign | H);
}

float FImageView::Get(size_t X, size_t Y, int C) const
{
    const uint8_t* P = Base + Y * RowStride + X * PixelStride;
    if (bHalf)
    {
        uint16_t H;
        // Copying bytes avoids an unaligned read, since the strides are arbitrary byte counts.
        std::memcpy(&H, P + C * 2, 2);
        return HalfToFloat(H);
    }
    float F;
    std::memcpy(&F, P + C * 4, 4);
    return F;
}

void FImageView::Set(size_t X, size_t Y, int C, float V) const
{
    uint8_t* P = Base + Y * RowStride + X * PixelStride;
    if (bHalf)
    {
        const uint16_t H = FloatToHalf(V);
        std::memcpy(P + C * 2, &H, 2);
    }
    else
        std::memcpy(P + C * 4, &V, 4);
}

// Cost grows with the square of the window: radius 2 weighs 25 pixels, 4 weighs 81 and 5 weighs
// 121.
int RadiusForQuality(int Quality)
{
    switch (Quality)
    {
    case 4: // fast
        return 2;
    case 6: // high
        return 5;
    default: // default and balanced
        return 4;
    }
}

// Per band pixel: colour (3), log colour (3), smoothed log colour (3), albedo (3), normal (3).
size_t WorkingBytesPerPixel()
{
    return 15 * sizeof(float);
}

size_t BandRowsForMemory(size_t Width, int Radius, int MaxMemoryMB)
{
    if (MaxMemoryMB <= 0 || Width == 0)
        return 0;
    // One row more than the radius, because the smoothed guide of the outermost row the filter
    // reads needs its own neighbour.
    const size_t Apron = size_t(Radius) + 1;
    // At 60 bytes per pixel, width 1920 and 64 MB give 582 rows. With radius 4 the aprons take 10
    // of them, leaving 572. For tiny limits the apron height is the floor, even if that exceeds
    // the budget.
    const size_t Rows = size_t(MaxMemoryMB) * 1048576 / (Width * WorkingBytesPerPixel());
    // A band at least as tall as its apron, so the deferred write of one band never lands in rows
    // the band after next still reads.
    return std::max(Rows > 2 * Apron ? Rows - 2 * Apron : size_t(1), Apron);
}

namespace
{
// Holds the rows Y0 to Y0 + Rows, aprons included. Pixels take three floats whatever the channel
// count, and unused channels stay zero. Index expects a global row that is loaded, as a smaller
// one would wrap around.
struct FBand
{
    size_t Width = 0;
    size_t Y0 = 0; // first loaded row (global)
    size_t Rows = 0;
    std::vector<float> Color, Log, Smooth, Albedo, Normal;
    size_t Index(size_t X, size_t GlobalY) const { return ((GlobalY - Y0) * Width + X) * 3; }
};

// Gives the value in which colours are compared, not the one averaged. HDR 100 becomes about 4.6,
// while LDR is clamped to 0..1. With bSelf the sign is kept, which matters for normals.
float ToGuide(float V, bool bHdr, bool bSelf)
{
    if (!std::isfinite(V))
        V = 0.0f;
    if (bSelf)
        return V;
    V = std::max(V, 0.0f);
    return bHdr ? std::log1p(V) : std::min(V, 1.0f);
}

void LoadBand(const FDenoiseParams& P, FBand& B, size_t Y0, size_t Y1)
{
    const size_t W = P.Color.Width;
    B.Width = W;
    B.Y0 = Y0;
    B.Rows = Y1 - Y0;
    const size_t N = B.Rows * W * 3;
    // Reassigning clears the previous band's values while letting the vectors reuse their memory.
    B.Color.assign(N, 0.0f);
    B.Log.assign(N, 0.0f);
    B.Smooth.assign(N, 0.0f);
    B.Albedo.assign(P.Albedo.IsSet() ? N : 0, 0.0f);
    B.Normal.assign(P.Normal.IsSet() ? N : 0, 0.0f);
    for (size_t Y = Y0; Y < Y1; ++Y)
        for (size_t X = 0; X < W; ++X)
        {
            const size_t I = B.Index(X, Y);
            for (int C = 0; C < P.Color.Channels; ++C)
            {
                float V = P.Color.Get(X, Y, C);
                if (!std::isfinite(V))
                    V = 0.0f;
                B.Color[I + C] = V;
                B.Log[I + C] = ToGuide(V, P.bHdr, P.bGuideIsSelf);
            }
            for (int C = 0; C < 3 && P.Albedo.IsSet(); ++C)
                B.Albedo[I + C] = std::clamp(P.Albedo.Get(X, Y, C), 0.0f, 1.0f);
            for (int C = 0; C < 3 && P.Normal.IsSet(); ++C)
            {
                const float V = P.Normal.Get(X, Y, C);
                B.Normal[I + C] = std::isfinite(V) ? std::clamp(V, -1.0f, 1.0f) : 0.0f;
            }
        }
    // The range term compares 3x3 means of the log colour: one noisy sample alone must not split a flat
    // region. The outermost loaded rows get partial means; the filter never reads them (apron = radius + 1).
    const size_t H = P.Color.Height;
    // Needs a second pass, because each mean reads Log from the row below, which must already be
    // filled.
    for (size_t Y = Y0; Y < Y1; ++Y)
        for (size_t X = 0; X < W; ++X)
            for (int C = 0; C < P.Color.Channels; ++C)
            {
                float Sum = 0.0f;
                int Count = 0;
                for (int DY = -1; DY <= 1; ++DY)
                {
                    // At the image border the edge pixel is repeated, so a corner still averages
                    // nine samples and counts itself four times.
                    const int64_t YY = std::clamp<int64_t>(int64_t(Y) + DY, 0, int64_t(H) - 1);
                    if (size_t(YY) < Y0 || size_t(YY) >= Y1)
                        continue;
                    for (int DX = -1; DX <= 1; ++DX)
                    {
                        const int64_t XX = std::clamp<int64_t>(int64_t(X) + DX, 0, int64_t(W) - 1);
                        Sum += B.Log[B.Index(size_t(XX), size_t(YY)) + C];
                        ++Count;
                    }
                }
                B.Smooth[B.Index(X, Y) + C] = Count ? Sum / float(Count) : 0.0f;
            }
}

// Threads may run this together on one Out, as each writes just its own rows Y0 to Y1 and the band
// is read only. The band must hold R rows on either side, except where the image ends.
void FilterRows(const FDenoiseParams& P, const FBand& B, size_t Y0, size_t Y1, std::vector<float>& Out,
                size_t OutY0, const std::vector<float>& Spatial)
{
    const size_t W = P.Color.Width;
    const int64_t H = int64_t(P.Color.Height);
    const int R = P.Radius;
    const int NC = P.Color.Channels;
    const bool bAlbedo = P.Albedo.IsSet();
    const bool bNormal = P.Normal.IsSet();
    // Range widths: looser on the colour when the guides carry the edges.
    const float ColorInv = 1.0f / (2.0f * (bAlbedo ? 0.30f * 0.30f : 0.15f * 0.15f));
    const float AlbedoInv = 1.0f / (2.0f * 0.04f * 0.04f);
    const float NormalInv = 1.0f / 0.08f;
    for (size_t Y = Y0; Y < Y1; ++Y)
        for (size_t X = 0; X < W; ++X)
        {
            const size_t PI = B.Index(X, Y);
            float Sum[3] = {0, 0, 0};
            float WSum = 0.0f;
            for (int DY = -R; DY <= R; ++DY)
            {
                const int64_t YY = int64_t(Y) + DY;
                if (YY < 0 || YY >= H)
                    continue;
                for (int DX = -R; DX <= R; ++DX)
                {
                    const int64_t XX = int64_t(X) + DX;
                    if (XX < 0 || XX >= int64_t(W))
                        continue;
                    const size_t QI = B.Index(size_t(XX), size_t(YY));
                    // E collects the exponents of all terms, so the product of the Gaussian
                    // weights costs a single exp.
                    float E = Spatial[size_t((DY + R) * (2 * R + 1) + (DX + R))];
                    float D = 0.0f;
                    for (int C = 0; C < NC; ++C)
                    {
                        const float T = B.Smooth[PI + C] - B.Smooth[QI + C];
                        D += T * T;
                    }
                    E += D * ColorInv;
                    if (bAlbedo)
                    {
                        float A = 0.0f;
                        for (int C = 0; C < 3; ++C)
                        {
                            const float T = B.Albedo[PI + C] - B.Albedo[QI + C];
                            A += T * T;
                        }
                        E += A * AlbedoInv;
                    }
                    if (bNormal)
                    {
                        const float Dot = B.Normal[PI] * B.Normal[QI] + B.Normal[PI + 1] * B.Normal[QI + 1] +
                                          B.Normal[PI + 2] * B.Normal[QI + 2];
                        // Matching unit normals add nothing and perpendicular ones add 12.5. A
                        // pixel with a zero normal adds 12.5 for every neighbour, itself included,
                        // a common factor that cancels in the division by WSum.
                        E += std::max(0.0f, 1.0f - Dot) * NormalInv;
                    }
                    // exp(-30) is about 1e-13, too little to affect the mean, so the exp is saved.
                    if (E > 30.0f)
                        continue;
                    const float Wt = std::exp(-E);
                    // Averages the linear colour; the log values only decide the weights.
                    for (int C = 0; C < NC; ++C)
                        Sum[C] += Wt * B.Color[QI + C];
                    WSum += Wt;
                }
            }
            float* O = &Out[((Y - OutY0) * W + X) * 3];
            for (int C = 0; C < NC; ++C)
                O[C] = WSum > 0.0f ? Sum[C] / WSum : B.Color[PI + C];
        }
}
} // namespace

void Denoise(const FDenoiseParams& P)
{
    const size_t W = P.Color.Width;
    const size_t H = P.Color.Height;
    const int R = P.Radius;
    const size_t Apron = size_t(R) + 1;
    // A nonzero BandRows must be at least R + 1 for in-place use. With R = 4 and bands of 5, the
    // band at row 10 loads from row 5 while rows 0 to 4 are already overwritten.
    const size_t BandRows = P.BandRows == 0 ? H : std::min(P.BandRows, H);
    std::vector<float> Spatial(size_t(2 * R + 1) * size_t(2 * R + 1));
    // The floor of 1 avoids a division by zero at radius 0. From radius 2 up, sigma scales with R
    // and the window corner always gets an exponent of about 2.78.
    const float SigmaS = std::max(1.0f, float(R) * 0.6f);
    for (int DY = -R; DY <= R; ++DY)
        for (int DX = -R; DX <= R; ++DX)
            Spatial[size_t((DY + R) * (2 * R + 1) + (DX + R))] =
                float(DX * DX + DY * DY) / (2.0f * SigmaS * SigmaS);

    // A band's result is written only after the next band has read its input, so filtering in place
    // (output sharing the colour's memory) sees the original pixels in every apron.
    std::vector<float> Pending, Current;
    size_t PendingY0 = 0, PendingY1 = 0;
    auto Flush = [&]()
    {
        for (size_t Y = PendingY0; Y < PendingY1; ++Y)
            for (size_t X = 0; X < W; ++X)
                for (int C = 0; C < P.Color.Channels; ++C)
                    P.Output.Set(X, Y, C, Pending[((Y - PendingY0) * W + X) * 3 + C]);
        // An empty range makes Flush do nothing on the first band, when no result is waiting.
        PendingY0 = PendingY1 = 0;
    };
    FBand Band;
    for (size_t Y0 = 0; Y0 < H; Y0 += BandRows)
    {
        const size_t Y1 = std::min(H, Y0 + BandRows);
        const size_t L0 = Y0 > Apron ? Y0 - Apron : 0;
        const size_t L1 = std::min(H, Y1 + Apron);
        LoadBand(P, Band, L0, L1);
        // Must follow LoadBand, whose upper apron still needs the original pixels of the rows
        // written here.
        Flush();
        Current.assign((Y1 - Y0) * W * 3, 0.0f);
        // No more threads than rows, so each gets at least one.
        const int Threads = std::max(1, std::min<int>(P.Threads, int(Y1 - Y0)));
        if (Threads == 1)
            FilterRows(P, Band, Y0, Y1, Current, Y0, Spatial);
        else
        {
            std::vector<std::thread> Workers;
            const size_t Rows = Y1 - Y0;
            for (int T = 0; T < Threads; ++T)
            {
                // Neighbouring threads compute the same boundary, so the rows are covered without
                // gap or overlap: 10 rows on 4 threads split at 0, 2, 5, 7 and 10.
                const size_t A = Y0 + Rows * size_t(T) / size_t(Threads);
                const size_t Bnd = Y0 + Rows * size_t(T + 1) / size_t(Threads);
                // A and Bnd are copied because they end with the loop pass; what is captured by
                // reference outlives the join.
                Workers.emplace_back([&, A, Bnd] { FilterRows(P, Band, A, Bnd, Current, Y0, Spatial); });
            }
            for (std::thread& Worker : Workers)
                Worker.join();
        }
        // Hands over the result without copying, and Current takes the old buffer for reuse.
        Pending.swap(Current);
        PendingY0 = Y0;
        PendingY1 = Y1;
    }
    // The last band has no successor to trigger its write.
    Flush();
}
} // namespace OidnImpl
