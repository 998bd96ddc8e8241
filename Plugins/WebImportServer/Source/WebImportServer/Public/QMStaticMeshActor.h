// AQMStaticMeshActor: a scene model the script layer fills with mesh records, one static mesh
// per record, or imports from a model file. Game thread.
#pragma once
#include "CoreTypes.h"
#include "DTO_ExhibitoryEntity.h"
#include "Engine/StaticMeshActor.h"
#include "MeshLoaderTypes.h"
#include <vector>

class UStaticMesh;
class UStaticMeshComponent;

class AQMStaticMeshActor : public AStaticMeshActor
{
    VELMORA_CLASS(AQMStaticMeshActor, AStaticMeshActor)

    // One new transient mesh per record: record 0 on the root component (made Movable), record
    // i on a new component "StaticMeshComponent_<i>" attached to the root, listed in
    // MeshCompArray. The components of an earlier call, and the collision proxies attached to
    // them, are destroyed first. Nothing happens without records.
    void InitMesh();
    // One new mesh from all records on the root component; the records are kept in MeshInfos.
    // Mobility and MeshCompArray stay as they are.
    virtual void InitMeshFromMeshInfo(const std::vector<FMeshInfo2>& _MeshInfos);
    // Imports the model file into one new mesh on the root component (made Movable), never with
    // a distance field, and keeps the records read. A failed import (its reason logged) leaves the
    // actor as it was: the mesh shown and the records stay.
    void LoadMeshFormPath(FString InStr);

    FDTO_ExhibitoryEntity Entity;
    bool bSkipDistanceField = false;
    // Kept for the script layer; native code does not read it.
    bool bIsImport = false;
    std::vector<FMeshInfo2> MeshInfos;
    // The extra components made by InitMesh, in creation order.
    std::vector<UStaticMeshComponent*> MeshCompArray;

private:
    UStaticMesh* NewTransientMesh();
    void DestroyExtraComponents();
};
