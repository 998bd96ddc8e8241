// Start checks of a script's video request, in the order a user meets them; the first refusal keeps
// its text for GetLastCaptureStartError and nothing is started.
#include "RenderExportVideoLibrary.h"

#include "RenderCaptureSession.h"
#include "RenderExportLog.h"
#include "Video/VideoFilePaths.h"
#include "VideoCaptureSession.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "String/Printf.h"
#include "UObject/ReflectionBuilder.h"

#include <filesystem>

namespace
{
// One text for the whole process, without a lock. CaptureVideo clears it on entry, so it describes
// the latest start attempt only.
FString GVideoLastStartError;

// Stores the wording meant for the user; the log lines beside each call carry the technical
// version.
FString RefuseStart(const FString& UserText)
{
    GVideoLastStartError = UserText;
    return UserText;
}
} // namespace

// Returns null whenever nothing was started, with a text left for the user. The cheap argument
// checks come before the steps that touch the disk or create a session.
UVideoCaptureSession*
URenderExportVideoLibrary::CaptureVideo(UObject* WorldContextObject, FIntPoint FullResolution,
                                        const std::vector<FTransform>& CameraFrames,
                                        const std::vector<int32>& CameraCutFrames, int32 FrameRate, float FOV,
                                        float NearClip, const FString& OutputPath, ERenderCaptureTech Tech)
{
    GVideoLastStartError.clear();
    UWorld* World = GEngine ? GEngine->GetWorldFromContextObject(WorldContextObject) : nullptr;
    if (!World)
    {
        RefuseStart("当前场景不可用，无法启动视频导出。");
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: 拿不到 World。");
        return nullptr;
    }
    // The first camera frame is read further down without another check, so an empty list must not
    // get past here.
    if (CameraFrames.empty())
    {
        RefuseStart("相机帧列表为空，没有可导出的视频画面。");
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: 相机帧表是空的，没东西可渲。");
        return nullptr;
    }
    if (FrameRate != 30 && FrameRate != 60)
    {
        RefuseStart(Printf("视频导出仅支持 30 或 60 fps，当前设置为 %d fps。", FrameRate));
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: 只支持 30/60fps，收到 %d。", FrameRate);
        return nullptr;
    }
    if (Tech != ERenderCaptureTech::Lumen && Tech != ERenderCaptureTech::RayTracing)
    {
        RefuseStart("当前视频渲染方式不受支持，请选择默认渲染或光线追踪。");
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: 只支持 Lumen/RayTracing，收到 %s。",
               GetCaptureTechName(Tech));
        return nullptr;
    }
    // The count only feeds the log message; the decision rests on IsAnyExportRunning.
    const int32 Running = URenderCaptureSession::GetRunningCaptureCount();
    if (URenderCaptureSession::IsAnyExportRunning())
    {
        RefuseStart("已有出图或视频导出任务正在运行，请等待完成后重试。");
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: 已经有 %d 次抓图在跑，先等它结束。", Running);
        return nullptr;
    }

    // From here on only the corrected size is used, for the memory estimate as well as for the
    // session. A changed size is a warning, not a refusal.
    const FIntPoint Size = CorrectVideoResolution(FullResolution);
    if (Size != FullResolution)
    {
        UE_LOG(LogRenderExport, Warning,
               "[Video] CaptureVideo: 分辨率 %dx%d 修正为 %dx%d（上限 4K + 偶数）。", FullResolution.X,
               FullResolution.Y, Size.X, Size.Y);
    }
    const FString MoviePath = ResolveVideoOutputPath(OutputPath);
    const FString Folder = std::filesystem::path(MoviePath).parent_path().string();
    // The overloads taking an error code report failure through it instead of throwing.
    std::error_code Error;
    std::filesystem::create_directories(Folder, Error);
    // The second test asks for the state itself, so a path that exists but is no directory is
    // refused too.
    if (Error || !std::filesystem::is_directory(Folder, Error))
    {
        RefuseStart(Printf("无法创建视频保存目录，请检查磁盘空间和写入权限：%s", Folder.c_str()));
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: 建不出目录 '%s'。", Folder.c_str());
        return nullptr;
    }

    FRenderCaptureParams Params;
    Params.World = World;
    Params.FullResolution = Size;
    // A video frame is rendered as a single tile.
    Params.TileCount = FIntPoint(1, 1);
    // The first frame's pose fills the single-camera fields. The complete list goes to
    // BeginFrameSequence separately.
    Params.CameraLocation = CameraFrames[0].GetTranslation();
    Params.CameraRotation = CameraFrames[0].GetRotation().Rotator();
    // Values of 1 degree or less count as unset: 0 and 0.5 both become 90, while 1.5 is kept. A
    // NaN fails the comparison and becomes 90 as well.
    Params.FOV = FOV > 1.0f ? FOV : 90.0f;
    Params.NearClip = NearClip;
    Params.OutputFormat = ERenderOutputFormat::PNG;
    Params.bOverrideExportFormat = true;
    Params.ExportFormatOverride = EImageExportFormat::PNG;
    Params.OutputPath = MoviePath;
    Params.bOverrideFixedExposure = false;
    Params.FixedExposureEV100 = 1.0f;

    // The estimate is only logged. Even a likely shortage does not stop the start, but the line
    // helps to explain a later device loss.
    const FRenderVramEstimate Vram = EstimateVram(Params);
    UE_LOG(LogRenderExport, Log, "[Video] 显存预估 %.2fGB / 可用 %.2fGB%s",
           double(Vram.EstimatedBytes) / double(1 << 30), double(Vram.AvailableBytes) / double(1 << 30),
           Vram.bLikelyOOM ? "预估会超，若崩在 DXGI_DEVICE_HUNG 就是这里" : "");

    UVideoCaptureSession* Session = NewVideoCaptureSession();
    if (!Session->BeginFrameSequence(Params, Tech, CameraFrames, CameraCutFrames, FrameRate, MoviePath))
    {
        // The most specific text available wins: the session's last error, then its failure
        // reason, then a general sentence. The user therefore never gets an empty explanation for
        // a failed start.
        if (!Session->GetLastError().empty())
            RefuseStart(Session->GetLastError());
        else if (!Session->GetFailureReason().empty())
            RefuseStart(Session->GetFailureReason());
        else
            RefuseStart("视频导出无法启动，请检查相机帧数据和 MP4 编码运行环境。");
        UE_LOG(LogRenderExport, Error, "[Video] CaptureVideo: BeginFrameSequence() 失败。");
        return nullptr;
    }
    UE_LOG(LogRenderExport, Log, "[Video] CaptureVideo: tech=%s %dx%d %d帧@%dfps (%.2fs) fov=%.1f -> %s",
           GetCaptureTechName(Tech), Size.X, Size.Y, int32(CameraFrames.size()), FrameRate,
           double(CameraFrames.size()) / FrameRate, Params.FOV, MoviePath.c_str());
    return Session;
}

// Applies the same size correction and single tile as CaptureVideo, so the figure belongs to the
// size that would be rendered. The division drops the remainder: 3000000 bytes report as 2. No
// world is set, since only size and tiles are filled in.
int32 URenderExportVideoLibrary::EstimateVideoVramMB(FIntPoint FullResolution)
{
    FRenderCaptureParams Params;
    Params.FullResolution = CorrectVideoResolution(FullResolution);
    Params.TileCount = FIntPoint(1, 1);
    return int32(EstimateVram(Params).EstimatedBytes / 1048576);
}

// Empty after a successful start and before the first attempt.
FString URenderExportVideoLibrary::GetLastCaptureStartError()
{
    return GVideoLastStartError;
}

// Asks the same question as CaptureVideo's own check, so a script can test beforehand whether a
// start would be refused for this reason.
bool URenderExportVideoLibrary::IsAnyCaptureRunning()
{
    return URenderCaptureSession::IsAnyExportRunning();
}

namespace
{
constexpr EFunctionFlags VideoStatic = EFunctionFlags::Public | EFunctionFlags::Static |
                                       EFunctionFlags::Native | EFunctionFlags::Final |
                                       EFunctionFlags::ScriptCallable;
// Pure marks functions that only answer a question. CaptureVideo goes without it because it starts
// work and creates a directory.
constexpr EFunctionFlags VideoStaticPure = VideoStatic | EFunctionFlags::Pure;
} // namespace

VELMORA_REGISTER_CLASS(URenderExportVideoLibrary, "RenderExport")
{
    using L = URenderExportVideoLibrary;
    // Defaults are given as text and cover only the trailing settings plus the frame rate; world,
    // size, camera frames and cut frames have to be supplied. The default frame rate of 30 is one
    // of the two values CaptureVideo accepts.
    Class
        .Function("CaptureVideo", &L::CaptureVideo,
                  {"WorldContextObject", "FullResolution", "CameraFrames", "CameraCutFrames", "FrameRate",
                   "FOV", "NearClip", "OutputPath", "Tech"},
                  VideoStatic)
        .Default("FrameRate", "30")
        .Default("FOV", "90.0")
        .Default("NearClip", "10.0")
        .Default("OutputPath", "")
        .Default("Tech", "Lumen");
    Class.Function("EstimateVideoVramMB", &L::EstimateVideoVramMB, {"FullResolution"}, VideoStaticPure);
    Class.Function("GetLastCaptureStartError", &L::GetLastCaptureStartError, VideoStaticPure);
    Class.Function("IsAnyCaptureRunning", &L::IsAnyCaptureRunning, VideoStaticPure);
}
