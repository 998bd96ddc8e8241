// The Lumen stand-in and the RayTracing technique: one sample per pixel per frame, folded into the view
// state's running means so the image settles over frames. Lumen adds a diffuse bounce; both trace one
// bounce of reflections. Render thread; pixels are traced on the task workers.
#include "ForegroundElements.h"
#include "SceneRenderer.h"

#include "Async/ParallelFor.h"
#include "CameraRays.h"
#include "PathTracingCVars.h"
#include "PathTracingShotNotifier.h"
#include "PostProcessMaterialPasses.h"
#include "RayTracing.h"
#include "ReflectionProxyInternal.h"
#include "RendererLog.h"
#include "RHICommandList.h"
#include "Sampling.h"
#include "Scene.h"
#include "SceneAccel.h"
#include "SceneViewExtension.h"
#include "SceneViewState.h"
#include "Shading.h"
#include "ViewResolve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace
{
constexpr float Infinity = std::numeric_limits<float>::infinity();
// Past this many frames the history becomes an exponential mean, so late changes still show.
constexpr uint32 MaxHistoryFrames = 64;

struct FHybridSample
{
    FLinearColor Direct{0, 0, 0, 0};     // emission, lights (and, for RayTracing, the shadowed sky)
    FLinearColor Indirect{0, 0, 0, 0};   // incoming diffuse light, before the diffuse colour
    FLinearColor Reflection{0, 0, 0, 0}; // specular lobe, already weighted
    FLinearColor Diffuse{0, 0, 0, 0};
};

// Radiance arriving along a secondary ray: the surface's emission and direct light, or the sky.
FLinearColor ShadeSecondary(const FSceneAccel& Accel, const FVector3f& Origin, const FVector3f& Direction,
                            bool bDiffuseOnly, FPathSampleStream& Random, uint64& RayCount)
{
    const FSurfaceHit Hit = Accel.Trace(Origin, Direction, Infinity, ERayKind::Secondary, Random, RayCount);
    if (!Hit.bHit)
        return Accel.EnvironmentRadiance(Direction);
    // Lumen shades secondary hits diffuse only, like a surface cache: glossy highlights seen through a
    // bounce would otherwise come back as fireflies.
    FShadingPoint Point = MakeShadingPoint(Hit);
    if (bDiffuseOnly)
        Point.SpecularProbability = 0.0f;
    return AddRgb(Point.Emissive, EstimateDirectLight(Accel, Point, -Direction, Random, RayCount));
}

// Lumen's diffuse bounces beyond the first: enough for an interior, whose light mostly arrives after
// several bounces, to settle as bright as the path tracer's; paths end by roulette after the second.
constexpr int32 LumenDiffuseBounces = 6;

// Radiance arriving along a diffuse bounce: the hit's emission and direct light plus, through further
// cosine-sampled diffuse bounces, the light it receives from the rest of the scene. Surfaces are
// shaded diffuse only, as in a surface cache.
FLinearColor ShadeDiffusePath(const FSceneAccel& Accel, FVector3f Origin, FVector3f Direction,
                              FPathSampleStream& Random, uint64& RayCount)
{
    FLinearColor Sum(0, 0, 0, 0);
    FLinearColor Throughput(1, 1, 1, 1);
    for (int32 Bounce = 0; Bounce < LumenDiffuseBounces; ++Bounce)
    {
        const FSurfaceHit Hit =
            Accel.Trace(Origin, Direction, Infinity, ERayKind::Secondary, Random, RayCount);
        if (!Hit.bHit)
        {
            Sum = AddRgb(Sum, Modulate(Throughput, Accel.EnvironmentRadiance(Direction)));
            break;
        }
        FShadingPoint Point = MakeShadingPoint(Hit);
        Point.SpecularProbability = 0.0f;
        Sum = AddRgb(Sum,
                     Modulate(Throughput, AddRgb(Point.Emissive, EstimateDirectLight(Accel, Point, -Direction,
                                                                                     Random, RayCount))));
        // Cosine sampling makes the Lambert lobe's weight its albedo.
        Throughput = Modulate(Throughput, Point.Diffuse);
        if (Bounce >= 1)
        {
            const float Survive = std::min(0.95f, std::max({Throughput.R, Throughput.G, Throughput.B}));
            if (Survive <= 0.0f || Random.Next() >= Survive)
                break;
            Throughput = Scaled(Throughput, 1.0f / Survive);
        }
        const FShadingFrame Frame(Point.Normal);
        Direction = FastNormalize(Frame.ToWorld(SampleCosineHemisphere(Random.Next(), Random.Next())));
        if ((Direction | Point.GeometricNormal) <= 0.0f)
            break;
        Origin = OffsetOrigin(Point, Direction);
    }
    return Sum;
}

FHybridSample ShadePixel(const FSceneAccel& Accel, const FCameraRays& Camera, double PixelX, double PixelY,
                         bool bLumen, bool bTraceReflection, bool bReflectionOnly,
                         const FEngineShowFlags& Flags, FPathSampleStream& Random, uint64& RayCount,
                         uint64& ReflectionRayCount)
{
    FHybridSample Out;
    const FVector3f Dir = Camera.Direction(PixelX, PixelY);
    const FSurfaceHit Hit = Accel.Trace(Camera.Origin, Dir, Infinity, ERayKind::Camera, Random, RayCount);
    if (!Hit.bHit)
    {
        Out.Direct = Accel.EnvironmentRadiance(Dir);
        return Out;
    }
    FShadingPoint Point = MakeShadingPoint(Hit);
    // Unlit shows the surface's base colour as it stands.
    if (!Flags.Lighting)
    {
        Out.Direct = AddRgb(Point.Emissive, Point.Diffuse);
        return Out;
    }
    // Without materials every surface is a white diffuse one, lit.
    if (!Flags.Materials)
    {
        Point.Diffuse = FLinearColor(1, 1, 1, 1);
        Point.SpecularProbability = 0.0f;
    }
    const FVector3f V = -Dir;
    Out.Diffuse = Point.Diffuse;
    Out.Direct = bReflectionOnly
                     ? Point.Emissive
                     : AddRgb(Point.Emissive, EstimateDirectLight(Accel, Point, V, Random, RayCount));

    const FShadingFrame Frame(Point.Normal);
    // Global illumination switched off leaves the indirect term out.
    if (!bReflectionOnly && Flags.LumenGlobalIllumination && bLumen)
    {
        // Cosine-sampled bounce: the estimate of incoming light is the traced radiance itself.
        const FVector3f L =
            FastNormalize(Frame.ToWorld(SampleCosineHemisphere(Random.Next(), Random.Next())));
        if ((L | Point.GeometricNormal) > 0.0f)
            Out.Indirect = ShadeDiffusePath(Accel, OffsetOrigin(Point, L), L, Random, RayCount);
    }
    else if (!bLumen && Flags.LumenGlobalIllumination && Accel.HasEnvironment())
    {
        const FVector3f L =
            FastNormalize(Frame.ToWorld(SampleCosineHemisphere(Random.Next(), Random.Next())));
        if ((L | Point.GeometricNormal) > 0.0f &&
            Accel.Visibility(OffsetOrigin(Point, L), L, Infinity, RayCount) > 0.0f)
            Out.Indirect = Accel.EnvironmentRadiance(L);
    }

    // One bounce of reflection through the specular lobe only; it is the last use of the stream, so a
    // view that takes its reflections from elsewhere traces the same numbers for everything else.
    if (bTraceReflection && Point.SpecularProbability > 0.0f)
    {
        const uint64 RaysBefore = RayCount;
        FShadingPoint Specular = Point;
        Specular.Diffuse = FLinearColor(0, 0, 0, 1);
        Specular.SpecularProbability = 1.0f;
        const FBsdfSample Sample = SampleBsdf(Specular, V, 0.0f, Random.Next(), Random.Next());
        if (Sample.bValid)
        {
            const FLinearColor Li = ShadeSecondary(Accel, OffsetOrigin(Point, Sample.Direction),
                                                   Sample.Direction, bLumen, Random, RayCount);
            Out.Reflection = Modulate(Sample.Weight, Li);
        }
        ReflectionRayCount += RayCount - RaysBefore;
    }
    return Out;
}

FLinearColor FiniteRgb(const FLinearColor& C)
{
    const bool bOk = std::isfinite(C.R) && std::isfinite(C.G) && std::isfinite(C.B);
    return bOk ? FLinearColor(C.R, C.G, C.B, 0.0f) : FLinearColor(0, 0, 0, 0);
}

void Fold(FLinearColor& History, const FLinearColor& Sample, float Weight)
{
    const FLinearColor S = FiniteRgb(Sample);
    History.R += (S.R - History.R) * Weight;
    History.G += (S.G - History.G) * Weight;
    History.B += (S.B - History.B) * Weight;
}
// The resampled proxy for the view's rect, one colour per pixel, or nothing when no proxy is injected.
std::vector<FLinearColor> ResampleInjectedReflections(const FIntPoint& Size, const FIntRect& ViewRect)
{
    if (!GetReflectionProxyState().bInjectArmed)
        return {};
    // The CPU device's command list holds no state: passes execute as the graph runs them.
    FRHICommandListImmediate CmdList;
    FTextureRHIRef Resampled;
    {
        FRDGBuilder GraphBuilder(CmdList, RDG_EVENT_NAME("ReflectionProxy.Inject"));
        FRDGTextureRef Texture = AddReflectionProxyResamplePass(GraphBuilder, Size, ViewRect);
        if (!Texture)
            return {};
        GraphBuilder.QueueTextureExtraction(Texture, &Resampled);
        GraphBuilder.Execute();
    }
    if (!Resampled)
        return {};
    uint32 Stride = 0;
    const uint8* Data =
        static_cast<const uint8*>(CmdList.LockTexture2D(Resampled.get(), 0, RLM_ReadOnly, Stride));
    if (!Data)
        return {};
    std::vector<FLinearColor> Layer(static_cast<size_t>(Size.X) * Size.Y);
    for (int32 Y = 0; Y < Size.Y; ++Y)
        for (int32 X = 0; X < Size.X; ++X)
        {
            float V[4];
            std::memcpy(V, Data + static_cast<size_t>(Y) * Stride + static_cast<size_t>(X) * 16, 16);
            Layer[static_cast<size_t>(Y) * Size.X + X] = FLinearColor(V[0], V[1], V[2], 0.0f);
        }
    CmdList.UnlockTexture2D(Resampled.get(), 0);
    return Layer;
}

// The view state whose reflection history holds the proxy exactly as its last frame injected it. A
// tile's proxy and window stay the same over its frames, so the later ones keep that layer instead of
// resampling the whole padded tile again.
struct FInjectedReflectionRecord
{
    const FSceneViewState* State = nullptr;
    // The state's frame count right after that frame: any later frame of it, injected or not, moves it.
    uint32 FrameCount = 0;
    std::weak_ptr<FRHITexture> Proxy;
    FVector2f UVScale = FVector2f(1.0f, 1.0f);
    FVector2f UVOffset = FVector2f(0.0f, 0.0f);
    FIntRect CapturedViewRect;
    FIntPoint Size = FIntPoint(0, 0);
    FIntRect ViewRect;
};
std::mutex GInjectedReflectionLock;
FInjectedReflectionRecord GInjectedReflection;

bool HoldsInjectedReflections(const FSceneViewState& State, const FIntPoint& Size, const FIntRect& ViewRect)
{
    const FReflectionProxyState& Proxy = GetReflectionProxyState();
    if (!Proxy.bInjectArmed || !Proxy.ProxyTexture)
        return false;
    std::lock_guard<std::mutex> Lock(GInjectedReflectionLock);
    const FInjectedReflectionRecord& R = GInjectedReflection;
    return R.State == &State && R.FrameCount == State.HistoryFrameCount &&
           R.Proxy.lock() == Proxy.ProxyTexture && R.UVScale == Proxy.UVScale &&
           R.UVOffset == Proxy.UVOffset && R.CapturedViewRect == Proxy.CapturedViewRect && R.Size == Size &&
           R.ViewRect == ViewRect && State.HistoryReflection.size() == static_cast<size_t>(Size.X) * Size.Y;
}

void RecordInjectedReflections(const FSceneViewState& State, bool bInjected, const FIntPoint& Size,
                               const FIntRect& ViewRect)
{
    std::lock_guard<std::mutex> Lock(GInjectedReflectionLock);
    if (!bInjected)
    {
        if (GInjectedReflection.State == &State)
            GInjectedReflection = FInjectedReflectionRecord();
        return;
    }
    const FReflectionProxyState& Proxy = GetReflectionProxyState();
    GInjectedReflection = {&State,
                           State.HistoryFrameCount,
                           Proxy.ProxyTexture,
                           Proxy.UVScale,
                           Proxy.UVOffset,
                           Proxy.CapturedViewRect,
                           Size,
                           ViewRect};
}

// Keeps the view's settled reflection layer as the proxy while capture is armed.
void CaptureReflectionLayer(const std::vector<FLinearColor>& Layer, const FIntPoint& Size,
                            const FIntRect& ViewRect)
{
    if (!GetReflectionProxyState().bCaptureArmed)
        return;
    FRHICommandListImmediate CmdList;
    FRDGBuilder GraphBuilder(CmdList, RDG_EVENT_NAME("ReflectionProxy.Capture"));
    FRDGTextureRef Texture = GraphBuilder.CreateTexture(
        FRDGTextureDesc::Create2D(Size, PF_A32B32G32R32F,
                                  ETextureCreateFlags::ShaderResource | ETextureCreateFlags::UAV),
        "Lumen.Reflections.Radiance");
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("Lumen.Reflections.Store"), FRDGPassParameters().Write(Texture), ERDGPassFlags::Copy,
        [Texture, &Layer, Size](FRHICommandListImmediate& PassCmdList)
        {
            uint32 Stride = 0;
            uint8* Data =
                static_cast<uint8*>(PassCmdList.LockTexture2D(Texture->GetRHI(), 0, RLM_WriteOnly, Stride));
            if (!Data)
                return;
            for (int32 Y = 0; Y < Size.Y; ++Y)
                for (int32 X = 0; X < Size.X; ++X)
                {
                    const FLinearColor& C = Layer[static_cast<size_t>(Y) * Size.X + X];
                    const float V[4] = {C.R, C.G, C.B, 1.0f};
                    std::memcpy(Data + static_cast<size_t>(Y) * Stride + static_cast<size_t>(X) * 16, V, 16);
                }
            PassCmdList.UnlockTexture2D(Texture->GetRHI(), 0);
        });
    CaptureReflectionProxy(GraphBuilder, Texture, ViewRect);
    GraphBuilder.Execute();
}
} // namespace

uint64 RenderHybridView(FScene& Scene, const FSceneView& View, ESceneRenderTechnique Technique,
                        FRenderImage& OutColor)
{
    const FIntPoint Size = View.UnscaledViewRect.Size();
    OutColor.Reset(std::max(0, Size.X), std::max(0, Size.Y));
    if (!CheckViewIsRenderable(View))
        return 0;
    const FSceneAccel& Accel = Scene.PrepareForRendering();
    const bool bLumen = Technique != ESceneRenderTechnique::RayTracing;

    // Without a view state nothing settles: every frame is its own first frame.
    FSceneViewState LocalState;
    FSceneViewState& State = View.State ? *View.State : LocalState;
    FTemporalHistoryKey Key;
    Key.Size = Size;
    Key.ViewLocation = View.ViewLocation;
    Key.ViewRotation = View.GetViewRotationMatrix();
    Key.Projection = View.ProjectionMatrix;
    Key.TileOffsetInFrame = View.TileOffsetInFrame;
    Key.Technique = bLumen ? ESceneRenderTechnique::Lumen : ESceneRenderTechnique::RayTracing;
    Key.SceneRevision = Scene.GetRevision();
    const bool bHistoryReset = View.bCameraCut || !State.bHasHistory || !(State.HistoryKey == Key);
    if (bHistoryReset)
    {
        State.InvalidateTemporalHistory();
        State.HistoryKey = Key;
        State.bHasHistory = true;
        const size_t Count = static_cast<size_t>(Size.X) * Size.Y;
        State.HistoryDirect.assign(Count, FLinearColor(0, 0, 0, 0));
        State.HistoryIndirect.assign(Count, FLinearColor(0, 0, 0, 0));
        State.HistoryReflection.assign(Count, FLinearColor(0, 0, 0, 0));
    }
    const uint32 Frame = State.HistoryFrameCount;
    const float Weight = 1.0f / static_cast<float>(std::min(Frame + 1, MaxHistoryFrames));
    const FCameraRays Camera(View);
    const FEngineShowFlags Flags = View.Family ? View.Family->EngineShowFlags : FEngineShowFlags();
    const bool bAntiAliasing = Flags.AntiAliasing;
    // Lumen's reflections may come from a tiled export's full-frame proxy instead of being traced.
    // A later frame of a tile already holds the layer in its history.
    const bool bKeptInjection = bLumen && View.State && !bHistoryReset &&
                                HoldsInjectedReflections(State, Size, View.UnscaledViewRect);
    const std::vector<FLinearColor> Injected = bLumen && !bKeptInjection
                                                   ? ResampleInjectedReflections(Size, View.UnscaledViewRect)
                                                   : std::vector<FLinearColor>();
    const bool bInjected = bKeptInjection || !Injected.empty();
    // A frame rendered while the proxy is captured serves only its reflection layer, which the tiles
    // inject; its direct light and bounces would be thrown away, so they are not traced.
    const bool bReflectionOnly = bLumen && !bInjected && GetReflectionProxyState().bCaptureArmed;
    std::atomic<uint64> Rays{0};
    std::atomic<uint64> ReflectionRays{0};
    ParallelFor(
        "HybridRenderer.Rows", Size.Y, 1,
        [&](int32 Y)
        {
            uint64 RowRays = 0, RowReflectionRays = 0;
            for (int32 X = 0; X < Size.X; ++X)
            {
                FPathSampleStream Random(static_cast<uint32>(X + View.TileOffsetInFrame.X),
                                         static_cast<uint32>(Y + View.TileOffsetInFrame.Y), Frame,
                                         bLumen ? 0x1u : 0x2u);
                float JX = Random.Next();
                float JY = Random.Next();
                // Without anti-aliasing every frame samples the pixel centre.
                if (!bAntiAliasing)
                {
                    JX = 0.5f;
                    JY = 0.5f;
                }
                // Summed in double: a float sum would round differently for the same pixel in different
                // tiles.
                const FHybridSample S = ShadePixel(
                    Accel, Camera, static_cast<double>(X) + JX, static_cast<double>(Y) + JY, bLumen,
                    !bInjected, bReflectionOnly, Flags, Random, RowRays, RowReflectionRays);
                const size_t I = static_cast<size_t>(Y) * Size.X + X;
                Fold(State.HistoryDirect[I], S.Direct, Weight);
                Fold(State.HistoryIndirect[I], Modulate(S.Indirect, S.Diffuse), Weight);
                // An injected proxy is the view's reflection layer as it stands.
                if (!bInjected)
                    Fold(State.HistoryReflection[I], S.Reflection, Weight);
                else if (!bKeptInjection)
                    State.HistoryReflection[I] = Injected[I];
                const FLinearColor& D = State.HistoryDirect[I];
                const FLinearColor& N = State.HistoryIndirect[I];
                const FLinearColor& R = State.HistoryReflection[I];
                OutColor.Pixels[I] = FLinearColor(D.R + N.R + R.R, D.G + N.G + R.G, D.B + N.B + R.B, 1.0f);
            }
            Rays.fetch_add(RowRays, std::memory_order_relaxed);
            ReflectionRays.fetch_add(RowReflectionRays, std::memory_order_relaxed);
        },
        EParallelForFlags::Unbalanced);
    ++State.HistoryFrameCount;
    if (View.State)
        RecordInjectedReflections(State, bInjected, Size, View.UnscaledViewRect);
    State.LastReflectionRays = ReflectionRays.load();
    if (bLumen && !bInjected)
        CaptureReflectionLayer(State.HistoryReflection, Size, View.UnscaledViewRect);
    UpdateEyeAdaptation(View, OutColor);
    return Rays.load();
}

void RenderViewFamily(FScene& Scene, const FSceneViewFamily& Family)
{
    if (!Family.RenderTarget)
    {
        UE_LOG(LogRenderer, Warning, "View family has no render target; nothing rendered");
        return;
    }
    FRenderImage& Target = *Family.RenderTarget;
    if (Target.Size() != Family.TargetSize)
        Target.Reset(Family.TargetSize.X, Family.TargetSize.Y);
    const ESceneRenderTechnique Technique = Family.GetTechnique();
    // Each state the family's views adapt begins one frame, however many views share it.
    std::vector<FSceneViewState*> Adapted;
    for (const FSceneView* View : Family.Views)
    {
        if (!View || !View->State || View->EyeAdaptationViewState)
            continue;
        FSceneViewState* State = &View->State->GetEyeAdaptationState();
        if (std::find(Adapted.begin(), Adapted.end(), State) == Adapted.end())
        {
            Adapted.push_back(State);
            State->BeginEyeAdaptationFrame();
        }
    }
    for (const FSceneView* View : Family.Views)
    {
        if (!View)
            continue;
        // Only the extensions the family gathered: a capture that gathered none renders untouched.
        for (const std::shared_ptr<ISceneViewExtension>& Extension : Family.ViewExtensions)
            Extension->PreRenderView_RenderThread(*View);
        const FIntRect& Rect = View->UnscaledViewRect;
        const bool bPathTraced = Technique == ESceneRenderTechnique::PathTracing && View->State;
        // A Lumen or RayTracing view that covers the whole target renders straight into it: an export
        // tile's frames then neither allocate nor copy an image of millions of pixels each.
        const bool bDirect = !bPathTraced && Rect == FIntRect(0, 0, Target.Width, Target.Height);
        FRenderImage Scratch;
        FRenderImage& Color = bDirect ? Target : Scratch;
        if (bPathTraced)
        {
            FPathTracingDispatch Dispatch;
            Dispatch.DispatchSize = CVarPathTracingDispatchSize.GetValueOnRenderThread();
            RenderPathTracedView(Scene, *View, Dispatch, Color);
        }
        else
        {
            if (Technique == ESceneRenderTechnique::PathTracing)
                UE_LOG(LogRenderer, Warning, "Path-traced view without a view state renders with Lumen");
            RenderHybridView(Scene, *View, Technique, Color);
        }
        // Exposure, rows in parallel: a padded export tile is millions of pixels.
        if (Family.EngineShowFlags.EyeAdaptation)
        {
            const float Exposure = GetViewExposure(*View);
            ParallelFor("HybridRenderer.Exposure", Color.Height, 16,
                        [&](int32 Y)
                        {
                            for (int32 X = 0; X < Color.Width; ++X)
                            {
                                FLinearColor& C = Color.At(X, Y);
                                C.R *= Exposure;
                                C.G *= Exposure;
                                C.B *= Exposure;
                            }
                        });
        }
        // Post-process materials work on the finished linear scene colour, before foreground elements.
        ApplyPostProcessMaterials(Scene, *View, Color);
        // Copy the view's pixels into its rect, clipped to the target.
        if (!bDirect)
        {
            ParallelFor("HybridRenderer.Resolve", Color.Height, 16,
                        [&](int32 Y)
                        {
                            const int32 TY = Rect.Min.Y + Y;
                            for (int32 X = 0; X < Color.Width; ++X)
                            {
                                const int32 TX = Rect.Min.X + X;
                                if (TX >= 0 && TY >= 0 && TX < Target.Width && TY < Target.Height)
                                    Target.At(TX, TY) = Color.At(X, Y);
                            }
                        });
        }
        DrawForegroundElements(*View, Target);
    }
    for (FSceneViewState* State : Adapted)
        State->EndEyeAdaptationFrame();
    // Every technique here traces rays, so each family rendered while ray tracing is on counts as a shot.
    if (IsRayTracingEnabled())
        NotifyPathTracingShot(false);
}
