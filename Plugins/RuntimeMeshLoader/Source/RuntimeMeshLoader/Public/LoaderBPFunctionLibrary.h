// Script-facing reading of model files into mesh records. Game thread.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"
#include "UObject/Object.h"

// Static functions only. Each call imports with its own importer and keeps nothing afterwards.
class ULoaderBPFunctionLibrary : public UObject
{
    VELMORA_CLASS(ULoaderBPFunctionLibrary, UObject)

    // Reads the model file at filepath (UTF-8; Relative is taken below the project's content
    // folder). An empty path, an unreadable file or a scene without meshes give a default result
    // (bSuccess false), the first two with a warning on LogTemp.
    static FReturnedData LoadMesh(FString filepath, EPathType type = EPathType::Absolute);
    // Reads the text of a model file; the importer detects the format from the content.
    static FReturnedData LoadMeshFromString(const FString& Data);
};
