#include "Video/VideoConsoleVariables.h"

#include "HAL/IConsoleManager.h"

#include <algorithm>

namespace
{
IConsoleVariable* GBitsPerPixel = nullptr;
IConsoleVariable* GWriteDelayMs = nullptr;
IConsoleVariable* GFinalizeDelayMs = nullptr;

const bool bRegistered = []
{
    IConsoleManager& Manager = IConsoleManager::Get();
    GBitsPerPixel = Manager.RegisterConsoleVariable(
        VideoCVars::BitsPerPixel, 0.20f,
        "视频导出：自动码率 = 宽×高×帧率×本值（bit）。默认 0.20（1080p30≈12Mbps / 4K60≈100Mbps）。");
    GWriteDelayMs = Manager.RegisterConsoleVariable(
        VideoCVars::TestWriteDelayMs, int32(0),
        "Test only: delays each encoder write while the writer reports WritingFrame. 0 disables.");
    GFinalizeDelayMs = Manager.RegisterConsoleVariable(
        VideoCVars::TestFinalizeDelayMs, int32(0),
        "Test only: delays encoder finalization while the writer reports Finalizing. 0 disables.");
    return true;
}();
} // namespace

namespace VideoCVars
{
float GetBitsPerPixel() { return GBitsPerPixel ? GBitsPerPixel->GetFloat() : 0.20f; }
int32 GetWriteDelayMs() { return GWriteDelayMs ? std::max(GWriteDelayMs->GetInt(), 0) : 0; }
int32 GetFinalizeDelayMs() { return GFinalizeDelayMs ? std::max(GFinalizeDelayMs->GetInt(), 0) : 0; }
} // namespace VideoCVars
