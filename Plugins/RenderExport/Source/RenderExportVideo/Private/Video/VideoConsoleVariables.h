// The video export's console variables (rows of the export's console-variable table). Readers take
// the current value at every use; negative delays count as 0.
#pragma once
#include "CoreTypes.h"

namespace VideoCVars
{
constexpr const char* BitsPerPixel = "r.RenderExport.Video.BitsPerPixel";
constexpr const char* TestWriteDelayMs = "r.RenderExport.Video.Test.WriteDelayMs";
constexpr const char* TestFinalizeDelayMs = "r.RenderExport.Video.Test.FinalizeDelayMs";

constexpr const char* WriterTimeoutEnabled = "r.RenderExport.Video.WriterTimeout.Enabled";
constexpr const char* WriterTimeoutOpenSeconds = "r.RenderExport.Video.WriterTimeout.OpenSeconds";
constexpr const char* WriterTimeoutFrameSeconds = "r.RenderExport.Video.WriterTimeout.FrameSeconds";
constexpr const char* WriterTimeoutDebugSeconds = "r.RenderExport.Video.WriterTimeout.DebugSeconds";
constexpr const char* WriterTimeoutFinalizeSeconds = "r.RenderExport.Video.WriterTimeout.FinalizeSeconds";

float GetBitsPerPixel();
int32 GetWriteDelayMs();
int32 GetFinalizeDelayMs();
bool IsWriterTimeoutEnabled();
// A registered float variable's value (0 when it is not registered).
float GetFloat(const char* Name);
} // namespace VideoCVars
