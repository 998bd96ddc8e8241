// Stand-in map library: records its arguments, returns a chosen code and message, copies chosen
// maps, and can block until a cancellation request arrives.
#include "StubPbrControl.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace
{
struct FStubState
{
    std::mutex Lock;
    std::condition_variable CancelArrived;
    int Code = 0;
    std::string Message;
    std::string MapsDir;
    bool bBlockUntilCancel = false;
    // The wait in pbr tests this flag, so neither a spurious wake-up nor a request sent before the
    // wait is misread.
    bool bCancelRequested = false;
    void (*OnEnter)(void*) = nullptr;
    void* OnEnterContext = nullptr;
    int Calls = 0;
    int CancelRequests = 0;
    std::vector<std::string> Arguments;
    std::string LastError;
};

FStubState& State()
{
    // Built on first use and shared by pbr and the control entries, so settings last from one call
    // to the next until they are changed or reset.
    static FStubState Instance;
    return Instance;
}

std::string ValueAfter(const std::vector<std::string>& Arguments, const std::string& Name)
{
    // Index 0 is skipped, and the rest is read as name and value pairs. Stepping by two keeps a
    // value that looks like a name from matching. A name without a value yields an empty string.
    for (size_t Index = 1; Index + 1 < Arguments.size(); Index += 2)
        if (Arguments[Index] == Name)
            return Arguments[Index + 1];
    return {};
}

void CopyMaps(const std::string& From, const std::string& To)
{
    // Subfolders are skipped. The target folder must exist already, since copy_file does not
    // create it.
    for (const auto& Entry : std::filesystem::directory_iterator(From))
        if (Entry.is_regular_file())
            std::filesystem::copy_file(Entry.path(), std::filesystem::path(To) / Entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
}
} // namespace

STUB_PBR_EXPORT int pbr(int Argc, const char** Argv)
{
    FStubState& S = State();
    void (*OnEnter)(void*) = nullptr;
    void* Context = nullptr;
    {
        // The lock is released before the hook runs, because the hook may call entries that take
        // the same mutex, such as pbr_request_cancel.
        std::lock_guard Guard(S.Lock);
        ++S.Calls;
        S.Arguments.assign(Argv, Argv + Argc);
        // Cleared before the hook, so a request sent by the hook counts for this call while one
        // left from earlier does not.
        S.bCancelRequested = false;
        OnEnter = S.OnEnter;
        Context = S.OnEnterContext;
    }
    if (OnEnter)
        OnEnter(Context);

    std::unique_lock Guard(S.Lock);
    // Read after the hook, so settings changed there apply to this call. The environment then
    // overrides these local copies without altering the stored state.
    int Code = S.Code;
    std::string Message = S.Message;
    std::string MapsDir = S.MapsDir;
    if (const char* Text = std::getenv("QMAI_STUB_PBR_CODE"))
        Code = std::atoi(Text);
    if (const char* Text = std::getenv("QMAI_STUB_PBR_MESSAGE"))
        Message = Text;
    if (const char* Text = std::getenv("QMAI_STUB_PBR_MAPS"))
        MapsDir = Text;
    if (S.bBlockUntilCancel)
    {
        // Bounded, so that a lost request fails the test instead of hanging it.
        if (S.CancelArrived.wait_for(Guard, std::chrono::seconds(60), [&S] { return S.bCancelRequested; }))
        {
            Code = 7;
            Message = "已取消";
        }
        else
        {
            Code = 5;
            Message = "stub: no cancel request arrived";
        }
    }
    // Failed and cancelled calls copy nothing.
    if (Code == 0 && !MapsDir.empty())
        CopyMaps(MapsDir, ValueAfter(S.Arguments, "--output_pbr_dir"));
    S.LastError = Code == 0 ? std::string() : Message;
    return Code;
}

STUB_PBR_EXPORT const char* pbr_last_error()
{
    // The pointer stays good until a later pbr call or a reset changes the string.
    return State().LastError.c_str();
}

#ifndef STUB_PBR_OMIT_CANCEL
STUB_PBR_EXPORT void pbr_request_cancel()
{
    FStubState& S = State();
    std::lock_guard Guard(S.Lock);
    // Counted even when no call is waiting.
    ++S.CancelRequests;
    S.bCancelRequested = true;
    S.CancelArrived.notify_all();
}
#endif

void stub_pbr_reset()
{
    FStubState& S = State();
    std::lock_guard Guard(S.Lock);
    S.Code = 0;
    S.Message.clear();
    S.MapsDir.clear();
    S.bBlockUntilCancel = false;
    S.bCancelRequested = false;
    S.OnEnter = nullptr;
    S.OnEnterContext = nullptr;
    S.Calls = 0;
    S.CancelRequests = 0;
    S.Arguments.clear();
    S.LastError.clear();
}

void stub_pbr_set_result(int Code, const char* Message)
{
    std::lock_guard Guard(State().Lock);
    State().Code = Code;
    // Message must not be null. It is reported when Code is not 0; a successful call leaves the
    // last error empty.
    State().Message = Message;
}

void stub_pbr_set_maps_dir(const char* Dir)
{
    std::lock_guard Guard(State().Lock);
    State().MapsDir = Dir;
}

void stub_pbr_set_block_until_cancel(int bEnabled)
{
    std::lock_guard Guard(State().Lock);
    State().bBlockUntilCancel = bEnabled != 0;
}

void stub_pbr_set_on_enter(void (*Hook)(void*), void* Context)
{
    std::lock_guard Guard(State().Lock);
    // The hook runs on each later call until it is replaced or reset, so Context must live that
    // long. A null Hook turns it off.
    State().OnEnter = Hook;
    State().OnEnterContext = Context;
}

int stub_pbr_call_count()
{
    std::lock_guard Guard(State().Lock);
    return State().Calls;
}

int stub_pbr_cancel_request_count()
{
    std::lock_guard Guard(State().Lock);
    return State().CancelRequests;
}

int stub_pbr_recorded_argc()
{
    std::lock_guard Guard(State().Lock);
    return static_cast<int>(State().Arguments.size());
}

const char* stub_pbr_recorded_arg(int Index)
{
    std::lock_guard Guard(State().Lock);
    // An index out of range throws, a negative one too, since the cast makes it huge. The text is
    // the stub's own copy, valid until the next pbr call or reset.
    return State().Arguments.at(static_cast<size_t>(Index)).c_str();
}
