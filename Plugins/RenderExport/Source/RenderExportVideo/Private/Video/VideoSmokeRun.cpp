// The console smoke test of MP4 export: one process-wide run record, the start command, the status
// command, and the session handlers that validate the finished movie. Game thread.
#include "RenderExportLog.h"
#include "Video/VideoSmokeCommands.h"
#include "VideoCaptureSession.h"

#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "HAL/ConsoleAutoObjects.h"
#include "HAL/IConsoleManager.h"
#include "Math/Quat.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace
{
enum class EVideoSmokeState : uint8
{
    Idle = 0,
    Running = 1,
    Succeeded = 2,
    Failed = 3,
};

// The record of the current or last run, kept after the end so the status command can still report
// it. The session is held weakly, so the record does not keep it alive.
struct FVideoSmokeRun
{
    EVideoSmokeState State = EVideoSmokeState::Idle;
    // Numbers the runs. The session handlers carry the number they were bound with and ignore
    // calls meant for another run.
    uint64 Serial = 0;
    TWeakObjectPtr<UVideoCaptureSession> Session;
    int32 RequestedFrames = 0;
    int32 SavedFrames = 0;
    int32 Frame = 0;
    int32 Width = 0;
    int32 Height = 0;
    int32 Fps = 0;
    // Negative means the run must finish; zero or more means it must be cancelled and leave no
    // movie.
    int32 CancelAfterFrames = -1;
    bool bCancelRequested = false;
    FString OutputDirectory;
    FString MoviePath;
    FString FailPhase;
    FString FailReason;

    void Reset()
    {
        // Serial is the one field that survives, raised by one, so late callbacks of the previous
        // run no longer match.
        const uint64 Next = Serial + 1;
        *this = FVideoSmokeRun();
        Serial = Next;
    }
};

FVideoSmokeRun GSmoke;

bool EqualsNoCase(const FString& A, const char* B)
{
    const FString Other(B);
    // The sizes are compared first because std::equal reads as many characters from Other as A
    // has.
    return A.size() == Other.size() &&
           std::equal(A.begin(), A.end(), Other.begin(),
                      [](char X, char Y)
                      { return std::tolower((unsigned char)X) == std::tolower((unsigned char)Y); });
}

// Ends the run and drops the session, but keeps the counts and sizes for the status command. Empty
// texts are replaced so the log line always names a phase and a reason. Frame -1 marks a run that
// failed before its capture started.
void FailRun(const FString& Phase, const FString& Reason, int32 Frame)
{
    GSmoke.State = EVideoSmokeState::Failed;
    GSmoke.FailPhase = Phase.empty() ? FString("Unknown") : Phase;
    GSmoke.FailReason = Reason.empty() ? FString("unknown_failure") : Reason;
    GSmoke.Frame = Frame;
    GSmoke.Session.Reset();
    UE_LOG(LogRenderExport, Error, "VIDEO_SMOKE FAIL phase=%s frame=%d reason=%s", GSmoke.FailPhase.c_str(),
           GSmoke.Frame, GSmoke.FailReason.c_str());
}

void OnSmokeProgress(uint64 Serial)
{
    // A cancel count of 0 is handled by RunVideoSmoke, and a negative one asks for no cancel.
    if (Serial != GSmoke.Serial || GSmoke.bCancelRequested || GSmoke.CancelAfterFrames < 1)
        return;
    UVideoCaptureSession* Session = GSmoke.Session.Get();
    if (Session && Session->GetSavedFrameCount() >= GSmoke.CancelAfterFrames)
    {
        // Set before Cancel, so a progress call raised from inside it would not cancel a second
        // time.
        GSmoke.bCancelRequested = true;
        Session->Cancel();
    }
}

// Gives the verdict. A full run needs a successful result, every requested frame and a valid
// movie; a cancel run needs the Cancelled result and no output.
void OnSmokeCompleted(uint64 Serial, ERenderCaptureResult Result, const FString& SavedPath)
{
    // The first verdict moves the state away from Running, so a second completion of the same run
    // is ignored.
    if (Serial != GSmoke.Serial || GSmoke.State != EVideoSmokeState::Running)
        return;
    UVideoCaptureSession* Session = GSmoke.Session.Get();
    if (!Session)
    {
        FailRun("Completion", "session_lost", GSmoke.Frame);
        return;
    }
    // Copied now because both verdicts drop the session, while the status command goes on showing
    // these numbers.
    GSmoke.SavedFrames = Session->GetSavedFrameCount();
    GSmoke.Frame = Session->GetFrameIndex();
    if (GSmoke.CancelAfterFrames < 0)
    {
        if (Result != ERenderCaptureResult::Success)
        {
            // Stays in place for a result that is neither Success nor Failed. A failed capture
            // gets its reason from the phase: FrameReadback and FrameDrain give readback_failed,
            // FrameSave gives save_failed, anything else capture_failed.
            FString Reason = "capture_cancelled";
            const FString Phase = Session->GetFailurePhase();
            if (Result == ERenderCaptureResult::Failed)
            {
                if (EqualsNoCase(Phase, "FrameReadback") || EqualsNoCase(Phase, "FrameDrain"))
                    Reason = "readback_failed";
                else if (EqualsNoCase(Phase, "FrameSave"))
                    Reason = "save_failed";
                else
                    Reason = "capture_failed";
            }
            if (!Session->GetFailureReason().empty())
                UE_LOG(LogRenderExport, Error, "VideoSmoke failure detail: %s",
                       Session->GetFailureReason().c_str());
            FailRun(Phase.empty() ? FString("Capture") : Phase, Reason, Session->GetFrameIndex());
            return;
        }
        // A successful result is not enough: with 30 frames requested and 29 saved the run fails
        // before the file is looked at.
        if (GSmoke.SavedFrames != GSmoke.RequestedFrames)
        {
            FailRun("Validation", "saved_count_mismatch", GSmoke.Frame);
            return;
        }
        const FString Check = ValidateSmokeMovie(SavedPath, GSmoke.MoviePath);
        if (!Check.empty())
        {
            FailRun("Validation", Check, GSmoke.Frame);
            return;
        }
        GSmoke.State = EVideoSmokeState::Succeeded;
        // Makes a later status read as complete, such as 30/30, since the session's last index
        // need not equal the count.
        GSmoke.Frame = GSmoke.RequestedFrames;
        GSmoke.Session.Reset();
        UE_LOG(LogRenderExport, Display,
               "VIDEO_SMOKE PASS sink=mp4 tech=Lumen requested=%d saved=%d size=%dx%d output=%s",
               GSmoke.RequestedFrames, GSmoke.SavedFrames, GSmoke.Width, GSmoke.Height, SavedPath.c_str());
        return;
    }
    std::error_code Error;
    // All four conditions must hold. A capture that finished before the cancel took effect
    // therefore fails the run, as does a partial movie left in the folder.
    if (Result == ERenderCaptureResult::Cancelled && SavedPath.empty() &&
        !std::filesystem::exists(GSmoke.MoviePath, Error) && !HasPartialMovieFiles(GSmoke.MoviePath))
    {
        GSmoke.State = EVideoSmokeState::Succeeded;
        GSmoke.Session.Reset();
        UE_LOG(LogRenderExport, Display,
               "VIDEO_SMOKE PASS mode=cancel requested=%d cancelAfter=%d saved=%d noOutput=1",
               GSmoke.RequestedFrames, GSmoke.CancelAfterFrames, GSmoke.SavedFrames);
        return;
    }
    FailRun("CancelValidation", "cancel_left_output_or_wrong_result", GSmoke.Frame);
}

} // namespace

// Starts a run in a fixed order: refuse or reset, parse, check for other exports, prepare the
// folder, read the camera, fill the record, bind the handlers, begin. Each failed step ends the
// run through FailRun with its own reason.
void RunVideoSmoke(const std::vector<FString>& Words, UWorld* World)
{
    if (GSmoke.State == EVideoSmokeState::Running)
    {
        // Logged directly, because FailRun would overwrite the record of the run still in
        // progress.
        UE_LOG(LogRenderExport, Error, "VIDEO_SMOKE FAIL phase=Start frame=-1 reason=smoke_already_running");
        return;
    }
    // Reset before parsing, so that even wrong arguments count as a new run and show in the
    // status.
    GSmoke.Reset();
    FVideoSmokeArgs Args;
    const FString ArgsError = ParseVideoSmokeArgs(Words, Args);
    if (!ArgsError.empty())
    {
        FailRun("Args", ArgsError, -1);
        return;
    }
    if (URenderCaptureSession::IsAnyExportRunning())
    {
        FailRun("Start", "capture_busy", -1);
        return;
    }
    std::error_code Error;
    std::filesystem::create_directories(Args.OutputDirectory, Error);
    // An existing folder is no error for create_directories; the second test confirms that the
    // path really is a folder.
    if (Error || !std::filesystem::is_directory(Args.OutputDirectory, Error))
    {
        FailRun("Start", "create_directory_failed", -1);
        return;
    }
    const FString MoviePath = (std::filesystem::path(Args.OutputDirectory) / "VideoSmoke.mp4").string();
    // An old movie would spoil both verdicts: a cancel run proves itself by the absence of the
    // file, and a full run must validate what it wrote itself.
    if (std::filesystem::exists(MoviePath, Error) || HasPartialMovieFiles(MoviePath))
    {
        FailRun("Start", "output_movie_exists", -1);
        return;
    }
    FVector ViewLocation;
    FRotator ViewRotation;
    float FOV = 90.0f;
    if (!APlayerController::GetFirstPlayerCamera(World, ViewLocation, ViewRotation, FOV))
    {
        FailRun("Start", "no_camera", -1);
        return;
    }

    std::vector<FTransform> Frames;
    Frames.reserve(size_t(Args.FrameCount));
    // Location, pitch and roll stay those of the first player's camera; only the yaw differs from
    // frame to frame.
    for (int32 I = 0; I < Args.FrameCount; ++I)
    {
        const FRotator Rotation(ViewRotation.Pitch,
                                SmokeFrameYaw(ViewRotation.Yaw, I, Args.FrameCount, Args.YawDeltaDeg),
                                ViewRotation.Roll);
        Frames.emplace_back(FQuat(Rotation), ViewLocation);
    }

    FRenderCaptureParams Params;
    Params.World = World;
    Params.FullResolution = FIntPoint(Args.Width, Args.Height);
    // One tile covers the full resolution, so each movie frame is a single capture.
    Params.TileCount = FIntPoint(1, 1);
    Params.CameraLocation = ViewLocation;
    Params.CameraRotation = ViewRotation;
    Params.FOV = FOV;
    Params.OutputFormat = ERenderOutputFormat::PNG;
    Params.OutputPath = MoviePath;
    Params.bOverrideExportFormat = true;
    Params.ExportFormatOverride = EImageExportFormat::PNG;
    Params.bSkipDiskSave = false;
    Params.bForceManualExposure = true;
    Params.bFullFramePrewarm = false;
    Params.bOverrideFixedExposure = false;
    Params.FixedExposureEV100 = 1.0f;

    // The record is filled before the session begins, because OnSmokeCompleted ignores a
    // completion unless the state is Running. One raised during the start would otherwise be lost.
    GSmoke.State = EVideoSmokeState::Running;
    GSmoke.RequestedFrames = Args.FrameCount;
    GSmoke.SavedFrames = GSmoke.Frame = 0;
    GSmoke.Width = Args.Width;
    GSmoke.Height = Args.Height;
    GSmoke.Fps = Args.Fps;
    GSmoke.CancelAfterFrames = Args.CancelAfterFrames;
    GSmoke.OutputDirectory = Args.OutputDirectory;
    GSmoke.MoviePath = MoviePath;

    UVideoCaptureSession* Session = NewVideoCaptureSession();
    GSmoke.Session = Session;
    // Copied into the handlers by value, so they keep this run's number after GSmoke has moved on
    // to the next.
    const uint64 Serial = GSmoke.Serial;
    Session->OnCaptureCompletedNative.AddLambda(
        [Serial](ERenderCaptureResult Result, const FString& SavedPath)
        { OnSmokeCompleted(Serial, Result, SavedPath); });
    Session->OnCaptureProgressNative.AddLambda([Serial](float) { OnSmokeProgress(Serial); });
    // Both handlers are bound before this call, so nothing reported during the start is missed.
    if (!Session->BeginFrameSequence(Params, ERenderCaptureTech::Lumen, Frames,
                                     SmokeCutFrames(Args.FrameCount), Args.Fps, MoviePath))
    {
        FailRun("Start", "begin_failed", -1);
        return;
    }
    // OnSmokeProgress skips counts below 1, so a cancel before any saved frame has to be requested
    // here.
    if (Args.CancelAfterFrames == 0)
    {
        GSmoke.bCancelRequested = true;
        Session->Cancel();
    }
    UE_LOG(LogRenderExport, Display,
           "VideoSmoke started: sink=mp4 tech=Lumen requested=%d fps=%d yawDelta=%.3f size=%dx%d output=%s",
           GSmoke.RequestedFrames, GSmoke.Fps, Args.YawDeltaDeg, GSmoke.Width, GSmoke.Height,
           MoviePath.c_str());
}

void ReportVideoSmokeStatus()
{
    switch (GSmoke.State)
    {
    case EVideoSmokeState::Running:
        // While running, the numbers are read from the live session and copied into the record,
        // where they remain if the session disappears.
        if (UVideoCaptureSession* Session = GSmoke.Session.Get())
        {
            GSmoke.Frame = Session->GetFrameIndex();
            GSmoke.SavedFrames = Session->GetSavedFrameCount();
            UE_LOG(LogRenderExport, Display,
                   "VIDEO_SMOKE STATUS state=Running phase=%s frame=%d/%d saved=%d/%d",
                   Session->GetPhaseName().c_str(), GSmoke.Frame, GSmoke.RequestedFrames, GSmoke.SavedFrames,
                   GSmoke.RequestedFrames);
        }
        else
            FailRun("Status", "session_lost", GSmoke.Frame);
        return;
    case EVideoSmokeState::Failed:
        UE_LOG(LogRenderExport, Display,
               "VIDEO_SMOKE STATUS state=Failed phase=%s frame=%d/%d saved=%d/%d reason=%s",
               GSmoke.FailPhase.c_str(), GSmoke.Frame, GSmoke.RequestedFrames, GSmoke.SavedFrames,
               GSmoke.RequestedFrames, GSmoke.FailReason.c_str());
        return;
    // Covers Idle and Succeeded. Before the first run the counts are 0 and the path is empty.
    default:
        UE_LOG(LogRenderExport, Display, "VIDEO_SMOKE STATUS state=%s frame=%d/%d saved=%d/%d output=%s",
               GSmoke.State == EVideoSmokeState::Idle        ? "Idle"
               : GSmoke.State == EVideoSmokeState::Succeeded ? "Succeeded"
                                                             : "Unknown",
               GSmoke.Frame, GSmoke.RequestedFrames, GSmoke.SavedFrames, GSmoke.RequestedFrames,
               GSmoke.MoviePath.c_str());
        return;
    }
}
