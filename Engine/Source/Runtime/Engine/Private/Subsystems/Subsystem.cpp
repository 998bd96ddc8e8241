/*
 * Creates, looks up and shuts down the subsystems that belong to one outer object. Initialize
 * finds candidate classes through reflection, asks each class's default object whether it is
 * wanted, then constructs and initializes the accepted ones one at a time. Lookups and garbage
 * collection both work from the same list, which Deinitialize walks backwards and then empties.
 */
#include "Subsystems/Subsystem.h"

#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "Subsystems/WorldSubsystem.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/UObjectIterator.h"
#include <algorithm>

VELMORA_REGISTER_CLASS(USubsystem, "Engine") {}

VELMORA_REGISTER_CLASS(UGameInstanceSubsystem, "Engine") {}

VELMORA_REGISTER_CLASS(UWorldSubsystem, "Engine") {}

VELMORA_REGISTER_CLASS(UTickableWorldSubsystem, "Engine") {}

FSubsystemCollectionBase::FSubsystemCollectionBase(UObject* InOuter, UClass* InBaseClass)
    : Outer(InOuter), BaseClass(InBaseClass)
{
}

FSubsystemCollectionBase::~FSubsystemCollectionBase() = default;

void FSubsystemCollectionBase::Initialize()
{
    // Deinitialize leaves this flag set, so a collection is filled at most once.
    if (bInitialized)
    {
        return;
    }
    bInitialized = true;
    std::vector<UClass*> Classes;
    for (TObjectIterator<UClass> It; It; ++It)
    {
        UClass* Class = *It;
        if (Class != BaseClass && Class->IsChildOf(BaseClass) && !Class->IsAbstract())
        {
            Classes.push_back(Class);
        }
    }
    // Object iteration order is no basis for start-up order; sorting by path name makes creation,
    // and so lookup, order repeatable.
    std::sort(Classes.begin(), Classes.end(),
              [](const UClass* A, const UClass* B) { return A->GetPathName() < B->GetPathName(); });
    for (UClass* Class : Classes)
    {
        const USubsystem* Default = static_cast<const USubsystem*>(Class->GetDefaultObject());
        if (!Default || !Default->ShouldCreateSubsystem(Outer))
        {
            continue;
        }
        USubsystem* Subsystem = NewObject<USubsystem>(Outer, Class);
        if (!Subsystem)
        {
            continue;
        }
        // Added before its Initialize runs, so the collection passed in already finds this
        // subsystem and those earlier in path order, but none of the later ones.
        Subsystems.push_back(Subsystem);
        Subsystem->Initialize(*this);
    }
}

void FSubsystemCollectionBase::Deinitialize()
{
    // Reverse order lets a subsystem still use those initialized before it while it shuts down.
    for (auto It = Subsystems.rbegin(); It != Subsystems.rend(); ++It)
    {
        if (*It)
        {
            (*It)->Deinitialize();
        }
    }
    Subsystems.clear();
}

USubsystem* FSubsystemCollectionBase::GetSubsystemInternal(const UClass* SubsystemClass) const
{
    if (!SubsystemClass)
    {
        return nullptr;
    }
    for (USubsystem* Subsystem : Subsystems)
    {
        // IsA also accepts derived classes, so asking for a base class returns the first match in
        // creation order.
        if (Subsystem && Subsystem->IsA(SubsystemClass))
        {
            return Subsystem;
        }
    }
    return nullptr;
}

void FSubsystemCollectionBase::AddReferencedObjects(FReferenceCollector& Collector)
{
    Collector.AddReferencedObjects(Subsystems);
}

void USubsystem::Initialize([[maybe_unused]] FSubsystemCollectionBase& Collection)
{
    bInitialized = true;
}

void USubsystem::Deinitialize()
{
    bInitialized = false;
}

UGameInstance* UGameInstanceSubsystem::GetGameInstance() const
{
    return Cast<UGameInstance>(GetOuter());
}

UWorld* UWorldSubsystem::GetWorld() const
{
    return Cast<UWorld>(GetOuter());
}
