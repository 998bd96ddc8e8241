/*
 * Predicts the peak memory of a panorama export before it starts. Face size becomes megapixels, a
 * measured-style curve turns those into render memory, and buffer sizes are added for each phase.
 * The phases are taken as alternatives, so the largest one sets the peak, which a margin and a
 * fixed extra turn into the bytes needed.
 */
#include "PanoramaMemoryEstimate.h"

#include "RenderExportConsoleVariables.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>

// The self-assignment test matters because clearing the source's Detail would otherwise wipe the
// text just kept; the numeric fields of the source keep their values.
FExportMemoryEstimate& FExportMemoryEstimate::operator=(FExportMemoryEstimate&& Other) noexcept
{
    if (this != &Other)
    {
        FaceRender = Other.FaceRender;
        bUpscale = Other.bUpscale;
        RenderBytes = Other.RenderBytes;
        UpscaleStageBytes = Other.UpscaleStageBytes;
        EquirectBytes = Other.EquirectBytes;
        EncodeBytes = Other.EncodeBytes;
        PredictedPeakBytes = Other.PredictedPeakBytes;
        NeedBytes = Other.NeedBytes;
        Detail = std::move(Other.Detail);
        Other.Detail.clear();
    }
    return *this;
}

// Interpolates linearly between table points of megapixels and GiB: 4.0 lies between 3.6864 and
// 4.6656 and gives about 1.23.
double EstimateRenderMemoryGiB(double X)
{
    static constexpr double Points[][2] = {{2.0736, 0.84}, {3.6864, 1.13},  {4.6656, 1.45},
                                           {8.2944, 2.27}, {18.6624, 4.54}, {33.1776, 6.95}};
    // Written as a negated comparison so that NaN also takes the lowest value.
    if (!(X > Points[0][0]))
    {
        return Points[0][1];
    }
    for (size_t I = 1; I < std::size(Points); ++I)
    {
        if (Points[I][0] >= X)
        {
            const double X0 = Points[I - 1][0], Y0 = Points[I - 1][1], X1 = Points[I][0], Y1 = Points[I][1];
            return Y0 + (Y1 - Y0) * (X - X0) / (X1 - X0);
        }
    }
    // Past the table the slope of its last segment continues: (6.95 - 4.54) / (33.1776 - 18.6624).
    return 6.95 + (X - 33.1776) * 0.16603284832451504;
}

FIntPoint GetUpscaleInputSize(FIntPoint OutputSize, EStillUpscaleInputResolution Mode)
{
    switch (Mode)
    {
    case EStillUpscaleInputResolution::Scale4x:
        return FIntPoint(OutputSize.X / 4, OutputSize.Y / 4);
    case EStillUpscaleInputResolution::QHD:
        // Widened to 64 bits so doubling a large size cannot overflow; 3840x2160 gives 2560x1440.
        return FIntPoint(int32(int64(OutputSize.X) * 2 / 3), int32(int64(OutputSize.Y) * 2 / 3));
    default:
        return FIntPoint(OutputSize.X / 2, OutputSize.Y / 2);
    }
}

bool EstimatePanoramaMemoryPeak(int32 RenderFaceSize, int32 CaptureFaceSize, bool bUpscale,
                                bool bKeepFacesInMemory, bool bTiled, int32 EquirectWidth,
                                int32 EquirectHeight, uint64 RowScratchBytes, FExportMemoryEstimate& Out)
{
    return EstimatePanoramaMemoryPeak(
        RenderFaceSize, CaptureFaceSize, bUpscale, bKeepFacesInMemory, bTiled, EquirectWidth, EquirectHeight,
        RowScratchBytes, double(RenderExportCVars::GetFloat("r.RenderExport.Memory.ReserveMargin")), Out);
}

bool EstimatePanoramaMemoryPeak(int32 R, int32 C, bool bUpscale, bool bKeep, bool bTiled, int32 W, int32 H,
                                uint64 RowScratchBytes, double Margin, FExportMemoryEstimate& Out)
{
    // Reset first, so a rejected face size leaves no figures from an earlier estimate.
    Out = FExportMemoryEstimate();
    if (R <= 0 || C <= 0)
    {
        return false;
    }
    constexpr double GiB = 1073741824.0;
    constexpr uint64 Mi256 = 268435456ull;
    const int32 FaceRender = bUpscale ? std::max(C / 2, 1) : R;
    Out.FaceRender = FIntPoint(FaceRender, FaceRender);
    Out.bUpscale = bUpscale;
    double Megapixels = double(uint64(FaceRender) * uint64(FaceRender)) * 1e-6;
    // Tiling caps the render cost at the curve's first point, 0.84 GiB, however large the face is.
    if (bTiled && Megapixels > 2.0736)
    {
        Megapixels = 2.0736;
    }
    Out.RenderBytes = uint64(std::max(EstimateRenderMemoryGiB(Megapixels), 0.0) * GiB);
    Out.UpscaleStageBytes = bUpscale ? 1342177280ull : 0;
    // Rendering and upscaling count as alternatives, so only the larger enters the base.
    const uint64 Base = std::max(Out.RenderBytes, Out.UpscaleStageBytes) + Mi256;
    const uint64 F = uint64(R) * uint64(R) * 8;
    const uint64 U = uint64(C) * uint64(C) * 8;
    const uint64 P = uint64(std::max(W, 0)) * uint64(std::max(H, 0));
    if (bKeep)
    {
        Out.EquirectBytes = 16 * P + RowScratchBytes;
        Out.EncodeBytes = 10 * P + 1048576ull;
        // Models the sixth face: five finished ones plus the current capture, or six render-size
        // faces plus the capture when upscaling. With R = C = 2048 and no upscaling or tiling,
        // that adds 192 MiB to a base of about 1583 MiB. An 8192x4096 equirect without row scratch
        // needs 960 MiB to resample and 1089 MiB to encode, so the faces set the peak.
        const uint64 Faces = Base + (bUpscale ? 6 : 5) * F + U;
        const uint64 Resample = Out.EquirectBytes + 6 * F + Mi256;
        const uint64 Encode = Out.EncodeBytes + 16 * P + Mi256;
        Out.PredictedPeakBytes = std::max({Faces, Resample, Encode});
        Out.Detail = Printf(
            "panorama renderFace=%d captureFace=%d faceRender=%dx%d tiled=%d upscale=%d equirect=%dx%d | "
            "faces(6th)=%.2fGiB resample=%.2fGiB encode=%.2fGiB",
            R, C, FaceRender, FaceRender, int32(bTiled), int32(bUpscale), W, H, double(Faces) / GiB,
            double(Resample) / GiB, double(Encode) / GiB);
    }
    else
    {
        // Without kept faces only the base counts, and the equirect size does not affect the
        // result.
        Out.PredictedPeakBytes = Base;
        Out.Detail = Printf("panorama(disk) renderFace=%d faceRender=%dx%d faces=%.2fGiB", R, FaceRender,
                            FaceRender, double(Base) / GiB);
    }
    // A margin below 1, or NaN, becomes 1, so the need never drops below the predicted peak.
    const double M = Margin > 1.0 ? Margin : 1.0;
    Out.NeedBytes = uint64(double(Out.PredictedPeakBytes) * M) + 536870912ull;
    return true;
}
