// The renderer's one list of scene-view extensions.
#include "SceneViewExtension.h"

#include <mutex>

namespace
{
struct FExtensionList
{
    std::mutex Mutex;
    std::vector<std::weak_ptr<ISceneViewExtension>> Extensions;
};

FExtensionList& GetList()
{
    static FExtensionList List;
    return List;
}
} // namespace

void FSceneViewExtensions::Register(const std::shared_ptr<ISceneViewExtension>& Extension)
{
    if (!Extension)
        return;
    FExtensionList& List = GetList();
    std::lock_guard<std::mutex> Lock(List.Mutex);
    List.Extensions.push_back(Extension);
}

std::vector<std::shared_ptr<ISceneViewExtension>> FSceneViewExtensions::GetActiveExtensions()
{
    FExtensionList& List = GetList();
    std::lock_guard<std::mutex> Lock(List.Mutex);
    std::vector<std::shared_ptr<ISceneViewExtension>> Live;
    std::vector<std::weak_ptr<ISceneViewExtension>> Kept;
    for (const std::weak_ptr<ISceneViewExtension>& Weak : List.Extensions)
        if (std::shared_ptr<ISceneViewExtension> Strong = Weak.lock())
        {
            Live.push_back(Strong);
            Kept.push_back(Weak);
        }
    List.Extensions = std::move(Kept);
    return Live;
}

void FSceneViewExtensions::BeginRenderViewFamily(FSceneViewFamily& Family)
{
    // Called outside the list's lock, so an extension may register another from its hook.
    for (const std::shared_ptr<ISceneViewExtension>& Extension : GetActiveExtensions())
        Extension->BeginRenderViewFamily(Family);
}

void FSceneViewExtensions::PreRenderView_RenderThread(const FSceneView& View)
{
    for (const std::shared_ptr<ISceneViewExtension>& Extension : GetActiveExtensions())
        Extension->PreRenderView_RenderThread(View);
}
