/*
 * Temporarily edits the post-process volumes of a world: it zeroes blendable weights except those
 * of allow-listed materials, and writes two scalar parameters on allow-listed dynamic instances,
 * using a factor derived from the output height. The allow list comes from a console variable that
 * is parsed afresh at each check. Both edits save the old values in a list owned by the caller,
 * and the matching restore function plays that list back and empties it. Kernel compensation skips
 * zero-weight blendables, so it must run after the weights are settled to touch just the materials
 * still in effect.
 */
#include "CaptureBlendableAllowList.h"

#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "String/Printf.h"
#include "String/StringUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
// The kernel's reach in viewport pixels at scale 1.
constexpr double KernelReachPixels = 18.0;

// Gives the log a visible marker for an empty list instead of a blank field.
FString JoinOrNone(const std::vector<FString>& Items)
{
    return Items.empty() ? FString("无") : StringUtils::Join(Items, ", ");
}

// Returns raw pointers in the world's actor order, so the result is for immediate use. A null
// world gives an empty list.
std::vector<APostProcessVolume*> GetPostProcessVolumes(UWorld* World)
{
    std::vector<APostProcessVolume*> Volumes;
    if (!World)
        return Volumes;
    for (AActor* Actor : World->GetActors())
    {
        if (APostProcessVolume* Volume = Cast<APostProcessVolume>(Actor))
            Volumes.push_back(Volume);
    }
    return Volumes;
}
} // namespace

// Splits on commas first, then splits each piece on semicolons, so both separators can be mixed.
// Blank names are dropped after trimming: "A, B;;C" gives A, B and C.
std::vector<FString> ParseMaterialAllowList()
{
    std::vector<FString> Names;
    const FString Text = RenderExportCVars::GetString("r.RenderExport.PostProcess.MaterialAllowList");
    for (const FString& Piece : StringUtils::ParseIntoArray(Text, ",", true))
    {
        for (const FString& Part : StringUtils::ParseIntoArray(Piece, ";", true))
        {
            const std::string_view Name = StringUtils::TrimStartAndEnd(Part);
            if (!Name.empty())
                Names.emplace_back(Name);
        }
    }
    return Names;
}

// Resolves a material instance to its base material, so one allow-list entry covers the instances
// made from it. Without a base, or for an object that is no material, the object's own name is
// used; null gives an empty name.
FString GetBaseMaterialName(const UObject* Object)
{
    if (!Object)
        return FString();
    if (const UMaterialInterface* Material = Cast<UMaterialInterface>(Object))
    {
        if (const UMaterial* Base = Material->GetMaterial())
            return Base->GetName();
    }
    return Object->GetName();
}

// Compares whole names and ignores case, so "blur" matches "Blur" but not "BlurFar". An empty list
// matches nothing.
bool IsAllowListedMaterial(const UObject* Object)
{
    if (!Object)
        return false;
    const std::vector<FString> List = ParseMaterialAllowList();
    if (List.empty())
        return false;
    const FString Name = GetBaseMaterialName(Object);
    return std::any_of(List.begin(), List.end(),
                       [&](const FString& Entry)
                       { return StringUtils::Equals(Entry, Name, ESearchCase::IgnoreCase); });
}

// Zeroes the positive weights that are not let through and saves each one in Restore. The saved
// pointers refer to settings inside the volumes, so those volumes and their blendable arrays must
// stay in place until RestoreBlendableWeights has run.
void ApplyBlendableAllowList(std::vector<FBlendableWeightRestore>& Restore, UWorld* World, bool bAllow,
                             bool bLog)
{
    // Earlier records are discarded here, not played back. Restore the previous pass before
    // starting another, or its saved weights are lost.
    Restore.clear();
    if (!World)
        return;
    // With bAllow false or an empty list nothing is let through, and each positive weight goes to
    // zero.
    const bool bAllowActive = bAllow && !ParseMaterialAllowList().empty();
    const std::vector<APostProcessVolume*> Volumes = GetPostProcessVolumes(World);
    int32 Kept = 0, Zeroed = 0;
    std::vector<FString> KeptList, ZeroedList, AlreadyZero;
    for (APostProcessVolume* Volume : Volumes)
    {
        FPostProcessSettings& Settings = Volume->Settings;
        std::vector<FWeightedBlendable>& Blendables = Settings.WeightedBlendables.Array;
        for (size_t I = 0; I < Blendables.size(); ++I)
        {
            FWeightedBlendable& Blendable = Blendables[I];
            // A weight already at zero gets no record, so restoring leaves it alone. It is listed
            // separately in the log to tell an inactive effect from one suppressed here.
            if (Blendable.Weight <= 0.0f)
            {
                if (bLog)
                    AlreadyZero.push_back(GetBaseMaterialName(Blendable.Object));
                continue;
            }
            if (bAllowActive && IsAllowListedMaterial(Blendable.Object))
            {
                ++Kept;
                if (bLog)
                {
                    const UMaterialInterface* Material = Cast<UMaterialInterface>(Blendable.Object);
                    const FString Kind =
                        Material ? Printf("complete=%d", Material->GetMaterial() ? 1 : 0) : FString("非材质");
                    KeptList.push_back(Printf(
                        "%s(obj=%s w=%.2f MID=%s %s)", GetBaseMaterialName(Blendable.Object).c_str(),
                        Blendable.Object ? Blendable.Object->GetName().c_str() : "null", Blendable.Weight,
                        Cast<UMaterialInstanceDynamic>(Blendable.Object) ? "是" : "否", Kind.c_str()));
                }
                continue;
            }
            // The save has to come before the weight is cleared below; the log text also needs the
            // old value.
            Restore.push_back({&Settings, int32(I), Blendable.Weight});
            ++Zeroed;
            if (bLog)
                ZeroedList.push_back(
                    Printf("%s(w=%.2f)", GetBaseMaterialName(Blendable.Object).c_str(), Blendable.Weight));
            Blendable.Weight = 0.0f;
        }
    }
    // This short count is emitted at Verbose whatever bLog says; bLog controls just the detailed
    // report.
    UE_LOG(LogRenderExport, Verbose, "[DOF-M_Blur] blendable allow-list: kept=%d zeroed=%d (volumes=%d)",
           Kept, Zeroed, int32(Volumes.size()));
    if (bLog)
    {
        UE_LOG(LogRenderExport, Log,
               "[DOF-M_Blur] 后处理材质: 白名单=\"%s\" 本次放行=%s | 放行 %d 张: %s | 压 0 %d 张: %s | "
               "权重本来就 0(未参与, 景深开关关掉就是这个): %s (PPV %d 个, showflag 由调用方设)",
               RenderExportCVars::GetString("r.RenderExport.PostProcess.MaterialAllowList").c_str(),
               bAllowActive ? "是" : "否(全压 0 = 老行为)", Kept, JoinOrNone(KeptList).c_str(), Zeroed,
               JoinOrNone(ZeroedList).c_str(), JoinOrNone(AlreadyZero).c_str(), int32(Volumes.size()));
    }
}

// Writes the saved weights back and empties the list, so a second call does nothing. The index is
// checked against the current array size because the array may have shrunk since the weight was
// saved.
void RestoreBlendableWeights(std::vector<FBlendableWeightRestore>& Restore)
{
    for (auto It = Restore.rbegin(); It != Restore.rend(); ++It)
    {
        if (It->Settings && It->Index >= 0 &&
            It->Index < int32(It->Settings->WeightedBlendables.Array.size()))
            It->Settings->WeightedBlendables.Array[size_t(It->Index)].Weight = It->Weight;
    }
    Restore.clear();
}

// Returns the factor by which the blur kernel should grow so that it covers a similar share of the
// picture at output size as at the reference height. An empty allow list or a height below 1 gives
// the neutral 1.0.
float ComputeDofKernelScale(const FIntPoint& OutputSize)
{
    const int32 H = OutputSize.Y;
    if (ParseMaterialAllowList().empty() || H < 1)
        return 1.0f;
    float K = RenderExportCVars::GetFloat("r.RenderExport.PostProcess.DofKernelScale");
    // A positive console value overrides the automatic ratio and is limited to 1 to 16, so 0.5
    // becomes 1. Zero or a negative value falls through to the automatic path.
    if (K > 0.0f)
    {
        K = std::clamp(K, 1.0f, 16.0f);
        UE_LOG(LogRenderExport, Log, "[DOF-M_Blur] kernel scale: %.2f (%s) => reach ~%.0fpx", K,
               K > 1.0001f ? "cvar 强制" : "cvar=1 补偿关闭, 与视口同像素尺度; 设 0 回自动",
               KernelReachPixels * K);
        return K;
    }
    int32 R = RenderExportCVars::GetInt("r.RenderExport.PostProcess.DofRefHeight");
    const char* Source = "cvar";
    // The reference height is the console value if positive, else the game viewport's height, else
    // 1080. Source records which one was used for the log.
    if (R < 1)
    {
        const FViewport* Viewport =
            GEngine && GEngine->GameViewport ? GEngine->GameViewport->GetViewport() : nullptr;
        R = Viewport ? Viewport->GetSizeXY().Y : 0;
        Source = "game-viewport";
        if (R < 1)
        {
            R = 1080;
            Source = "fallback-1080";
        }
    }
    // An output of 2160 against a reference of 1080 gives 2.0, a logged reach of 36 pixels. An
    // output of 720 would give 0.67 and is raised to 1.0, so the kernel is not shrunk; the upper
    // limit is 8.
    const float S = float(std::clamp(double(H) / double(std::max(R, 1)), 1.0, 8.0));
    UE_LOG(LogRenderExport, Log,
           "[DOF-M_Blur] kernel scale: %.2f (output %dpx / ref %dpx [%s]), tap cap %.0f => reach ~%.0fpx", S,
           H, R, Source, RenderExportCVars::GetFloat("r.RenderExport.PostProcess.DofTapCap"),
           KernelReachPixels * S);
    return S;
}

// Writes the scale and tap cap to allow-listed dynamic instances with a positive weight, saving
// two records per instance visited.
void ApplyDofKernelCompensation(std::vector<FDofParamRestore>& Restore, UWorld* World, float Scale, bool bLog)
{
    const float TapCap = RenderExportCVars::GetFloat("r.RenderExport.PostProcess.DofTapCap");
    // Undoing the previous pass first makes the reads below see the original values, not values
    // written by an earlier call. It also means that the early return leaves the instances
    // uncompensated.
    RestoreDofKernelParams(Restore);
    if (!World || Scale <= 1.0001f || ParseMaterialAllowList().empty())
    {
        if (bLog)
            UE_LOG(LogRenderExport, Log, "[DOF-M_Blur] 分辨率补偿: 不写（scale=%.2f<=1 或白名单为空）",
                   Scale);
        return;
    }
    // The tap cap does not go below 8, whatever the console variable holds.
    const float NewTapCap = std::max(TapCap, 8.0f);
    std::vector<FString> Written;
    for (APostProcessVolume* Volume : GetPostProcessVolumes(World))
    {
        for (const FWeightedBlendable& Blendable : Volume->Settings.WeightedBlendables.Array)
        {
            UMaterialInstanceDynamic* Instance = Cast<UMaterialInstanceDynamic>(Blendable.Object);
            if (Blendable.Weight <= 0.0f || !Instance || !IsAllowListedMaterial(Instance))
                continue;
            float OldScale = 0.0f, OldTapCap = 0.0f;
            // A failed read is recorded as 0, and 0 is then what the restore writes back.
            if (!Instance->GetScalarParameterValue("KernelScale", OldScale))
                OldScale = 0.0f;
            if (!Instance->GetScalarParameterValue("KernelTapCap", OldTapCap))
                OldTapCap = 0.0f;
            Restore.push_back({Instance, "KernelScale", OldScale});
            Restore.push_back({Instance, "KernelTapCap", OldTapCap});
            Instance->SetScalarParameterValue("KernelScale", Scale);
            Instance->SetScalarParameterValue("KernelTapCap", NewTapCap);
            if (bLog)
                Written.push_back(Printf("%s: KernelScale %.3f->%.3f, KernelTapCap %.3f->%.3f",
                                         Instance->GetName().c_str(), OldScale, Scale, OldTapCap, NewTapCap));
        }
    }
    if (bLog)
    {
        // Restore was emptied at the start and gains two records per write, so half its size is
        // the number of writes. An instance shared by two volumes counts twice.
        const int32 Count = int32(Restore.size() / 2);
        UE_LOG(LogRenderExport, Log, "[DOF-M_Blur] 分辨率补偿: 写入 %d 张 MID%s%s", Count,
               Count > 0 ? " | " : "",
               Count > 0 ? StringUtils::Join(Written, "; ").c_str()
                         : "（一张都没写到：景深权重 0 / 没跑 InitDOFMID / 白名单没匹配上）");
    }
}

// Plays the records back and empties the list; a record whose instance is gone is skipped.
void RestoreDofKernelParams(std::vector<FDofParamRestore>& Restore)
{
    // Reverse order matters when two volumes share an instance. With an original scale of 1 and a
    // new scale of 2, the records hold 1 and then 2; going backwards writes 2 first and ends on
    // the original 1.
    for (auto It = Restore.rbegin(); It != Restore.rend(); ++It)
    {
        if (UMaterialInstanceDynamic* Instance = It->Material.Get())
            Instance->SetScalarParameterValue(It->ParameterName, It->OldValue);
    }
    Restore.clear();
}
