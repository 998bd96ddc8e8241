/*
 * Walks a world's actors of one class over a snapshot taken at construction, so actors spawned
 * later are not visited. Each candidate is checked when reached, which skips one destroyed during
 * the walk.
 */
#include "EngineUtils.h"

#include "Engine/World.h"

FActorIterator::FActorIterator(const UWorld* World, const UClass* InClass) : Class(InClass)
{
    if (World)
    {
        const std::vector<AActor*> Snapshot = World->GetActors();
        Actors.assign(Snapshot.begin(), Snapshot.end());
    }
    Advance();
}

void FActorIterator::Advance()
{
    Current = nullptr;
    while (Next < Actors.size())
    {
        AActor* Candidate = Actors[Next++].Get();
        if (IsValid(Candidate) && !Candidate->IsActorBeingDestroyed() && Candidate->IsA(Class))
        {
            Current = Candidate;
            return;
        }
    }
}
