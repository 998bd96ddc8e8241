/*
 * Lets the DLSS module, if it is loaded and hands out an upscaler, set up a capture's view family;
 * the extension method only forwards to the free function, which logs the outcome once per
 * extension state.
 */
#include "CaptureMode.h"

#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "IDLSSModule.h"
#include "Modules/ModuleManager.h"

void FDlssCaptureExtension::SetupViewFamily(FCaptureViewFamily& Family)
{
    MountDlssForCapture(*this, Family);
}

void MountDlssForCapture(FDlssCaptureExtension& State, FCaptureViewFamily& Family)
{
    // A family that already has a temporal upscaler is left as it is and does not use up the one
    // log line.
    if (Family.bTemporalUpscalerMounted)
        return;
    IDLSSModule* Dlss = FModuleManager::GetModulePtr<IDLSSModule>("DLSS");
    IDLSSUpscaler* Upscaler = Dlss ? Dlss->GetDLSSUpscaler() : nullptr;
    if (Upscaler)
        Upscaler->SetupViewFamily(Family.bTemporalUpscalerMounted);
    if (!State.bLogged)
    {
        State.bLogged = true;
        UE_LOG(LogRenderExport, Log, "[DLSSCapture] mounted=%d active=%d denoiserMode=%d",
               int32(Family.bTemporalUpscalerMounted), int32(Upscaler && Upscaler->IsDLSSActive()),
               GetConsoleIntOr("r.NGX.DLSS.DenoiserMode", -1));
    }
}
