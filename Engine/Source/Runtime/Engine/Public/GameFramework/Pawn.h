// APawn: an actor a controller can possess. Game thread.
#pragma once
#include "GameFramework/Actor.h"

class AController;
class APlayerController;

class APawn : public AActor
{
    VELMORA_CLASS(APawn, AActor)

    APlayerController* GetController() const { return Controller; }
    bool IsPlayerControlled() const { return Controller != nullptr; }

    // Called by the controller's Possess / UnPossess; call Super's versions.
    virtual void PossessedBy(APlayerController* NewController);
    virtual void UnPossessed();
    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    APlayerController* Controller = nullptr;
};
