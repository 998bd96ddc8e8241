/*
 * Gives scripts access to worlds, actors, components, materials, textures and object searches. The
 * registration blocks describe the classes to the reflection system, and the bodies further down
 * mostly check for null and forward to the engine, so a bad argument tends to yield null, false or
 * no effect instead of a crash. The two iterators work differently: UObjectIterator collects its
 * matches at once into ObjectArray, while UActorIterator holds a live engine iterator between
 * calls. The latter needs Init first, then a loop of IsOk, Get and Next.
 */
#include "WorldExtensionMethods.h"

#include "AppCoreSubSys.h"

#include "Components/ActorComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/MapBuildDataRegistry.h"
#include "Engine/StaticMesh.h"
#include "Engine/StaticMeshActor.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "StaticMeshResources.h"
#include "UObject/ObjectDuplication.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/UObjectIterator.h"

VELMORA_REGISTER_CLASS(UWorldExtensionMethods, "PuertsExtra")
{
    constexpr EFunctionFlags Flags = EFunctionFlags::Public | EFunctionFlags::Static |
                                     EFunctionFlags::Native | EFunctionFlags::Final |
                                     EFunctionFlags::ScriptCallable;
    // The names are listed in the order of the C++ parameters, so a change to the signature must
    // be repeated here.
    Class.Function("SpawnActor", &UWorldExtensionMethods::SpawnActor,
                   {"World", "Class", "Transform", "SpawnCollisionHandlingOverride", "Owner", "Instigator"},
                   Flags);
    Class.Function("CreateActorFromRightHandMatrix", &UWorldExtensionMethods::CreateActorFromRightHandMatrix,
                   {"World", "Mtx", "Class"}, Flags);
    Class.Function("CreateTransformFromMatrix", &UWorldExtensionMethods::CreateTransformFromMatrix, {"Mtx"},
                   Flags);
    Class.Function("DestroyActor", &UWorldExtensionMethods::DestroyActor, {"World", "Act"}, Flags);
    Class.Function("Clone", &UWorldExtensionMethods::Clone, {"Object"}, Flags);
    Class.Function("CreateDynamicMaterialInstance", &UWorldExtensionMethods::CreateDynamicMaterialInstance,
                   {"ParentMaterial", "InOuter", "Name"}, Flags);
    Class.Function("CreateDynamicMaterialInstanceNoName",
                   &UWorldExtensionMethods::CreateDynamicMaterialInstanceNoName,
                   {"ParentMaterial", "InOuter"}, Flags);
    Class.Function("SetMaterialAtSectionIndex", &UWorldExtensionMethods::SetMaterialAtSectionIndex,
                   {"SMC", "SectionIndex", "Mtl"}, Flags);
    Class.Function("GetStaticMeshComponent", &UWorldExtensionMethods::GetStaticMeshComponent, {"Act"}, Flags);
    // Defaults are given as text and matched by parameter name, so renaming a parameter means
    // changing its Default entry too.
    Class
        .Function("GetComponentsBoundingBox", &UWorldExtensionMethods::GetComponentsBoundingBox,
                  {"Act", "bNonColliding", "bIncludeFromChildActors"}, Flags)
        .Default("bNonColliding", "false")
        .Default("bIncludeFromChildActors", "false");
    Class.Function("GetFirstPlayerController", &UWorldExtensionMethods::GetFirstPlayerController, {"World"},
                   Flags);
    Class.Function("GetAppCoreSubSys", &UWorldExtensionMethods::GetAppCoreSubSys, {"gameIns"}, Flags);
    Class.Function("RefreshSamplerStates", &UWorldExtensionMethods::RefreshSamplerStates, {"InTexture"},
                   Flags);
    Class.Function("UpdateResource", &UWorldExtensionMethods::UpdateResource, {"InTexture"}, Flags);
}

VELMORA_REGISTER_CLASS(UComponentExtensionMethods, "PuertsExtra")
{
    Class.Function("RegisterActorComponent", &UComponentExtensionMethods::RegisterActorComponent,
                   {"Component"}, EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::Final);
}

VELMORA_REGISTER_CLASS(UObjectIterator, "PuertsExtra")
{
    constexpr EFunctionFlags Flags = EFunctionFlags::Private | EFunctionFlags::Native |
                                     EFunctionFlags::Final | EFunctionFlags::ScriptCallable;
    // None of the registered functions returns the matches; they are left in this property.
    Class.Property("ObjectArray", &UObjectIterator::ObjectArray, EPropertyFlags::Private);
    // A call that gives only Class runs with exclusion flags 2, derived classes included and
    // internal flags 0, to which Init still adds Garbage.
    Class
        .Function("Init", &UObjectIterator::Init,
                  {"Class", "AdditionalExclusionFlags", "bIncludeDerivedClasses", "InternalExclusionFlags"},
                  Flags)
        .Default("AdditionalExclusionFlags", "2")
        .Default("bIncludeDerivedClasses", "true")
        .Default("InternalExclusionFlags", "0");
    Class.Function("InitForClass", &UObjectIterator::InitForClass, {"Class"}, Flags);
}

VELMORA_REGISTER_CLASS(UActorIterator, "PuertsExtra")
{
    constexpr EFunctionFlags Flags = EFunctionFlags::Private | EFunctionFlags::Native |
                                     EFunctionFlags::Final | EFunctionFlags::ScriptCallable;
    Class.Property("CurWorld", &UActorIterator::CurWorld, EPropertyFlags::Private);
    Class.Function("Init", &UActorIterator::Init, {"World"}, Flags);
    Class.Function("IsOk", &UActorIterator::IsOk, Flags);
    Class.Function("Next", &UActorIterator::Next, Flags);
    Class.Function("Get", &UActorIterator::Get, Flags);
}

VELMORA_REGISTER_CLASS(UMapBuildDataRegistryWrap, "PuertsExtra")
{
    constexpr EFunctionFlags Flags = EFunctionFlags::Private | EFunctionFlags::Native;
    Class.Property("Position", &UMapBuildDataRegistryWrap::Position, EPropertyFlags::Private)
        .Property("ClipBoxs", &UMapBuildDataRegistryWrap::ClipBoxs, EPropertyFlags::Private)
        .Property("ClipPolygon", &UMapBuildDataRegistryWrap::ClipPolygon, EPropertyFlags::Private)
        .Property("ClipBottom", &UMapBuildDataRegistryWrap::ClipBottom, EPropertyFlags::Private)
        .Property("ClipTop", &UMapBuildDataRegistryWrap::ClipTop, EPropertyFlags::Private)
        .Property("World", &UMapBuildDataRegistryWrap::World, EPropertyFlags::Private);
    Class.Function("AddToWorld", &UMapBuildDataRegistryWrap::AddToWorld, {"World"}, Flags);
    Class.Function("RemoveFromWorld", &UMapBuildDataRegistryWrap::RemoveFromWorld, Flags);
    Class.Function("SetMapBuildData", &UMapBuildDataRegistryWrap::SetMapBuildData, {"MapBuildData"}, Flags);
}

namespace
{
// The characters a name may not hold.
bool IsValidName(const FString& Name)
{
    // An empty name passes, since the search finds nothing in it.
    return Name.find_first_of("\"' ,\n\r\t") == FString::npos;
}

// Both spawning functions end here, so the null checks on World and Class live in one place and
// give a null actor.
AActor* SpawnAt(UWorld* World, UClass* Class, const FTransform& Transform,
                const FActorSpawnParameters& Params)
{
    return World && Class ? World->SpawnActor(Class, &Transform, Params) : nullptr;
}
} // namespace

AActor* UWorldExtensionMethods::SpawnActor(UWorld* World, UClass* Class, const FTransform& Transform,
                                           ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride,
                                           AActor* Owner, APawn* Instigator)
{
    FActorSpawnParameters Params;
    Params.SpawnCollisionHandlingOverride = SpawnCollisionHandlingOverride;
    Params.Owner = Owner;
    Params.Instigator = Instigator;
    return SpawnAt(World, Class, Transform, Params);
}

AActor* UWorldExtensionMethods::CreateActorFromRightHandMatrix(UWorld* World, const FMatrix& Mtx,
                                                               UClass* Class)
{
    FMatrix Mirror;
    // Multiplying by Mirror on the right negates the Y column of Mtx, which turns right-handed
    // placement into the engine's left-handed one: a translation row of (10, 20, 30) becomes (10,
    // -20, 30). This relies on a default-constructed FMatrix being the identity, as only one
    // element is set.
    Mirror.M[1][1] = -1;
    return SpawnAt(World, Class, FTransform(Mtx * Mirror), FActorSpawnParameters());
}

FTransform UWorldExtensionMethods::CreateTransformFromMatrix(const FMatrix& Mtx)
{
    // The matrix is taken as it is, without the Y mirroring of CreateActorFromRightHandMatrix, so
    // it must already be in the engine's handedness.
    return FTransform(Mtx);
}

bool UWorldExtensionMethods::DestroyActor(UWorld* World, AActor* Act)
{
    // The false argument leaves network forcing off, and the true one lets the level be marked as
    // modified.
    return World && Act && World->DestroyActor(Act, false, true);
}

UObject* UWorldExtensionMethods::Clone(UObject* Object)
{
    // The copy is placed in the transient package, so it is not saved with the original's package.
    // Nothing here keeps a reference to it; the caller must do so to protect it from garbage
    // collection.
    return Object ? StaticDuplicateObject(Object, GetTransientPackage()) : nullptr;
}

UMaterialInstanceDynamic*
UWorldExtensionMethods::CreateDynamicMaterialInstance(UMaterialInterface* ParentMaterial, UObject* InOuter,
                                                      FString Name)
{
    // A name with a forbidden character is dropped, not refused: "Red Metal" holds a space, so the
    // instance is still created, but with an empty name.
    return UMaterialInstanceDynamic::Create(ParentMaterial, InOuter, IsValidName(Name) ? Name : FString());
}

UMaterialInstanceDynamic*
UWorldExtensionMethods::CreateDynamicMaterialInstanceNoName(UMaterialInterface* ParentMaterial,
                                                            UObject* InOuter)
{
    return UMaterialInstanceDynamic::Create(ParentMaterial, InOuter);
}

void UWorldExtensionMethods::SetMaterialAtSectionIndex(UStaticMeshComponent* SMC, int32 SectionIndex,
                                                       UMaterialInterface* Mtl)
{
    // Null is carried through the chain, so a missing component, mesh or render data all end at
    // the one early return below.
    const UStaticMesh* Mesh = SMC ? SMC->GetStaticMesh() : nullptr;
    const FStaticMeshRenderData* RenderData = Mesh ? Mesh->GetRenderData() : nullptr;
    if (!RenderData || RenderData->LODResources.empty())
    {
        return;
    }
    // SectionIndex counts the sections of LOD 0 only; the other levels of detail are not
    // consulted.
    const std::vector<FStaticMeshSection>& Sections = RenderData->LODResources[0].Sections;
    if (SectionIndex < 0 || SectionIndex >= static_cast<int32>(Sections.size()))
    {
        return;
    }
    // A section is not a material slot, so the index has to be translated: if section 1 has
    // MaterialIndex 3, slot 3 is set. Other sections that use slot 3 change with it.
    SMC->SetMaterial(Sections[static_cast<size_t>(SectionIndex)].MaterialIndex, Mtl);
}

UStaticMeshComponent* UWorldExtensionMethods::GetStaticMeshComponent(const AStaticMeshActor* Act)
{
    return Act ? Act->GetStaticMeshComponent() : nullptr;
}

FBox UWorldExtensionMethods::GetComponentsBoundingBox(const AActor* Act, bool bNonColliding,
                                                      bool bIncludeFromChildActors)
{
    // A null actor gives a default-constructed box, so callers should not take the result as proof
    // that the actor exists.
    return Act ? Act->GetComponentsBoundingBox(bNonColliding, bIncludeFromChildActors) : FBox();
}

APlayerController* UWorldExtensionMethods::GetFirstPlayerController(UWorld* World)
{
    return World ? World->GetFirstPlayerController() : nullptr;
}

UAppCoreSubSys* UWorldExtensionMethods::GetAppCoreSubSys(UGameInstance* gameIns)
{
    return gameIns ? gameIns->GetSubsystem<UAppCoreSubSys>() : nullptr;
}

void UWorldExtensionMethods::RefreshSamplerStates(UTexture2D* InTexture)
{
    if (InTexture)
    {
        InTexture->RefreshSamplerStates();
    }
}

void UWorldExtensionMethods::UpdateResource(UTexture2D* InTexture)
{
    if (InTexture)
    {
        // This recreates the texture's render resource, which is heavier work than refreshing its
        // sampler states.
        InTexture->UpdateResource();
    }
}

void UComponentExtensionMethods::RegisterActorComponent(UActorComponent* Component)
{
    // A component reaches its world through its owner, so one without an owner is silently left
    // unregistered.
    if (Component && Component->GetOwner())
    {
        Component->RegisterComponent();
    }
}

// Matches are appended to ObjectArray, which is not emptied first, so a second call on the same
// instance keeps the earlier results and may list an object twice. The array is a snapshot:
// objects created afterwards are not in it.
void UObjectIterator::Init(UClass* Class, int32 AdditionalExclusionFlags, bool bIncludeDerivedClasses,
                           int32 InternalExclusionFlags)
{
    if (!Class)
    {
        return;
    }
    // Garbage is never visited, whatever the internal flags asked.
    const EInternalObjectFlags Internal =
        static_cast<EInternalObjectFlags>(InternalExclusionFlags) | EInternalObjectFlags::Garbage;
    for (FObjectIterator It(Class, bIncludeDerivedClasses,
                            static_cast<EObjectFlags>(AdditionalExclusionFlags), Internal);
         It; ++It)
    {
        ObjectArray.push_back(*It);
    }
}

void UObjectIterator::InitForClass(UClass* Class)
{
    if (!Class)
    {
        return;
    }
    // Derived classes are included and class default objects left out. No internal flags are
    // passed, so the iterator's own default applies, unlike in Init.
    for (FObjectIterator It(Class, true, RF_ClassDefaultObject); It; ++It)
    {
        ObjectArray.push_back(*It);
    }
}

// Destroying the held iterator needs the full FActorIterator type, which is available here.
UActorIterator::~UActorIterator() = default;

void UActorIterator::Init(UWorld* World)
{
    // A running iteration is not restarted: Init does nothing until the current iterator has been
    // released at its end. After that the same object can be used again, also with another world.
    if (ActorIteratorState || !World)
    {
        return;
    }
    CurWorld = World;
    ActorIteratorState = std::make_unique<FActorIterator>(World);
}

// Besides answering, this releases an iterator that has reached its end, so it can change state.
// False means not started or finished, without telling which.
bool UActorIterator::IsOk()
{
    if (!ActorIteratorState)
    {
        return false;
    }
    if (!*ActorIteratorState)
    {
        ActorIteratorState.reset();
        return false;
    }
    return true;
}

void UActorIterator::Next()
{
    if (!ActorIteratorState)
    {
        return;
    }
    if (!*ActorIteratorState)
    {
        ActorIteratorState.reset();
        return;
    }
    // The increment acts on the iterator, not on the pointer holding it. With two actors, the
    // first Next moves to the second actor and the next one moves to the end; the spent iterator
    // stays held until another IsOk, Next or Get finds it finished and releases it.
    ++*ActorIteratorState;
}

// Reading does not advance, so repeated calls without Next return the same actor. Null means that
// there is no current actor.
AActor* UActorIterator::Get()
{
    if (!ActorIteratorState)
    {
        return nullptr;
    }
    if (!*ActorIteratorState)
    {
        ActorIteratorState.reset();
        return nullptr;
    }
    // The first dereference gives the iterator, the second its current actor.
    return **ActorIteratorState;
}

void UMapBuildDataRegistryWrap::AddToWorld([[maybe_unused]] UWorld* InWorld) {}

void UMapBuildDataRegistryWrap::RemoveFromWorld() {}

void UMapBuildDataRegistryWrap::SetMapBuildData([[maybe_unused]] UMapBuildDataRegistry* MapBuildData) {}
