/*
 * Builds two strings for diagnostics and file access: a one-line summary of denoising and ray
 * tracing console variables, and a Windows extended-length form of a path.
 */
#include "RenderExportServices.h"

#include "RenderExportConsoleVariables.h"

#include "String/Printf.h"

#include <algorithm>
#include <array>

FString DescribeLumenDenoiseState()
{
    const auto V = [](const char* Name) { return GetConsoleIntOr(Name, -1); };
    // The values are matched to the labels by position alone, so a new label needs its value at
    // the same place in the list. A value of -1 is the fallback passed to the lookup.
    return Printf(
        "rrMode=%d dlss=%d taaUpscaler=%d reflBilateral=%d reflReconstruction=%d reflTemporal=%d "
        "shadowDenoiser=%d sampledDirect=%d sampledIndirect=%d shortRangeAO=%d gbuffer=%d lumenHWRT=%d "
        "rtShadows=%d rtEffects=%d",
        V("r.NGX.DLSS.DenoiserMode"), V("r.NGX.DLSS.Enable"), V("r.TemporalAA.Upscaler"),
        V("r.Lumen.Reflections.BilateralFilter"), V("r.Lumen.Reflections.ScreenSpaceReconstruction"),
        V("r.Lumen.Reflections.Temporal"), V("r.Shadow.Denoiser"), V("r.SampledLighting.Direct"),
        V("r.SampledLighting.Indirect"), V("r.Lumen.ScreenProbeGather.ShortRangeAO"), V("r.GBufferFormat"),
        V("r.Lumen.HardwareRayTracing"), V("r.RayTracing.Shadows"),
        V("r.RayTracing.ForceAllRayTracingEffects"));
}

FString MakeExtendedLengthPath(const FString& Path)
{
    FString Result = Path;
    // Windows does not convert forward slashes in a path with the extended prefix, so they are
    // replaced first.
    std::replace(Result.begin(), Result.end(), '/', '\\');
    if (Result.rfind("\\\\?\\", 0) == 0)
        return Result;
    // A network path needs the UNC form: "//srv/share/a" becomes "\\?\UNC\srv\share\a", while
    // "C:/a" becomes "\\?\C:\a".
    if (Result.rfind("\\\\", 0) == 0)
        return "\\\\?\\UNC\\" + Result.substr(2);
    return "\\\\?\\" + Result;
}
