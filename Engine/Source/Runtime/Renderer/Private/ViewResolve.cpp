#include "ViewResolve.h"

#include "RendererLog.h"
#include "Sampling.h"
#include "SceneViewState.h"

#include <algorithm>
#include <cmath>

bool CheckViewIsRenderable(const FSceneView& View)
{
    if (View.UnscaledViewRect.IsEmpty())
    {
        UE_LOG(LogRenderer, Warning, "View rect %s is empty; nothing rendered",
               View.UnscaledViewRect.ToString());
        return false;
    }
    const FMatrix ClipToView = View.ProjectionMatrix.Inverse();
    if (View.ViewLocation.ContainsNaN() || View.ViewRotation.ContainsNaN() ||
        View.ProjectionMatrix.ContainsNaN() || ClipToView.ContainsNaN() ||
        View.ProjectionMatrix.Determinant() == 0.0)
    {
        UE_LOG(LogRenderer, Warning,
               "View has a non-finite location, rotation or projection; rendered black");
        return false;
    }
    return true;
}

void UpdateEyeAdaptation(const FSceneView& View, const FRenderImage& SceneColor)
{
    FSceneViewState* State = View.State;
    if (!State)
        return;
    const FFinalPostProcessSettings& PP = View.FinalPostProcessSettings;
    const float Bias = std::exp2(std::isfinite(PP.AutoExposureBias) ? PP.AutoExposureBias : 0.0f);
    if (PP.AutoExposureMethod == ERenderAutoExposureMethod::Manual)
    {
        State->EyeAdaptation = Bias;
        State->bEyeAdaptationValid = true;
        return;
    }
    // Middle grey from the log-average luminance; a small floor keeps black frames finite.
    // Every fourth pixel each way is plenty for a frame average and keeps this off the critical path.
    double LogSum = 0.0;
    int64 Count = 0;
    for (int32 Y = 0; Y < SceneColor.Height; Y += 4)
        for (int32 X = 0; X < SceneColor.Width; X += 4)
        {
            const FLinearColor& C = SceneColor.At(X, Y);
            LogSum += std::log(std::max(1e-4f, Luminance(C.R, C.G, C.B)));
            ++Count;
        }
    const double Average = Count == 0 ? 1.0 : std::exp(LogSum / Count);
    const float Target = static_cast<float>(0.18 / Average) * Bias;
    // Offline renders and camera cuts adapt at once; interactive views blend towards the target.
    if (!State->bEyeAdaptationValid || View.bIsOfflineRender || View.bCameraCut)
        State->EyeAdaptation = Target;
    else
        State->EyeAdaptation += (Target - State->EyeAdaptation) * 0.1f;
    State->bEyeAdaptationValid = true;
}
