// The renderer scene of one world and what it shows of each component, so that a render-state
// change sends only what changed. The records live on the game thread; the scene itself is touched
// only by render commands, in the order the changes happened.
#pragma once
#include "Components/RenderStateEvents.h"
#include "CoreTypes.h"
#include "MaterialTranslation.h"
#include "Math/Transform.h"
#include "PrimitiveTranslation.h"
#include "SceneTypes.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <memory>
#include <vector>

class FScene;
class ULightComponentBase;
class UPrimitiveComponent;
class USkyLightComponent;
struct FStaticMeshRenderData;

class FWorldScene
{
public:
    FWorldScene();
    // The scene goes once the render commands already enqueued for it have run.
    ~FWorldScene();
    FWorldScene(const FWorldScene&) = delete;
    FWorldScene& operator=(const FWorldScene&) = delete;

    // Game thread.
    void OnPrimitiveChanged(UPrimitiveComponent& Component, ERenderStateChange Change);
    void OnLightChanged(ULightComponentBase& Light, ERenderStateChange Change);
    // Material instances change their parameters without a render-state event; before a frame the
    // shown materials are read again and only those that differ are sent.
    void SyncMaterialParameters();

    // For render commands.
    const std::shared_ptr<FScene>& GetScene() const { return Scene; }
    // Ids in the renderer scene, 0 when there is none. Render thread, or the game thread after
    // FlushRenderingCommands.
    FPrimitiveId FindPrimitiveId(const UPrimitiveComponent* Component) const;
    FLightId FindLightId(const ULightComponentBase* Light) const;

private:
    // The scene's id for a component, written only by render commands: 0 until added, or when
    // the scene refused the component.
    struct FRenderId
    {
        uint32 Id = 0;
    };

    struct FPrimitiveRecord
    {
        TWeakObjectPtr<UPrimitiveComponent> Component;
        // Null while nothing was sent; a refused primitive is sent again only with new render data.
        std::shared_ptr<FRenderId> Handle;
        // What was sent (see FindDrawnGeometry); a new key or revision sends the geometry again.
        FDrawnGeometry Geometry;
        FTransform LocalToWorld;
        bool bVisible = true;
        bool bCastShadow = true;
        bool bRenderCustomDepth = false;
        int32 CustomDepthStencilValue = 0;
        std::vector<FMaterialParameters> Materials;
    };

    void SyncPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record);
    void AddPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record);
    void RemovePrimitive(FPrimitiveRecord& Record);
    void SendMaterials(const FPrimitiveRecord& Record);
    void SyncLight(ULightComponentBase& Light);
    void RemoveLight(const ULightComponentBase& Light);
    void SyncEnvironment();

    std::shared_ptr<FScene> Scene;
    std::map<const UPrimitiveComponent*, FPrimitiveRecord> Primitives;
    std::map<const ULightComponentBase*, std::shared_ptr<FRenderId>> Lights;
    // Registered sky lights in registration order; the first shown one is the environment.
    std::vector<TWeakObjectPtr<USkyLightComponent>> SkyLights;
};
