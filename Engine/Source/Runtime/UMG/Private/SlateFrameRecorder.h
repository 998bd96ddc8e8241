// The headless framework's outside record and input: -SlateRecord=<dir> writes each frame's recorded
// paint as JSON and as a small PNG raster of its boxes, gradients and text rectangles;
// -InputScript=<file> replays synthetic input, one JSON object per line:
//   {"frame": 3, "event": "mousedown", "position": [120, 40], "key": "LeftMouseButton"}
// with the events mousedown, mouseup, mousemove, wheel (with "delta"), keydown, keyup and text (with
// "text"). Game thread.
#pragma once
#include "Framework/SlateApplication.h"
#include <vector>

struct FInputScriptEvent
{
    uint64 Frame = 0;
    FString Event;
    FVector2D Position{0, 0};
    FString Key;
    FString Text;
    float Delta = 0;
};

// Parses the script; a line that is not a valid event is reported in OutErrors and skipped.
std::vector<FInputScriptEvent> ParseInputScript(const FString& Text, std::vector<FString>& OutErrors);
// Sends one event to the framework.
void ReplayInputEvent(FSlateApplication& App, const FInputScriptEvent& Event);

// Writes Frame as "<Dir>/frame_NNNNN.json" and ".png" (Size: the window's pixels). False with a log
// line when either cannot be written; files appear only once complete.
bool WriteSlateFrameRecord(const FString& Dir, const FSlateFrameRecord& Frame, FIntPoint Size);
