#include "WorldScene.h"

#include "PrimitiveTranslation.h"
#include "RendererBridgeLog.h"

#include "Components/LightComponentBase.h"
#include "Components/PrimitiveComponent.h"
#include "Components/SkyLightComponent.h"
#include "GameFramework/Actor.h"

#include <algorithm>

void FWorldScene::OnPrimitiveChanged(UPrimitiveComponent& Component, ERenderStateChange Change)
{
    if (Change == ERenderStateChange::Destroyed)
    {
        if (auto It = Primitives.find(&Component); It != Primitives.end())
        {
            RemovePrimitive(It->second);
            Primitives.erase(It);
        }
        return;
    }
    FPrimitiveRecord& Record = Primitives[&Component];
    Record.Component = &Component;
    SyncPrimitive(Component, Record);
    Component.ClearRenderStateDirty();
}

void FWorldScene::SyncPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record)
{
    const FStaticMeshRenderData* RenderData = FindDrawnRenderData(Component);
    if (RenderData == Record.RenderData && Record.bRefused)
    {
        return;
    }
    if (RenderData != Record.RenderData || !Record.Id)
    {
        // A new mesh (or the first one) is a new primitive; the old geometry goes.
        RemovePrimitive(Record);
        Record.RenderData = RenderData;
        if (RenderData)
        {
            AddPrimitive(Component, Record);
        }
        return;
    }
    const FTransform& LocalToWorld = Component.GetComponentTransform();
    if (!LocalToWorld.Equals(Record.LocalToWorld, 0.0))
    {
        Record.LocalToWorld = LocalToWorld;
        Scene.UpdatePrimitiveTransform(Record.Id, LocalToWorld);
    }
    const bool bVisible = IsPrimitiveShown(Component);
    if (bVisible != Record.bVisible || Component.CastShadow != Record.bCastShadow)
    {
        Record.bVisible = bVisible;
        Record.bCastShadow = Component.CastShadow;
        Scene.SetPrimitiveVisibility(Record.Id, bVisible, Record.bCastShadow);
    }
    std::vector<FMaterialParameters> Materials = ReadComponentMaterials(Component, *RenderData);
    if (Materials != Record.Materials)
    {
        Record.Materials = std::move(Materials);
        SendMaterials(Record);
    }
}

void FWorldScene::AddPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record)
{
    FMeshPrimitiveDesc Desc;
    FillMeshGeometry(*Record.RenderData, Desc);
    Record.LocalToWorld = Component.GetComponentTransform();
    Record.bVisible = IsPrimitiveShown(Component);
    Record.bCastShadow = Component.CastShadow;
    Record.Materials = ReadComponentMaterials(Component, *Record.RenderData);
    Desc.LocalToWorld = Record.LocalToWorld;
    Desc.bVisible = Record.bVisible;
    Desc.bCastShadow = Record.bCastShadow;
    for (const FMaterialParameters& Parameters : Record.Materials)
    {
        Desc.Materials.push_back(MakeRenderMaterial(Parameters));
    }
    FString Error;
    Record.Id = Scene.AddPrimitive(Desc, &Error);
    Record.bRefused = !Record.Id;
    if (!Record.Id)
    {
        UE_LOG(LogRendererBridge, Warning, "Component %s is not drawn: %s", Component.GetName().c_str(),
               Error.c_str());
    }
}

void FWorldScene::RemovePrimitive(FPrimitiveRecord& Record)
{
    if (Record.Id)
    {
        Scene.RemovePrimitive(Record.Id);
        Record.Id = 0;
    }
    Record.RenderData = nullptr;
    Record.bRefused = false;
}

void FWorldScene::SendMaterials(FPrimitiveRecord& Record)
{
    std::vector<FRenderMaterial> Materials;
    Materials.reserve(Record.Materials.size());
    for (const FMaterialParameters& Parameters : Record.Materials)
    {
        Materials.push_back(MakeRenderMaterial(Parameters));
    }
    Scene.UpdatePrimitiveMaterials(Record.Id, Materials);
}

void FWorldScene::SyncMaterialParameters()
{
    for (auto& [Key, Record] : Primitives)
    {
        UPrimitiveComponent* Component = Record.Component.Get();
        if (!Component || !Record.Id)
        {
            continue;
        }
        std::vector<FMaterialParameters> Materials = ReadComponentMaterials(*Component, *Record.RenderData);
        if (Materials != Record.Materials)
        {
            Record.Materials = std::move(Materials);
            SendMaterials(Record);
        }
    }
}

void FWorldScene::OnLightChanged(ULightComponentBase& Light, ERenderStateChange Change)
{
    if (USkyLightComponent* Sky = Cast<USkyLightComponent>(&Light))
    {
        const bool bDestroyed = Change == ERenderStateChange::Destroyed;
        std::erase_if(SkyLights, [Sky, bDestroyed](const TWeakObjectPtr<USkyLightComponent>& Entry)
                      { return !Entry.IsValid() || (bDestroyed && Entry.Get() == Sky); });
        const bool bKnown = std::any_of(SkyLights.begin(), SkyLights.end(),
                                        [Sky](const auto& Entry) { return Entry.Get() == Sky; });
        if (!bDestroyed && !bKnown)
        {
            SkyLights.emplace_back(Sky);
        }
        SyncEnvironment();
    }
    else if (Change == ERenderStateChange::Destroyed)
    {
        if (auto It = Lights.find(&Light); It != Lights.end())
        {
            Scene.RemoveLight(It->second);
            Lights.erase(It);
        }
    }
    else
    {
        SyncLight(Light);
    }
    if (Change != ERenderStateChange::Destroyed)
    {
        Light.ClearRenderStateDirty();
    }
}

void FWorldScene::SyncLight(ULightComponentBase& Light)
{
    auto It = Lights.find(&Light);
    if (!IsLightShown(Light))
    {
        if (It != Lights.end())
        {
            Scene.RemoveLight(It->second);
            Lights.erase(It);
        }
        return;
    }
    const FLightDesc Desc = MakeLightDesc(Light);
    if (It != Lights.end())
    {
        const FSceneResult Result = Scene.UpdateLight(It->second, Desc);
        if (Result.bOk)
        {
            return;
        }
        // A refused update keeps the old light, which no longer matches the component.
        UE_LOG(LogRendererBridge, Warning, "Light %s is not drawn: %s", Light.GetName().c_str(),
               Result.Message.c_str());
        Scene.RemoveLight(It->second);
        Lights.erase(It);
        return;
    }
    FString Error;
    if (const FLightId Id = Scene.AddLight(Desc, &Error))
    {
        Lights[&Light] = Id;
    }
    else
    {
        UE_LOG(LogRendererBridge, Warning, "Light %s is not drawn: %s", Light.GetName().c_str(), Error.c_str());
    }
}

void FWorldScene::SyncEnvironment()
{
    for (const TWeakObjectPtr<USkyLightComponent>& Entry : SkyLights)
    {
        const USkyLightComponent* Sky = Entry.Get();
        const AActor* Owner = Sky ? Sky->GetOwner() : nullptr;
        if (Sky && Sky->bAffectsWorld && Sky->IsVisible() && !(Owner && Owner->IsHidden()))
        {
            Scene.SetEnvironment(MakeSkyEnvironment(*Sky));
            return;
        }
    }
    Scene.SetEnvironment(FSceneEnvironment());
}

FPrimitiveId FWorldScene::FindPrimitiveId(const UPrimitiveComponent* Component) const
{
    const auto It = Primitives.find(Component);
    return It == Primitives.end() ? 0 : It->second.Id;
}

FLightId FWorldScene::FindLightId(const ULightComponentBase* Light) const
{
    const auto It = Lights.find(Light);
    return It == Lights.end() ? 0 : It->second;
}
