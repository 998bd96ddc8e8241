// A neural denoiser that runs one model instance tile by tile inside the render graph, and the adapter
// that registers it with the path tracer. A failed denoise always leaves a defined output (the noisy
// image or zeros) and, in a capture, the capture's first failure text.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/IntRect.h"
#include "NNERuntime.h"
#include "PathTracingDenoiser.h"

#include <memory>
#include <vector>

struct FDenoiserFailureRecord;
class FRDGBuilder;

struct FDenoiserTilingConfig
{
    int32 Alignment = 1;
    int32 Overlap = 8;
    int32 MinimumTileSize = 16;
    int32 MaximumTileSize = 256;
};

// The wrapper of one model instance; CPU and GPU wrappers run it in a pass of their own.
class FDenoiserModelInstanceBase
{
public:
    virtual ~FDenoiserModelInstanceBase() = default;
    virtual IModelInstanceRunSync& GetRunSync() = 0;
    // Adds the inference of one tile; a status other than 0 means it could not be added.
    virtual uint8 EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input, FRDGBufferRef Output) = 0;
    // The record of the view whose denoise was added last.
    std::shared_ptr<FDenoiserFailureRecord> PassFailureRecord;
};

class FDenoiserModelInstanceCPU final : public FDenoiserModelInstanceBase
{
public:
    explicit FDenoiserModelInstanceCPU(std::shared_ptr<IModelInstanceCPU> InInstance)
        : Instance(std::move(InInstance))
    {
    }
    IModelInstanceRunSync& GetRunSync() override { return *Instance; }
    uint8 EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input, FRDGBufferRef Output) override;
    // The pass body: stages the input from the GPU, runs, writes the output (zeros after a recorded failure).
    void RunModelInstancePass(FRHICommandListImmediate& RHICmdList, FRHIBuffer* Input, FRHIBuffer* Output,
                              const std::shared_ptr<FDenoiserFailureRecord>& Record);

private:
    std::shared_ptr<IModelInstanceCPU> Instance;
    std::vector<uint8> InputData, OutputData;
};

class FDenoiserModelInstanceGPU final : public FDenoiserModelInstanceBase
{
public:
    explicit FDenoiserModelInstanceGPU(std::shared_ptr<IModelInstanceGPU> InInstance)
        : Instance(std::move(InInstance))
    {
    }
    IModelInstanceRunSync& GetRunSync() override { return *Instance; }
    uint8 EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input, FRDGBufferRef Output) override;
    void RunModelInstancePass(FRHICommandListImmediate& RHICmdList, FRHIBuffer* Input, FRHIBuffer* Output,
                              const std::shared_ptr<FDenoiserFailureRecord>& Record);

private:
    std::shared_ptr<IModelInstanceGPU> Instance;
    std::vector<uint8> InputData, OutputData;
};

class FDenoiserModelInstanceRDG final : public FDenoiserModelInstanceBase
{
public:
    explicit FDenoiserModelInstanceRDG(std::shared_ptr<IModelInstanceRDG> InInstance)
        : Instance(std::move(InInstance))
    {
    }
    IModelInstanceRunSync& GetRunSync() override { return *Instance; }
    uint8 EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input, FRDGBufferRef Output) override;

private:
    std::shared_ptr<IModelInstanceRDG> Instance;
};

// One tile: the rectangle read (with overlap, clamped to the image) and the inner rectangle written.
struct FDenoiserTile
{
    FIntRect Input;
    FIntRect Inner;
};

// The tiles covering an image: inner rectangles of at most TileSize pixels, each read with Overlap pixels
// around it; the model always sees TileSize + 2 x Overlap pixels (smaller images: the image itself).
struct FDenoiserTiling
{
    FIntPoint TileSize{0, 0}; // of the model input
    std::vector<FDenoiserTile> Tiles;
};
FDenoiserTiling ComputeDenoiserTiling(FIntPoint ImageSize, const FDenoiserTilingConfig& Config);

// What a spatial-temporal denoise keeps for the next frame: its output's RGB.
class FNNEDenoiserHistory final : public IPathTracingDenoiserHistory
{
public:
    const void* GetDenoiserIdentity() const override;
    FIntPoint Size{0, 0};
    std::vector<float> Image; // RGB rows, filled when the graph executes
};

class FGenericDenoiser
{
public:
    FGenericDenoiser(std::unique_ptr<FDenoiserModelInstanceBase> InModelInstance,
                     FDenoiserTilingConfig InTiling);
    // Denoises Color (with Albedo and Normal, and for temporal models the optical flow and the previous
    // history) into Output. The new history, or null when the denoise fell back to the noisy image.
    std::shared_ptr<FNNEDenoiserHistory> AddGenericDenoiserPasses(
        FRDGBuilder& GraphBuilder, FRDGTextureRef Color, FRDGTextureRef Albedo, FRDGTextureRef Normal,
        FRDGTextureRef Output, std::shared_ptr<FDenoiserFailureRecord> Record,
        FRDGTextureRef OpticalFlow = nullptr, std::shared_ptr<const FNNEDenoiserHistory> Previous = nullptr);
    const FDenoiserTiling& GetTiling() const { return Tiling; }
    // Models trained on transferred colour ("oidn2" assets): the input colour is exposed by
    // "AutoExposureOutputBuffer" and log-mapped, the output mapped back.
    void SetTransferFunction(bool bEnable) { bTransferFunction = bEnable; }
    bool HasTransferFunction() const { return bTransferFunction; }
    // The asset's stand-in flag, reported to the path tracer's selection.
    void SetStandIn(bool bEnable) { bStandIn = bEnable; }
    bool IsStandIn() const { return bStandIn; }
    FDenoiserModelInstanceBase& GetModelInstance() { return *ModelInstance; }

private:
    bool Prepare(FIntPoint Size);
    bool SubmitDenoiserTile(FRDGBuilder& GraphBuilder, const FDenoiserTile& Tile, FRDGTextureRef Color,
                            FRDGTextureRef Albedo, FRDGTextureRef Normal, FRDGTextureRef Output,
                            FRDGBufferRef AutoExposure, FRDGTextureRef OpticalFlow,
                            const std::shared_ptr<const FNNEDenoiserHistory>& Previous,
                            const std::shared_ptr<FDenoiserFailureRecord>& Record);

    std::unique_ptr<FDenoiserModelInstanceBase> ModelInstance;
    FDenoiserTilingConfig TilingConfig;
    FIntPoint PreparedSize{0, 0};
    FDenoiserTiling Tiling;
    bool bTransferFunction = false;
    bool bStandIn = true;
    int32 InputChannels = 9;
};

class FSpatialDenoiserAdapter final : public IPathTracingSpatialDenoiser
{
public:
    explicit FSpatialDenoiserAdapter(std::unique_ptr<FGenericDenoiser> InDenoiser)
        : Denoiser(std::move(InDenoiser))
    {
    }
    bool NeedsExtraTextureFlags() const override { return true; }
    bool IsStandIn() const override { return Denoiser->IsStandIn(); }
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override;
    FGenericDenoiser& GetDenoiser() const { return *Denoiser; }

private:
    std::unique_ptr<FGenericDenoiser> Denoiser;
};

class FSpatialTemporalDenoiserAdapter final : public IPathTracingSpatialTemporalDenoiser
{
public:
    explicit FSpatialTemporalDenoiserAdapter(std::unique_ptr<FGenericDenoiser> InDenoiser)
        : Denoiser(std::move(InDenoiser))
    {
    }
    // The text "FGenericDenoiser", shared with the histories it makes.
    const void* GetIdentity() const override;
    bool NeedsExtraTextureFlags() const override { return true; }
    bool NeedsVarianceTexture() const override { return false; }
    bool IsStandIn() const override { return Denoiser->IsStandIn(); }
    std::shared_ptr<IPathTracingDenoiserHistory>
    AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
              const FPathTracingSpatialTemporalDenoiserInputs& Inputs) const override;
    void AddMotionVectorPass(FRDGBuilder&, const FSceneView&, const FPathTracingMotionInputs&) const override
    {
    }

private:
    std::unique_ptr<FGenericDenoiser> Denoiser;
};
