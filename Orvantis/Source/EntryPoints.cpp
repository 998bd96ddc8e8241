// The four exported functions and their one catch boundary each.
#include "OrvantisExports.h"

#include "CallState.h"
#include "Failure.h"
#include "MapPipeline.h"
#include "RuntimeBinding.h"

#include <new>
#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

using namespace Orvantis;

namespace
{
// Storing a message must not let an exception escape the C boundary.
void StoreLastErrorAtBoundary(const std::string& Prefix, const char* Detail)
{
    try
    {
        StoreLastError(Prefix + (Detail != nullptr ? Detail : ""));
    }
    catch (...)
    {
        // Building the text can itself run out of memory. Unwinding has already released the lock
        // taken in StoreLastError, so it can be taken again here, and clear() needs no allocation.
        // The caller then sees an empty text, not one from an earlier failure.
        std::lock_guard<std::mutex> Lock(GetCallState().LastErrorLock);
        GetCallState().LastError.clear();
    }
}
} // namespace

extern "C" int32_t pbr(int32_t argc, char** argv)
{
    FCallState& State = GetCallState();
    uint8_t Idle = 0;
    // Admits one run at a time. A second caller gets Busy and leaves the running call's cancel
    // flag and error text untouched.
    if (!State.Busy.compare_exchange_strong(Idle, 1))
    {
        return static_cast<int32_t>(ResultCode::Busy);
    }
    // A cancel request may see Busy set just before a run ends and store its flag after that run's
    // final reset. Clearing it here keeps it from cancelling this run.
    State.Cancel.exchange(0);
    StoreLastErrorAtBoundary("", nullptr);

    ResultCode Result = ResultCode::Success;
    try
    {
        Result = static_cast<ResultCode>(run(argc, argv));
    }
    catch (const Failure& Error)
    {
        // Failure derives from std::exception, as do the library exceptions below, so the general
        // handler must stay after them or their codes and prefixes would be lost.
        Result = Error.GetCode();
        StoreLastErrorAtBoundary("", Error.what());
    }
    catch (const Ort::Exception& Error)
    {
        Result = ResultCode::InternalFailure;
        StoreLastErrorAtBoundary("ONNX Runtime 错误: ", Error.what());
    }
    catch (const cv::Exception& Error)
    {
        Result = ResultCode::InternalFailure;
        StoreLastErrorAtBoundary("OpenCV 错误: ", Error.what());
    }
    catch (const std::bad_alloc&)
    {
        Result = ResultCode::InternalFailure;
        StoreLastErrorAtBoundary("内存不足", nullptr);
    }
    catch (const std::exception& Error)
    {
        Result = ResultCode::InternalFailure;
        StoreLastErrorAtBoundary("内部错误: ", Error.what());
    }
    catch (...)
    {
        Result = ResultCode::InternalFailure;
        StoreLastErrorAtBoundary("未知错误", nullptr);
    }
    // Cancel is reset before Busy is released. In the other order a new run could start in between
    // and lose its own cancel request.
    State.Cancel.exchange(0);
    State.Busy.exchange(0);
    return static_cast<int32_t>(Result);
}

extern "C" const char* pbr_last_error()
{
    FCallState& State = GetCallState();
    std::lock_guard<std::mutex> Lock(State.LastErrorLock);
    // The lock ends with this return, so the pointer holds only until the text is next replaced;
    // callers copy it before another pbr or pbr_shutdown.
    return State.LastError.c_str();
}

extern "C" void pbr_request_cancel()
{
    FCallState& State = GetCallState();
    // Without a running call the request is dropped. Shutdown also sets Busy, so a request during
    // it is stored, but the next pbr clears it on entry.
    if (State.Busy.load(std::memory_order_relaxed) != 0)
    {
        State.Cancel.exchange(1);
    }
}

extern "C" int32_t pbr_shutdown()
{
    FCallState& State = GetCallState();
    uint8_t Idle = 0;
    // Shares the flag with pbr, so the sessions are not released under a running call, and a pbr
    // started meanwhile returns Busy.
    if (!State.Busy.compare_exchange_strong(Idle, 1))
    {
        return static_cast<int32_t>(ResultCode::Busy);
    }
    ResultCode Result = ResultCode::Success;
    try
    {
        ReleaseOnnxRuntime();
        StoreLastError("");
    }
    catch (...)
    {
        Result = ResultCode::LoadFailure;
        StoreLastErrorAtBoundary("释放 ONNX Runtime 会话时出错", nullptr);
    }
    State.Busy.exchange(0);
    return static_cast<int32_t>(Result);
}
