/*
 * Adds the selection outline to a capture by appending a post-process material instance to the
 * view's blendables at full weight. The instance is made on first use and shared from then on. A
 * failure is remembered too, so later calls return null without loading or warning again.
 * ReleaseCaptureOutlineMaterial clears both, and until then a changed material path has no effect.
 */
#include "CaptureOutlineBlendable.h"

#include "CaptureMode.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/ObjectGlobals.h"

namespace
{
// A plain pointer does not hold off garbage collection; the root set does, from creation to
// release.
UMaterialInstanceDynamic* OutlineInstance = nullptr;
bool bOutlineFailed = false;
} // namespace

UMaterialInstanceDynamic* GetCaptureOutlineMaterial(bool bLog)
{
    if (OutlineInstance)
        return OutlineInstance;
    if (bOutlineFailed)
        return nullptr;
    const FString Path = RenderExportCVars::GetString("r.RenderExport.PostProcess.SelectionOutlineMaterial");
    UMaterialInterface* Material = LoadObject<UMaterialInterface>(nullptr, Path);
    if (!Material)
    {
        bOutlineFailed = true;
        UE_LOG(LogRenderExport, Warning, "[Capture-Outline] 描边材质加载不到，本次出图不画描边: \"%s\"",
               Path.c_str());
        return nullptr;
    }
    const UMaterial* Base = Material->GetMaterial();
    // The domain is checked on the base material, because the loaded asset may itself be an
    // instance.
    if (!Base || Base->MaterialDomain != MD_PostProcess)
    {
        bOutlineFailed = true;
        UE_LOG(LogRenderExport, Warning,
               "[Capture-Outline] \"%s\" 不是后处理材质(Material Domain != Post "
               "Process)，挂上去引擎也会丢弃，本次出图不画描边。",
               Path.c_str());
        return nullptr;
    }
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(Material, GetTransientPackage());
    if (!Instance)
    {
        bOutlineFailed = true;
        UE_LOG(LogRenderExport, Warning, "[Capture-Outline] 建 MID 失败，本次出图不画描边: \"%s\"",
               Path.c_str());
        return nullptr;
    }
    if (OutlineInstance && OutlineInstance != Instance)
        OutlineInstance->RemoveFromRoot();
    Instance->AddToRoot();
    OutlineInstance = Instance;
    if (bLog)
    {
        const int32 CustomDepth = GetConsoleIntOr("r.CustomDepth", -1);
        UE_LOG(LogRenderExport, Log,
               "[Capture-Outline] 挂上自己的描边材质 \"%s\" (location=%d, r.CustomDepth=%d%s)", Path.c_str(),
               int32(Base->BlendableLocation), CustomDepth,
               CustomDepth != 3 ? " ← 不是 3，stencil 没写，描边会是空的" : "");
    }
    return OutlineInstance;
}

void ApplyCaptureOutline(const FSceneView& View, FCaptureViewSettings& Settings, bool bLog)
{
    // The setting is tested before the material is requested, so a disabled outline loads nothing.
    if (RenderExportCVars::GetInt("r.RenderExport.PostProcess.SelectionOutline") == 0 || !View.Family)
        return;
    if (UMaterialInstanceDynamic* Instance = GetCaptureOutlineMaterial(bLog))
        Settings.Blendables.push_back({1.0f, Instance});
}

// Takes the instance off the root set, so garbage collection may free it. Clearing the failure
// mark lets the next capture try the path again.
void ReleaseCaptureOutlineMaterial()
{
    if (OutlineInstance)
        OutlineInstance->RemoveFromRoot();
    OutlineInstance = nullptr;
    bOutlineFailed = false;
}
