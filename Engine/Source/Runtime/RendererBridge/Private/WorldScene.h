// The renderer scene of one world and what it shows of each component, so that a render-state
// change updates only what changed. Game thread.
#pragma once
#include "Components/RenderStateEvents.h"
#include "CoreTypes.h"
#include "MaterialTranslation.h"
#include "Math/Transform.h"
#include "Scene.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <vector>

class ULightComponentBase;
class UPrimitiveComponent;
class USkyLightComponent;
struct FStaticMeshRenderData;

class FWorldScene
{
public:
    void OnPrimitiveChanged(UPrimitiveComponent& Component, ERenderStateChange Change);
    void OnLightChanged(ULightComponentBase& Light, ERenderStateChange Change);
    // Material instances change their parameters without a render-state event; before a frame the
    // shown materials are read again and only those that differ are sent.
    void SyncMaterialParameters();

    FScene& GetScene() { return Scene; }
    // 0 when the component has no primitive in this scene.
    FPrimitiveId FindPrimitiveId(const UPrimitiveComponent* Component) const;
    FLightId FindLightId(const ULightComponentBase* Light) const;

private:
    struct FPrimitiveRecord
    {
        TWeakObjectPtr<UPrimitiveComponent> Component;
        FPrimitiveId Id = 0;
        const FStaticMeshRenderData* RenderData = nullptr;
        // The scene refused this render data; it is tried again only when the render data changes.
        bool bRefused = false;
        FTransform LocalToWorld;
        bool bVisible = true;
        bool bCastShadow = true;
        std::vector<FMaterialParameters> Materials;
    };

    void SyncPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record);
    void AddPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record);
    void RemovePrimitive(FPrimitiveRecord& Record);
    void SendMaterials(FPrimitiveRecord& Record);
    void SyncLight(ULightComponentBase& Light);
    void SyncEnvironment();

    FScene Scene;
    std::map<const UPrimitiveComponent*, FPrimitiveRecord> Primitives;
    std::map<const ULightComponentBase*, FLightId> Lights;
    // Registered sky lights in registration order; the first shown one is the environment.
    std::vector<TWeakObjectPtr<USkyLightComponent>> SkyLights;
};
