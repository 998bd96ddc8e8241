/*
 * Keeps the plugin's console settings in one constant table and turns its rows into live engine
 * console variables during static initialization. The registration pass picks the default that
 * matches a row's type, registers it, and stores the returned handle in a map keyed by name. The
 * typed getters go through that map, so they return the value the console holds at that moment and
 * answer zero or an empty string for a name the map lacks. Two further helpers skip the map and
 * ask the console manager directly, which lets them read variables registered by other code. The
 * getters give useful answers only once the registration pass has run.
 */
#include "RenderExportConsoleVariables.h"

#include "HAL/IConsoleManager.h"

#include <map>
#include <string_view>

namespace
{
// Capture session and pacing, convergence, tiling and blending, reflection proxy, memory reservation,
// diagnostics; then the path tracer, the ray-traced recipe, Lumen, baseline and post-process policy.
constexpr FExportCVarSpec Specs[] = {
    {"r.RenderExport.CooldownFrames", EExportCVarType::Int, 10, 0.0f, "",
     "RenderExport: engine ticks to idle before a capture starts, when another capture already\nfinished in "
     "this process. Lets NGX destroy the previous capture's DLSS feature (~1.1GB at 4K)\nand D3D12 finish "
     "its deferred deletion before this one allocates. 0 = no wait (A/B only)."},
    {"r.RenderExport.FlushAsyncSystems", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport: 1 (default) = before each rendered frame, settle the engine's async systems the way\nMRQ "
     "does (material/asset compilation, texture streaming, landscape grass, virtual-texture pages),\nso the "
     "capture renders finished data instead of streaming it in mid-frame. 0 = skip."},
    {"r.RenderExport.FrameLag", EExportCVarType::Int, -1, 0.0f, "",
     "RenderExport: max rendered frames in flight. -1 = auto (tiled: 3, non-tiled: 1). >=1 forces "
     "that\nvalue for both, clamped to 1-8. Higher keeps the GPU busier while the game thread prepares the "
     "next\nframe; lower cuts the transient-VRAM high-water AND the cancel latency. Does not change "
     "output\npixels — only how far ahead of the renderer the game thread may run."},
    {"r.RenderExport.ForceAAM", EExportCVarType::Int, -1, 0.0f, "",
     "RenderExport diagnostics: override capture AA method. -1=default (TAA), 0=none, 2=TAA, 4=TSR."},
    {"r.RenderExport.DisableSlateBlur", EExportCVarType::Int, 1, 0.0f, "",
     "出图期间是否禁用 UMG 的背景模糊（Slate.AllowBackgroundBlurWidgets）。\n1（默认）= "
     "禁用，收尾自动还原。**不影响出图内容**（UI 不在抓图里），只影响出图期间屏幕上的 UI 观感。\n0 = "
     "保持视口行为（A/B 用）。\n为什么要关：每个 BackgroundBlur 控件每帧都会跑一次 Slate 后处理（拷 "
     "backbuffer -> 降采样 ->\n  水平/垂直两趟 -> 合回，见 SlatePostProcessor.cpp 的 "
     "RDG_EVENT_SCOPE(\"GaussianBlur\")）。\n  镜头出图面板自己就有 12 处（卡片还是逐张的），出图全程还在 "
     "forceUpdate 重绘，等于在抓图的重活\n  中间每帧插入几十次 RT<->SRV 往返。2026-08-15 一次路追 "
     "1080p/256spp 出图挂在 DXGI_DEVICE_HUNG，\n  面包屑里图形队列正停在 Slate 的 GaussianBlur（显存仅 "
     "28%、无 page fault，属跨队列互等/TDR 类）。"},
    {"r.RenderExport.FrameGenerationRestoreWarmupFrames", EExportCVarType::Int, 5, 0.0f, "",
     "RenderExport: additional real viewport frames to rebuild SR/RR history before restoring frame "
     "generation. Streamline resources are explicitly drained before capture; this is not a resource-release "
     "fence."},
    {"r.RenderExport.ReclaimOnFinish", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport: 1 (default) = at the end of every capture, reset the scene-texture extent watermark\nand "
     "free pooled render targets, so the capture's VRAM does not stay resident afterwards.\n0 = leave it to "
     "the engine (A/B only; a later big capture may then fail or come back black)."},
    {"r.RenderExport.ReclaimGCOnFinish", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport: 1 (default) = also CollectGarbage at the end of every capture "
     "(requires\nr.RenderExport.ReclaimOnFinish), so each capture in a batch starts from a clean heap.\n0 = "
     "skip the GC and keep only the render-target reclaim."},
    {"r.RenderExport.Converge.Probe", EExportCVarType::Int, 0, 0.0f, "",
     "RenderExport dynamic warmup: 1 = read back a downscaled tile every ProbeEveryN frames, feed "
     "the\nconvergence detector and LOG the relative diff (measurement only). 0 (default) = no probe, no "
     "cost.\nConverge.EarlyOut=1 enables the probe implicitly — it needs the measurement to act on."},
    {"r.RenderExport.Converge.EarlyOut", EExportCVarType::Int, 0, 0.0f, "",
     "RenderExport dynamic warmup: 1 = actually stop a tile once the detector reports convergence\n(still "
     "bounded by [WarmupMin, WarmupMax]). 0 = measure/log only, warm to WarmupMax as before.\nValidate with "
     "a FULL-RESOLUTION tiled A/B: per-tile residual differences are only visible there."},
    {"r.RenderExport.Converge.ProbeEveryN", EExportCVarType::Int, 4, 0.0f, "",
     "RenderExport dynamic warmup: probe every Nth warmup frame (>=1). Larger = cheaper AND more "
     "robust\nagainst premature exit (more change accumulates between compared frames); costs up to N-1 "
     "extra\nframes of overshoot. ConvergenceStableFrames then counts consecutive PROBES, not frames."},
    {"r.RenderExport.Converge.Downscale", EExportCVarType::Int, 8, 0.0f, "",
     "RenderExport dynamic warmup: box-downscale divisor applied to the padded tile before diffing.\n8 = 1/8 "
     "per axis (1/64 the pixels). Higher = more jitter/quantization noise averaged away."},
    {"r.RenderExport.Tile.TargetPixelsPerTile", EExportCVarType::Int, 1000000, 0.0f, "",
     "RenderExport auto-tiling: target OWNED (unpadded) pixels per tile. The grid is the smallest NxN with "
     "FullPx/(N*N) <= this. ~1e6 mirrors the proven tiled-capture recipe (1080p->2x2, 4K->3x3, 8K->6x6); "
     "technique-agnostic, no VRAM query. Higher = fewer/larger tiles. Default 1000000."},
    {"r.RenderExport.Vram.MaxTilesPerAxis", EExportCVarType::Int, 8, 0.0f, "",
     "RenderExport auto-tiling: cap on tiles per axis (backstop). Default 8."},
    {"r.RenderExport.Vram.BytesPerPixel", EExportCVarType::Int, 400, 0.0f, "",
     "RenderExport pre-flight OOM warning: rough per-output-pixel VRAM cost estimate. Advisory only (the "
     "auto-tiler no longer uses this — see r.RenderExport.Tile.TargetPixelsPerTile). Default 400."},
    {"r.RenderExport.Tile.InterTileCleanup", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport: 1 = free pooled render targets + GC + r.ResetRenderTargetsExtent between tiles (VRAM "
     "hygiene, mirrors the proven tiled-capture recipe). 0 = keep the zero-stall deferred-readback pipeline. "
     "Default 1."},
    {"r.RenderExport.Tile.InterTileSleepMs", EExportCVarType::Int, 0, 0.0f, "",
     "RenderExport: ms to sleep after inter-tile cleanup (driver VRAM-reclaim settle). 0 = none. Default 0."},
    {"r.RenderExport.TileBlend", EExportCVarType::Int, 1, 0.0f, "",
     "Tile compositing mode for tiled captures:\n  0 = hard-cut (legacy): crop apron, blit owned rects "
     "(sharp seams).\n  1 = feather (default): cross-fade tiles over the rendered apron overlap to hide "
     "seams."},
    {"r.RenderExport.TileBlend.Lock", EExportCVarType::Int, 1, 0.0f, "",
     "1 (default) = each tiled capture pins TileBlend/.Mode/.Percent to the validated values for "
     "its\nduration (restored at the end), so output never depends on console history.\n0 = use whatever the "
     "cvars currently hold (A/B the feather itself)."},
    {"r.RenderExport.TileBlend.Mode", EExportCVarType::Int, 2, 0.0f, "",
     "Feather ramp shape: 1 = linear, 2 = smoothstep (default)."},
    {"r.RenderExport.TileBlend.Percent", EExportCVarType::Float, 0, 0.5f, "",
     "Feather half-band width as a fraction of the apron: halfBandPx = Percent * ApronPx.\nThe cross-fade "
     "around each internal seam spans 2*halfBand. 0.5 ~= one apron width. ~0.1..1.0."},
    {"r.RenderExport.ReflProxy.Inject", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport R-route (R2): when non-zero, each tile of a TILED LUMEN capture reuses the "
     "full-frame\nreflection proxy (resampled by a screen-crop UV) instead of its own screen traces, "
     "removing\nreflection seams. 1 = on (default). 0 = off (A/B against the seamed per-tile reflection; "
     "also\nskips the R1 capture entirely, so nothing is armed or held)."},
    {"r.RenderExport.ReflProxy.Dump", EExportCVarType::Int, 0, 0.0f, "",
     "RenderExport R-route (R1): when non-zero, dump the full-frame reflection radiance proxy\n(Lumen "
     "Textures[3]) captured during the tiled prewarm pass to '<output>_refl.exr', for\neyeball verification "
     "that the full-frame reflection is complete/clean. 0 = off."},
    {"r.RenderExport.Memory.Reserve", EExportCVarType::Int, 1, 0.0f, "",
     "[ExportMem] "
     "路追高清出图在点击导出时按实测表预估内存并预先提交(预占)；提交不出来就当场提示、不开始渲染。0 = "
     "关(不检查、不预占)。"},
    {"r.RenderExport.Memory.ReserveMargin", EExportCVarType::Float, 0, 1.2f, "",
     "[ExportMem] 预估峰值的乘数余量。"},
    {"r.RenderExport.Memory.ReserveChunkMB", EExportCVarType::Int, 64, 0.0f, "",
     "[ExportMem] 预占的分块大小(MB)。"},
    {"r.RenderExport.Memory.ReserveSlackMB", EExportCVarType::Int, 512, 0.0f, "",
     "[ExportMem] 预占始终少持有这么多(MB)，给采样间隔(100ms)内的增长留缓冲。"},
    {"r.RenderExport.DumpVram", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport diagnostics: VRAM at capture baseline / peak / post-reclaim. 0 = off, 1 (default) = one "
     "summary line per phase (cheap), 2 = also rhi.DumpMemory + D3D12.DumpTrackedAllocations per phase (very "
     "verbose, stalls)."},
    {"r.RenderExport.Log.Memory", EExportCVarType::Int, 1, 0.0f, "",
     "[ExportMem] 出图各阶段内存/显存日志(开始、结束、阶段内峰值，以及导出结束后残留)。0 = 关。"},
    {"r.RenderExport.Log.MemorySampleMs", EExportCVarType::Int, 200, 0.0f, "",
     "[ExportMem] 后台采样间隔(毫秒)，用来抓阶段内的瞬时峰值。"},
    {"r.RenderExport.Log.MemoryResidualDelaySeconds", EExportCVarType::Float, 0, 5.0f, "",
     "[ExportMem] 导出结束后多少秒补打一行残留内存(给延迟释放留时间)。<=0 不打。"},
    {"r.RenderExport.Log.HeartbeatSeconds", EExportCVarType::Float, 0, 5.0f, "",
     "RenderExport: 抓图进行中每隔多少秒打一行 [Capture] 进度心跳（阶段 / 第几块 / 第几帧 / 已用 / "
     "预计剩余）。\n0 = 关闭心跳（开工与收尾那两行不受影响，始终会打）。"},
    {"r.RenderExport.Log.PixelStats", EExportCVarType::Int, 1, 0.0f, "",
     "1 (默认) = 在读回和编码前各打一行 [PxStats] 像素直方图（RGBA min/max/均值 + 白/黑/透明占比）。\n0 = "
     "关。用来区分「渲染就白了」和「编码把它写白了」。"},
    {"r.RenderExport.Log.SlowOperationSeconds", EExportCVarType::Float, 0, 1.0f, "",
     "Warn when a capture operation, tick body or gap between ticks exceeds this many seconds. 0 disables "
     "warnings."},
    {"r.RenderExport.PathTracer.ExportPipeline", EExportCVarType::Int, 1, 0.0f, "",
     "Still PT export: local renderer settings and nonblocking submission/readback/save. 0 = legacy path. "
     "Read at capture begin."},
    {"r.RenderExport.PathTracer.MaxBounces", EExportCVarType::Int, 8, 0.0f, "",
     "Default maximum bounces for still PT export (0..100, default 8). An explicit per-image value takes "
     "precedence. Requires ExportPipeline=1. Read at capture begin; viewport is unchanged."},
    {"r.RenderExport.PathTracer.AdaptiveSampling", EExportCVarType::Int, 1, 0.0f, "",
     "Still-export adaptive sampling. Default 1. SPP is a per-pixel cap. Viewport is unchanged. Read at "
     "capture begin."},
    {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", EExportCVarType::Float, 0, 0.001f, "",
     "Default UE 5.8 perceptual error parameter for export; smaller requests more samples. An explicit "
     "per-image threshold takes precedence. Read at capture begin."},
    {"r.RenderExport.PathTracer.AdaptiveMinSamples", EExportCVarType::Int, 64, 0.0f, "",
     "Minimum samples before export convergence checks (2..16384, limited by SPP cap). Read at capture "
     "begin."},
    {"r.RenderExport.PathTracer.AdaptiveCheckInterval", EExportCVarType::Int, 32, 0.0f, "",
     "Complete sweeps between export convergence checks (1..1024). Read at capture begin."},
    {"r.RenderExport.PathTracer.AdaptiveErrorCache", EExportCVarType::Int, 0, 0.0f, "",
     "Reuse per-neighbor error within each mask thread group. Preserves UE 5.8 criterion. Export only; read "
     "at capture begin."},
    {"r.RenderExport.PathTracer.AdaptiveIndirectDispatch", EExportCVarType::Int, 0, 0.0f, "",
     "Adaptive export only: 0 legacy, 1 indirect camera/bounces for tiles with <=50% active pixels, 2 all "
     "adaptive tiles after sample zero. Requires DXR indirect support. Read at capture begin."},
    {"r.RenderExport.PathTracer.IndirectDispatch", EExportCVarType::Int, 0, 0.0f, "",
     "Experimental indirect ray dispatch for still export only. Read at capture begin."},
    {"r.RenderExport.PathTracer.FastSampler", EExportCVarType::Int, 0, 0.0f, "",
     "Experimental UE 5.8 SZ dimension computation for export only. Default 0; disabled for adaptive "
     "sampling. Changes noise sequence. Read at capture begin."},
    {"r.RenderExport.PathTracer.CompactionDepth", EExportCVarType::Int, -1, 0.0f, "",
     "Export path compaction: -1 all bounces (default), 0 none, positive tail boundary. Read at capture "
     "begin."},
    {"r.RenderExport.PathTracer.DispatchSize", EExportCVarType::Int, 1024, 0.0f, "",
     "Internal PT dispatch tile size for still export only (64..2048, default 1024). Read at capture begin."},
    {"r.RenderExport.PathTracer.TilesPerSlice", EExportCVarType::Int, 4, 0.0f, "",
     "Complete internal tiles per engine frame (1..1024), 0 = whole sample. Single GPU only. Read at capture "
     "begin."},
    {"r.RenderExport.PathTracer.FlushDispatch", EExportCVarType::Int, 1, 0.0f, "",
     "Export graph hints: 0 off, 1 each bounce, 2 each tile. Read at capture begin."},
    {"r.RenderExport.PathTracer.MaxInFlight", EExportCVarType::Int, 1, 0.0f, "",
     "Still PT export submissions in flight (1..4). Default 1; values above 1 pipeline slices within one "
     "sweep only. 3/4 are experimental and may increase cancel drain time and resource use. Read at capture "
     "initialization."},
    {"r.RenderExport.PathTracer.SliceBudgetMs", EExportCVarType::Int, 250, 0.0f, "",
     "Milliseconds one PT export submission may keep rendering further slices of its tile (0..1000), so the "
     "rendering thread does not wait for the next engine frame between them. 0 = one slice per submission. "
     "Read at capture initialization."},
    {"r.RenderExport.PathTracer.MeasureGPU", EExportCVarType::Int, 1, 0.0f, "",
     "Time export submissions and gaps; sample rays, tracing work, display and masks once per 32 "
     "submissions. Nonblocking; final/denoise reported separately. Read at capture begin."},
    {"r.RenderExport.PathTracer.SamplesPerTick", EExportCVarType::Int, -1, 0.0f, "",
     "Path-traced warmup samples rendered per game tick. -1 = auto (tiled: 8, non-tiled: 1). >=1 "
     "forces\nthat batch size for BOTH cases, for A/B. Higher = coarser cancel/progress granularity; does "
     "not\naffect VRAM or the final image (equal total spp either way). Default -1."},
    {"r.RenderExport.PathTracer.ApronRatio", EExportCVarType::Float, 0, 0.08f, "",
     "RenderExport (Path Tracer): per-tile apron/overlap ratio (per side, fraction of owned tile). Default "
     "0.08 — thin, only a denoiser kernel to hide. <0 = defer to the capture-param default (0.03)."},
    {"r.RenderExport.RayTracing.ApronRatio", EExportCVarType::Float, 0, 0.1f, "",
     "RenderExport (Ray Tracing): per-tile apron/overlap ratio (per side, fraction of owned tile). Default "
     "0.10 — thin, only the DLSS-RR kernel to hide (screen traces are off, so GI/reflections are "
     "view-independent). <0 = defer to the capture-param default (0.03)."},
    {"r.RenderExport.RayTracing.GIScreenTraces", EExportCVarType::Int, 0, 0.0f, "",
     "RenderExport (Ray Tracing): r.Lumen.ScreenProbeGather.ScreenTraces for the capture.\n0 = off (default; "
     "view-independent world-space GI, what fixed the flat non-tiled capture).\n1 = on (matches the "
     "viewport). -1 = leave untouched."},
    {"r.RenderExport.RayTracing.GITemporalFrames", EExportCVarType::Float, 0, 40.0f, "",
     "RenderExport (Ray Tracing): r.Lumen.ScreenProbeGather.Temporal.MaxFramesAccumulated for the\ncapture. "
     "Engine default is 10, which wastes most of a 64-frame warmup. 40 ~= 2x less residual\nnoise at no "
     "extra cost (static camera => no motion smearing). <= 0 = leave untouched."},
    {"r.RenderExport.RayTracing.ReflectionScreenTraces", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport (Ray Tracing): 1 = keep Lumen reflection screen traces (default; matches the\nviewport, "
     "crisper reflections, but reflective areas may differ per tile). 0 = force pure\nhardware-RT "
     "reflections (view-independent => seamless tiles, at some sharpness/perf cost)."},
    {"r.RenderExport.RayTracing.ShortRangeAO", EExportCVarType::Int, 0, 0.0f, "",
     "RenderExport (Ray Tracing): r.Lumen.ScreenProbeGather.ShortRangeAO for the capture.\n0 = off (default, "
     "matches the app's ray-tracing mode). 1 = on (matches a LUMEN-mode viewport).\n-1 = leave the "
     "project/viewport value untouched. Prime suspect for shadow black patches."},
    {"r.RenderExport.RayTracing.RTXDIIndirect", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport (Ray Tracing): FinalPostProcessSettings.LumenWithRTXDIIndirect for the capture.\n1 = on "
     "(default; ray-traced ReSTIR indirect, which is what supplies occlusion when ShortRangeAO\nis off). 0 = "
     "off (the old behaviour: pure Lumen GI). -1 = leave the value blended in from the\nscene "
     "PostProcessVolume (i.e. whatever the viewport has)."},
    {"r.RenderExport.RayTracing.RRDenoiserOverrides", EExportCVarType::Int, 1, 0.0f, "",
     "1 = replace the engine shadow and reflection denoisers when offline DLSS-RR is active. 0 = enable the "
     "engine denoisers for comparison."},
    {"r.RenderExport.RayTracing.SampledLightingDenoiser", EExportCVarType::Int, 2, 0.0f, "",
     "Offline sampled-light denoiser: 2 = use NRD when available, 0 = off, 1 = renderer default, -1 = use "
     "project value."},
    {"r.RenderExport.Lumen.ApronRatio", EExportCVarType::Float, 0, 0.35f, "",
     "RenderExport (Lumen): per-tile apron/overlap ratio (per side, fraction of owned tile). Default 0.35 — "
     "wide, to bury short-range screen-space GI seams. <0 = defer to the capture-param default (0.03)."},
    {"r.RenderExport.Lumen.HighResThresholdPixels", EExportCVarType::Int, 8294400, 0.0f, "",
     "RenderExport: only apply the high-resolution screen probe compensation when the final output has "
     "at\nleast this many pixels. Default = 4K (3840*2160). 0 = always apply."},
    {"r.RenderExport.Lumen.TracingOctahedronResolution", EExportCVarType::Int, 64, 0.0f, "",
     "RenderExport: value written to r.Lumen.ScreenProbeGather.TracingOctahedronResolution during "
     "capture.\nThe engine computes clamp(round(sqrt(FinalGatherQuality) * <this>), 4, 16), so 64 saturates "
     "at the\nengine maximum of 16 for any FinalGatherQuality >= 0.0625, i.e. independent of the PPV.\n0 = "
     "don't override."},
    {"r.RenderExport.Baseline", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport: 1 (default) = pin the technique baseline cvars for each capture (restored after).\n0 = "
     "skip optional quality overrides. Default stills continue to enforce their lighting and DLSS settings."},
    {"r.RenderExport.Meter.StillHeight", EExportCVarType::Int, 256, 0.0f, "",
     "单图/分块出图的测光 pass 的 RT 高度（宽度按输出宽高比推）。256 => 16:9 时 456x256（约 "
     "1MB）。\n只用来取平均亮度，给大没有意义。MRQ 那边是复用 backbuffer、按单块分辨率渲整帧。"},
    {"r.RenderExport.PostProcess.ScreenSpaceEffects", EExportCVarType::Int, -1, 0.0f, "",
     "出图时 Bloom/Vignette/LightShafts/LocalExposure 的策略。\n-1（默认）= 自动：非分块且非全景 -> "
     "跟随视口；分块或全景 -> 全关。\n 0 = 一律关（本策略引入之前的老行为）。\n 1 = "
     "一律跟随视口（诊断用：分块下会在块缝上看到断裂，全景会看到逐面暗角环）。\n★「非全景」不能只看 "
     "Tech：三档全景落地后每个面的 Tech 就是 Lumen/RayTracing/PathTracer，\n  只有旧的 FPanoramaCaptureMode "
     "才是 Panorama。2026-08-19 定位到的逐棱接缝就是这么漏的\n  （不分块的全景 => 判据两侧同时为真 => "
     "跟随视口 => 逐面暗角/bloom/局部曝光各算一遍）。\n  现在以编排器显式置位的 bIsPanoramaFace 为准，Tech "
     "那条只留给旧 A/B 路径。"},
    {"r.RenderExport.PostProcess.MaterialAllowList", EExportCVarType::String, 0, 0.0f, "M_Blur",
     "出图时允许生效的后处理材质**基础材质名**，逗号或分号分隔（大小写不敏感）。\n空 = "
     "老行为：禁掉所有后处理材质（show flag 关 + blendable 全清）。\n默认 M_Blur = "
     "视口景深，让出图带上和视口一致的景深。"},
    {"r.RenderExport.PostProcess.ApronFloorPx", EExportCVarType::Int, -1, 0.0f, "",
     "白名单开启时，分块 apron 的最小像素数。\n-1（默认）= 自动：按 KernelScale 推导 ceil(18*Scale)+4（1080p "
     "出图 22px、8K 出图 76px）。\n>=0 = 显式指定（会覆盖自动值，含 "
     "0=不管，仅用于故意做出接缝来排查）。\n只在白名单非空时生效。"},
    {"r.RenderExport.PostProcess.DofKernelScale", EExportCVarType::Float, 0, 0.0f, "",
     "景深核的出图分辨率补偿系数。0（默认）= 自动 = 输出高度 / 视口高度。\n1 = "
     "关闭补偿（出图用与视口逐位相同的像素尺度核，高分辨率下景深偏弱）—— "
     "也是应急开关：\n出图一旦又出现整帧平色，先敲这个确认是不是补偿这条路。>1 = 强制指定。"},
    {"r.RenderExport.PostProcess.DofRefHeight", EExportCVarType::Int, 0, 0.0f, "",
     "自动补偿时的参考(视口)渲染高度，单位像素。0（默认）= 实时问视口：\n游戏视口 -> 编辑器活动视口 -> 1080 "
     "兜底。\n钉成固定值可让出图的景深强度与窗口大小无关（可复现），代价是与视口不再严格一致。"},
    {"r.RenderExport.PostProcess.DofTapCap", EExportCVarType::Float, 0, 64.0f, "",
     "景深核的**抽头总数**上限（材质参数 KernelTapCap，默认 64）。\n★ 语义 2026-08-05 "
     "随材质重做改了：旧版是「单边抽头数」（40 => (2*40+1)^2 ~ 6500 抽头/像素，\n4K "
     "出图直接不可用）；新版材质用固定抽头数的螺旋盘采样，成本与模糊半径、输出分辨率都无关，\n这个值就是那个"
     "固定抽头数的上限。调小 = 更快但强模糊处更容易看出采样噪点（靠 "
     "TAA/多帧累积摊平）。\n路追每个累积帧都会跑一遍后处理链，spp 很高时可以压小。"},
    {"r.RenderExport.PostProcess.SelectionOutline", EExportCVarType::Int, 1, 0.0f, "",
     "出图（高清 / 全景 / 批量）画不画点选描边。\n1（默认）= 画：按 SelectionOutlineMaterial "
     "的路径加载材质、自己建一份 MID 挂到抓图 view 上，\n            与场景 PPV "
     "里那一条无关（不读、不改）。选中的物体靠 CustomDepth stencil 认。\n0 = "
     "不画：一个对象都不加载，与本功能不存在时逐位相同。"},
    {"r.RenderExport.PostProcess.SelectionOutlineMaterial", EExportCVarType::String, 0, 0.0f,
     "/Game/M_SelectionOutline.M_SelectionOutline",
     "描边材质的资源路径。必须是 Material Domain = Post Process "
     "的材质，否则引擎的\nOverrideBlendableSettings 会静默丢弃它（本模块会先自己判一次并打警告）。"},
    // Panorama: face tiling, overscan and blending, face source, dumps, end-of-run collection.
    {"r.RenderExport.Panorama.TileCount", EExportCVarType::Int, -1, 0.0f, "",
     "RenderExport panorama, per-face tiling (M5). -1 (default) = tile only for quality tiers ABOVE 4K (core "
     "face > 2048), then let the Session auto-size the grid. 0 = always auto-tile. 1 = never tile (the "
     "pre-M5 behaviour, for A/B). N>1 = force an NxN grid on every face."},
    {"r.RenderExport.Panorama.OverscanDeg", EExportCVarType::Float, 0, -1.0f, "",
     "Panorama per-face overscan in degrees added to EACH side of the 90° face (full FOV = 90 + 2*this). "
     "Guard band for cube->equirect edge blending; its width sets how wide the cross-fade can smear the "
     "residual face-to-face offset, which is what decides whether a seam is visible. -1 (default) = per-tier "
     "default (default tier 6°, 光追/路追 2°); >= 0 overrides all tiers (A/B). The render face size scales "
     "by tan(45+this), so raising it costs pixels, not sharpness. 0 = exact 90°."},
    {"r.RenderExport.Panorama.EdgeBlend", EExportCVarType::Float, 0, 2.0f, "",
     "Panorama cube->equirect edge blend width as a fraction [0..~3] of the overscan guard band. 0 = hard "
     "dominant-face pick (M3), 1 = fade across exactly the guard band, >1 = fade extends inward past the "
     "cube edge (keeps weight off the frame border — the useful direction). Needs OverscanDeg>0."},
    {"r.RenderExport.Panorama.CaptureSource", EExportCVarType::Int, 0, 0.0f, "",
     "Panorama face source (also picks the container): 0=FinalToneCurveHDR->EXR (matches viewport, default), "
     "1=FinalColorLDR->PNG (screenshot-exact), 2=SceneColorHDR raw linear->EXR (debug)."},
    {"r.RenderExport.Panorama.Dump", EExportCVarType::Int, 0, 0.0f, "",
     "1 = also write every cube face and the composed equirect LOSSLESS (PNG) to "
     "Saved/RenderExport/PanoDump/<stamp>/, alongside a dump.txt with the capture parameters. Upscaled "
     "panoramas also write Face_*_BeforeUpscale.png and Face_*_AfterUpscale.png before downsampling. Debug "
     "only — adds image encoding and substantial disk usage for each intermediate stage."},
    {"r.RenderExport.Panorama.DumpExr", EExportCVarType::Int, 0, 0.0f, "",
     "With r.RenderExport.Panorama.Dump=1, also write each face and the equirect as linear half-float EXR. "
     "Answers 'is this banding already in the float buffer, or did the 8-bit conversion make it?'. Large: "
     "~140MB per face and ~1GB for the equirect at 8K before compression."},
    {"r.RenderExport.Panorama.ReclaimGC", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport: 1 (default) = CollectGarbage once at the end of a 6-face panorama run, so the next task "
     "in a batch does not start on top of this run's leftovers. 0 = leave it to the engine (A/B only). "
     "Per-face VRAM reclaim is independent of this (r.RenderExport.ReclaimOnFinish)."},
    {"r.RenderExport.Panorama.UseSharedMode", EExportCVarType::Int, 1, 0.0f, "",
     "1 = panorama faces use the shared STILL capture modes (default tier -> Lumen), which is production. 0 "
     "= the default tier falls back to the legacy per-face Panorama mode (no technique cvar baseline, no "
     "RTXDI gate). A/B only — compare the per-cube-edge seam metric at one viewpoint. Ignored for "
     "光追/路追."},
    // Panorama metering and seam check, video export and its writer watchdog, neural still upscale.
    {"r.RenderExport.Panorama.DebugSeam", EExportCVarType::Int, 0, 0.0f, "",
     "1 = also write SeamDiff.<ext> (overlap-band two-face difference, x8 amplified) and log max/mean seam "
     "difference. The quantitative check for whether the guard band is wide enough."},
    {"r.RenderExport.Panorama.AutoExposureMeter", EExportCVarType::Int, 1, 0.0f, "",
     "全景出图遇到「自动曝光」场景时的测光 pass。\n1（默认）= 按保存镜头的旋转/FOV "
     "渲低分辨率前向画面测一次光，6 个面共享这一份 eye adaptation。\n0 = 关（回到改动前：强制 Manual "
     "且吃引擎默认的物理相机曝光 => 自动曝光场景出黑图）。\n场景本来是手动曝光时这个 pass "
     "一帧都不渲，行为与改动前逐位相同。"},
    {"r.RenderExport.Panorama.MeterFaceSize", EExportCVarType::Int, 256, 0.0f, "",
     "测光 pass 每个 cube face 的边长（像素）。拼屏 RT = 3N x 2N，256 => 768x512（约 "
     "6MB）。\n只用来取平均亮度、不产出画面，给大没有意义。MRQ 用的是 AlignDown(min(W/3,H/2),8)。"},
    {"r.RenderExport.Panorama.MeterFrames", EExportCVarType::Int, 3, 0.0f, "",
     "测光 pass 渲几帧。第 0 帧是 camera cut（引擎 ForceTarget=1，曝光一帧直接跳到测光目标，\n不吃 history / "
     "DeltaTime），多出来的帧是给 Lumen GI 收敛用的。\n★ 每帧曝光都会打进日志：如果第 2、3 帧和第 1 "
     "帧一样，说明在同一个游戏帧里连续提交时时域系统\n不推进，加帧无用，那就该改成逐 tick 测光。"},
    {"r.RenderExport.Panorama.MeterShareIdleSeconds", EExportCVarType::Float, 0, 60.0f, "",
     "同一批（批量多点位背靠背出图）复用第一个点位测出的曝光，避免同一套房子的多张全景色调不一致。\n上一次全"
     "景结束后在这个秒数内又开始一次 => 复用；超过 => 重新测光（视作新的一批）。\n0 = 每个点位都各自测光。"},
    {"r.RenderExport.Video.WarmupFrames", EExportCVarType::Int, 16, 0.0f, "",
     "视频导出：成片第一帧之前在同一机位空渲多少帧（喂 DLAA/TSR/Lumen 的时域历史）。0 = "
     "关（等于旧行为，第一帧会明显发糙）。默认 16。"},
    {"r.RenderExport.Video.CutWarmupFrames", EExportCVarType::Int, 16, 0.0f, "",
     "视频硬切之后空渲多少帧来重建 DLAA/TSR/Lumen 时域历史。默认与片头一致为 16；0=仅在正式帧设置 camera "
     "cut。"},
    {"r.RenderExport.Video.BitsPerPixel", EExportCVarType::Float, 0, 0.2f, "",
     "视频导出：自动码率 = 宽×高×帧率×本值（bit）。默认 0.20（1080p30≈12Mbps / 4K60≈100Mbps）。"},
    {"r.RenderExport.Video.GatherEngineViewExtensions", EExportCVarType::Int, 1, 0.0f, "",
     "RenderExport (视频序列): 1 = 把引擎 active SceneViewExtension 挂进抓图 ViewFamily "
     "并标\nbIsMainViewFamily（现状，照 MRQ 的做法）。0 = 不挂、不标、不调 "
     "SetupViewFamily/SetupView，\n与静态高清出图走同一条路。逐帧扰动的 A/B 逃生口 —— 看 [SeqVE] 日志。"},
    {"r.RenderExport.Video.ProbeFrameDiff", EExportCVarType::Int, 0, 0.0f, "",
     "视频导出：每个输出帧都打一行 [Converge] "
     "相邻帧相对差（复用静态出图那套度量，好直接对比）。\n1=开（每帧多一次 "
     "ReadPixels，会拖慢导出），0=关（默认）。诊断逐帧闪烁/阴影扰动用。"},
    {"r.RenderExport.Video.SavePNG", EExportCVarType::Int, 0, 0.0f, "",
     "视频导出：额外保存 Frame_%06d.png 到 Saved/RenderExport/VideoDebug/。调试用，默认 0=关。"},
    {"r.RenderExport.Video.WriterTimeout.Enabled", EExportCVarType::Int, 1, 0.0f, "",
     "检测视频输出线程长时间没有进展。1=启用，0=仅记录状态。"},
    {"r.RenderExport.Video.WriterTimeout.OpenSeconds", EExportCVarType::Float, 0, 15.0f, "",
     "Media Foundation 编码器打开阶段的无进展超时。"},
    {"r.RenderExport.Video.WriterTimeout.FrameSeconds", EExportCVarType::Float, 0, 30.0f, "",
     "单帧 WriteSample 的无进展超时。"},
    {"r.RenderExport.Video.WriterTimeout.FinalizeSeconds", EExportCVarType::Float, 0, 60.0f, "",
     "MP4 Finalize/Abort 阶段的无进展超时。"},
    {"r.RenderExport.Video.WriterTimeout.DebugSeconds", EExportCVarType::Float, 0, 60.0f, "",
     "调试 PNG 队列收尾的无进展超时。"},
    {"r.RenderExport.Video.Test.WriteDelayMs", EExportCVarType::Int, 0, 0.0f, "",
     "Test only: delays each encoder write while the writer reports WritingFrame. 0 disables."},
    {"r.RenderExport.Video.Test.FinalizeDelayMs", EExportCVarType::Int, 0, 0.0f, "",
     "Test only: delays encoder finalization while the writer reports Finalizing. 0 disables."},
    {"r.RenderExport.Upscale.PostRenderReleaseWaitFrames", EExportCVarType::Int, 3, 0.0f, "",
     "[ExportMem] 渲染结束、释放渲染资源后，等几帧再开始图片超分(给 GPU 延迟删除留时间)。"},
    {"r.RenderExport.Upscale.MemoryRuntimeReserveMB", EExportCVarType::Int, 512, 0.0f, "",
     "Additional system commit reserved for ORT/DirectML during neural still upscaling, in MiB."},
    {"r.RenderExport.Upscale.MemorySafetyReserveMB", EExportCVarType::Int, 512, 0.0f, "",
     "System commit headroom kept free by neural still upscaling, in MiB."},
    {"r.RenderExport.Upscale.Diagnostics", EExportCVarType::Int, 0, 0.0f, "",
     "图片超分逐分块诊断(每块输入/输出算 sha1、min/max/mean 并写日志)。排查超分画质问题时再开；默认关，省 "
     "CPU 与日志量。"},
};

// Registration writes to this map and Find reads it, so both must reach the same object. It sits
// behind a function because a local static is built on the first call: whichever code asks first,
// even another static initializer, gets a constructed map instead of raw storage. After
// registration the code here only searches it. Anything that adds or removes entries later would
// need its own guard against concurrent readers.
std::map<std::string_view, IConsoleVariable*>& Handles()
{
    // The keys are views and own no characters. That works because they point at the string
    // literals in Specs, which live as long as the program; a key built from a temporary string
    // would dangle. Views also compare by content, so a caller's own literal finds the entry
    // although its address differs from the one in the table. The mapped pointers are borrowed:
    // the console manager owns the variables, so code that unregisters one must drop its entry
    // here too.
    static std::map<std::string_view, IConsoleVariable*> Map;
    return Map;
}

// The lambda is the initializer of a namespace-scope constant, so registration happens once,
// without an explicit startup call. Specs is constexpr and therefore ready before any dynamic
// initializer starts. The order relative to initializers in other source files is not fixed by the
// language, though. A static there that calls GetInt for r.RenderExport.CooldownFrames too early
// finds an empty map and receives 0, not the default of 10. Read settings from code that runs
// after static initialization.
const bool bRegistered = []
{
    // The engine's console manager is reachable this early because Get creates the singleton on
    // demand, the same property that the engine's own static console variable objects depend on.
    IConsoleManager& Manager = IConsoleManager::Get();
    // Walks the rows in table order, by reference so that no row is copied. This loop is the
    // single place where rows become variables, so a new setting needs only a new row. The
    // grouping of the table has no effect on lookups, since the map sorts by name.
    for (const FExportCVarSpec& Spec : Specs)
    {
        // Starts as null so that a row whose Type has no case below still leaves a defined value.
        // That null is stored like any other handle, and the getters then treat the name as if it
        // were absent. A new enumerator in EExportCVarType therefore needs its own case here, or
        // its rows will read as zero or empty.
        IConsoleVariable* Variable = nullptr;
        // Type decides which of the three default columns is used; the other two are ignored. For
        // r.RenderExport.TileBlend.Percent the row holds 0 in the integer column and 0.5 in the
        // float column, and its Float type makes the variable start at 0.5. Changing only the type
        // to Int would register it with 0 and drop the fraction, so the type and the filled column
        // must be changed together.
        switch (Spec.Type)
        {
        case EExportCVarType::Int:
            // The int32 default selects the integer overload, so the variable holds whole numbers
            // only. Negative defaults are passed on unchanged, which matters because several rows
            // use -1 for automatic behaviour. Ranges mentioned in a help string are text to the
            // console and are not enforced here: if someone enters 50 for r.RenderExport.FrameLag,
            // 50 is what gets stored and read back. The code that consumes the setting has to
            // apply the 1-8 limit itself.
            Variable = Manager.RegisterConsoleVariable(Spec.Name, Spec.IntDefault, Spec.Help);
            break;
        case EExportCVarType::Float:
            // Used even for some settings that count things, such as
            // r.RenderExport.RayTracing.GITemporalFrames with 40.0, so the name alone does not
            // reveal the type; look at the row before choosing a getter. The integer column of
            // these rows is a filler 0 and never reaches the console.
            Variable = Manager.RegisterConsoleVariable(Spec.Name, Spec.FloatDefault, Spec.Help);
            break;
        case EExportCVarType::String:
            // The explicit FString picks the string overload. Overloads are chosen by the type of
            // the second argument, and C++ ranks a pointer-to-bool conversion above a user-defined
            // conversion to FString, so passing a bare character pointer could select the wrong
            // kind of variable. The conversion happens here, at run time, because a constexpr
            // table needs members that can be built at compile time.
            Variable = Manager.RegisterConsoleVariable(Spec.Name, FString(Spec.StringDefault), Spec.Help);
            break;
        }
        // Remembers the handle so later reads need no registry search. Indexing inserts a missing
        // name and overwrites an existing one, so if two rows shared a name, the later row's
        // handle would be the one Find returns. Names in the table should stay unique. The map
        // stores the handle and not the default, which is why later console changes are visible to
        // the getters.
        Handles()[Spec.Name] = Variable;
    }
    // The value carries no information about success; it exists so the lambda has something to
    // initialize the constant with. A row that ended up with a null handle does not change it.
    return true;
}();
} // namespace

namespace RenderExportCVars
{
// Gives other code the declared settings: names, types, defaults and help, in table order. These
// are the compiled-in defaults, not current values. To compare the two, walk the span and pass
// each name to Find or to the getter that matches the row's type; a user who sets
// r.RenderExport.CooldownFrames to 3 still sees 10 in the row and 3 from GetInt.
std::span<const FExportCVarSpec> GetSpecs()
{
    // The array converts to a span that takes its length from the array type, so added rows are
    // included without a separate count. The span only refers to Specs, which has static storage,
    // so callers may keep it for as long as they like.
    return Specs;
}

// Common lookup behind the three typed getters, and the call to use when absent must be told apart
// from zero or empty. The result may be null and must be checked. It is a non-const handle owned
// by the console manager, so a caller may set the variable through it but must not delete it. Only
// names registered from the table can be found; for an engine variable such as
// r.Lumen.ScreenProbeGather.ScreenTraces use GetConsoleIntOr instead.
IConsoleVariable* Find(const char* Name)
{
    // Name is turned into a string view here, which measures its length, so it must be a non-null,
    // zero-terminated string. The comparison is exact, including case and the full r.RenderExport.
    // prefix. Using find and not the index operator matters: indexing would insert a null entry
    // for every misspelt name and turn a read into a write on shared data.
    const auto It = Handles().find(Name);
    // Two situations give null: the name is not in the map, or it is there with a null handle from
    // registration. Callers cannot distinguish them and do not need to, since neither has a
    // variable to read.
    return It == Handles().end() ? nullptr : It->second;
}

// Reads the value at the moment of the call. Each call searches the map by string, and the names
// share a long prefix that every comparison has to step through, so code that runs per pixel or
// per sample should read once into a local. A local also keeps one value for the whole operation;
// two separate calls can differ if the console changes in between.
int32 GetInt(const char* Name)
{
    // Const because the getter only reads; changing a setting goes through the handle from Find.
    const IConsoleVariable* Variable = Find(Name);
    // The 0 for an unknown name is not the table default and can be a meaningful setting. With
    // r.RenderExport.PathTracer.TilesPerSlice the default is 4, while 0 asks for a whole sample,
    // so a typing error in the name would silently select that mode. Units are not converted
    // either: a setting in MB returns the plain number. Widen to 64 bits before scaling to bytes,
    // because 2048 * 1024 * 1024 is 2147483648, one more than int32 can hold.
    return Variable ? Variable->GetInt() : 0;
}

// Meant for rows of type Float. Reading such a row through GetInt would cut off the fraction: the
// 1.2 of r.RenderExport.Memory.ReserveMargin would become 1 and the margin would vanish.
float GetFloat(const char* Name)
{
    const IConsoleVariable* Variable = Find(Name);
    // Negative values come back as they are, so the caller must test for them before using the
    // number. An unknown name gives 0.0, which differs from the negative value that some rows use
    // to defer to another default. For r.RenderExport.Lumen.ApronRatio, 0.35 is the default and
    // anything below 0 defers, but 0.0 from a misspelt name would look like a request for no
    // overlap at all.
    return Variable ? Variable->GetFloat() : 0.0f;
}

// Returns the text by value, so the caller's copy stays as it was when the console variable is
// changed afterwards. The text is not trimmed, split or checked: a list such as the one in
// r.RenderExport.PostProcess.MaterialAllowList arrives as one string, and the caller has to
// separate the entries.
FString GetString(const char* Name)
{
    const IConsoleVariable* Variable = Find(Name);
    // An unknown name and a variable that a user has cleared both yield an empty string. Where
    // empty has a meaning of its own, as it does for the material allow list, call Find first if
    // the difference matters.
    return Variable ? Variable->GetString() : FString();
}
} // namespace RenderExportCVars

// Reads a variable by name from the whole console registry, not just from the table above, so it
// suits engine variables and those of optional modules that may not be loaded. The caller supplies
// the answer for the missing case, which avoids the ambiguous zero of GetInt. Fallback covers
// absence only: if the variable exists and holds 0, the result is 0 even when Fallback is 7.
int32 GetConsoleIntOr(const char* Name, int32 Fallback)
{
    // Looks the name up anew on every call and keeps no handle. A variable that is registered
    // later is therefore picked up by the next call, and one that has been removed leaves no stale
    // pointer behind. The price is a registry search each time, so keep the result in a local
    // inside loops.
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    // The value is passed on without clamping, so any range the caller needs must be applied
    // afterwards, to the fallback as well as to the value read.
    return Variable ? Variable->GetInt() : Fallback;
}

// Float counterpart of GetConsoleIntOr, with the same rule that Fallback is used only when no such
// variable exists. Choose it by the type of the target variable: reading a fractional setting
// through the integer version would lose the part after the decimal point.
float GetConsoleFloatOr(const char* Name, float Fallback)
{
    // The pointer is used within this call and then dropped, so nothing here depends on how long
    // the variable stays registered.
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    // A stored 0.0 or a negative number counts as a real setting and is returned in place of
    // Fallback, so callers that treat such values as automatic must test for them themselves.
    return Variable ? Variable->GetFloat() : Fallback;
}
