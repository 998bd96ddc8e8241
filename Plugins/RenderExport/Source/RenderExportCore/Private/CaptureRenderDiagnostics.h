// The evidence of which settings a capture rendered with: the request, build, camera, GPU and loaded
// denoiser modules at begin; each diagnosed view's render and post-process state; the twelve variables
// that choose the path tracer's denoiser; and, for Lumen stills whose folder holds the opt-in marker
// "CaptureDiagnostics.txt", a small report next to the output. Game thread.
#pragma once
#include "CoreTypes.h"
#include "RenderCaptureTypes.h"

class FSceneView;
class FSceneViewFamily;

void LogCaptureRenderBegin(const FString& SessionObjectName, const FRenderCaptureParams& Params,
                           ERenderCaptureTech Tech, bool bSequence);
void LogCaptureRenderView(const FString& CaptureId, const FSceneViewFamily& Family, const FSceneView& View,
                          int32 TileIndex, bool bWarmup, bool bGatherEngineExtensions,
                          int32 GatheredExtensions, bool bIndependentExposure);
void LogDenoiserCVars(const FString& CaptureId, const FString& Phase);
// The report's path (also when writing it failed), or empty when no report is asked for.
FString WriteLumenEvidenceReport(const FRenderCaptureParams& Params, const FString& LumenDenoiseDescription,
                                 bool bReflectionProxyRequested);
