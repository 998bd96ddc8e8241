// The script-facing entry of video export: checks a request, resolves the movie path, and starts a
// video capture session on it. Keeps its own last start error, apart from the still export's. Game thread.
#pragma once
#include "CaptureVramEstimate.h"
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Transform.h"
#include "RenderCaptureTypes.h"
#include "UObject/Object.h"

#include <vector>

class UVideoCaptureSession;

class URenderExportVideoLibrary : public UObject
{
    VELMORA_CLASS(URenderExportVideoLibrary, UObject)

    // The running session, or null with the reason in GetLastCaptureStartError.
    static UVideoCaptureSession* CaptureVideo(UObject* WorldContextObject, FIntPoint FullResolution,
                                              const std::vector<FTransform>& CameraFrames,
                                              const std::vector<int32>& CameraCutFrames, int32 FrameRate = 30,
                                              float FOV = 90.0f, float NearClip = 10.0f,
                                              const FString& OutputPath = FString(),
                                              ERenderCaptureTech Tech = ERenderCaptureTech::Lumen);
    static int32 EstimateVideoVramMB(FIntPoint FullResolution);
    static FString GetLastCaptureStartError();
    static bool IsAnyCaptureRunning();
};
