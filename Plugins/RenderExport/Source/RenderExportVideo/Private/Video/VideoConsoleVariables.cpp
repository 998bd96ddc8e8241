/*
 * Turns the export's raw console-variable rows into values the video code can use directly: delays
 * are clamped, the timeout switch becomes a bool, and float lookups fall back to a constant when
 * the variable is not registered.
 */
#include "Video/VideoConsoleVariables.h"

#include "RenderExportConsoleVariables.h"

#include "HAL/IConsoleManager.h"

#include <algorithm>

// The variables themselves are rows of the export's one console-variable table.
namespace VideoCVars
{
float GetBitsPerPixel()
{
    // 0.20 applies only when the variable is not registered; a registered value passes through
    // unclamped.
    const IConsoleVariable* Variable = RenderExportCVars::Find(BitsPerPixel);
    return Variable ? Variable->GetFloat() : 0.20f;
}
int32 GetWriteDelayMs()
{
    return std::max(RenderExportCVars::GetInt(TestWriteDelayMs), 0);
}
int32 GetFinalizeDelayMs()
{
    return std::max(RenderExportCVars::GetInt(TestFinalizeDelayMs), 0);
}
bool IsWriterTimeoutEnabled()
{
    return RenderExportCVars::GetInt(WriterTimeoutEnabled) != 0;
}

float GetFloat(const char* Name)
{
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    return Variable ? Variable->GetFloat() : 0.0f;
}
} // namespace VideoCVars
