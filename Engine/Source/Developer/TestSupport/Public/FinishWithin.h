// A time limit for test work that could hang.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

// Runs Work on a thread of its own and waits for it. A hang cannot be unwound safely (Work still uses
// the test's objects), so it ends the test program with a message instead of stalling the whole run.
inline void FinishWithin(std::uint32_t TimeoutMs, const char* What, std::function<void()> Work)
{
    auto Done = std::make_shared<std::promise<void>>();
    std::future<void> Finished = Done->get_future();
    std::thread(
        [Done, Work = std::move(Work)]
        {
            Work();
            Done->set_value();
        })
        .detach();
    if (Finished.wait_for(std::chrono::milliseconds(TimeoutMs)) != std::future_status::ready)
    {
        std::fprintf(stderr, "%s did not finish within %u ms\n", What, TimeoutMs);
        std::_Exit(1);
    }
}
