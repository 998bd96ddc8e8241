// The video export's console variables, registered at start-up beside the export's own table. Readers
// take the current value at every use; negative delays count as 0.
#pragma once
#include "CoreTypes.h"

namespace VideoCVars
{
constexpr const char* BitsPerPixel = "r.RenderExport.Video.BitsPerPixel";
constexpr const char* TestWriteDelayMs = "r.RenderExport.Video.Test.WriteDelayMs";
constexpr const char* TestFinalizeDelayMs = "r.RenderExport.Video.Test.FinalizeDelayMs";

float GetBitsPerPixel();
int32 GetWriteDelayMs();
int32 GetFinalizeDelayMs();
} // namespace VideoCVars
