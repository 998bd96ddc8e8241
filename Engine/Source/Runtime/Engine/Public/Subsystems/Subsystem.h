// Subsystems: objects the engine makes once per owner (game instance or world) for every
// registered, non-abstract subclass of the owner's subsystem base, found later by class.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include <vector>

class FReferenceCollector;
class USubsystem;

// The subsystems of one owner, in creation order (sorted by class path, so the order is stable).
class FSubsystemCollectionBase
{
public:
    FSubsystemCollectionBase(UObject* InOuter, UClass* InBaseClass);
    ~FSubsystemCollectionBase();
    FSubsystemCollectionBase(const FSubsystemCollectionBase&) = delete;
    FSubsystemCollectionBase& operator=(const FSubsystemCollectionBase&) = delete;

    // Creates and initialises every subsystem class that wants this outer. Once only.
    void Initialize();
    // Deinitialises in reverse creation order and forgets them.
    void Deinitialize();
    bool IsInitialized() const { return bInitialized; }

    // The subsystem of SubsystemClass or of a subclass of it, or null.
    USubsystem* GetSubsystemInternal(const UClass* SubsystemClass) const;
    const std::vector<USubsystem*>& GetSubsystems() const { return Subsystems; }
    void AddReferencedObjects(FReferenceCollector& Collector);

private:
    UObject* Outer;
    UClass* BaseClass;
    std::vector<USubsystem*> Subsystems;
    bool bInitialized = false;
};

class USubsystem : public UObject
{
    VELMORA_CLASS(USubsystem, UObject)

    // Return false to be skipped for this outer.
    virtual bool ShouldCreateSubsystem([[maybe_unused]] UObject* Outer) const { return true; }
    // Call Super's versions.
    virtual void Initialize(FSubsystemCollectionBase& Collection);
    virtual void Deinitialize();
    bool IsInitialized() const { return bInitialized; }

private:
    bool bInitialized = false;
};
