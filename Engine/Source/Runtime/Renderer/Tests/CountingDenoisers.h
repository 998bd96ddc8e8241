// Test denoisers that count their calls and write a known colour, registered for one scope.
#pragma once
#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"
#include "RHICommandList.h"

#include <memory>

namespace RendererTest
{
// Tally that a test reads through FScopedTestDenoiser while the registered denoisers write to it.
// The three counters add up over the whole scope, whereas the other fields hold only what the
// latest call of their kind saw.
struct FDenoiserCalls
{
    int32 Spatial = 0;
    int32 SpatialTemporal = 0;
    int32 Motion = 0;
    bool bInputsPresent = false;
    bool bLastForceSpatial = false;
    // Stays -1 until the first spatial-temporal call, so a real frame index of 0 can be told from
    // no call.
    int32 LastFrameIndex = -1;
    bool bHadPreviousHistory = false;
};

// Quarters are exact in binary floating point, so the colour survives a half or full float target
// without rounding.
inline const FLinearColor DenoisedColour(0.25f, 0.5f, 0.75f, 1.0f);

class FCountingSpatialDenoiser : public IPathTracingSpatialDenoiser
{
public:
    explicit FCountingSpatialDenoiser(std::shared_ptr<FDenoiserCalls> InCalls, bool bInStandIn = false)
        : Calls(std::move(InCalls)), bStandIn(bInStandIn)
    {
    }
    bool IsStandIn() const override { return bStandIn; }
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        // The method is const, but the counter sits behind a shared pointer and can still change.
        // It rises when the pass is added, not when the graph executes.
        ++Calls->Spatial;
        // The null checks come first, so short-circuiting keeps a missing texture from being
        // dereferenced for its format. Each call overwrites the result of the one before.
        Calls->bInputsPresent = Inputs.Color && Inputs.Albedo && Inputs.Normal && Inputs.Output &&
                                Inputs.Color->Desc.Format == PF_A32B32G32R32F &&
                                Inputs.Albedo->Desc.Format == PF_FloatRGBA &&
                                Inputs.Normal->Desc.Format == PF_FloatRGBA;
        AddClearRenderTargetPass(GraphBuilder, Inputs.Output, DenoisedColour);
    }

private:
    std::shared_ptr<FDenoiserCalls> Calls;
    bool bStandIn;
};

class FCountingHistory : public IPathTracingDenoiserHistory
{
public:
    explicit FCountingHistory(const void* InIdentity) : Identity(InIdentity) {}
    const void* GetDenoiserIdentity() const override { return Identity; }

private:
    // Not owned, and only handed back as an identity; nothing here dereferences it.
    const void* Identity;
};

class FCountingSpatialTemporalDenoiser : public IPathTracingSpatialTemporalDenoiser
{
public:
    explicit FCountingSpatialTemporalDenoiser(std::shared_ptr<FDenoiserCalls> InCalls,
                                              bool bInStandIn = false)
        : Calls(std::move(InCalls)), bStandIn(bInStandIn)
    {
    }
    bool IsStandIn() const override { return bStandIn; }
    std::shared_ptr<IPathTracingDenoiserHistory>
    AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&,
              const FPathTracingSpatialTemporalDenoiserInputs& Inputs) const override
    {
        ++Calls->SpatialTemporal;
        Calls->bLastForceSpatial = Inputs.bForceSpatial;
        Calls->LastFrameIndex = Inputs.FrameIndex;
        Calls->bHadPreviousHistory = Inputs.PreviousHistory != nullptr;
        AddClearRenderTargetPass(GraphBuilder, Inputs.Output, DenoisedColour);
        // Each call returns a fresh history, so bHadPreviousHistory becomes true only when the
        // caller hands one back on a later call.
        return std::make_shared<FCountingHistory>(GetIdentity());
    }
    void AddMotionVectorPass(FRDGBuilder& GraphBuilder, const FSceneView&,
                             const FPathTracingMotionInputs& Inputs) const override
    {
        ++Calls->Motion;
        // Zero in the colour channels stands for no motion anywhere.
        AddClearRenderTargetPass(GraphBuilder, Inputs.OpticalFlow, FLinearColor(0, 0, 0, 1));
    }

private:
    std::shared_ptr<FDenoiserCalls> Calls;
    bool bStandIn;
};

// Registers counting denoisers under Name for one scope; bStandIn marks them as placeholders.
class FScopedTestDenoiser
{
public:
    FScopedTestDenoiser(const FString& InName, bool bSpatial, bool bSpatialTemporal, bool bStandIn = false)
        : Name(InName), Calls(std::make_shared<FDenoiserCalls>())
    {
        // Both kinds go under the same name and share one tally. With both flags false nothing is
        // registered.
        if (bSpatial)
            RegisterPathTracingSpatialDenoiser(std::make_unique<FCountingSpatialDenoiser>(Calls, bStandIn),
                                               Name);
        if (bSpatialTemporal)
            RegisterPathTracingSpatialTemporalDenoiser(
                std::make_unique<FCountingSpatialTemporalDenoiser>(Calls, bStandIn), Name);
    }
    ~FScopedTestDenoiser() { UnregisterPathTracingDenoiser(Name); }
    // A copy would unregister the same name a second time when it is destroyed.
    FScopedTestDenoiser(const FScopedTestDenoiser&) = delete;
    FScopedTestDenoiser& operator=(const FScopedTestDenoiser&) = delete;
    const FDenoiserCalls& GetCalls() const { return *Calls; }

private:
    FString Name;
    // Shared with the denoisers, so the tally lives as long as its last holder.
    std::shared_ptr<FDenoiserCalls> Calls;
};
} // namespace RendererTest
