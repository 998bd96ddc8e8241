/*
 * Keeps the registered denoiser plugins and runs one over a path-traced image. Plugins enter a
 * process-wide registry under a name, with one list for spatial and one for spatial-temporal
 * denoisers. DenoisePathTracedOutputs uploads the view state's images into a render graph,
 * AddPathTracingDenoiserPasses picks the kind of denoiser and the temporal stage, and the two
 * Select functions resolve the name and add the passes. After the graph has run, the result is
 * read back into the view state, where it serves as history for the next call. Adding a pass only
 * records work, so whatever it refers to must outlive the graph's execution.
 */
#include "PathTracingDenoise.h"

#include "Math/Float16.h"
#include "PathTracerExport.h"
#include "PathTracingCVars.h"
#include "RenderGraphUtils.h"
#include "RHICommandList.h"
#include "SceneView.h"
#include "SceneViewState.h"
#include "String/Printf.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

DEFINE_LOG_CATEGORY(LogPathTracingDenoising);

namespace
{
// The cast to uint8 is needed because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold for bytes above 127. Folding goes byte by byte, so names of
// different length never match.
bool EqualsIgnoreCase(const FString& A, const FString& B)
{
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(),
                      [](char X, char Y) { return std::tolower(uint8(X)) == std::tolower(uint8(Y)); });
}

bool LessIgnoreCase(const FString& A, const FString& B)
{
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                        [](char X, char Y)
                                        { return std::tolower(uint8(X)) < std::tolower(uint8(Y)); });
}

// Entries keep their slot for life: a new name takes the most recently freed slot, else one at the end,
// so "first registered" is the lowest occupied slot.
template <typename DenoiserType> class TDenoiserSlots
{
public:
    // True when the name was already present (its denoiser is replaced in place).
    bool Add(const FString& Name, std::unique_ptr<DenoiserType> Denoiser)
    {
        // A replacement keeps both the slot and the spelling first registered: adding "nfor" over
        // "NFOR" swaps the denoiser but leaves the name "NFOR". The old denoiser is destroyed
        // here, so pointers to it handed out earlier by Find or First become invalid.
        if (std::optional<FEntry>* Existing = FindSlot(Name))
        {
            (*Existing)->Denoiser = std::move(Denoiser);
            return true;
        }
        if (!FreeSlots.empty())
        {
            // With A, B and C in slots 0, 1 and 2, removing A and then B leaves 0 and 1 on the
            // free list. The next name D takes slot 1 and E takes slot 0, so First then returns E
            // although C and D are older.
            const size_t Slot = FreeSlots.back();
            FreeSlots.pop_back();
            Slots[Slot] = FEntry{Name, std::move(Denoiser)};
        }
        else
        {
            Slots.push_back(FEntry{Name, std::move(Denoiser)});
        }
        return false;
    }
    bool Remove(const FString& Name)
    {
        std::optional<FEntry>* Existing = FindSlot(Name);
        if (!Existing)
            return false;
        // Only the entry is emptied; the vector is never shortened, so the other slots keep their
        // index and the pointer from FindSlot still gives this one's index in the next line.
        Existing->reset();
        FreeSlots.push_back(static_cast<size_t>(Existing - Slots.data()));
        return true;
    }
    // The registry keeps ownership: the pointer is good until the name is removed or registered
    // again.
    const DenoiserType* Find(const FString& Name) const
    {
        for (const std::optional<FEntry>& Slot : Slots)
            if (Slot && EqualsIgnoreCase(Slot->Name, Name))
                return Slot->Denoiser.get();
        return nullptr;
    }
    const DenoiserType* First() const
    {
        for (const std::optional<FEntry>& Slot : Slots)
            if (Slot)
                return Slot->Denoiser.get();
        return nullptr;
    }
    // The first registered denoiser that is not a stand-in.
    const DenoiserType* FirstVetted() const
    {
        for (const std::optional<FEntry>& Slot : Slots)
            if (Slot && Slot->Denoiser && !Slot->Denoiser->IsStandIn())
                return Slot->Denoiser.get();
        return nullptr;
    }
    // Matches by address, so the argument must be the interface pointer the slots hold, as Find or
    // First return it. A pointer to a derived class may have another address under multiple
    // inheritance.
    FString NameOf(const void* Denoiser) const
    {
        for (const std::optional<FEntry>& Slot : Slots)
            if (Slot && Slot->Denoiser.get() == Denoiser)
                return Slot->Name;
        return "none";
    }
    bool IsEmpty() const { return First() == nullptr; }
    // Sorting makes the log text independent of slot order: "beta" in slot 0 and "Alpha" in slot 1
    // give "Alpha,beta".
    FString SortedNames() const
    {
        std::vector<FString> Names;
        for (const std::optional<FEntry>& Slot : Slots)
            if (Slot)
                Names.push_back(Slot->Name);
        if (Names.empty())
            return "none";
        std::sort(Names.begin(), Names.end(), LessIgnoreCase);
        FString Joined;
        for (const FString& Name : Names)
            Joined += (Joined.empty() ? "" : ",") + Name;
        return Joined;
    }

private:
    struct FEntry
    {
        FString Name;
        std::unique_ptr<DenoiserType> Denoiser;
    };
    std::optional<FEntry>* FindSlot(const FString& Name)
    {
        for (std::optional<FEntry>& Slot : Slots)
            if (Slot && EqualsIgnoreCase(Slot->Name, Name))
                return &Slot;
        return nullptr;
    }
    // An empty optional is a freed slot, and its index is then in FreeSlots exactly once; Add and
    // Remove must keep the two in step.
    std::vector<std::optional<FEntry>> Slots;
    std::vector<size_t> FreeSlots;
};

class FPathTracingDenoiserRegistry
{
public:
    static FPathTracingDenoiserRegistry& Get()
    {
        // Created on first use and kept to process exit: plugins may unregister from their own
        // static destructors.
        static FPathTracingDenoiserRegistry* const Registry = new FPathTracingDenoiserRegistry();
        return *Registry;
    }
    TDenoiserSlots<IPathTracingSpatialDenoiser> SpatialDenoisers;
    TDenoiserSlots<IPathTracingSpatialTemporalDenoiser> SpatialTemporalDenoisers;
    // Raised at registration and never lowered, so it stays true after the plugin that asked for
    // it is gone.
    bool bAnyDenoiserRequiresExtraFlags = false;
};

bool LogsDenoising()
{
    return !LogPathTracingDenoising.IsSuppressed(ELogVerbosity::Log);
}

int32 TemporalTypeFrom(int32 SpatialType)
{
    return SpatialType == 0 || SpatialType == 1 ? SpatialType : -1;
}

// Taking over the whole description gives the output the size, format and flags of Like, so a
// texture made like the uploaded radiance is 32-bit float and writable by compute.
FRDGTextureRef CreateLike(FRDGBuilder& GraphBuilder, FRDGTextureRef Like, const char* Name)
{
    return GraphBuilder.CreateTexture(Like->Desc, Name);
}

// Runs Body over every texel of the float textures it is given, as one compute pass.
template <typename BodyType>
void AddTexelPass(FRDGBuilder& GraphBuilder, const char* Name, std::vector<FRDGTextureRef> Reads,
                  FRDGTextureRef Output, BodyType&& Body)
{
    // The declared reads and write tell the graph what this pass depends on; a texture touched in
    // Body without being listed would be unknown to it.
    FRDGPassParameters Parameters;
    for (FRDGTextureRef Read : Reads)
        Parameters.Read(Read);
    Parameters.Write(Output);
    // The lambda holds the texture list by value because it runs when the graph executes, after
    // this function has returned. GetRHI is called inside it for the same reason: the graph need
    // not have real textures earlier. Body gets the sources in the order of Reads.
    GraphBuilder.AddPass(FRDGEventName(Name), Parameters, ERDGPassFlags::Compute,
                         [Reads, Output, Body](FRHICommandListImmediate& CmdList)
                         {
                             std::vector<FRHITexture*> Sources;
                             for (FRDGTextureRef Read : Reads)
                                 Sources.push_back(Read->GetRHI());
                             Body(CmdList, Sources, Output->GetRHI());
                         });
}

// Knows two layouts: four 32-bit floats at 16 bytes a texel, and for every other format four half
// floats at 8 bytes. Texel 3 thus starts at byte 48 or 24. Pass no format of another shape. The
// memcpy avoids reading through a misaligned or wrongly typed pointer.
FLinearColor ReadTexel(const uint8* Row, EPixelFormat Format, int32 X)
{
    if (Format == PF_A32B32G32R32F)
    {
        float V[4];
        std::memcpy(V, Row + X * 16, 16);
        return FLinearColor(V[0], V[1], V[2], V[3]);
    }
    uint16 H[4];
    std::memcpy(H, Row + X * 8, 8);
    return FLinearColor(FFloat16::HalfBitsToFloat(H[0]), FFloat16::HalfBitsToFloat(H[1]),
                        FFloat16::HalfBitsToFloat(H[2]), FFloat16::HalfBitsToFloat(H[3]));
}

void WriteTexel(uint8* Row, EPixelFormat Format, int32 X, const FLinearColor& C)
{
    if (Format == PF_A32B32G32R32F)
    {
        const float V[4] = {C.R, C.G, C.B, C.A};
        std::memcpy(Row + X * 16, V, 16);
        return;
    }
    const uint16 H[4] = {FFloat16::FloatToHalfBits(C.R), FFloat16::FloatToHalfBits(C.G),
                         FFloat16::FloatToHalfBits(C.B), FFloat16::FloatToHalfBits(C.A)};
    std::memcpy(Row + X * 8, H, 8);
}

// The stand-in for the engine's temporal reprojection: nothing moves here, so it blends the current
// image with the history.
void AddBuiltinTemporalReprojection(FRDGBuilder& GraphBuilder, FRDGTextureRef Current, FRDGTextureRef History,
                                    FRDGTextureRef Output)
{
    AddTexelPass(
        GraphBuilder, "PathTracer.TemporalReprojection", {Current, History}, Output,
        [](FRHICommandListImmediate& CmdList, const std::vector<FRHITexture*>& Sources, FRHITexture* Out)
        {
            // Each lock gives its own row stride and the formats may differ, so every texture is
            // addressed by its own stride and format rather than by those of the output.
            uint32 StrideA = 0, StrideB = 0, StrideOut = 0;
            const uint8* A =
                static_cast<const uint8*>(CmdList.LockTexture2D(Sources[0], 0, RLM_ReadOnly, StrideA));
            const uint8* B =
                static_cast<const uint8*>(CmdList.LockTexture2D(Sources[1], 0, RLM_ReadOnly, StrideB));
            uint8* O = static_cast<uint8*>(CmdList.LockTexture2D(Out, 0, RLM_WriteOnly, StrideOut));
            if (A && B && O)
            {
                const FIntPoint Size = Out->GetSizeXY();
                for (int32 Y = 0; Y < Size.Y; ++Y)
                    for (int32 X = 0; X < Size.X; ++X)
                    {
                        const FLinearColor Cur = ReadTexel(A + Y * StrideA, Sources[0]->GetFormat(), X);
                        const FLinearColor Old = ReadTexel(B + Y * StrideB, Sources[1]->GetFormat(), X);
                        // An even blend: 4.0 now and 2.0 before give 3.0. As the result becomes
                        // the next call's history, a frame's weight halves with each later blend:
                        // 1/2, 1/4, 1/8. Alpha is not blended but taken from the current image.
                        WriteTexel(O + Y * StrideOut, Out->GetFormat(), X,
                                   FLinearColor(0.5f * (Cur.R + Old.R), 0.5f * (Cur.G + Old.G),
                                                0.5f * (Cur.B + Old.B), Cur.A));
                    }
            }
            CmdList.UnlockTexture2D(Sources[0], 0);
            CmdList.UnlockTexture2D(Sources[1], 0);
            CmdList.UnlockTexture2D(Out, 0);
        });
}
} // namespace

void RegisterPathTracingSpatialDenoiser(std::unique_ptr<IPathTracingSpatialDenoiser> Denoiser,
                                        const FString& Name)
{
    FPathTracingDenoiserRegistry& Registry = FPathTracingDenoiserRegistry::Get();
    // The flag has to be read before the std::move below, which leaves Denoiser empty.
    if (Denoiser)
        Registry.bAnyDenoiserRequiresExtraFlags |= Denoiser->NeedsExtraTextureFlags();
    Registry.SpatialDenoisers.Add(Name, std::move(Denoiser));
    UE_LOG(LogPathTracingDenoising, Log,
           "[PTDenoiserDiag] event=register capture=none selected=\"%s\" selectedKind=spatial "
           "spatialRegistered=\"%s\" temporalRegistered=\"%s\"",
           Name, Registry.SpatialDenoisers.SortedNames(), Registry.SpatialTemporalDenoisers.SortedNames());
}

void RegisterPathTracingSpatialTemporalDenoiser(std::unique_ptr<IPathTracingSpatialTemporalDenoiser> Denoiser,
                                                const FString& Name)
{
    FPathTracingDenoiserRegistry& Registry = FPathTracingDenoiserRegistry::Get();
    if (Denoiser)
        Registry.bAnyDenoiserRequiresExtraFlags |= Denoiser->NeedsExtraTextureFlags();
    Registry.SpatialTemporalDenoisers.Add(Name, std::move(Denoiser));
    UE_LOG(LogPathTracingDenoising, Log,
           "[PTDenoiserDiag] event=register capture=none selected=\"%s\" selectedKind=spatial_temporal "
           "spatialRegistered=\"%s\" temporalRegistered=\"%s\"",
           Name, Registry.SpatialDenoisers.SortedNames(), Registry.SpatialTemporalDenoisers.SortedNames());
}

// One name may stand in both lists, so both are tried and neither removal hides the other. An
// unknown name changes nothing and logs nothing. The denoisers are destroyed here, so no pass
// still to run may refer to one.
void UnregisterPathTracingDenoiser(const FString& Name)
{
    FPathTracingDenoiserRegistry& Registry = FPathTracingDenoiserRegistry::Get();
    const bool bSpatial = Registry.SpatialDenoisers.Remove(Name);
    const bool bTemporal = Registry.SpatialTemporalDenoisers.Remove(Name);
    if (!bSpatial && !bTemporal)
        return;
    UE_LOG(
        LogPathTracingDenoising, Log,
        "[PTDenoiserDiag] event=unregister capture=none selected=\"%s\" removedSpatial=%d removedTemporal=%d "
        "spatialRegistered=\"%s\" temporalRegistered=\"%s\"",
        Name, bSpatial ? 1 : 0, bTemporal ? 1 : 0, Registry.SpatialDenoisers.SortedNames(),
        Registry.SpatialTemporalDenoisers.SortedNames());
}

// With bExactOnly the caller learns that the requested name is missing and can choose its own
// fallback; without it the lowest occupied slot answers. An empty list gives nullptr either way.
const IPathTracingSpatialDenoiser* FindSpatialDenoiser(bool bExactOnly)
{
    const auto& Map = FPathTracingDenoiserRegistry::Get().SpatialDenoisers;
    if (const IPathTracingSpatialDenoiser* Found =
            Map.Find(CVarPathTracingDenoiserName.GetValueOnRenderThread()))
        return Found;
    return bExactOnly ? nullptr : Map.First();
}

const IPathTracingSpatialTemporalDenoiser* FindSpatialTemporalDenoiser(bool bExactOnly)
{
    const auto& Map = FPathTracingDenoiserRegistry::Get().SpatialTemporalDenoisers;
    if (const IPathTracingSpatialTemporalDenoiser* Found =
            Map.Find(CVarPathTracingTemporalDenoiserName.GetValueOnRenderThread()))
        return Found;
    return bExactOnly ? nullptr : Map.First();
}

FString FindDenoiserName(EPathTracingDenoiserKind Kind, const void* Denoiser)
{
    const FPathTracingDenoiserRegistry& Registry = FPathTracingDenoiserRegistry::Get();
    return Kind == EPathTracingDenoiserKind::Spatial ? Registry.SpatialDenoisers.NameOf(Denoiser)
                                                     : Registry.SpatialTemporalDenoisers.NameOf(Denoiser);
}

FString GetRegisteredDenoiserNames(EPathTracingDenoiserKind Kind)
{
    const FPathTracingDenoiserRegistry& Registry = FPathTracingDenoiserRegistry::Get();
    return Kind == EPathTracingDenoiserKind::Spatial ? Registry.SpatialDenoisers.SortedNames()
                                                     : Registry.SpatialTemporalDenoisers.SortedNames();
}

// Returns 0 for spatial-only, 1 for spatial-temporal and -1 for none. The last line handles a
// preference that cannot be met: with 1 preferred and only spatial plugins both tests fail and 0
// comes back; with 0 preferred and only spatial-temporal ones the result is 1.
int32 GetPathTracingSpatialDenoiserType()
{
    const FPathTracingDenoiserRegistry& Registry = FPathTracingDenoiserRegistry::Get();
    const int32 Preferred = CVarPathTracingSpatialDenoiserType.GetValueOnRenderThread();
    const bool bSpatial = !Registry.SpatialDenoisers.IsEmpty();
    const bool bTemporal = !Registry.SpatialTemporalDenoisers.IsEmpty();
    if (Preferred < 1 && bSpatial)
        return 0;
    if (Preferred > 0 && bTemporal)
        return 1;
    return bTemporal ? 1 : bSpatial ? 0 : -1;
}

bool DoesAnyPathTracingDenoiserNeedExtraFlags()
{
    return FPathTracingDenoiserRegistry::Get().bAnyDenoiserRequiresExtraFlags;
}

// Export views come first so that neither the console nor the post-process settings can turn their
// denoising off. For other views 0 or more at the console wins, and only a negative value falls
// through to the post-process flag.
int32 GetPathTracingDenoiseRequest(const FSceneView& View)
{
    if (IsPathTracingExportView(View))
        return 1;
    const int32 Request = CVarPathTracingDenoiser.GetValueOnRenderThread();
    if (Request >= 0)
        return Request;
    return View.FinalPostProcessSettings.PathTracingEnableDenoiser ? 1 : 0;
}

// Needs both a request and a registered plugin. The requested name is not checked here; the Select
// functions resolve it later.
bool IsPathTracingDenoiserAvailable(const FSceneView& View)
{
    if (!IsPathTracingExportView(View) && GetPathTracingDenoiseRequest(View) == 0)
        return false;
    return GetPathTracingSpatialDenoiserType() >= 0;
}

// Without denoising, or without a plugin to do it, nothing stands against adaptive sampling, while
// the spatial-temporal kind rules it out. The cast in the last test covers both ends of the range
// at once: a source of -1 becomes 4294967295, which is above 3 and fails.
bool IsDenoiserCompatibleWithAdaptiveSampling(const FSceneView& View)
{
    if (!IsPathTracingExportView(View) && GetPathTracingDenoiseRequest(View) == 0)
        return true;
    const int32 SpatialType = GetPathTracingSpatialDenoiserType();
    if (SpatialType < 0)
        return true;
    if (SpatialType == 1)
        return false;
    // Spatial-only plugins read no variance here; the history source must be one a spatial pass makes.
    return static_cast<uint32>(CVarPathTracingTemporalDenoiserSource.GetValueOnRenderThread()) <= 3;
}

// Writes one line per decision for export views, so that a capture's log tells what ran and why;
// the passes do not depend on it. The early return also spares building the sorted name lists when
// the message would be dropped.
void RecordDenoiserDecision(const FSceneView& View, int32 Mode, const char* Event, const char* Stage,
                            const FString& Requested, const FString& Selected, const char* SelectedKind,
                            bool bFallback, const char* Reason, bool bForceSpatial)
{
    if (!IsPathTracingExportView(View) || !LogsDenoising())
        return;
    const int32 SpatialType = GetPathTracingSpatialDenoiserType();
    const FIntRect& Rect = View.UnscaledViewRect;
    // The %.9g for preExposure prints enough digits to restore a 32-bit float exactly.
    UE_LOG(LogPathTracingDenoising, Log,
           "[PTDenoiserDiag] event=%s capture=%s stage=%s requested=\"%s\" selected=\"%s\" selectedKind=%s "
           "fallback=%d reason=%s spatialRegistered=\"%s\" temporalRegistered=\"%s\" mode=%d "
           "requestedSpatialType=%d spatialType=%d temporalType=%d spatialEnabled=%d temporalEnabled=%d "
           "forceSpatial=%d normalSpace=%d viewRect=%d,%d,%d,%d preExposure=%.9g",
           Event, GetDenoiserCaptureLabel(View.PathTracerExportSettings), Stage, Requested, Selected,
           SelectedKind, bFallback ? 1 : 0, Reason,
           GetRegisteredDenoiserNames(EPathTracingDenoiserKind::Spatial),
           GetRegisteredDenoiserNames(EPathTracingDenoiserKind::SpatialTemporal), Mode,
           CVarPathTracingSpatialDenoiserType.GetValueOnRenderThread(), SpatialType,
           TemporalTypeFrom(GetPathTracingSpatialDenoiserType()),
           CVarPathTracingSpatialDenoiser.GetValueOnRenderThread(),
           CVarPathTracingTemporalDenoiser.GetValueOnRenderThread(), bForceSpatial ? 1 : 0,
           CVarPathTracingDenoiserNormalSpace.GetValueOnRenderThread(), Rect.Min.X, Rect.Min.Y, Rect.Max.X,
           Rect.Max.Y, static_cast<double>(View.PreExposure));
}

void SelectSpatialDenoiser(FRDGBuilder& GraphBuilder, const FSceneView& View, int32 Mode,
                           const FPathTracingDenoiserDispatchInputs& Inputs, FRDGTextureRef Output)
{
    const FString Requested = CVarPathTracingDenoiserName.GetValueOnRenderThread();
    const FPathTracingSpatialDenoiserInputs SpatialInputs{Inputs.Radiance, Inputs.Albedo, Inputs.Normal,
                                                          Output};
    // The spatial list has priority. The spatial-temporal one is searched only when that list
    // lacks the name, and with the spatial name variable rather than the temporal one.
    const IPathTracingSpatialDenoiser* Exact = FindSpatialDenoiser(true);
    const IPathTracingSpatialTemporalDenoiser* Temporal =
        Exact ? nullptr : FPathTracingDenoiserRegistry::Get().SpatialTemporalDenoisers.Find(Requested);
    if ((Exact && Exact->IsStandIn()) || (Temporal && Temporal->IsStandIn()))
    {
        // A stand-in model would paint its placeholder over the image; a vetted denoiser runs instead.
        const IPathTracingSpatialDenoiser* Vetted =
            FPathTracingDenoiserRegistry::Get().SpatialDenoisers.FirstVetted();
        RecordDenoiserDecision(View, Mode, Vetted ? "invoke_add_passes" : "unavailable", "spatial", Requested,
                               Vetted ? FindDenoiserName(EPathTracingDenoiserKind::Spatial, Vetted)
                                      : FString("none"),
                               "spatial", true,
                               Vetted ? "requested_is_stand_in_use_first_registered_spatial"
                                      : "requested_is_stand_in_no_spatial_fallback_registered",
                               false);
        if (Vetted)
        {
            Vetted->AddPasses(GraphBuilder, View, SpatialInputs);
            return;
        }
        // The capture must learn of this, because the copy below would otherwise pass for a
        // denoised image. Views without a failure record just get the copy.
        if (FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get())
            SetFirstDenoiserFailure(*Record, "路径追踪降噪失败：找不到所选降噪器，也没有可用的备用降噪器。");
        AddCopyTexturePass(GraphBuilder, Inputs.Radiance, Output);
        return;
    }
    if (Exact)
    {
        RecordDenoiserDecision(View, Mode, "invoke_add_passes", "spatial", Requested,
                               FindDenoiserName(EPathTracingDenoiserKind::Spatial, Exact), "spatial", false,
                               "requested_spatial_match", false);
        Exact->AddPasses(GraphBuilder, View, SpatialInputs);
        return;
    }
    if (Temporal)
    {
        FRDGTextureRef Flow = CreateLike(GraphBuilder, Inputs.Radiance, "PathTracing.OpticalFlow");
        // A single image has no motion, but the denoiser's inputs include a flow texture, so it
        // gets one with zero flow.
        AddClearRenderTargetPass(GraphBuilder, Flow, FLinearColor(0, 0, 0, 1));
        RecordDenoiserDecision(View, Mode, "invoke_add_passes", "spatial", Requested,
                               FindDenoiserName(EPathTracingDenoiserKind::SpatialTemporal, Temporal),
                               "spatial_temporal", false, "requested_spatial_temporal_match_force_spatial",
                               true);
        FPathTracingSpatialTemporalDenoiserInputs TemporalInputs;
        TemporalInputs.Color = Inputs.Radiance;
        TemporalInputs.Albedo = Inputs.Albedo;
        TemporalInputs.Normal = Inputs.Normal;
        TemporalInputs.Depth = Inputs.Depth;
        TemporalInputs.Variance = Inputs.Variance;
        TemporalInputs.Output = Output;
        TemporalInputs.OpticalFlow = Flow;
        TemporalInputs.FrameIndex = 0;
        TemporalInputs.bForceSpatial = true;
        // The history of a forced spatial pass means nothing for the next frame.
        Temporal->AddPasses(GraphBuilder, View, TemporalInputs).reset();
        return;
    }
    // Requested name missing: the first registered denoiser, passing over stand-ins.
    const IPathTracingSpatialDenoiser* First =
        FPathTracingDenoiserRegistry::Get().SpatialDenoisers.FirstVetted();
    RecordDenoiserDecision(
        View, Mode, First ? "invoke_add_passes" : "unavailable", "spatial", Requested,
        First ? FindDenoiserName(EPathTracingDenoiserKind::Spatial, First) : FString("none"), "spatial", true,
        First ? "requested_name_missing_use_first_registered_spatial" : "no_spatial_fallback_registered",
        false);
    if (First)
    {
        First->AddPasses(GraphBuilder, View, SpatialInputs);
        return;
    }
    // No denoiser at all: the capture learns it, and the output still holds the undenoised image.
    if (FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get())
        SetFirstDenoiserFailure(*Record, "路径追踪降噪失败：找不到所选降噪器，也没有可用的备用降噪器。");
    AddCopyTexturePass(GraphBuilder, Inputs.Radiance, Output);
}

// Runs the spatial-temporal denoiser and leaves its new history in Inputs.History, which
// DenoisePathTracedOutputs stores for the next call. HistoryImage can be null, as on the first
// frame.
void SelectSpatialTemporalDenoiser(FRDGBuilder& GraphBuilder, const FSceneView& View, int32 Mode,
                                   FPathTracingDenoiserDispatchInputs& Inputs, FRDGTextureRef HistoryImage,
                                   FRDGTextureRef Output, bool bForceSpatial)
{
    const IPathTracingSpatialTemporalDenoiser* Denoiser = FindSpatialTemporalDenoiser(false);
    if (!Denoiser)
    {
        AddCopyTexturePass(GraphBuilder, Inputs.Radiance, Output);
        return;
    }
    // History made by another denoiser may have a form this one cannot use, so it is passed on
    // only when the identities match. After a switch of plugins the new one therefore starts
    // without history.
    std::shared_ptr<IPathTracingDenoiserHistory> Previous;
    if (Inputs.History && Inputs.History->GetDenoiserIdentity() == Denoiser->GetIdentity())
        Previous = Inputs.History;
    const FString Requested = CVarPathTracingTemporalDenoiserName.GetValueOnRenderThread();
    const FString Selected = FindDenoiserName(EPathTracingDenoiserKind::SpatialTemporal, Denoiser);
    // FindSpatialTemporalDenoiser does not say whether it fell back, so that is told from the name
    // it ended with. Case is ignored to match the lookup.
    const bool bFallback = !EqualsIgnoreCase(Requested, Selected);
    RecordDenoiserDecision(View, Mode, "invoke_add_passes", "spatial_temporal", Requested, Selected,
                           "spatial_temporal", bFallback,
                           bFallback ? "requested_name_missing_use_first_registered_spatial_temporal"
                                     : "requested_spatial_temporal_match",
                           bForceSpatial);
    FPathTracingSpatialTemporalDenoiserInputs TemporalInputs;
    TemporalInputs.Color = Inputs.Radiance;
    TemporalInputs.Albedo = Inputs.Albedo;
    TemporalInputs.Normal = Inputs.Normal;
    TemporalInputs.Depth = Inputs.Depth;
    TemporalInputs.Variance = Inputs.Variance;
    TemporalInputs.Output = Output;
    TemporalInputs.OpticalFlow = Inputs.OpticalFlow;
    TemporalInputs.PreviousHistoryImage = HistoryImage;
    TemporalInputs.FrameIndex = Inputs.FrameIndex;
    TemporalInputs.bForceSpatial = bForceSpatial;
    TemporalInputs.PreviousHistory = std::move(Previous);
    // A null return keeps the old Inputs.History rather than clearing it, so one call without new
    // history does not lose what was there.
    if (std::shared_ptr<IPathTracingDenoiserHistory> History =
            Denoiser->AddPasses(GraphBuilder, View, TemporalInputs))
        Inputs.History = std::move(History);
}

// Decides what runs and returns the texture that holds the result. That is Inputs.Radiance itself
// when no plugin is registered or both stages are off, so callers must not take the result for a
// separate texture. Inputs is changed on the spatial-temporal path: it gets the optical flow and
// perhaps a new history.
FRDGTextureRef AddPathTracingDenoiserPasses(FRDGBuilder& GraphBuilder, const FSceneView& View, int32 Mode,
                                            FPathTracingDenoiserDispatchInputs& Inputs)
{
    const int32 SpatialType = GetPathTracingSpatialDenoiserType();
    const int32 TemporalType = TemporalTypeFrom(GetPathTracingSpatialDenoiserType());
    const bool bSpatialEnabled = CVarPathTracingSpatialDenoiser.GetValueOnRenderThread() != 0;
    const int32 TemporalSetting = CVarPathTracingTemporalDenoiser.GetValueOnRenderThread();
    // A history that is the current radiance itself would add nothing to a blend, so it counts as
    // absent.
    const bool bTemporalActive = TemporalSetting == 1 && Inputs.HistoryDenoised != nullptr &&
                                 Inputs.HistoryDenoised != Inputs.Radiance;
    const FString DenoiserName = CVarPathTracingDenoiserName.GetValueOnRenderThread();
    const FString TemporalName = CVarPathTracingTemporalDenoiserName.GetValueOnRenderThread();

    // The current image and its history, as "r.PathTracing.TemporalDenoiser.source" picks them.
    FRDGTextureRef Current = Inputs.Radiance, History = Inputs.HistoryDenoised;
    switch (CVarPathTracingTemporalDenoiserSource.GetValueOnRenderThread())
    {
    case 1:
        Current = Inputs.Normal, History = Inputs.HistoryNormal;
        break;
    case 2:
        Current = Inputs.Albedo, History = Inputs.HistoryAlbedo;
        break;
    case 3:
        Current = Inputs.Radiance, History = Inputs.HistoryRadiance;
        break;
    default:
        break;
    }
    // The null tests come first, so a missing image counts as a mismatch instead of being
    // dereferenced.
    const bool bSizesMatch = Current && History && Current->Desc.Extent == History->Desc.Extent;

    if (SpatialType == 1)
    {
        FRDGTextureRef Flow =
            CreateLike(GraphBuilder, Inputs.Radiance, "PathTracing.EstimateMotion.OpticalFlow");
        // Spatial-only work is the starting assumption. It is lifted only when the motion pass has
        // been added, since only then does Flow receive estimated motion.
        bool bForceSpatial = true;
        const char* SkipReason = TemporalSetting == 1 ? "no_distinct_denoised_history_force_spatial"
                                                      : "temporal_disabled_force_spatial";
        if (bTemporalActive)
        {
            if (!bSizesMatch)
                SkipReason = "history_dimensions_mismatch_force_spatial";
            else if (TemporalType == 1)
            {
                // Sources 0 and 3 compare radiance, which carries the view's pre-exposure; normal
                // and albedo do not, so their factor is 1.
                const int32 Source = CVarPathTracingTemporalDenoiserSource.GetValueOnRenderThread();
                FPathTracingMotionInputs Motion{Current, History, Flow,
                                                Source == 0 || Source == 3 ? View.PreExposure : 1.0f};
                // Type 1 is returned only when First finds a denoiser in this list, so the lookup
                // with its fallback cannot give null here.
                FindSpatialTemporalDenoiser(false)->AddMotionVectorPass(GraphBuilder, View, Motion);
                bForceSpatial = false;
            }
            else
                SkipReason = "unsupported_temporal_type_force_spatial";
        }
        else
        {
            // No motion is estimated in this case, so the flow is filled with zeros for the
            // denoiser to read.
            AddClearRenderTargetPass(GraphBuilder, Flow, FLinearColor(0, 0, 0, 1));
        }
        Inputs.OpticalFlow = Flow;
        if (bForceSpatial)
            RecordDenoiserDecision(View, Mode, "skipped", "temporal", TemporalName, "none", "none", false,
                                   SkipReason, true);
        FRDGTextureRef Output =
            CreateLike(GraphBuilder, Inputs.Radiance, "PathTracing.EstimateMotion.FinalAccumulation");
        SelectSpatialTemporalDenoiser(GraphBuilder, View, Mode, Inputs, History, Output, bForceSpatial);
        return Output;
    }
    if (SpatialType == 0)
    {
        // Image follows the newest result: the radiance if the spatial stage is off, else that
        // stage's output. The temporal stage below builds on whichever it is.
        FRDGTextureRef Image = Inputs.Radiance;
        if (bSpatialEnabled)
        {
            Image = CreateLike(GraphBuilder, Inputs.Radiance, "PathTracer.SpatialDenoiser.Output");
            SelectSpatialDenoiser(GraphBuilder, View, Mode, Inputs, Image);
        }
        else
        {
            RecordDenoiserDecision(View, Mode, "skipped", "spatial", DenoiserName, "none", "none", false,
                                   "spatial_disabled", false);
        }
        if (bTemporalActive && bSizesMatch)
        {
            UE_LOG(LogPathTracingDenoising, Log, "Using temporal denoising for frame %i", Inputs.FrameIndex);
            if (TemporalType != 0)
            {
                RecordDenoiserDecision(View, Mode, "skipped", "temporal", TemporalName, "none", "none", false,
                                       "unsupported_temporal_type", false);
                return Image;
            }
            RecordDenoiserDecision(View, Mode, "invoke_builtin", "temporal", TemporalName,
                                   "BuiltinTemporalReprojection", "builtin_temporal", false,
                                   "spatial_plugin_uses_builtin_temporal", false);
            FRDGTextureRef Output =
                CreateLike(GraphBuilder, Inputs.Radiance, "PathTracer.TemporalDenoiser.Output");
            AddBuiltinTemporalReprojection(GraphBuilder, Image, Inputs.HistoryDenoised, Output);
            return Output;
        }
        if (bTemporalActive)
            RecordDenoiserDecision(View, Mode, "skipped", "temporal", TemporalName, "none", "none", false,
                                   "history_dimensions_mismatch", false);
        else
            RecordDenoiserDecision(
                View, Mode, "skipped", "temporal", TemporalName, "none", "none", false,
                TemporalSetting == 1 ? "no_distinct_denoised_history" : "temporal_disabled", false);
        return Image;
    }
    RecordDenoiserDecision(View, Mode, "skipped", "all", DenoiserName, "none", "none", false,
                           "no_available_spatial_type", false);
    return Inputs.Radiance;
}

namespace
{
// The pass keeps a reference to Image, not a copy, so Image must stay alive and unchanged until
// the graph has executed. With a temporary as argument the upload would read a dead object.
FRDGTextureRef UploadImage(FRDGBuilder& GraphBuilder, const FRenderImage& Image, EPixelFormat Format,
                           const char* Name)
{
    FRDGTextureRef Texture = GraphBuilder.CreateTexture(
        FRDGTextureDesc::Create2D(Image.Size(), Format,
                                  ETextureCreateFlags::ShaderResource | ETextureCreateFlags::UAV),
        Name);
    GraphBuilder.AddPass(
        FRDGEventName(FString("Upload ") + Name), FRDGPassParameters().Write(Texture), ERDGPassFlags::Copy,
        [Texture, &Image, Format](FRHICommandListImmediate& CmdList)
        {
            uint32 Stride = 0;
            uint8* Data =
                static_cast<uint8*>(CmdList.LockTexture2D(Texture->GetRHI(), 0, RLM_WriteOnly, Stride));
            if (!Data)
                return;
            for (int32 Y = 0; Y < Image.Height; ++Y)
                for (int32 X = 0; X < Image.Width; ++X)
                    WriteTexel(Data + Y * Stride, Format, X, Image.At(X, Y));
            CmdList.UnlockTexture2D(Texture->GetRHI(), 0);
        });
    return Texture;
}

// Call it after the graph has executed. It returns false with Out untouched when there is no
// texture or it cannot be locked. Otherwise Out takes the texture's size, and alpha is set to 1
// whatever a denoiser left there.
bool DownloadImage(FRHICommandListImmediate& CmdList, FRHITexture* Texture, FRenderImage& Out)
{
    if (!Texture)
        return false;
    uint32 Stride = 0;
    const uint8* Data = static_cast<const uint8*>(CmdList.LockTexture2D(Texture, 0, RLM_ReadOnly, Stride));
    if (!Data)
        return false;
    const FIntPoint Size = Texture->GetSizeXY();
    Out.Reset(Size.X, Size.Y);
    for (int32 Y = 0; Y < Size.Y; ++Y)
        for (int32 X = 0; X < Size.X; ++X)
        {
            const FLinearColor C = ReadTexel(Data + Y * Stride, Texture->GetFormat(), X);
            Out.At(X, Y) = FLinearColor(C.R, C.G, C.B, 1.0f);
        }
    CmdList.UnlockTexture2D(Texture, 0);
    return true;
}
} // namespace

// Reads radiance, albedo, normal and variance from State and writes back the denoised image, its
// valid flag, the denoiser's history and the request. Failures go to the view's failure record, if
// it has one.
void DenoisePathTracedOutputs(const FSceneView& View, FSceneViewState& State, int32 Mode)
{
    // The CPU device's command list holds no state: passes execute as the graph runs them.
    FRHICommandListImmediate CmdList;
    // The upload pass refers to this copy, so it is declared before the graph and outlives it.
    // When the last result was not valid it is empty, and no history is uploaded.
    const FRenderImage PreviousDenoised = State.bDenoisedValid ? State.PathTracingDenoised : FRenderImage();
    // Declared outside the graph's scope because the extraction fills it and it is read back after
    // the graph is gone.
    FTextureRHIRef Result;
    {
        FRDGBuilder GraphBuilder(CmdList, RDG_EVENT_NAME("PathTracer.Denoise"));
        FPathTracingDenoiserDispatchInputs Inputs;
        // Radiance and variance go up as 32-bit floats, as their values can pass the half float
        // limit of 65504; albedo and normal fit in halves.
        Inputs.Radiance =
            UploadImage(GraphBuilder, State.PathTracingRadiance, PF_A32B32G32R32F, "PathTracer.Radiance");
        Inputs.Albedo = UploadImage(GraphBuilder, State.PathTracingAlbedo, PF_FloatRGBA, "PathTracer.Albedo");
        Inputs.Normal = UploadImage(GraphBuilder, State.PathTracingNormal, PF_FloatRGBA, "PathTracer.Normal");
        Inputs.Variance =
            UploadImage(GraphBuilder, State.PathTracingVariance, PF_A32B32G32R32F, "PathTracer.Variance");
        if (!PreviousDenoised.IsEmpty())
            Inputs.HistoryDenoised = UploadImage(GraphBuilder, PreviousDenoised, PF_A32B32G32R32F,
                                                 "PathTracer.DenoisedRadianceHistory");
        Inputs.FrameIndex = static_cast<int32>(State.FrameIndex);
        Inputs.History = State.DenoiserHistory;
        FRDGTextureRef Denoised = AddPathTracingDenoiserPasses(GraphBuilder, View, Mode, Inputs);
        // Must be queued before Execute: this is what hands the texture to Result, which then
        // keeps it alive past the graph.
        GraphBuilder.QueueTextureExtraction(Denoised, &Result);
        GraphBuilder.Execute();
        // Takes back what the denoiser left in Inputs, either new history or the old one
        // unchanged.
        State.DenoiserHistory = std::move(Inputs.History);
        // A pass skipped for memory leaves the output partly or wholly undenoised: the capture must fail
        // rather than save that image as if it were denoised.
        for (const std::unique_ptr<FRDGPass>& Pass : GraphBuilder.GetPasses())
            if (Pass->GetState() == ERDGPassState::Skipped)
            {
                if (FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get())
                    SetFirstDenoiserFailure(*Record, Printf("路径追踪降噪失败：显存不足，降噪步骤“%"
                                                            "s”未能执行。请降低分辨率或增加分块后重试。",
                                                            Pass->GetName()));
                // One skipped pass is enough to fail the capture, so the message names the first
                // in pass order.
                break;
            }
    }
    // Valid only with a successful read-back and the same size as the radiance. The next call
    // looks at this flag before it uses the image as history, so a result that failed here is not
    // blended in.
    State.bDenoisedValid = DownloadImage(CmdList, Result.get(), State.PathTracingDenoised) &&
                           State.PathTracingDenoised.Size() == State.PathTracingRadiance.Size();
    if (!State.bDenoisedValid)
        if (FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get())
            SetFirstDenoiserFailure(*Record, "路径追踪降噪失败：降噪结果无法读回，图像未能降噪。");
    // Recorded even after a failure, so it tells what was asked for and not what was achieved.
    State.LastDenoiseRequest = Mode;
}
