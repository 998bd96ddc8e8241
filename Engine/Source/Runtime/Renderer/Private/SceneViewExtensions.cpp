// The renderer's one list of scene-view extensions.
#include "SceneViewExtension.h"

#include "SceneView.h"

#include <algorithm>
#include <mutex>

namespace
{
// Holds weak pointers, so registering does not keep an extension alive; its owner unregisters it
// by letting it go.
struct FExtensionList
{
    std::mutex Mutex;
    std::vector<std::weak_ptr<ISceneViewExtension>> Extensions;
};

FExtensionList& GetList()
{
    // Built on first use, so Register works even from another file's static initializer.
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

// Returns strong references, which keep each extension alive while the caller runs its hooks. The
// same pass drops expired entries from the list, so it is pruned here and not in Register.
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

int32 FSceneViewExtensions::GatherActiveExtensions(FSceneViewFamily& Family)
{
    int32 Added = 0;
    // The search also sees entries added earlier in this loop, so an extension registered twice,
    // or already put in the family by hand, appears once. The return value counts only the new
    // ones.
    for (const std::shared_ptr<ISceneViewExtension>& Extension : GetActiveExtensions())
        if (std::find(Family.ViewExtensions.begin(), Family.ViewExtensions.end(), Extension) ==
            Family.ViewExtensions.end())
        {
            Family.ViewExtensions.push_back(Extension);
            ++Added;
        }
    return Added;
}

void FSceneViewExtensions::BeginRenderViewFamily(FSceneViewFamily& Family)
{
    // Called outside the list's lock, so an extension may register another from its hook.
    for (const std::shared_ptr<ISceneViewExtension>& Extension : GetActiveExtensions())
        Extension->BeginRenderViewFamily(Family);
}

void FSceneViewExtensions::PreRenderView_RenderThread(const FSceneView& View)
{
    // Works on a snapshot taken under the lock, so an extension registered during this loop is
    // first called on a later pass.
    for (const std::shared_ptr<ISceneViewExtension>& Extension : GetActiveExtensions())
        Extension->PreRenderView_RenderThread(View);
}
