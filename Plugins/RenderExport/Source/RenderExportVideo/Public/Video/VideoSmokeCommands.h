// The pure parts of the console video smoke test: its argument rules, where its movie goes, the
// leftover-temporary-movie test and the top-level MP4 box check of a finished movie.
#pragma once
#include "CoreTypes.h"

#include <vector>

struct FVideoSmokeArgs
{
    int32 Width = 0;
    int32 Height = 0;
    int32 FrameCount = 0;
    int32 Fps = 0;
    double YawDeltaDeg = 0.0;
    FString OutputDirectory; // resolved
    int32 CancelAfterFrames = -1;
};

// Words after the command name. Empty reason on success, else one of "invalid_args",
// "unsupported_sink", "unsupported_tech", "invalid_output".
FString ParseVideoSmokeArgs(const std::vector<FString>& Words, FVideoSmokeArgs& Out);

// Trimmed; empty stays empty; relative paths go under Saved/RenderExport/VideoSmoke; absolute, '/'
// separators, no trailing '/' except for a root.
FString ResolveSmokeOutputDirectory(const FString& Argument);

// A temporary movie of MoviePath in its folder: "<base>.*.partial.mp4" or "<base>.partial.mp4".
// Those of processes that are gone are removed first and do not count.
bool HasPartialMovieFiles(const FString& MoviePath);

// Empty when the saved movie is MoviePath, nothing temporary is left and its top-level boxes are
// sound with ftyp, moov and mdat; else the reason word.
FString ValidateSmokeMovie(const FString& SavedPath, const FString& MoviePath);

// The smoke pan: the view's yaw swept by YawDeltaDeg over the frames, in (-180, 180].
double SmokeFrameYaw(double ViewYaw, int32 FrameIndex, int32 FrameCount, double YawDeltaDeg);
// One cut halfway through runs of more than three frames.
std::vector<int32> SmokeCutFrames(int32 FrameCount);

class UWorld;
// The handlers of RenderExport.VideoSmoke (words after the command name) and
// RenderExport.VideoSmokeStatus; the export's command table registers both.
void RunVideoSmoke(const std::vector<FString>& Words, UWorld* World);
void ReportVideoSmokeStatus();
