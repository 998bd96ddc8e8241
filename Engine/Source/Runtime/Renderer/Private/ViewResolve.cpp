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
    // A view lent another state's exposure reads it and leaves both states alone.
    if (!View.State || View.EyeAdaptationViewState)
        return;
    FSceneViewState* State = &View.State->GetEyeAdaptationState();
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
    // Views of one family that adapt one state measure together (the six faces of a cube).
    // Outside a family render (a view rendered on its own) each call is a frame of its own.
    const bool bInFrame = State->bAdaptFrameOpen;
    double LogSum = bInFrame ? State->AdaptLogSum : 0.0;
    int64 Count = bInFrame ? State->AdaptCount : 0;
    for (int32 Y = 0; Y < SceneColor.Height; Y += 4)
        for (int32 X = 0; X < SceneColor.Width; X += 4)
        {
            const FLinearColor& C = SceneColor.At(X, Y);
            LogSum += std::log(std::max(1e-4f, Luminance(C.R, C.G, C.B)));
            ++Count;
        }
    State->AdaptLogSum = LogSum;
    State->AdaptCount = Count;
    const double Average = Count == 0 ? 1.0 : std::exp(LogSum / Count);
    const float Target = static_cast<float>(0.18 / Average) * Bias;
    // Offline renders and camera cuts adapt at once; interactive views blend towards the target from
    // where the frame began.
    const bool bHistory = bInFrame ? State->bExposureBeforeFrameValid : State->bEyeAdaptationValid;
    const float From = bInFrame ? State->ExposureBeforeFrame : State->EyeAdaptation;
    if (!bHistory || View.bIsOfflineRender || View.bCameraCut)
        State->EyeAdaptation = Target;
    else
        State->EyeAdaptation = From + (Target - From) * 0.1f;
    State->bEyeAdaptationValid = true;
}

float GetViewExposure(const FSceneView& View)
{
    if (const FSceneViewState* Lent = View.EyeAdaptationViewState)
    {
        const FSceneViewState& State = Lent->GetEyeAdaptationState();
        return State.bEyeAdaptationValid ? State.EyeAdaptation : 1.0f;
    }
    if (!View.State)
        return 1.0f;
    // The exposure the previous frame left, as the engine applies it; a first frame uses its own.
    const FSceneViewState& State = View.State->GetEyeAdaptationState();
    if (State.bExposureBeforeFrameValid)
        return State.ExposureBeforeFrame;
    return State.bEyeAdaptationValid ? State.EyeAdaptation : 1.0f;
}
