/*
 * Runs a texture-to-normal-map conversion as a job that crosses threads twice. The game thread
 * checks the source, creates the render target and enqueues a command; the rendering thread
 * uploads the source as floats, runs the compute pass and copies the map into the target; a
 * game-thread task then finishes the job with the error text. The job stays in the root set until
 * it is both complete and released, in either order. A separate function builds and caches a
 * one-texel neutral normal texture.
 */
#include "TextureNormalLibrary.h"

#include "GenerateTextureNormalCS.h"

#include "Async/ParallelFor.h"
#include "Async/TaskGraphInterfaces.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Math/Float16.h"
#include "PixelConversion.h"
#include "RenderGraphBuilder.h"
#include "RenderingThread.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "TextureResource.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

VELMORA_REGISTER_CLASS(UTextureNormalJob, "TextureNormal")
{
    constexpr EPropertyFlags Visible = EPropertyFlags::Public | EPropertyFlags::ReadOnly;
    Class.Property("bComplete", &UTextureNormalJob::bComplete, Visible)
        .Property("Error", &UTextureNormalJob::Error, Visible)
        .Property("Result", &UTextureNormalJob::Result, Visible)
        .Property("Source", &UTextureNormalJob::Source, EPropertyFlags::Private);
    // Release is the one job method registered for scripts; Finish is left to the C++ code that
    // completes the job.
    Class.Function("Release", &UTextureNormalJob::Release,
                   EFunctionFlags::Public | EFunctionFlags::ScriptCallable);
}

VELMORA_REGISTER_CLASS(UTextureNormalLibrary, "TextureNormal")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("GenerateNormal", &UTextureNormalLibrary::GenerateNormal,
                   {"Source", "MaxSize", "ConversionScale", "AddressX", "AddressY"}, Callable);
    Class.Function("GetNeutralNormalTexture", &UTextureNormalLibrary::GetNeutralNormalTexture, Callable);
}

namespace
{
// Given on the game thread, before a target or pass exists. The tests compare both texts
// literally, so a change here needs the same change there.
constexpr const char* RefusedText = "源纹理不可用，或不支持当前纹理类型及渲染平台";
constexpr const char* PassFailedText = "法线转换的纹理资源或着色器不可用";

// The one neutral texture, created on first request and again after the engine destroyed it.
struct FTextureNormalState
{
    // A weak pointer does not keep the texture alive; once it is destroyed, Get returns null and
    // the next request builds a new one.
    TWeakObjectPtr<UTexture2D> NeutralTexture;
};
FTextureNormalState GTextureNormalState;

// Everything the render command needs, gathered on the game thread so that the pass reads no
// UObject. The shared pointers keep both resources alive until the command has finished with them.
struct FPassInputs
{
    std::shared_ptr<FTextureResource> Source;
    std::shared_ptr<FTextureResource> Target;
    FIntPoint OutputSize;
    FIntPoint SourceSize;
    FIntPoint AddressMode;
    float Scale = 0.f;
};

// Render thread. Runs the pass; returns the error text (empty on success).
FString RunNormalPass(FRHICommandListImmediate& RHICmdList, const FPassInputs& In)
{
    FGlobalShaderMap* ShaderMap = GetGlobalShaderMap(GMaxRHIFeatureLevel);
    const FGenerateTextureNormalCS* Shader =
        ShaderMap ? ShaderMap->GetShader<FGenerateTextureNormalCS>() : nullptr;
    auto* Target = static_cast<FTextureRenderTargetResource*>(In.Target.get());
    const int32 SourceBytes = In.Source ? GetPixelFormatBytes(In.Source->GetFormat()) : 0;
    // The upload below indexes the pixel data without further checks, so the data must cover the
    // full image at the format's byte size. A missing source or a format of zero bytes fails here
    // too.
    const bool bSourceReady = In.Source && In.Source->IsInitialized() && SourceBytes > 0 &&
                              In.Source->GetPixelData().size() >=
                                  size_t(In.Source->GetSizeX()) * In.Source->GetSizeY() * SourceBytes;
    // Format and size must match exactly, because the final copy writes OutputSize.Y rows of
    // 8-byte pixels into the target's data.
    const bool bTargetReady = Target && Target->IsInitialized() && Target->GetFormat() == PF_FloatRGBA &&
                              Target->GetSizeX() == In.OutputSize.X && Target->GetSizeY() == In.OutputSize.Y;
    if (!Shader || !bSourceReady || !bTargetReady)
        return PassFailedText;

    // The source goes to the device as linear floats, which is what the kernel samples.
    const int32 SourceW = In.Source->GetSizeX(), SourceH = In.Source->GetSizeY();
    FTextureRHIRef SourceRHI =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("NormalSource", SourceW, SourceH, PF_A32B32G32R32F)
                             .SetFlags(ETextureCreateFlags::ShaderResource));
    FTextureRHIRef OutputRHI = RHICreateTexture(
        FRHITextureCreateDesc::Create2D("GeneratedNormal", In.OutputSize.X, In.OutputSize.Y, PF_FloatRGBA)
            .SetFlags(ETextureCreateFlags::UAV | ETextureCreateFlags::ShaderResource));
    if (!SourceRHI || !OutputRHI)
        return PassFailedText;
    {
        uint32 Stride = 0;
        uint8* Rows =
            static_cast<uint8*>(RHICmdList.LockTexture2D(SourceRHI.get(), 0, RLM_WriteOnly, Stride));
        const std::vector<uint8>& Pixels = In.Source->GetPixelData();
        // Rows are written independently, so they can be decoded in parallel. ParallelFor returns
        // after the last row, which is why the unlock can follow directly.
        ParallelFor("NormalSourceUpload", SourceH, 16,
                    [&](int32 Y)
                    {
                        float* Row = reinterpret_cast<float*>(Rows + size_t(Y) * Stride);
                        for (int32 X = 0; X < SourceW; ++X)
                        {
                            // Source pixels are tightly packed, while the locked rows are Stride
                            // bytes apart. Decoding to linear here means that slopes of an sRGB
                            // texture are measured on linear values.
                            const FLinearColor Color =
                                DecodePixelToLinear(&Pixels[(size_t(Y) * SourceW + X) * SourceBytes],
                                                    In.Source->GetFormat(), In.Source->IsSRGB());
                            Row[X * 4 + 0] = Color.R;
                            Row[X * 4 + 1] = Color.G;
                            Row[X * 4 + 2] = Color.B;
                            Row[X * 4 + 3] = Color.A;
                        }
                    });
        RHICmdList.UnlockTexture2D(SourceRHI.get(), 0);
    }

    FRDGBuilder GraphBuilder(RHICmdList, RDG_EVENT_NAME("GenerateTextureNormal"));
    FGenerateTextureNormalCS::FParameters Parameters;
    Parameters.SourceTexture = GraphBuilder.RegisterExternalTexture(SourceRHI);
    Parameters.OutputTexture = GraphBuilder.RegisterExternalTexture(OutputRHI);
    Parameters.OutputSize = In.OutputSize;
    Parameters.SourceSize = In.SourceSize;
    Parameters.AddressMode = In.AddressMode;
    Parameters.ConversionScale = In.Scale;
    const FIntVector Groups = ComputeTextureNormalGroups(In.OutputSize);
    // The declared read and write tell the graph what the pass uses. The lambda captures by value
    // because its body runs in Execute, not here.
    GraphBuilder.AddPass(RDG_EVENT_NAME("GenerateTextureNormal %dx%d", In.OutputSize.X, In.OutputSize.Y),
                         FRDGPassParameters().Read(Parameters.SourceTexture).Write(Parameters.OutputTexture),
                         ERDGPassFlags::Compute,
                         [Shader, Parameters, Groups](FRHICommandListImmediate& PassCmdList)
                         {
                             FGenerateTextureNormalCS::FTexels Texels;
                             // Both textures are locked once, before the groups fan out, so that
                             // all groups share the same pointers and strides.
                             Texels.Source = static_cast<const float*>(PassCmdList.LockTexture2D(
                                 Parameters.SourceTexture->GetRHI(), 0, RLM_ReadOnly, Texels.SourceStride));
                             Texels.Output = static_cast<uint8*>(PassCmdList.LockTexture2D(
                                 Parameters.OutputTexture->GetRHI(), 0, RLM_WriteOnly, Texels.OutputStride));
                             // Each item is one group, counted row by row: with Groups.X = 3, item
                             // 4 is group (1, 1).
                             ParallelFor(
                                 "GenerateTextureNormal", Groups.X * Groups.Y, 1,
                                 [&](int32 Item)
                                 { Shader->RunGroup(Parameters, Texels, Item % Groups.X, Item / Groups.X); });
                             PassCmdList.UnlockTexture2D(Parameters.OutputTexture->GetRHI(), 0);
                             PassCmdList.UnlockTexture2D(Parameters.SourceTexture->GetRHI(), 0);
                         });
    GraphBuilder.Execute();

    // The render target now holds the map for later sampling.
    uint32 Stride = 0;
    const uint8* Rows =
        static_cast<const uint8*>(RHICmdList.LockTexture2D(OutputRHI.get(), 0, RLM_ReadOnly, Stride));
    std::vector<uint8>& Out = Target->GetRenderTargetData();
    // Four half floats make 8 bytes per pixel. The target's rows are packed without gaps while the
    // texture's stride may be larger, so the copy goes row by row.
    const size_t RowBytes = size_t(In.OutputSize.X) * 8;
    for (int32 Y = 0; Y < In.OutputSize.Y; ++Y)
        std::memcpy(Out.data() + size_t(Y) * RowBytes, Rows + size_t(Y) * Stride, RowBytes);
    RHICmdList.UnlockTexture2D(OutputRHI.get(), 0);
    return FString();
}

// Game-thread checks made before anything is allocated. The finite test has to see the raw scale:
// clamping would keep NaN and turn positive infinity into a valid 32.
bool IsSourceAccepted(const UTexture2D* Source, float Scale)
{
    return Source && !Source->VirtualTextureStreaming && Source->GetResource() && std::isfinite(Scale) &&
           GMaxRHIFeatureLevel >= ERHIFeatureLevel::SM5 &&
           GetShaderPlatformTypedUAVRestriction(GMaxRHIShaderPlatform) != 1;
}
} // namespace

void UTextureNormalJob::Release()
{
    // Recorded first, so that a release during the pass is honoured later by Finish. Until then
    // the job stays rooted; a repeated call does nothing more because of the IsRooted test.
    bReleaseRequested = true;
    if (bComplete && IsRooted())
        RemoveFromRoot();
}

void UTextureNormalJob::Finish(const FString& InError)
{
    Error = InError;
    bComplete = true;
    // The source is needed only while the job runs, so a finished job that is still held does not
    // keep pointing at it.
    Source = nullptr;
    // Handles a release that came before completion. Without one the job stays rooted, so the
    // caller can still read the result.
    if (bReleaseRequested && IsRooted())
        RemoveFromRoot();
}

UTextureNormalJob* UTextureNormalLibrary::GenerateNormal(UTexture2D* Source, int32 MaxSize,
                                                         float ConversionScale, TextureAddress AddressX,
                                                         TextureAddress AddressY)
{
    UTextureNormalJob* Job = NewObject<UTextureNormalJob>(GetTransientPackage());
    // Rooting keeps garbage collection from destroying the job while its pass is queued. A caller
    // that never calls Release leaves it rooted for good.
    Job->AddToRoot();
    if (!IsSourceAccepted(Source, ConversionScale))
    {
        // Completes the job before the caller sees it, with Result still null. The caller owes a
        // Release here as well.
        Job->Finish(RefusedText);
        return Job;
    }
    Job->Source = Source;
    const FTexturePlatformData* Data = Source->GetPlatformData();
    // Missing platform data or a zero dimension counts as 1, so the size and addressing arithmetic
    // never divides by zero.
    const FIntPoint SourceSize(std::max(Data ? Data->SizeX : 0, 1), std::max(Data ? Data->SizeY : 0, 1));
    const FIntPoint OutputSize = ComputeTextureNormalSize(SourceSize.X, SourceSize.Y, MaxSize);

    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(Job);
    // Assigned before the pass has run, so a failed pass also leaves a non-null Result. Callers
    // should look at bComplete and Error before using its pixels.
    Job->Result = Target;
    Target->AddressX = AddressX;
    Target->AddressY = AddressY;
    Target->bCanCreateUAV = true;
    Target->ClearColor = FLinearColor(0.f, 0.f, 0.f, 0.f);
    Target->InitCustomFormat(OutputSize.X, OutputSize.Y, PF_FloatRGBA, true);
    // Comes after the flags and format it builds from, and before GetResourceShared below, which
    // passes the target's resource to the render command.
    Target->UpdateResourceImmediate(true);

    FPassInputs Inputs;
    Inputs.Source = Source->GetResourceShared();
    Inputs.Target = Target->GetResourceShared();
    Inputs.OutputSize = OutputSize;
    Inputs.SourceSize = SourceSize;
    // The enum values are passed on as plain numbers and must agree with the kernel's modes; a
    // value other than 1 or 2 wraps.
    Inputs.AddressMode = FIntPoint(int32(AddressX), int32(AddressY));
    Inputs.Scale = ClampTextureNormalScale(ConversionScale);
    // The command and its follow-up task do not keep the job alive. If it has been destroyed by
    // then, the outcome is dropped.
    TWeakObjectPtr<UTextureNormalJob> Weak(Job);
    ENQUEUE_RENDER_COMMAND(GenerateTextureNormal)
    (
        [Inputs, Weak](FRHICommandListImmediate& RHICmdList)
        {
            const FString Error = RunNormalPass(RHICmdList, Inputs);
            // Finish changes the job and the root set, so it is sent back to the game thread
            // instead of running here.
            AsyncTask(ENamedThreads::GameThread,
                      [Weak, Error]()
                      {
                          if (UTextureNormalJob* Finished = Weak.Get())
                              Finished->Finish(Error);
                      });
        });
    return Job;
}

UTexture2D* UTextureNormalLibrary::GetNeutralNormalTexture()
{
    if (UTexture2D* Cached = GTextureNormalState.NeutralTexture.Get())
        return Cached;
    UTexture2D* Texture = UTexture2D::CreateTransient(1, 1, PF_FloatRGBA);
    if (!Texture)
        return nullptr;
    Texture->SRGB = false;
    Texture->NeverStream = true;
    Texture->AddressX = TA_Wrap;
    Texture->AddressY = TA_Wrap;
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    if (uint16* Texel = static_cast<uint16*>(Bulk.Lock(LOCK_READ_WRITE)))
    {
        // Half-float encodings of 0.5, 0.5, 1 and 0.5, which unpack to the normal (0, 0, 1). The
        // colour channels equal what the kernel writes for a flat source; alpha differs, as the
        // kernel writes 1.
        const uint16 Neutral[4] = {0x3800, 0x3800, 0x3C00, 0x3800};
        std::memcpy(Texel, Neutral, sizeof(Neutral));
        Bulk.Unlock();
    }
    // Follows the settings and the texel write, so that the resource is built from their final
    // values.
    Texture->UpdateResource();
    GTextureNormalState.NeutralTexture = Texture;
    return Texture;
}
