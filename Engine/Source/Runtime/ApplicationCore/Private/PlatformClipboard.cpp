/*
 * Keeps the clipboard as one file per format in a folder, so that separate processes can share it.
 * A writer goes through a session: Open takes an exclusive file lock, Empty marks the old content
 * for removal, SetData writes files, and Close removes the stale formats and releases the lock.
 * Readers take no lock and load a format's file directly. Each step first asks the test hooks
 * whether it should fail.
 */
#include "HAL/PlatformClipboard.h"

#include "ApplicationCoreLog.h"
#include "HAL/PlatformRuntimeFolder.h"
#include "Misc/FileHelper.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The test hooks; nothing else of the clipboard is kept between calls.
struct FClipboardTestHooks
{
    FString FolderOverride;
    std::map<FString, int32> FailingSteps;
};

FClipboardTestHooks& GetTestHooks()
{
    static FClipboardTestHooks Hooks;
    return Hooks;
}

// Close walks this list to find stale files, so a format left out here would outlive the next
// copy.
constexpr EClipboardFormat AllFormats[] = {EClipboardFormat::Text, EClipboardFormat::DIB,
                                           EClipboardFormat::Bitmap};

const char* SetStepName(EClipboardFormat Format)
{
    switch (Format)
    {
    case EClipboardFormat::Text:
        return "SetClipboardData(CF_TEXT)";
    case EClipboardFormat::DIB:
        return "SetClipboardData(CF_DIB)";
    case EClipboardFormat::Bitmap:
        return "SetClipboardData(CF_BITMAP)";
    }
    return "SetClipboardData";
}
} // namespace

const char* FPlatformClipboard::GetFormatFileName(EClipboardFormat Format)
{
    switch (Format)
    {
    case EClipboardFormat::Text:
        return "text.txt";
    case EClipboardFormat::DIB:
        return "CF_DIB.bin";
    case EClipboardFormat::Bitmap:
        return "CF_BITMAP.bin";
    }
    return "";
}

// StepName must match a hook's name exactly, for example "SetClipboardData(CF_DIB)". OutError is
// written only when the step is to fail.
bool FPlatformClipboard::ShouldFailStep(const char* StepName, int32& OutError)
{
    const auto& Steps = GetTestHooks().FailingSteps;
    const auto It = Steps.find(StepName);
    if (It == Steps.end())
    {
        return false;
    }
    OutError = It->second;
    return true;
}

// An empty override counts as none and leads to the runtime folder.
bool FPlatformClipboard::GetFolder(FString& OutFolder, int32& OutError)
{
    if (!GetTestHooks().FolderOverride.empty())
    {
        OutFolder = GetTestHooks().FolderOverride;
        return true;
    }
    FString Runtime;
    if (!FPlatformRuntimeFolder::Resolve(FString(), Runtime, OutError))
    {
        return false;
    }
    OutFolder = Runtime + "/clipboard";
    return true;
}

// Waits without limit for another session to end. flock belongs to the opened file, so a second
// Open on a thread that still holds a session would block on itself.
std::unique_ptr<FPlatformClipboard::FSession> FPlatformClipboard::Open(int32& OutError)
{
    if (ShouldFailStep("OpenClipboard", OutError))
    {
        return nullptr;
    }
    FString Folder;
    if (!GetFolder(Folder, OutError))
    {
        return nullptr;
    }
    // Makes only the last folder level; one that already exists is the normal case.
    if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        OutError = errno;
        return nullptr;
    }
    const FString LockPath = Folder + "/.lock";
    // O_CLOEXEC keeps a program started meanwhile from inheriting the lock's descriptor, and
    // O_NOFOLLOW refuses a symbolic link in its place.
    const int Fd = ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0)
    {
        OutError = errno;
        return nullptr;
    }
    if (::flock(Fd, LOCK_EX) != 0)
    {
        // Saved before close, which may change errno.
        OutError = errno;
        ::close(Fd);
        return nullptr;
    }
    return std::unique_ptr<FSession>(new FSession(Folder, Fd));
}

FPlatformClipboard::FSession::~FSession()
{
    int32 Ignored = 0;
    Close(Ignored);
}

// Touches no file. The previous copy stays readable until Close, and stays for good if no SetData
// succeeds.
bool FPlatformClipboard::FSession::Empty(int32& OutError)
{
    if (ShouldFailStep("EmptyClipboard", OutError))
    {
        return false;
    }
    bEmptied = true;
    SetFormats.clear();
    return true;
}

bool FPlatformClipboard::FSession::SetData(EClipboardFormat Format, std::span<const uint8> Bytes,
                                           int32& OutError)
{
    if (ShouldFailStep(SetStepName(Format), OutError))
    {
        return false;
    }
    const FString Path = Folder + "/" + GetFormatFileName(Format);
    const FFileResult Result = FFileHelper::WriteFileAtomically(Path.c_str(), Bytes);
    if (!Result)
    {
        OutError = Result.ErrorCode;
        return false;
    }
    bAnySet = true;
    SetFormats.push_back(Format);
    UE_LOG(LogApplicationCore, Log, "Clipboard: %s written to %s", GetFormatFileName(Format), Path);
    return true;
}

// Ends the session once; later calls, the destructor's included, return true without closing the
// descriptor again, whose number may be in use elsewhere by then.
bool FPlatformClipboard::FSession::Close(int32& OutError)
{
    if (bClosed)
    {
        return true;
    }
    bClosed = true;
    // The formats of the previous copy go only now that a new one is in place.
    if (bEmptied && bAnySet)
    {
        // After an image, a copy of text alone leaves SetFormats = {Text}, so CF_DIB.bin and
        // CF_BITMAP.bin go. This happens under the lock, or it could delete files a following
        // session has just written.
        for (EClipboardFormat Format : AllFormats)
        {
            if (std::find(SetFormats.begin(), SetFormats.end(), Format) == SetFormats.end())
            {
                ::unlink((Folder + "/" + GetFormatFileName(Format)).c_str());
            }
        }
    }
    // A simulated failure changes only the result; the lock is released either way.
    const bool bFail = ShouldFailStep("CloseClipboard", OutError);
    ::flock(LockFd, LOCK_UN);
    ::close(LockFd);
    return !bFail;
}

bool FPlatformClipboard::ClipboardCopy(const FString& Text)
{
    int32 Error = 0;
    std::unique_ptr<FSession> Session = Open(Error);
    if (!Session || !Session->Empty(Error))
    {
        return false;
    }
    const bool bSet = Session->SetData(
        EClipboardFormat::Text,
        std::span<const uint8>(reinterpret_cast<const uint8*>(Text.data()), Text.size()), Error);
    // Close stands first so that it runs even when SetData failed.
    return Session->Close(Error) && bSet;
}

bool FPlatformClipboard::ReadFormat(EClipboardFormat Format, std::vector<uint8>& OutBytes)
{
    OutBytes.clear();
    FString Folder;
    int32 Error = 0;
    if (!GetFolder(Folder, Error))
    {
        return false;
    }
    return FFileHelper::LoadFileToArray(OutBytes, (Folder + "/" + GetFormatFileName(Format)).c_str());
}

// An unreadable clipboard and an empty text both give an empty OutText.
void FPlatformClipboard::ClipboardPaste(FString& OutText)
{
    std::vector<uint8> Bytes;
    OutText.clear();
    if (ReadFormat(EClipboardFormat::Text, Bytes))
    {
        OutText.assign(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    }
}

// Overrides nest: each puts back the one it found, so they must end in reverse order.
FScopedClipboardFolderOverride::FScopedClipboardFolderOverride(const FString& Folder)
    : Outer(GetTestHooks().FolderOverride)
{
    GetTestHooks().FolderOverride = Folder;
}

FScopedClipboardFolderOverride::~FScopedClipboardFolderOverride()
{
    GetTestHooks().FolderOverride = Outer;
}

FScopedClipboardStepFailure::FScopedClipboardStepFailure(const FString& StepName, int32 ErrorCode)
    : Step(StepName)
{
    GetTestHooks().FailingSteps[Step] = ErrorCode;
}

FScopedClipboardStepFailure::~FScopedClipboardStepFailure()
{
    GetTestHooks().FailingSteps.erase(Step);
}
