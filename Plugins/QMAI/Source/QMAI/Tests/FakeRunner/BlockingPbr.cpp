// A map library for the real worker that blocks in pbr until pbr_request_cancel arrives (at most
// 60 s, so that a lost request fails a test instead of hanging it).
#include <chrono>
#include <condition_variable>
#include <mutex>

#define BLOCKING_PBR_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
std::mutex GLock;
std::condition_variable GCancelled;
bool GCancelRequested = false;
const char* GLastError = "";
} // namespace

BLOCKING_PBR_EXPORT int pbr(int, const char**)
{
    std::unique_lock Guard(GLock);
    if (GCancelled.wait_for(Guard, std::chrono::seconds(60), [] { return GCancelRequested; }))
    {
        GLastError = "已取消";
        return 7;
    }
    GLastError = "blocking pbr: no cancel request arrived";
    return 5;
}

BLOCKING_PBR_EXPORT const char* pbr_last_error()
{
    return GLastError;
}

BLOCKING_PBR_EXPORT void pbr_request_cancel()
{
    std::lock_guard Guard(GLock);
    GCancelRequested = true;
    GCancelled.notify_all();
}

BLOCKING_PBR_EXPORT int pbr_shutdown()
{
    return 0;
}
