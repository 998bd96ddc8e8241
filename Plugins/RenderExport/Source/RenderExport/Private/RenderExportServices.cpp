/*
 * Stateless helpers that turn capture settings into sizes, a memory estimate, a diagnostic line,
 * cube face axes and Windows long paths. Each works from its arguments, constant tables or the
 * current console values, so there is no call order to keep.
 */
#include "RenderExportServices.h"

#include "RenderExportConsoleVariables.h"

#include "String/Printf.h"

#include <algorithm>
#include <array>

// Integer division rounds down. An output of 3840x2160 renders at 960x540 for Scale4x, 2560x1440
// for QHD and 1920x1080 for any other value.
FIntPoint UpscaleRenderSizeForOutput(int32 Width, int32 Height, EStillUpscaleInputResolution Input)
{
    switch (Input)
    {
    case EStillUpscaleInputResolution::Scale4x:
        return FIntPoint(Width / 4, Height / 4);
    case EStillUpscaleInputResolution::QHD:
        return FIntPoint((2 * Width) / 3, (2 * Height) / 3);
    default:
        return FIntPoint(Width / 2, Height / 2);
    }
}

// Linear interpolation between measured-style points, flat at 0.84 below the first. For example
// 6.48 lies halfway between 4.6656 and 8.2944, so the result is halfway between 1.45 and 2.27,
// which is 1.86.
double PeakMemoryCurveGiB(double Megapixels)
{
    static constexpr std::array<std::pair<double, double>, 6> Points = {
        {{2.0736, 0.84}, {3.6864, 1.13}, {4.6656, 1.45}, {8.2944, 2.27}, {18.6624, 4.54}, {33.1776, 6.95}}};
    if (Megapixels <= Points.front().first)
        return Points.front().second;
    // The factor is the slope of the last segment, (6.95 - 4.54) / (33.1776 - 18.6624), so the
    // curve continues without a jump. Change it together with the last two points.
    if (Megapixels > Points.back().first)
        return Points.back().second + (Megapixels - Points.back().first) * 0.16603284832451504;
    for (size_t I = 1; I < Points.size(); ++I)
    {
        if (Points[I].first >= Megapixels)
        {
            const auto& [X0, Y0] = Points[I - 1];
            const auto& [X1, Y1] = Points[I];
            return Y0 + (Megapixels - X0) * (Y1 - Y0) / (X1 - X0);
        }
    }
    return Points.back().second;
}

FString DescribeLumenDenoiseState()
{
    // The fallback of -1 keeps an absent variable apart from one that is set to 0.
    const auto V = [](const char* Name) { return GetConsoleIntOr(Name, -1); };
    return Printf("rrMode=%d dlss=%d taaUpscaler=%d reflBilateral=%d reflReconstruction=%d reflTemporal=%d "
                  "shadowDenoiser=%d sampledDirect=%d sampledIndirect=%d shortRangeAO=%d gbuffer=%d lumenHWRT=%d "
                  "rtShadows=%d rtEffects=%d",
                  V("r.NGX.DLSS.DenoiserMode"), V("r.NGX.DLSS.Enable"), V("r.TemporalAA.Upscaler"),
                  V("r.Lumen.Reflections.BilateralFilter"), V("r.Lumen.Reflections.ScreenSpaceReconstruction"),
                  V("r.Lumen.Reflections.Temporal"), V("r.Shadow.Denoiser"), V("r.SampledLighting.Direct"),
                  V("r.SampledLighting.Indirect"), V("r.Lumen.ScreenProbeGather.ShortRangeAO"),
                  V("r.GBufferFormat"), V("r.Lumen.HardwareRayTracing"), V("r.RayTracing.Shadows"),
                  V("r.RayTracing.ForceAllRayTracingEffects"));
}

// Each row holds a rotation and the forward, right and up axes it produces, so they must change
// together. An index outside 0 to 5 is clamped: -1 gives PosX and 9 gives NegZ.
const FCubeFaceInfo& GetCubeFaceInfo(int32 FaceIndex)
{
    static const std::array<FCubeFaceInfo, 6> Faces = {{
        {"PosX", FRotator(0, 0, 0), FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)},
        {"NegX", FRotator(0, 180, 0), FVector(-1, 0, 0), FVector(0, -1, 0), FVector(0, 0, 1)},
        {"PosY", FRotator(0, 90, 0), FVector(0, 1, 0), FVector(-1, 0, 0), FVector(0, 0, 1)},
        {"NegY", FRotator(0, -90, 0), FVector(0, -1, 0), FVector(1, 0, 0), FVector(0, 0, 1)},
        {"PosZ", FRotator(90, 0, 0), FVector(0, 0, 1), FVector(0, 1, 0), FVector(-1, 0, 0)},
        {"NegZ", FRotator(-90, 0, 0), FVector(0, 0, -1), FVector(0, 1, 0), FVector(1, 0, 0)},
    }};
    return Faces[size_t(std::clamp(FaceIndex, 0, 5))];
}

// "C:/a/b" becomes "\\?\C:\a\b" and "//srv/share" becomes "\\?\UNC\srv\share". Slashes go first
// because Windows does not convert them behind this prefix; the path should already be absolute.
FString MakeExtendedLengthPath(const FString& Path)
{
    FString Result = Path;
    std::replace(Result.begin(), Result.end(), '/', '\\');
    // Tested before the network case, since this prefix also starts with two backslashes.
    if (Result.rfind("\\\\?\\", 0) == 0)
        return Result;
    if (Result.rfind("\\\\", 0) == 0)
        return "\\\\?\\UNC\\" + Result.substr(2);
    return "\\\\?\\" + Result;
}
