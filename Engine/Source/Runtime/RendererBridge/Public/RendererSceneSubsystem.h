// The renderer scene of a world belongs to the world through this subsystem: the scene is made when
// the world's first primitive or light component registers (or when first asked for), kept in step
// with the components' render-state events through render commands, and released when the world is
// cleaned up, once the commands before it have run. It listens to those events only while its world
// lives, so a program that never makes a world never makes a scene. Game thread; the scene itself
// belongs to the rendering thread.
#pragma once
#include "Components/RenderStateEvents.h"
#include "CoreTypes.h"
#include "Delegates/DelegateHandle.h"
#include "SceneTypes.h"
#include "Subsystems/WorldSubsystem.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <memory>

class FPrimitiveSceneProxy;
class FScene;
class FSceneView;
class FWorldScene;
class ULightComponentBase;
class UPrimitiveComponent;
class UWorld;

class URendererSceneSubsystem : public UWorldSubsystem
{
    VELMORA_CLASS(URendererSceneSubsystem, UWorldSubsystem)
    URendererSceneSubsystem();
    ~URendererSceneSubsystem() override;

    void Initialize(FSubsystemCollectionBase& Collection) override;
    void Deinitialize() override;

    // The world's scene, made when it has none; null for a null world or one already cleaned up. Use
    // it in render commands enqueued before the world's cleanup, or on the game thread after
    // FlushRenderingCommands.
    static FScene* GetScene(UWorld* World);
    // The world's scene, or null without making one.
    static FScene* FindScene(const UWorld* World);
    // The component's primitive or light in its world's scene, or 0 when it has none. Reflects the
    // render commands that have run: flush first on the game thread.
    static FPrimitiveId FindPrimitiveId(const UPrimitiveComponent* Component);
    static FLightId FindLightId(const ULightComponentBase* Light);
    // Reads the shown materials again, since material instances change without an event; called
    // before the world is rendered.
    static void SyncMaterialParameters(const UWorld* World);

    // Asks the shown scene proxies of the world's primitives (made on first use, again after each
    // render-state change) for their dynamic meshes in View, and adds those of the foreground group to
    // the view's foreground elements in world space. Game thread, before the view is rendered.
    static void CollectForegroundElements(UWorld* World, FSceneView& View);
    // The component's current scene proxy, or null (none yet, or it makes none).
    static const FPrimitiveSceneProxy* FindSceneProxy(const UPrimitiveComponent* Component);

protected:
    void BeginDestroy() override;

private:
    static URendererSceneSubsystem* FindFor(const UWorld* World);
    FWorldScene* GetWorldScene(bool bCreate);
    void OnPrimitiveRenderStateChanged(UPrimitiveComponent* Component, ERenderStateChange Change);
    void OnLightRenderStateChanged(ULightComponentBase* Light, ERenderStateChange Change);
    void Release();

    struct FProxyEntry
    {
        TWeakObjectPtr<UPrimitiveComponent> Component;
        std::shared_ptr<FPrimitiveSceneProxy> Proxy;
        bool bStale = true;
    };
    std::map<const UPrimitiveComponent*, FProxyEntry> SceneProxies;
    std::unique_ptr<FWorldScene> WorldScene;
    FDelegateHandle PrimitiveHandle;
    FDelegateHandle LightHandle;
};
