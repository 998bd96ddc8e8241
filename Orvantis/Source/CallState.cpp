// Process-wide call state and the cancel checks the pipeline makes between its steps.
#include "CallState.h"

#include "Failure.h"

namespace Orvantis
{
namespace
{
FCallState GCallState;
}

FCallState& GetCallState()
{
    return GCallState;
}

bool IsCancelRequested()
{
    // A late read only delays the cancellation to the next check.
    return GCallState.Cancel.load(std::memory_order_relaxed) != 0;
}

void CancelPoint()
{
    if (IsCancelRequested())
    {
        throw Failure(ResultCode::Cancelled, "已取消");
    }
}

void StoreLastError(const std::string& Text)
{
    std::lock_guard<std::mutex> Lock(GCallState.LastErrorLock);
    GCallState.LastError = Text;
}
} // namespace Orvantis
