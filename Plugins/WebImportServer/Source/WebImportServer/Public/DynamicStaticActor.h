// ADynamicStaticActor: a wall or other generated geometry, one static mesh built from all of its
// records on its one mesh component. Game thread.
#pragma once
#include "CoreTypes.h"
#include "DTO_ExhibitoryEntity.h"
#include "GameFramework/Actor.h"
#include "MeshLoaderTypes.h"
#include <vector>

class UStaticMesh;
class UStaticMeshComponent;

class ADynamicStaticActor : public AActor
{
    VELMORA_CLASS(ADynamicStaticActor, AActor)
    ADynamicStaticActor();

    // Creates the mesh on first use (with one default material slot), else rebuilds the same
    // mesh object; builds it from MeshInfos when there are records, then applies the
    // "BlockAllDynamic" collision profile with overlap events.
    void InitMesh();
    // Keeps the records and runs InitMesh.
    void InitMeshFromMeshInfo(const std::vector<FMeshInfo2>& _MeshInfos);
    // Turns the one record (the inner wall surface) into a closed cover slab CoverOffset thick,
    // its lowest and highest vertices first moved down and up by HeightOffset (kept in MeshInfos
    // whatever follows), and makes it the actor's mesh with its move-collision proxies. Does
    // nothing once the actor has a mesh, or when a cover vertex lies over a triangle of a floor
    // actor in top view; a bad record is logged as an Error.
    void GenerateCoverMesh(float CoverOffset, float HeightOffset, std::vector<AActor*> FloorActors);

    UStaticMeshComponent* MeshComponent = nullptr;
    // The generated mesh; the next InitMesh after BeginPlay makes a fresh one.
    UStaticMesh* StaticMesh = nullptr;
    std::vector<FMeshInfo2> MeshInfos;
    FDTO_ExhibitoryEntity Entity;
    bool bSkipDistanceField = false;

protected:
    void PostActorCreated() override;
    void BeginPlay() override;

private:
    // A new transient mesh with one default material slot, shown by MeshComponent.
    void CreateStaticMesh();
};
