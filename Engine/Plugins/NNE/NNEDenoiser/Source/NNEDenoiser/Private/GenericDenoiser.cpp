/*
 * Denoises an image by cutting it into overlapping tiles, running each through a neural model
 * inside render graph passes and writing back the inner part of each result. The adapters at the
 * end pass the view's textures to AddGenericDenoiserPasses, which has Prepare fit tiling and model
 * to the image size and then submits input, inference and output passes tile by tile. CPU and GPU
 * instances run the model synchronously through host memory, while the RDG instance adds it to the
 * graph. Setup and submission failures copy the noisy colour to the output; a failed synchronous
 * run gives a tile of zeros.
 */
#include "GenericDenoiser.h"

#include "Math/Float16.h"
#include "NNEDenoiserRuntime.h"
#include "PathTracerExport.h"
#include "RenderGraphBuilder.h"
#include "RenderGraphUtils.h"
#include "RHICommandList.h"
#include "RHIGPUReadback.h"
#include "SceneView.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int32 SpatialChannels = 9;   // colour, albedo, normal
constexpr int32 TemporalChannels = 14; // those, previous output (3), optical flow (2)
// The address serves as the identity, not the text. The history and the temporal adapter both
// return this pointer, which is what makes them match.
const char* const HistoryIdentity = "FGenericDenoiser";
constexpr int32 OutputChannels = 3;
// Stands in when the runtime returns an empty error text.
const char* const NoRuntimeDetail = "运行时未提供详细原因，请检查可用内存、驱动和模型运行时。";

// One axis of the tiling: model input size, inner step, overlap.
struct FAxis
{
    // When an axis is split, Input is Step plus the overlap on both sides. An axis that fits in
    // one tile has Input and Step equal to the image and no overlap.
    int32 Input = 0;
    int32 Step = 0;
    int32 Overlap = 0;
};

// The fewest tiles that fit the maximum size, with the image shared out evenly among them so the last
// tile is not mostly apron. The step is a multiple of the alignment, so with an aligned overlap every
// tile starts on the model's pooling grid and tiles agree where they meet.
FAxis TileAxis(int32 Image, const FDenoiserTilingConfig& Config)
{
    // One tile covers the whole axis, at the image's own size and without rounding to the
    // alignment.
    if (Image <= Config.MaximumTileSize)
        return FAxis{Image, Image, 0};
    const int32 Alignment = std::max(1, Config.Alignment);
    // The overlap is taken off both sides, as each tile carries an apron at either end.
    const int32 MaxStep = std::max(1, Config.MaximumTileSize - 2 * Config.Overlap);
    // Rounded down to the alignment but at least one unit of it. A step of 0 would divide by zero
    // in the next line and keep the loops of ComputeDenoiserTiling from advancing.
    const int32 AlignedMax = std::max(Alignment, MaxStep / Alignment * Alignment);
    // Rounds up. With an image of 1920, a maximum of 512, an overlap of 32 and an alignment of 32,
    // the largest step is 448 and Count is 5. Full steps would leave just 128 pixels for the last
    // tile; the even share is 1920 / 5 = 384, already a multiple of 32, so the tile input becomes
    // 384 + 64 = 448.
    const int32 Count = (Image + AlignedMax - 1) / AlignedMax;
    const int32 Even = (Image + Count - 1) / Count;
    // Rounding the share up keeps Count tiles enough to cover the image, and the cap keeps the
    // step from passing the largest aligned one.
    const int32 Step = std::min(AlignedMax, (Even + Alignment - 1) / Alignment * Alignment);
    return FAxis{Step + 2 * Config.Overlap, Step, Config.Overlap};
}

// Knows two layouts, halves at 8 bytes a pixel and 32-bit floats at 16. Any other format would be
// read as floats, so callers check the format first. Pitch is the byte distance between rows and
// may exceed the row itself.
float ReadChannel(const uint8* Data, uint32 Pitch, EPixelFormat Format, int32 X, int32 Y, int32 C)
{
    if (Format == PF_FloatRGBA)
    {
        FFloat16 H;
        std::memcpy(&H.Encoded, Data + size_t(Y) * Pitch + size_t(X) * 8 + size_t(C) * 2, 2);
        return H.GetFloat();
    }
    float F;
    std::memcpy(&F, Data + size_t(Y) * Pitch + size_t(X) * 16 + size_t(C) * 4, 4);
    return F;
}

// The log transfer of the "oidn2" models: HDR colour mapped into about 0..1 after exposure, and back.
constexpr float TransferScale = 1.0f / 16.0f; // log2(1 + 65504) is just under 16
// Negative input counts as 0. 0 maps to 0, 1 to 1/16 and 15 to log2(16) / 16 = 0.25, so dark
// values get much more of the range than bright ones.
float TransferForward(float V)
{
    return std::log2(1.0f + std::max(V, 0.0f)) * TransferScale;
}
// Undoes TransferForward for values from 0 up: 0.25 gives 2^4 - 1 = 15. Both must use the same
// scale, or brightness would shift between input and output.
float TransferInverse(float V)
{
    return std::exp2(V / TransferScale) - 1.0f;
}

// Exposure that brings the image's log-average luminance to middle grey.
float ComputeAutoExposure(const uint8* Data, uint32 Pitch, FIntPoint Size)
{
    double LogSum = 0.0;
    for (int32 Y = 0; Y < Size.Y; ++Y)
        for (int32 X = 0; X < Size.X; ++X)
        {
            float P[3];
            std::memcpy(P, Data + size_t(Y) * Pitch + size_t(X) * 16, 12);
            const float L = 0.2126f * P[0] + 0.7152f * P[1] + 0.0722f * P[2];
            // The floor keeps a black or negative pixel from making the logarithm infinite or
            // undefined and spoiling the whole sum.
            LogSum += std::log2(std::max(L, 1e-8f));
        }
    const double Average = std::exp2(LogSum / std::max(1.0, double(Size.X) * Size.Y));
    // An all-black image averages 1e-8, which would ask for an exposure of 18 million and is held
    // at 10000. The lower bound keeps the result above 0, which matters because the tile passes
    // take 0 to mean that no transfer is wanted.
    return float(std::clamp(0.18 / std::max(Average, 1e-8), 1e-4, 1e4));
}

// Every half value decoded once: the input process reads millions per frame.
const float* GetHalfToFloatTable()
{
    static const std::vector<float> Table = []
    {
        std::vector<float> Values(65536);
        for (uint32 I = 0; I < 65536; ++I)
        {
            FFloat16 H;
            H.Encoded = uint16(I);
            Values[I] = H.GetFloat();
        }
        return Values;
    }();
    return Table.data();
}

// Accepts just the two layouts ReadChannel can decode and returns false for null, so optional
// textures can be passed in directly. The input pass turns a false into planes of zeros.
bool IsReadableFormat(const FRHITexture* Texture)
{
    return Texture != nullptr &&
           (Texture->GetFormat() == PF_FloatRGBA || Texture->GetFormat() == PF_A32B32G32R32F);
}

// Shared body of the CPU and GPU inference passes.
template <typename InstanceType, typename BindingType>
void RunPass(InstanceType& Instance, std::vector<uint8>& InputData, std::vector<uint8>& OutputData,
             FRHICommandListImmediate& RHICmdList, FRHIBuffer* Input, FRHIBuffer* Output,
             const std::shared_ptr<FDenoiserFailureRecord>& Record, const char* Text, const char* LogFormat)
{
    // The two vectors belong to the model instance and are reused from tile to tile, which saves
    // allocations. It also means that the passes of one instance must not run at the same time.
    InputData.resize(Input->GetSize());
    OutputData.resize(Output->GetSize());
    {
        // The scope ends the readback before the model runs, so the staging memory is not held
        // during inference.
        FRHIGPUBufferReadback Staging("NNEDenoiser.CopyBufferFromGPUToCPU");
        Staging.EnqueueCopy(RHICmdList, Input);
        // The copy has to be submitted and finished before the lock, or the lock could see a
        // buffer the GPU has not written yet. The wait stalls the pipeline once per tile.
        RHICmdList.SubmitCommandsHint();
        RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
        RHICmdList.BlockUntilGPUIdle();
        if (const void* Data = Staging.Lock(Input->GetSize()))
        {
            std::memcpy(InputData.data(), Data, InputData.size());
            Staging.Unlock();
        }
    }
    // The bindings point straight into the two vectors, so neither may be resized until RunSync
    // has returned.
    const auto Status = Instance.RunSync({BindingType{InputData.data(), InputData.size()}},
                                         {BindingType{OutputData.data(), OutputData.size()}});
    // A failed run does not stop the graph: the tile turns to zeros, the other tiles go on, and
    // the details are kept when there is a record. Text takes the status and a detail string,
    // LogFormat the status and the capture name.
    if (Status != IModelInstanceRunSync::ERunSyncStatus::Ok)
    {
        if (Record)
        {
            const FString Detail = Instance.GetLastRunError();
            SetFirstDenoiserFailure(
                *Record, Printf(Text, int(Status), Detail.empty() ? FString(NoRuntimeDetail) : Detail));
            UE_LOG(LogNNEDenoiser, Error, LogFormat, int(Status), Record->CaptureName);
        }
        // A failed run writes zeros, never the data of an earlier tile.
        std::fill(OutputData.begin(), OutputData.end(), uint8(0));
    }
    // Runs after failures too, so that the output pass reads defined values instead of whatever
    // the buffer held.
    if (void* Data = RHICmdList.LockBuffer(Output, 0, Output->GetSize(), RLM_WriteOnly))
    {
        std::memcpy(Data, OutputData.data(), OutputData.size());
        RHICmdList.UnlockBuffer(Output);
    }
}
} // namespace

// Lists the tiles row by row. An empty or negative image size gives no tiles, which Prepare treats
// as a failure. The inner rectangles cover the image without gaps or overlap, so the order in
// which tiles are written does not matter.
FDenoiserTiling ComputeDenoiserTiling(FIntPoint ImageSize, const FDenoiserTilingConfig& Config)
{
    FDenoiserTiling Tiling;
    if (ImageSize.X <= 0 || ImageSize.Y <= 0)
        return Tiling;
    const FAxis X = TileAxis(ImageSize.X, Config);
    const FAxis Y = TileAxis(ImageSize.Y, Config);
    Tiling.TileSize = FIntPoint(X.Input, Y.Input);
    for (int32 Y0 = 0; Y0 < ImageSize.Y; Y0 += Y.Step)
        for (int32 X0 = 0; X0 < ImageSize.X; X0 += X.Step)
        {
            FDenoiserTile Tile;
            // The last tile of a row or column is cut off at the image border, so its inner part
            // may be smaller than the step.
            Tile.Inner =
                FIntRect(X0, Y0, std::min(X0 + X.Step, ImageSize.X), std::min(Y0 + Y.Step, ImageSize.Y));
            // Not clipped, so that all tiles have the one size the model was shaped for. With a
            // step of 384 and an overlap of 32 the first input spans -32..416, and in an image
            // 1920 wide the last spans 1504..1952. The input pass clamps such coordinates.
            Tile.Input =
                FIntRect(X0 - X.Overlap, Y0 - Y.Overlap, X0 - X.Overlap + X.Input, Y0 - Y.Overlap + Y.Input);
            Tiling.Tiles.push_back(Tile);
        }
    return Tiling;
}

// Adds the inference as a pass and returns 0 at once, since the model runs only when the graph
// executes. A failure in that run can no longer reach the caller as a status, so RunPass zeros the
// tile and notes the failure in the record.
uint8 FDenoiserModelInstanceCPU::EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input,
                                             FRDGBufferRef Output)
{
    FRDGPassParameters Parameters;
    // The declared read and write place this pass after the tile's input pass and before its
    // output pass.
    Parameters.Read(Input).Write(Output);
    // Captures this, so the instance must outlive the graph's execution. The record is copied now,
    // so a later denoise that sets PassFailureRecord does not redirect failures of passes already
    // queued.
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("NNEDenoiser.RunSyncCPU"), Parameters, ERDGPassFlags::Readback,
        [this, Input, Output, Record = PassFailureRecord](FRHICommandListImmediate& RHICmdList)
        { RunModelInstancePass(RHICmdList, Input->GetRHI(), Output->GetRHI(), Record); });
    return 0;
}

void FDenoiserModelInstanceCPU::RunModelInstancePass(FRHICommandListImmediate& RHICmdList, FRHIBuffer* Input,
                                                     FRHIBuffer* Output,
                                                     const std::shared_ptr<FDenoiserFailureRecord>& Record)
{
    // Instance type and binding type are given explicitly, and the staging vectors are this
    // object's own members.
    RunPass<IModelInstanceCPU, UE::NNE::FTensorBindingCPU>(
        *Instance, InputData, OutputData, RHICmdList, Input, Output, Record,
        "NNE CPU 降噪失败：模型推理执行失败（状态 %d）。%s",
        "[PTDenoiserDiag] CPU RunSync failed with status %d capture=%s");
}

// Takes the same path as the CPU instance, including the round trip of the tile through host
// memory. The difference lies in the runtime interface and the binding type.
uint8 FDenoiserModelInstanceGPU::EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input,
                                             FRDGBufferRef Output)
{
    FRDGPassParameters Parameters;
    Parameters.Read(Input).Write(Output);
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("NNEDenoiser.RunSyncGPU"), Parameters, ERDGPassFlags::Readback,
        [this, Input, Output, Record = PassFailureRecord](FRHICommandListImmediate& RHICmdList)
        { RunModelInstancePass(RHICmdList, Input->GetRHI(), Output->GetRHI(), Record); });
    return 0;
}

void FDenoiserModelInstanceGPU::RunModelInstancePass(FRHICommandListImmediate& RHICmdList, FRHIBuffer* Input,
                                                     FRHIBuffer* Output,
                                                     const std::shared_ptr<FDenoiserFailureRecord>& Record)
{
    RunPass<IModelInstanceGPU, UE::NNE::FTensorBindingGPU>(
        *Instance, InputData, OutputData, RHICmdList, Input, Output, Record,
        "NNE GPU 降噪失败：模型推理执行失败（状态 %d）。%s",
        "[PTDenoiserDiag] GPU RunSync failed with status %d capture=%s");
}

// Hands the graph buffers to the runtime without a copy through host memory. The returned status
// covers adding the work only; any value but 0 makes the caller fall back to the noisy colour.
// PassFailureRecord is not used here.
uint8 FDenoiserModelInstanceRDG::EnqueueTile(FRDGBuilder& GraphBuilder, FRDGBufferRef Input,
                                             FRDGBufferRef Output)
{
    return uint8(Instance->EnqueueRDG(GraphBuilder, {UE::NNE::FTensorBindingRDG{Input}},
                                      {UE::NNE::FTensorBindingRDG{Output}}));
}

// Takes ownership of the model. Shapes and tiles are not set up until the first Prepare, when the
// image size is known.
FGenericDenoiser::FGenericDenoiser(std::unique_ptr<FDenoiserModelInstanceBase> InModelInstance,
                                   FDenoiserTilingConfig InTiling)
    : ModelInstance(std::move(InModelInstance)), TilingConfig(InTiling)
{
}

// Fits the tiling and the model's input shape to Size, and returns false when the model or the
// size cannot be used. It must succeed before SubmitDenoiserTile, which relies on Tiling and
// InputChannels.
bool FGenericDenoiser::Prepare(FIntPoint Size)
{
    // Shaping a model can be costly, so frames of an unchanged size return here.
    if (Size == PreparedSize && !Tiling.Tiles.empty())
        return true;
    // Cleared before anything can fail, so a failed attempt is not taken for a prepared state and
    // the next call tries again.
    PreparedSize = FIntPoint(0, 0);
    Tiling = FDenoiserTiling();
    IModelInstanceRunSync& Instance = ModelInstance->GetRunSync();
    const std::vector<UE::NNE::FTensorDesc> Inputs = Instance.GetInputTensorDescs();
    const std::vector<UE::NNE::FTensorDesc> Outputs = Instance.GetOutputTensorDescs();
    // The mapping this denoiser feeds: one NCHW input of colour, albedo and normal, one RGB output.
    const int64 Channels =
        Inputs.size() == 1 && Inputs[0].Shape.Rank() == 4 ? Inputs[0].Shape.Dimensions[1] : 0;
    if (Inputs.size() != 1 || Outputs.size() != 1 || Inputs[0].Shape.Rank() != 4 ||
        (Channels != SpatialChannels && Channels != TemporalChannels && Channels != -1))
    {
        UE_LOG(LogNNEDenoiser, Error, "The model's input does not match the denoiser's input mapping.");
        return false;
    }
    // A model with an open channel count is fed the 9 spatial channels.
    InputChannels = Channels == TemporalChannels ? TemporalChannels : SpatialChannels;
    FDenoiserTiling NewTiling = ComputeDenoiserTiling(Size, TilingConfig);
    // The shape is given as batch, channels, height, width, so Y comes before X. All tiles share
    // TileSize, so the model is shaped once and not per tile.
    if (NewTiling.Tiles.empty() ||
        Instance.SetInputTensorShapes({UE::NNE::FTensorShape{
            {1, uint32(InputChannels), uint32(NewTiling.TileSize.Y), uint32(NewTiling.TileSize.X)}}}) !=
            IModelInstanceRunSync::ESetInputTensorShapesStatus::Ok)
        return false;
    // Stored only after the model took the shape, so Tiling and the model's input shape belong
    // together.
    Tiling = std::move(NewTiling);
    PreparedSize = Size;
    UE_LOG(LogNNEDenoiser, Log, "Prepared neural denoiser model: viewport %dx%d, %d tiles of %dx%d", Size.X,
           Size.Y, int(Tiling.Tiles.size()), Tiling.TileSize.X, Tiling.TileSize.Y);
    return true;
}

bool FGenericDenoiser::SubmitDenoiserTile(FRDGBuilder& GraphBuilder, const FDenoiserTile& Tile,
                                          FRDGTextureRef Color, FRDGTextureRef Albedo, FRDGTextureRef Normal,
                                          FRDGTextureRef Output, FRDGBufferRef AutoExposure,
                                          FRDGTextureRef OpticalFlow,
                                          const std::shared_ptr<const FNNEDenoiserHistory>& Previous,
                                          const std::shared_ptr<FDenoiserFailureRecord>& Record)
{
    // Queues an input, an inference and an output pass for one tile. False means the inference
    // could not be added; the input pass is in the graph by then, but it writes only the tile's
    // own buffer.
    const int32 TW = Tiling.TileSize.X, TH = Tiling.TileSize.Y;
    // A local copy under the member's name lets the lambda capture the value without capturing
    // this.
    const int32 InputChannels = this->InputChannels;
    FRDGBufferRef Input = GraphBuilder.CreateBuffer(
        FRDGBufferDesc::CreateBufferDesc(4, uint32(InputChannels * TW * TH)), "NNEDenoiser.TileInput");
    FRDGBufferRef Result = GraphBuilder.CreateBuffer(
        FRDGBufferDesc::CreateBufferDesc(4, uint32(OutputChannels * TW * TH)), "NNEDenoiser.TileOutput");

    // Input process: the tile and its overlap as NCHW floats, border pixels repeated outside the image.
    FRDGPassParameters InputParameters;
    InputParameters.Read(Color).Read(Albedo).Read(Normal).Read(AutoExposure).Read(OpticalFlow).Write(Input);
    // Tile and sizes are captured by value, so the pass does not look at Tiling when it runs.
    // Previous is captured as a shared pointer, which keeps the old history alive until then.
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("NNEDenoiser.InputProcess"), InputParameters, ERDGPassFlags::Copy,
        [Tile, TW, TH, InputChannels, Color, Albedo, Normal, Input, AutoExposure, OpticalFlow,
         Previous](FRHICommandListImmediate& RHICmdList)
        {
            float Exposure = 0.0f; // 0: no transfer
            // The value exists only once the exposure pass has run, so it is read here during
            // execution and not while the graph is built.
            if (AutoExposure)
                if (const void* E = RHICmdList.LockBuffer(AutoExposure->GetRHI(), 0, 4, RLM_ReadOnly))
                {
                    std::memcpy(&Exposure, E, 4);
                    RHICmdList.UnlockBuffer(AutoExposure->GetRHI());
                }
            FRHITexture* Textures[3] = {Color->GetRHI(), Albedo ? Albedo->GetRHI() : nullptr,
                                        Normal ? Normal->GetRHI() : nullptr};
            float* Dest = static_cast<float*>(
                RHICmdList.LockBuffer(Input->GetRHI(), 0, Input->GetRHI()->GetSize(), RLM_WriteOnly));
            if (Dest == nullptr)
                return;
            const FIntPoint Size = Textures[0]->GetSizeXY();
            const size_t Plane = size_t(TW) * TH;
            for (int32 T = 0; T < 3; ++T)
            {
                // Each texture fills three planes in turn: T = 1, the albedo, goes to planes 3..5.
                uint32 Pitch = 0;
                const uint8* Data = IsReadableFormat(Textures[T])
                                        ? static_cast<const uint8*>(
                                              RHICmdList.LockTexture2D(Textures[T], 0, RLM_ReadOnly, Pitch))
                                        : nullptr;
                float* Planes[3] = {Dest + Plane * (T * 3), Dest + Plane * (T * 3 + 1),
                                    Dest + Plane * (T * 3 + 2)};
                // An absent guide or one in an unreadable format becomes zeros, because the model
                // expects the full channel count either way. The three planes lie next to each
                // other, so one fill covers them, and nothing was locked that would need
                // unlocking.
                if (Data == nullptr)
                {
                    std::fill(Planes[0], Planes[0] + 3 * Plane, 0.0f);
                    continue;
                }
                const bool bHalf = Textures[T]->GetFormat() == PF_FloatRGBA;
                const float* HalfTable = bHalf ? GetHalfToFloatTable() : nullptr;
                for (int32 Y = 0; Y < TH; ++Y)
                {
                    // Clamping repeats the border row: for a tile starting at Y = -32, rows 0 to
                    // 32 all read image row 0. Columns are clamped the same way below.
                    const uint8* Row = Data + size_t(std::clamp(Tile.Input.Min.Y + Y, 0, Size.Y - 1)) * Pitch;
                    const size_t Out = size_t(Y) * TW;
                    for (int32 X = 0; X < TW; ++X)
                    {
                        const int32 SX = std::clamp(Tile.Input.Min.X + X, 0, Size.X - 1);
                        for (int32 C = 0; C < 3; ++C)
                        {
                            float V;
                            if (bHalf)
                            {
                                uint16 H;
                                std::memcpy(&H, Row + size_t(SX) * 8 + size_t(C) * 2, 2);
                                V = HalfTable[H];
                            }
                            else
                                std::memcpy(&V, Row + size_t(SX) * 16 + size_t(C) * 4, 4);
                            // Only the colour goes through exposure and transfer. Albedo and
                            // normals enter as they are, so negative normal components survive.
                            Planes[C][Out + X] =
                                (T == 0 && Exposure > 0.0f) ? TransferForward(V * Exposure) : V;
                        }
                    }
                }
                RHICmdList.UnlockTexture2D(Textures[T], 0);
            }
            if (InputChannels == TemporalChannels)
            {
                // The previous output (zeros without a history of this size) and the optical flow.
                const bool bHistory = Previous && Previous->Size == Size;
                FRHITexture* Flow = OpticalFlow ? OpticalFlow->GetRHI() : nullptr;
                uint32 FlowPitch = 0;
                const uint8* FlowData = IsReadableFormat(Flow)
                                            ? static_cast<const uint8*>(
                                                  RHICmdList.LockTexture2D(Flow, 0, RLM_ReadOnly, FlowPitch))
                                            : nullptr;
                for (int32 Y = 0; Y < TH; ++Y)
                    for (int32 X = 0; X < TW; ++X)
                    {
                        const int32 SX = std::clamp(Tile.Input.Min.X + X, 0, Size.X - 1);
                        const int32 SY = std::clamp(Tile.Input.Min.Y + Y, 0, Size.Y - 1);
                        const size_t Out = size_t(Y) * TW + X;
                        // The history is linear output; the model sees it in the colour's space.
                        for (int32 C = 0; C < 3; ++C)
                        {
                            // The history is stored tightly with three floats a pixel and no
                            // alpha, unlike the textures, hence the factor 3 and no pitch.
                            const float V =
                                bHistory ? Previous->Image[(size_t(SY) * Size.X + SX) * 3 + C] : 0.0f;
                            // Uses this frame's exposure, not that of the frame that produced the
                            // history, so both images sit on the same scale.
                            Dest[Plane * (9 + C) + Out] = Exposure > 0.0f ? TransferForward(V * Exposure) : V;
                        }
                        // The flow is taken unscaled from the first two channels of its texture.
                        for (int32 C = 0; C < 2; ++C)
                            Dest[Plane * (12 + C) + Out] =
                                FlowData ? ReadChannel(FlowData, FlowPitch, Flow->GetFormat(), SX, SY, C)
                                         : 0.0f;
                    }
                if (FlowData)
                    RHICmdList.UnlockTexture2D(Flow, 0);
            }
            RHICmdList.UnlockBuffer(Input->GetRHI());
        });

    // The status is checked with or without a record: a tile that could not be added falls back.
    const uint8 Status = ModelInstance->EnqueueTile(GraphBuilder, Input, Result);
    if (Status != 0)
    {
        if (Record)
            SetFirstDenoiserFailure(*Record,
                                    Printf("NNE 降噪失败：无法提交模型推理任务（状态 %d）。", int(Status)));
        return false;
    }

    // Output process: the inner part of the tile into the output, alpha from the colour.
    FRDGPassParameters OutputParameters;
    OutputParameters.Read(Result).Read(Color).Read(AutoExposure).Write(Output);
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("NNEDenoiser.OutputProcess"), OutputParameters, ERDGPassFlags::Copy,
        [Tile, TW, TH, Color, Result, Output, AutoExposure](FRHICommandListImmediate& RHICmdList)
        {
            // Has to be the exposure the input pass used, so it comes from the same buffer. 0
            // leaves the model's values as they are.
            float Exposure = 0.0f;
            if (AutoExposure)
                if (const void* E = RHICmdList.LockBuffer(AutoExposure->GetRHI(), 0, 4, RLM_ReadOnly))
                {
                    std::memcpy(&Exposure, E, 4);
                    RHICmdList.UnlockBuffer(AutoExposure->GetRHI());
                }
            const float* Source = static_cast<const float*>(
                RHICmdList.LockBuffer(Result->GetRHI(), 0, Result->GetRHI()->GetSize(), RLM_ReadOnly));
            uint32 Pitch = 0, ColorPitch = 0;
            uint8* Dest =
                static_cast<uint8*>(RHICmdList.LockTexture2D(Output->GetRHI(), 0, RLM_WriteOnly, Pitch));
            const uint8* Alpha = static_cast<const uint8*>(
                RHICmdList.LockTexture2D(Color->GetRHI(), 0, RLM_ReadOnly, ColorPitch));
            // All three locks are needed for a pixel. If one fails the tile is left unwritten, and
            // the code below unlocks just those that succeeded.
            if (Source && Dest && Alpha)
                for (int32 Y = Tile.Inner.Min.Y; Y < Tile.Inner.Max.Y; ++Y)
                    for (int32 X = Tile.Inner.Min.X; X < Tile.Inner.Max.X; ++X)
                    {
                        // Turns image coordinates into tile coordinates, which skips the apron:
                        // for a tile with inner start 384 and input start 352, the first written
                        // column is 32.
                        const int32 LX = X - Tile.Input.Min.X, LY = Y - Tile.Input.Min.Y;
                        float Pixel[4];
                        for (int32 C = 0; C < 3; ++C)
                        {
                            // Channels lie in whole planes of TW x TH, so this equals C x TH x TW
                            // + LY x TW + LX.
                            const float V = Source[(size_t(C) * TH + LY) * TW + LX];
                            // Reverses the input steps in opposite order. A colour of 7.5 at
                            // exposure 2 enters as TransferForward(15) = 0.25, and 0.25 comes back
                            // as 15 / 2 = 7.5.
                            Pixel[C] = Exposure > 0.0f ? TransferInverse(V) / Exposure : V;
                        }
                        // The model has no alpha plane, so alpha is carried over undenoised, read
                        // at image coordinates because the colour texture is not tiled.
                        Pixel[3] = ReadChannel(Alpha, ColorPitch, Color->GetRHI()->GetFormat(), X, Y, 3);
                        std::memcpy(Dest + size_t(Y) * Pitch + size_t(X) * 16, Pixel, 16);
                    }
            if (Alpha)
                RHICmdList.UnlockTexture2D(Color->GetRHI(), 0);
            if (Dest)
                RHICmdList.UnlockTexture2D(Output->GetRHI(), 0);
            if (Source)
                RHICmdList.UnlockBuffer(Result->GetRHI());
        });
    // Says only that the passes were added; whether the model ran well is known after the graph
    // has executed.
    return true;
}

std::shared_ptr<FNNEDenoiserHistory> FGenericDenoiser::AddGenericDenoiserPasses(
    FRDGBuilder& GraphBuilder, FRDGTextureRef Color, FRDGTextureRef Albedo, FRDGTextureRef Normal,
    FRDGTextureRef Output, std::shared_ptr<FDenoiserFailureRecord> Record, FRDGTextureRef OpticalFlow,
    std::shared_ptr<const FNNEDenoiserHistory> Previous)
{
    // Set before any tile is submitted, because the CPU and GPU instances copy it while queueing
    // their passes. Assigning a null record also drops that of an earlier call.
    ModelInstance->PassFailureRecord = Record;
    const FIntPoint Size = Color->Desc.Extent;
    // The exposure, output and history passes step through pixels 16 bytes at a time and use the
    // same coordinates in both textures, so both formats and the extent must match. Prepare is not
    // called when this check fails.
    const bool bFormats = Color->Desc.Format == PF_A32B32G32R32F && Output->Desc.Format == PF_A32B32G32R32F &&
                          Output->Desc.Extent == Size;
    if (!bFormats || !Prepare(Size))
    {
        if (Record)
            SetFirstDenoiserFailure(
                *Record,
                Printf("NNE 降噪失败：模型输入校验或尺寸准备失败（%d × %d）。请检查降噪模型及运行时。",
                       Size.X, Size.Y));
        // The caller still gets an image, the undenoised one. The null return says that there is
        // no history for the next frame.
        AddCopyTexturePass(GraphBuilder, Color, Output);
        return nullptr;
    }
    // Stays null without the transfer function, and the tile passes then keep an exposure of 0 and
    // pass values through.
    FRDGBufferRef AutoExposure = nullptr;
    if (bTransferFunction)
    {
        // One exposure for every tile, so tiles of one image agree.
        AutoExposure =
            GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateBufferDesc(4, 1), "AutoExposureOutputBuffer");
        FRDGPassParameters Parameters;
        Parameters.Read(Color).Write(AutoExposure);
        GraphBuilder.AddPass(
            RDG_EVENT_NAME("NNEDenoiser.AutoExposure"), Parameters, ERDGPassFlags::Compute,
            [Color, AutoExposure](FRHICommandListImmediate& RHICmdList)
            {
                uint32 Pitch = 0;
                const uint8* Data = static_cast<const uint8*>(
                    RHICmdList.LockTexture2D(Color->GetRHI(), 0, RLM_ReadOnly, Pitch));
                // Used when the colour cannot be locked. It is above 0, so the transfer still
                // applies, just without brightening or darkening.
                float Exposure = 1.0f;
                if (Data)
                {
                    Exposure = ComputeAutoExposure(Data, Pitch, Color->GetRHI()->GetSizeXY());
                    RHICmdList.UnlockTexture2D(Color->GetRHI(), 0);
                }
                if (void* Dest = RHICmdList.LockBuffer(AutoExposure->GetRHI(), 0, 4, RLM_WriteOnly))
                {
                    std::memcpy(Dest, &Exposure, 4);
                    RHICmdList.UnlockBuffer(AutoExposure->GetRHI());
                }
            });
    }
    // The tiling was fitted to this size by Prepare above, so the tiles cover the whole output.
    for (const FDenoiserTile& Tile : Tiling.Tiles)
        if (!SubmitDenoiserTile(GraphBuilder, Tile, Color, Albedo, Normal, Output, AutoExposure, OpticalFlow,
                                Previous, Record))
        {
            // Replaces whatever earlier tiles wrote.
            AddCopyTexturePass(GraphBuilder, Color, Output);
            return nullptr;
        }
    // The history is filled from the output once the graph has written it.
    auto History = std::make_shared<FNNEDenoiserHistory>();
    History->Size = Size;
    FRDGPassParameters Parameters;
    // Reading the output makes the graph run this pass after the tiles that write it.
    Parameters.Read(Output);
    GraphBuilder.AddPass(RDG_EVENT_NAME("NNEDenoiser.History"), Parameters, ERDGPassFlags::Readback,
                         [History, Output](FRHICommandListImmediate& RHICmdList)
                         {
                             uint32 Pitch = 0;
                             const uint8* Data = static_cast<const uint8*>(
                                 RHICmdList.LockTexture2D(Output->GetRHI(), 0, RLM_ReadOnly, Pitch));
                             if (Data == nullptr)
                                 return;
                             // Three floats a pixel: the loop copies 12 of each 16 bytes and
                             // leaves out alpha, the layout the input pass expects of Previous.
                             History->Image.resize(size_t(History->Size.X) * History->Size.Y * 3);
                             for (int32 Y = 0; Y < History->Size.Y; ++Y)
                                 for (int32 X = 0; X < History->Size.X; ++X)
                                     std::memcpy(&History->Image[(size_t(Y) * History->Size.X + X) * 3],
                                                 Data + size_t(Y) * Pitch + size_t(X) * 16, 12);
                             RHICmdList.UnlockTexture2D(Output->GetRHI(), 0);
                         });
    return History;
}

// Same pointer as FSpatialTemporalDenoiserAdapter::GetIdentity, so a comparison of addresses tells
// whether a history came from this kind of denoiser.
const void* FNNEDenoiserHistory::GetDenoiserIdentity() const
{
    return HistoryIdentity;
}

const void* FSpatialTemporalDenoiserAdapter::GetIdentity() const
{
    return HistoryIdentity;
}

// The cast yields null for a history of another type, and the denoise then runs as if there were
// none instead of misreading foreign data. The record comes from the view and may be null, in
// which case failures still fall back but leave no text.
std::shared_ptr<IPathTracingDenoiserHistory>
FSpatialTemporalDenoiserAdapter::AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                                           const FPathTracingSpatialTemporalDenoiserInputs& Inputs) const
{
    return Denoiser->AddGenericDenoiserPasses(
        GraphBuilder, Inputs.Color, Inputs.Albedo, Inputs.Normal, Inputs.Output,
        View.PathTracerExportSettings.FailureRecord, Inputs.OpticalFlow,
        std::dynamic_pointer_cast<const FNNEDenoiserHistory>(Inputs.PreviousHistory));
}

// Passes neither optical flow nor a previous history, so a temporal model run this way gets zeros
// in planes 9..13. The returned history is dropped, though the pass that fills it is still queued
// and holds its own reference.
void FSpatialDenoiserAdapter::AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                                        const FPathTracingSpatialDenoiserInputs& Inputs) const
{
    // A spatial denoise keeps no history.
    Denoiser->AddGenericDenoiserPasses(GraphBuilder, Inputs.Color, Inputs.Albedo, Inputs.Normal,
                                       Inputs.Output, View.PathTracerExportSettings.FailureRecord);
}
