#include "ViewResolve.h"

#include "Sampling.h"
#include "SceneViewState.h"

#include <algorithm>
#include <cmath>

void UpdateEyeAdaptation(const FSceneView& View, const FRenderImage& SceneColor)
{
    FSceneViewState* State = View.State;
    if (!State)
        return;
    const FFinalPostProcessSettings& PP = View.FinalPostProcessSettings;
    const float Bias = std::exp2(std::isfinite(PP.AutoExposureBias) ? PP.AutoExposureBias : 0.0f);
    if (PP.AutoExposureMethod == EAutoExposureMethod::Manual)
    {
        State->EyeAdaptation = Bias;
        State->bEyeAdaptationValid = true;
        return;
    }
    // Middle grey from the log-average luminance; a small floor keeps black frames finite.
    double LogSum = 0.0;
    for (const FLinearColor& C : SceneColor.Pixels)
        LogSum += std::log(std::max(1e-4f, Luminance(C.R, C.G, C.B)));
    const double Average = SceneColor.Pixels.empty() ? 1.0 : std::exp(LogSum / SceneColor.Pixels.size());
    const float Target = static_cast<float>(0.18 / Average) * Bias;
    // Offline renders and camera cuts adapt at once; interactive views blend towards the target.
    if (!State->bEyeAdaptationValid || View.bIsOfflineRender || View.bCameraCut)
        State->EyeAdaptation = Target;
    else
        State->EyeAdaptation += (Target - State->EyeAdaptation) * 0.1f;
    State->bEyeAdaptationValid = true;
}
