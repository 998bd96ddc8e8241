/*
 * Stands in for a window system by reading the process table under /proc and noting activation
 * calls in a list. Enumeration yields process ids that serve as window ids, so the image path
 * query and the window check can look up the same /proc entries again. The calls that would change
 * a window end in Record, which shares the request list with GetRecordedRequests under one mutex.
 */
#include "HeadlessInstanceWindowActivator.h"

#include "String/Printf.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

const char* ToString(EInstanceWindowOperation Operation)
{
    switch (Operation)
    {
    case EInstanceWindowOperation::Restore:
        return "Restore";
    case EInstanceWindowOperation::Show:
        return "Show";
    case EInstanceWindowOperation::BringToTop:
        return "BringToTop";
    case EInstanceWindowOperation::SetForeground:
        return "SetForeground";
    case EInstanceWindowOperation::FlashTray:
        return "FlashTray";
    }
    return "Unknown";
}

std::vector<FInstanceWindowInfo> FHeadlessInstanceWindowActivator::EnumerateTopLevelWindows()
{
    std::vector<FInstanceWindowInfo> Windows;
    DIR* Proc = ::opendir("/proc");
    if (Proc == nullptr)
    {
        return Windows;
    }
    while (const dirent* Entry = ::readdir(Proc))
    {
        char* End = nullptr;
        const unsigned long Id = std::strtoul(Entry->d_name, &End, 10);
        // Keeps only names that are a whole decimal number: "self" stops at its first letter, and
        // "12a" leaves a rest after the digits.
        if (End == Entry->d_name || *End != '\0' || Id == 0 || Id > UINT32_MAX)
        {
            continue;
        }
        FInstanceWindowInfo Window;
        Window.WindowId = Id;
        Window.ProcessId = static_cast<uint32>(Id);
        Window.bVisible = true;
        Windows.push_back(Window);
    }
    ::closedir(Proc);
    // The order in which readdir returns entries is not specified, so sorting makes the first
    // match repeatable for callers.
    std::sort(Windows.begin(), Windows.end(),
              [](const FInstanceWindowInfo& A, const FInstanceWindowInfo& B)
              { return A.ProcessId < B.ProcessId; });
    return Windows;
}

bool FHeadlessInstanceWindowActivator::QueryProcessImagePath(uint32 ProcessId, FString& OutPath)
{
    char Buffer[PATH_MAX];
    const FString Link = Printf("/proc/%u/exe", ProcessId);
    const ssize_t Length = ::readlink(Link.c_str(), Buffer, sizeof(Buffer) - 1);
    if (Length <= 0)
    {
        return false;
    }
    // readlink adds no terminating zero, so the length it returns must set the string's end.
    OutPath.assign(Buffer, static_cast<size_t>(Length));
    return true;
}

bool FHeadlessInstanceWindowActivator::IsWindow(uint64 WindowId)
{
    struct stat Info;
    // The range check comes before the cast, which would otherwise turn 4294967297 into process 1.
    return WindowId != 0 && WindowId <= UINT32_MAX &&
           ::stat(Printf("/proc/%u", static_cast<uint32>(WindowId)).c_str(), &Info) == 0;
}

bool FHeadlessInstanceWindowActivator::SetForegroundWindow(uint64 WindowId)
{
    Record(EInstanceWindowOperation::SetForeground, WindowId);
    return true;
}

std::vector<FInstanceActivationRequest> FHeadlessInstanceWindowActivator::GetRecordedRequests() const
{
    // Returns a copy, so the caller can read it after the lock is released while recording goes
    // on.
    std::lock_guard Lock(Mutex);
    return Requests;
}

void FHeadlessInstanceWindowActivator::Record(EInstanceWindowOperation Operation, uint64 WindowId)
{
    std::lock_guard Lock(Mutex);
    Requests.push_back({Operation, WindowId});
}
