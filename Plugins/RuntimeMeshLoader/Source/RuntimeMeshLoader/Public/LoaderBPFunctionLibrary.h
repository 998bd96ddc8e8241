// Script-facing reading of model files into mesh records, and building static meshes from them.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"
#include "UObject/Object.h"

class UStaticMesh;
class UStaticMeshComponent;

// Static functions only. Each call imports with its own importer and keeps nothing afterwards.
// Derives from UObject until the engine has a function-library base class.
class ULoaderBPFunctionLibrary : public UObject
{
    VELMORA_CLASS(ULoaderBPFunctionLibrary, UObject)

    // Reads the model file at filepath (UTF-8; Relative is taken below the project's content
    // folder). An empty path, an unreadable file (with a second line naming the file and the
    // importer's reason) or a read without triangles give a default result (bSuccess false) and
    // warnings on LogTemp. Headers declaring more elements than the file can hold are refused
    // before the importer sees them, and the import runs under an address-space bound.
    static FReturnedData LoadMesh(FString filepath, EPathType type = EPathType::Absolute);
    // Reads the text of a model file; the importer detects the format from the content.
    static FReturnedData LoadMeshFromString(const FString& Data);

    // Rebuilds StaticMesh from the records, record k as LOD k: cancels the mesh's background
    // builds first, appends material slots up to the largest triangle group, then queues a
    // distance-field build or reports the mesh's job as done. Triangles the records cannot form
    // (an index outside Vertices, a repeated vertex, a third triangle on an edge) are dropped.
    // True when a distance-field build was queued. Data is only read.
    static bool MeshInfoConverStaticMesh(FReturnedData& Data, UStaticMesh* StaticMesh,
                                         bool bForceSkipDistanceField = false);
    // Native form for callers that build one record of a larger set at a time: warnings number the
    // records from FirstRecordNumber.
    static bool MeshInfoConverStaticMesh(FReturnedData& Data, UStaticMesh* StaticMesh,
                                         bool bForceSkipDistanceField, int32 FirstRecordNumber);
    // Reads the model file at Path (UTF-8) and rebuilds MeshOut from it as one LOD with a section
    // per scene mesh, after cancelling the mesh's background builds. An unreadable file logs
    // "Runtime Mesh Loader: Read mesh file failure.\n" and the reason, and a file without triangles
    // one warning; both leave MeshOut untouched. OutData receives the records read (bSuccess false
    // on failure).
    static void ImportMeshByPath(const FString& Path, UStaticMesh* MeshOut, bool bForceSkipDistanceField,
                                 FReturnedData& OutData);
    // The script form, which drops the records.
    static void ImportMeshByPath(FString Path, UStaticMesh* MeshOut, bool bForceSkipDistanceField);
    // Writes the distance field of LOD 0 to InPath: to a temporary file beside it first, moved over
    // InPath only once complete, so a failed write keeps the old file. False without a finished
    // distance field, or when the file could not be written whole.
    static bool SaveStaticMeshDF(const UStaticMesh* StaticMesh, const FString& InPath);
    // Reads a file SaveStaticMeshDF wrote into LOD 0's distance field (giving LOD 0 an empty one
    // first when it has none). A file whose counts, offsets, size or flags do not fit is refused
    // and the volume keeps what it held. The components' render state is the caller's to refresh.
    static bool LoadStaticMeshDF(UStaticMesh* StaticMesh, const FString& InPath);
    // Has the renderer rebuild the component's render state; null does nothing.
    static void MarkRenderStateDirty(UStaticMeshComponent* StaticMesh);
};
