/*
 * Numbers new delegate handles from an atomic counter starting at 1.
 */
#include "Delegates/DelegateHandle.h"

#include <atomic>

namespace
{
std::atomic<uint64> NextHandleId{1};
} // namespace

FDelegateHandle::FDelegateHandle(EGenerateNewHandleType) : Id(NextHandleId.fetch_add(1, std::memory_order_relaxed))
{
}
