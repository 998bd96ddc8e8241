/*
 * Registers the video export's console variables while static objects are initialised and serves
 * their current values. Often-read settings go through cached pointers, which are null until
 * registration has run; the getters then return fixed fallbacks. The timeout lengths have no
 * cached pointer and can be read by name through GetFloat.
 */
#include "Video/VideoConsoleVariables.h"

#include "HAL/IConsoleManager.h"

#include <algorithm>

namespace
{
IConsoleVariable* GBitsPerPixel = nullptr;
IConsoleVariable* GWriteDelayMs = nullptr;
IConsoleVariable* GFinalizeDelayMs = nullptr;
IConsoleVariable* GWriterTimeoutEnabled = nullptr;

const bool bRegistered = []
{
    IConsoleManager& Manager = IConsoleManager::Get();
    // The type of the default decides the variable's type, so 0.20f makes a float and int32(0) an
    // integer.
    GBitsPerPixel = Manager.RegisterConsoleVariable(
        VideoCVars::BitsPerPixel, 0.20f,
        "视频导出：自动码率 = 宽×高×帧率×本值（bit）。默认 0.20（1080p30≈12Mbps / 4K60≈100Mbps）。");
    GWriteDelayMs = Manager.RegisterConsoleVariable(
        VideoCVars::TestWriteDelayMs, int32(0),
        "Test only: delays each encoder write while the writer reports WritingFrame. 0 disables.");
    GFinalizeDelayMs = Manager.RegisterConsoleVariable(
        VideoCVars::TestFinalizeDelayMs, int32(0),
        "Test only: delays encoder finalization while the writer reports Finalizing. 0 disables.");
    GWriterTimeoutEnabled = Manager.RegisterConsoleVariable(VideoCVars::WriterTimeoutEnabled, int32(1),
                                                            "检测视频输出线程长时间没有进展。1=启用，0=仅记录状态。");
    Manager.RegisterConsoleVariable(VideoCVars::WriterTimeoutOpenSeconds, 15.0f, "Media Foundation 编码器打开阶段的无进展超时。");
    Manager.RegisterConsoleVariable(VideoCVars::WriterTimeoutFrameSeconds, 30.0f, "单帧 WriteSample 的无进展超时。");
    Manager.RegisterConsoleVariable(VideoCVars::WriterTimeoutDebugSeconds, 60.0f, "调试 PNG 队列收尾的无进展超时。");
    Manager.RegisterConsoleVariable(VideoCVars::WriterTimeoutFinalizeSeconds, 60.0f,
                                    "MP4 Finalize/Abort 阶段的无进展超时。");
    return true;
}();
} // namespace

namespace VideoCVars
{
// The fallback repeats the registered default; change both together.
float GetBitsPerPixel() { return GBitsPerPixel ? GBitsPerPixel->GetFloat() : 0.20f; }
int32 GetWriteDelayMs() { return GWriteDelayMs ? std::max(GWriteDelayMs->GetInt(), 0) : 0; }
int32 GetFinalizeDelayMs() { return GFinalizeDelayMs ? std::max(GFinalizeDelayMs->GetInt(), 0) : 0; }
// Returns false before registration, although the registered default is 1.
bool IsWriterTimeoutEnabled() { return GWriterTimeoutEnabled && GWriterTimeoutEnabled->GetInt() != 0; }

// Looks the variable up on each call. An unknown name gives 0, which a caller cannot tell from a
// variable set to 0.
float GetFloat(const char* Name)
{
    const IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    return Variable ? Variable->GetFloat() : 0.0f;
}
} // namespace VideoCVars
