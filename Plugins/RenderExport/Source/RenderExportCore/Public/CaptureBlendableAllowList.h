// Post-process materials of an export: every rendered frame suppresses the blendables of the world's
// post-process volumes whose base material is not on r.RenderExport.PostProcess.MaterialAllowList,
// and writes their weights back afterwards; the allowed depth-of-field material gets a kernel scale
// for the export's resolution for the whole capture. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "UObject/WeakObjectPtr.h"

#include <vector>

class UMaterialInstanceDynamic;
class UObject;
class UWorld;
struct FPostProcessSettings;

struct FBlendableWeightRestore
{
    FPostProcessSettings* Settings = nullptr;
    int32 Index = -1;
    float Weight = 0.0f;
};

struct FDofParamRestore
{
    TWeakObjectPtr<UMaterialInstanceDynamic> Material;
    FString ParameterName;
    float OldValue = 0.0f;
};

// The allow-list: split at "," and ";", names trimmed, empty ones dropped.
std::vector<FString> ParseMaterialAllowList();
// The base material's name for a material, else the object's own name; empty for null.
FString GetBaseMaterialName(const UObject* Object);
bool IsAllowListedMaterial(const UObject* Object);

// Zeroes the weights of the blendables that may not render (all of them unless bAllow and the list
// names some); Restore records what to write back.
void ApplyBlendableAllowList(std::vector<FBlendableWeightRestore>& Restore, UWorld* World, bool bAllow,
                             bool bLog);
void RestoreBlendableWeights(std::vector<FBlendableWeightRestore>& Restore);

// The depth-of-field kernel scale for an output: 1 without an allow-list, the forced setting when one
// is given, else output height over the viewport's height, clamped to 1..8.
float ComputeDofKernelScale(const FIntPoint& OutputSize);
void ApplyDofKernelCompensation(std::vector<FDofParamRestore>& Restore, UWorld* World, float Scale,
                                bool bLog);
void RestoreDofKernelParams(std::vector<FDofParamRestore>& Restore);

// Restores the blendable weights when it leaves scope, so a frame that returns early gives them back.
class FBlendableAllowListScope
{
public:
    FBlendableAllowListScope(UWorld* World, bool bAllow, bool bLog)
    {
        ApplyBlendableAllowList(Restore, World, bAllow, bLog);
    }
    ~FBlendableAllowListScope() { RestoreBlendableWeights(Restore); }
    FBlendableAllowListScope(const FBlendableAllowListScope&) = delete;
    FBlendableAllowListScope& operator=(const FBlendableAllowListScope&) = delete;

private:
    std::vector<FBlendableWeightRestore> Restore;
};
