// The engine renderer's console variables that captures pin and restore. The CPU renderer reads none of
// them; they exist so that pins, restores and the diagnostic lines see real values and priorities. The
// path tracer's own variables (r.PathTracing.MaxBounces and the rest it reads) are the renderer's.
#include "HAL/ConsoleAutoObjects.h"
#include "Misc/OutputDevice.h"

namespace
{
struct FIntVariable
{
    const char* Name;
    int32 Default;
};

constexpr FIntVariable IntVariables[] = {
    {"r.CustomDepth", 1},
    {"r.PathTracing.ProgressiveDenoise.Enabled", 0},
    {"r.Lumen.Reflections.DownsampleFactor", 1},
    {"r.Lumen.Reflections.AsyncCompute", 0},
    {"r.Lumen.Reflections.BilateralFilter", 1},
    {"r.Lumen.Reflections.ScreenSpaceReconstruction", 1},
    {"r.Lumen.Reflections.Temporal", 1},
    {"r.Lumen.Reflections.ScreenTraces", 1},
    {"r.Lumen.Reflections.HardwareRayTracing", 1},
    {"r.Lumen.ScreenProbeGather.ShortRangeAO", 1},
    {"r.Lumen.ScreenProbeGather.TracingOctahedronResolution", 8},
    {"r.Lumen.ScreenProbeGather.ScreenTraces", 1},
    {"r.Lumen.ScreenProbeGather.HardwareRayTracing", 1},
    {"r.Lumen.HardwareRayTracing", 1},
    {"r.Shadow.Denoiser", 1},
    {"r.TemporalAA.Upscaler", 1},
    {"r.TemporalAA.Upsampling", 0},
    {"r.GBufferFormat", 1},
    {"r.RayTracing.Shadows", 0},
    {"r.RayTracing.ForceAllRayTracingEffects", -1},
    {"r.SampledLighting.Direct", 0},
    {"r.SampledLighting.Indirect", 0},
    {"r.SampledLighting.Indirect.Mode", 0},
    {"r.SampledLighting.Denoiser", 1},
};

const bool bRegistered = []
{
    IConsoleManager& Manager = IConsoleManager::Get();
    for (const FIntVariable& Variable : IntVariables)
    {
        Manager.RegisterConsoleVariable(Variable.Name, Variable.Default,
                                        "Renderer setting (kept for captures).");
    }
    Manager.RegisterConsoleVariable("r.ScreenPercentage", 100.0f,
                                    "Render resolution in percent of the view.");
    Manager.RegisterConsoleVariable("r.Lumen.ScreenProbeGather.Temporal.MaxFramesAccumulated", 10.0f,
                                    "Renderer setting (kept for captures).");
    return true;
}();

// The renderer keeps no scene-texture extent history: the command only answers.
const bool bCommandRegistered =
    (IConsoleManager::Get().RegisterConsoleCommand(
         "r.ResetRenderTargetsExtent",
         "Resets the scene-texture extent history so render targets can shrink.",
         FConsoleCommandWithOutputDeviceDelegate::CreateStatic(
             [](FOutputDevice& Output) { Output.Log("Scene-texture extent history reset."); })),
     true);
} // namespace
