// Scene-view extensions: objects that plugins register to take part in rendering. The renderer keeps one
// list of them (defined in the Renderer module) and calls every live extension: on the game thread when
// a view family begins rendering, and on the rendering thread before each view renders.
#pragma once
#include "CoreTypes.h"

#include <memory>
#include <utility>
#include <vector>

class FSceneView;
class FSceneViewFamily;

class ISceneViewExtension
{
public:
    virtual ~ISceneViewExtension() = default;
    // Game thread, as a family begins rendering (viewport frames and captures).
    virtual void BeginRenderViewFamily(FSceneViewFamily& /*Family*/) {}
    // Rendering thread, before a view of a family renders.
    virtual void PreRenderView_RenderThread(const FSceneView& /*View*/) {}
};

// The list. Extensions are held weakly: one that its owner dropped leaves the list at the next call.
class FSceneViewExtensions
{
public:
    // Creates an extension and adds it to the list; the caller keeps it alive.
    template <typename ExtensionType, typename... ArgTypes>
    static std::shared_ptr<ExtensionType> NewExtension(ArgTypes&&... Args)
    {
        std::shared_ptr<ExtensionType> Extension =
            std::make_shared<ExtensionType>(std::forward<ArgTypes>(Args)...);
        Register(Extension);
        return Extension;
    }
    static void Register(const std::shared_ptr<ISceneViewExtension>& Extension);
    // The live extensions, in registration order. Any thread.
    static std::vector<std::shared_ptr<ISceneViewExtension>> GetActiveExtensions();
    // Game thread: appends the live extensions the family does not hold yet; returns how many.
    static int32 GatherActiveExtensions(FSceneViewFamily& Family);
    // Game thread: the family-begin hook of every extension (called by viewports and captures).
    static void BeginRenderViewFamily(FSceneViewFamily& Family);
    // Rendering thread: the per-view hook of every extension (called by the renderer).
    static void PreRenderView_RenderThread(const FSceneView& View);
};
