// The script side of the AI material client: a task that runs one generation and reports it, and
// the function library that starts tasks and compares PNG files. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"

#include <map>
#include <vector>

class UTexture2D;
struct QMAIWorkerResult;

DECLARE_DYNAMIC_DELEGATE_OneParam(FOnQMAIGenerated, bool, bSuccess);

class UQMAIGenerationTask : public UObject
{
    VELMORA_CLASS(UQMAIGenerationTask, UObject)

    // Runs once; the outcome arrives on a later frame through the properties and OnCompleted.
    void Start(UTexture2D* BaseColor, FString SourcePath, FString MaterialType);
    void Cancel();

    FOnQMAIGenerated OnCompleted;
    bool bFinished = false;
    bool bSuccess = false;
    int32 Code = -1;
    FString Message;
    bool bCacheHit = false;
    FString Key;
    FString Route;
    FString TypeCode;
    std::vector<FString> Blocked;
    FString Fallback;
    bool bLooksLikeWood = false;
    FString AlgoVersion;
    std::map<FString, double> StageSeconds;
    FString NormalPath;
    FString RoughnessPath;
    FString HeightPath;
    FString AlbedoPath;

    // Sets the result once, leaves the root set and fires OnCompleted.
    void FinishGenerationTask(int32 InCode, const FString& InMessage, bool bInCacheHit, const FString& InKey,
                              const std::vector<FString>& MapPaths);
    // Reads the route report of a finished generation into the task, then finishes it.
    void ParseRouteReport(int32 InCode, const FString& InMessage, bool bInCacheHit, const FString& InKey,
                          const std::vector<FString>& MapPaths, const FString& RouteText);

private:
    void FailToStart(int32 InCode, const FString& Detail);

    bool bStarted = false;
};

class UQMAIBlueprintLibrary : public UObject
{
    VELMORA_CLASS(UQMAIBlueprintLibrary, UObject)

    static UQMAIGenerationTask* GenerateAITextures(UTexture2D* BaseColor, FString SourcePath,
                                                   FString MaterialType);
    static FString GetAITextureCacheDir();
    static bool IsAITextureGenerating();
    static FString ComparePngPixels(FString PathA, FString PathB);
};

// "wood" for "木纹", "stone" for "大理石", "混凝土" and "粗糙石材", "other" for anything else.
FString QMAIMaterialTypeFor(const FString& MaterialType);
// Half the logical processors, at least 1 and at most 12.
int32 QMAIThreadCountFor(int32 LogicalProcessors);
// Reads the texture back through a render target and encodes it as PNG; false with OutError.
bool ReadBackBaseColorPng(UTexture2D* Texture, std::vector<uint8>& OutPng, FString& OutError);
