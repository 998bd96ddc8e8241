#include "RendererSceneSubsystem.h"

#include "WorldScene.h"

#include "Components/LightComponentBase.h"
#include "Components/PrimitiveComponent.h"
#include "Engine/World.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(URendererSceneSubsystem, "RendererBridge") {}

URendererSceneSubsystem::URendererSceneSubsystem() = default;

URendererSceneSubsystem::~URendererSceneSubsystem() = default;

void URendererSceneSubsystem::Initialize(FSubsystemCollectionBase& Collection)
{
    Super::Initialize(Collection);
    // Components announce themselves through engine-wide events; each world's subsystem takes those
    // of its own world.
    PrimitiveHandle = FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddUObject(
        this, &URendererSceneSubsystem::OnPrimitiveRenderStateChanged);
    LightHandle = FLightRenderStateDelegates::OnRenderStateChanged.AddUObject(
        this, &URendererSceneSubsystem::OnLightRenderStateChanged);
}

void URendererSceneSubsystem::Deinitialize()
{
    Release();
    Super::Deinitialize();
}

void URendererSceneSubsystem::BeginDestroy()
{
    // Worlds deinitialise their subsystems at cleanup; this covers one that is collected without.
    Release();
    Super::BeginDestroy();
}

void URendererSceneSubsystem::Release()
{
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.Remove(PrimitiveHandle);
    FLightRenderStateDelegates::OnRenderStateChanged.Remove(LightHandle);
    PrimitiveHandle = FDelegateHandle();
    LightHandle = FDelegateHandle();
    WorldScene.reset();
}

FWorldScene* URendererSceneSubsystem::GetWorldScene(bool bCreate)
{
    if (!WorldScene && bCreate && IsInitialized())
    {
        WorldScene = std::make_unique<FWorldScene>();
    }
    return WorldScene.get();
}

void URendererSceneSubsystem::OnPrimitiveRenderStateChanged(UPrimitiveComponent* Component,
                                                            ERenderStateChange Change)
{
    if (Component && Component->GetWorld() == GetWorld())
    {
        if (FWorldScene* Scene = GetWorldScene(Change != ERenderStateChange::Destroyed))
        {
            Scene->OnPrimitiveChanged(*Component, Change);
        }
    }
}

void URendererSceneSubsystem::OnLightRenderStateChanged(ULightComponentBase* Light, ERenderStateChange Change)
{
    if (Light && Light->GetWorld() == GetWorld())
    {
        if (FWorldScene* Scene = GetWorldScene(Change != ERenderStateChange::Destroyed))
        {
            Scene->OnLightChanged(*Light, Change);
        }
    }
}

URendererSceneSubsystem* URendererSceneSubsystem::FindFor(const UWorld* World)
{
    return World ? World->GetSubsystem<URendererSceneSubsystem>() : nullptr;
}

FScene* URendererSceneSubsystem::GetScene(UWorld* World)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(true) : nullptr;
    return Scene ? Scene->GetScene().get() : nullptr;
}

FScene* URendererSceneSubsystem::FindScene(const UWorld* World)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr;
    return Scene ? Scene->GetScene().get() : nullptr;
}

FPrimitiveId URendererSceneSubsystem::FindPrimitiveId(const UPrimitiveComponent* Component)
{
    URendererSceneSubsystem* Subsystem = Component ? FindFor(Component->GetWorld()) : nullptr;
    const FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr;
    return Scene ? Scene->FindPrimitiveId(Component) : 0;
}

FLightId URendererSceneSubsystem::FindLightId(const ULightComponentBase* Light)
{
    URendererSceneSubsystem* Subsystem = Light ? FindFor(Light->GetWorld()) : nullptr;
    const FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr;
    return Scene ? Scene->FindLightId(Light) : 0;
}

void URendererSceneSubsystem::SyncMaterialParameters(const UWorld* World)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    if (FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr)
    {
        Scene->SyncMaterialParameters();
    }
}
