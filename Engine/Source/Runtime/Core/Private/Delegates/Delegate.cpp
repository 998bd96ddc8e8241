/*
 * Numbers new delegate handles from an atomic counter and logs fatal delegate errors.
 */
#include "Delegates/Delegate.h"

#include "Logging/LogMacros.h"

#include <atomic>

DEFINE_LOG_CATEGORY_STATIC(LogDelegate, Log, All);

namespace
{
std::atomic<uint64> NextHandleId{1};
} // namespace

// Relaxed order is enough, since ids only need to differ.
FDelegateHandle::FDelegateHandle(EGenerateNewHandleType)
    : Id(NextHandleId.fetch_add(1, std::memory_order_relaxed))
{
}

namespace Velmora::Detail
{
void DelegateFatal(const char* Message)
{
    UE_LOG(LogDelegate, Fatal, "%s", Message);
}
} // namespace Velmora::Detail
