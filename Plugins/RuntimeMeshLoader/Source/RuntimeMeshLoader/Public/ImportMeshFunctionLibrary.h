// Script-facing one-call import of a model file into a new static mesh. Game thread.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"
#include "UObject/Object.h"

class FMeshDescription;
class UStaticMesh;

class UImportMeshFunctionLibrary : public UObject
{
    VELMORA_CLASS(UImportMeshFunctionLibrary, UObject)

    // Reads the model at filepath and builds a new public, standalone static mesh from all its
    // meshes (one LOD, a polygon group per material index, the default surface material in every
    // slot), then queues its distance field or reports its job to WorldContextObject's world. None,
    // with a warning, for an empty path, an unreadable file or a scene without meshes; none without
    // a message when no triangle can be formed. A null WorldContextObject puts the mesh in the
    // transient package, and no job is reported.
    static UStaticMesh* LoadMeshToStaticMesh(UObject* WorldContextObject, FString filepath,
                                             bool bForceSkipDistanceField = false);

    // One description of every record: vertices, instances with their tangent basis, white colour and
    // four UV channels, and a triangle per three Triangles entries in the group of the record's
    // material index. A triangle naming no vertex of its record is skipped.
    static void TempDataToMeshDescription(const FTempData& Data, FMeshDescription& OutDescription);
};
