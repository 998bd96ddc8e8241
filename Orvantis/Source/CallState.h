// Process-wide state of the exported entries: busy flag, cancel flag and the last-error text.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Orvantis
{
struct FCallState
{
    std::atomic<uint8_t> Busy{0};
    std::atomic<uint8_t> Cancel{0};
    std::mutex LastErrorLock; // guards LastError only; never held across other work
    std::string LastError;
};

// The one instance of this library copy. Any thread.
FCallState& GetCallState();

// Any thread: true once `pbr_request_cancel` reached the running call.
bool IsCancelRequested();

// Calling thread of `pbr`: raises Failure(Cancelled, "已取消") when a cancel was requested.
void CancelPoint();

// Replaces the last-error text under its lock.
void StoreLastError(const std::string& Text);
} // namespace Orvantis
