// World and object functions for the scripts: spawning and destroying actors, dynamic materials,
// right-handed matrices, the application subsystem, and walks over objects and actors. Every
// function accepts null objects and then returns null, false or nothing. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "EngineUtils.h"
#include "ExtensionMethods.h"
#include "Math/Box.h"
#include "Math/Matrix.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include <memory>
#include <vector>

class AActor;
class APawn;
class APlayerController;
class AStaticMeshActor;
class UActorComponent;
class UAppCoreSubSys;
class UGameInstance;
class UMapBuildDataRegistry;
class UMaterialInstanceDynamic;
class UMaterialInterface;
class UStaticMeshComponent;
class UTexture2D;
class UWorld;

class UWorldExtensionMethods : public UExtensionMethods
{
    VELMORA_CLASS(UWorldExtensionMethods, UExtensionMethods)

    static AActor* SpawnActor(UWorld* World, UClass* Class, const FTransform& Transform,
                              ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride,
                              AActor* Owner, APawn* Instigator);
    // Mtx comes from a right-handed source: Y of every row is negated before it becomes a transform.
    static AActor* CreateActorFromRightHandMatrix(UWorld* World, const FMatrix& Mtx, UClass* Class);
    static FTransform CreateTransformFromMatrix(const FMatrix& Mtx);
    static bool DestroyActor(UWorld* World, AActor* Act);
    // A copy in the transient package under a generated name.
    static UObject* Clone(UObject* Object);
    // A name with characters a name cannot hold counts as none: the engine picks "MID_...".
    static UMaterialInstanceDynamic* CreateDynamicMaterialInstance(UMaterialInterface* ParentMaterial,
                                                                   UObject* InOuter, FString Name);
    static UMaterialInstanceDynamic* CreateDynamicMaterialInstanceNoName(UMaterialInterface* ParentMaterial,
                                                                         UObject* InOuter);
    // Sets Mtl on the slot the section of LOD 0 uses; an index outside the sections does nothing.
    static void SetMaterialAtSectionIndex(UStaticMeshComponent* SMC, int32 SectionIndex,
                                          UMaterialInterface* Mtl);
    static UStaticMeshComponent* GetStaticMeshComponent(const AStaticMeshActor* Act);
    // An invalid (empty) box for a null actor.
    static FBox GetComponentsBoundingBox(const AActor* Act, bool bNonColliding, bool bIncludeFromChildActors);
    static APlayerController* GetFirstPlayerController(UWorld* World);
    static UAppCoreSubSys* GetAppCoreSubSys(UGameInstance* gameIns);
    static void RefreshSamplerStates(UTexture2D* InTexture);
    static void UpdateResource(UTexture2D* InTexture);
};

class UComponentExtensionMethods : public UObject
{
    VELMORA_CLASS(UComponentExtensionMethods, UObject)

    // Registers a component that has an owning actor with the owner's world.
    void RegisterActorComponent(UActorComponent* Component);
};

class UObjectIterator : public UObject
{
    VELMORA_CLASS(UObjectIterator, UObject)

    // Appends (never empties first) every live object of Class, or of a derived class with
    // bIncludeDerivedClasses, carrying none of the exclusion flags.
    void Init(UClass* Class, int32 AdditionalExclusionFlags, bool bIncludeDerivedClasses,
              int32 InternalExclusionFlags);
    // Appends every object of Class or a derived class except class defaults.
    void InitForClass(UClass* Class);
    const std::vector<UObject*>& GetObjects() const { return ObjectArray; }

private:
    std::vector<UObject*> ObjectArray;
};

// A walk over the actors of one world: Init, then IsOk / Get / Next until IsOk is false. Reaching
// the end frees the walk, so a later Init starts a new one; an Init during a walk is ignored.
class UActorIterator : public UObject
{
    VELMORA_CLASS(UActorIterator, UObject)
    ~UActorIterator() override;

    void Init(UWorld* World);
    bool IsOk();
    void Next();
    AActor* Get();

private:
    std::unique_ptr<FActorIterator> ActorIteratorState;
    UWorld* CurWorld = nullptr;
};

// Takes map build data for a clipped region; the run-time scenes have none, so every call is
// accepted and changes nothing.
class UMapBuildDataRegistryWrap : public UObject
{
    VELMORA_CLASS(UMapBuildDataRegistryWrap, UObject)

private:
    void AddToWorld(UWorld* World);
    void RemoveFromWorld();
    void SetMapBuildData(UMapBuildDataRegistry* MapBuildData);

    FVector Position{0, 0, 0};
    std::vector<FBox> ClipBoxs;
    std::vector<FVector2D> ClipPolygon;
    float ClipBottom = 0.f;
    float ClipTop = 0.f;
    UWorld* World = nullptr;
};
