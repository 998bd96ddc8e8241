/*
 * Keeps a cache tree on disk in order, using the folder itself as the only state, so nothing is
 * remembered between calls. FindNextRunNumber proposes a number for a key folder, and
 * PublishWorkFolder claims a name with a rename that refuses to replace, so a number taken in the
 * meantime shows up as TargetExists. CleanupStaleWorkFolders reads the owner's process id out of
 * work folder and event names and removes what dead owners left. Tree removal works through open
 * folder descriptors, so a link is deleted as a link and its target is left alone.
 */
#include "QMAICacheFolders.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformProcessChild.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// Requires at least one digit and nothing else. This matters before strtoull, which would also
// accept leading spaces and a sign.
bool IsAllDigits(const FString& Text)
{
    return !Text.empty() && Text.find_first_not_of("0123456789") == FString::npos;
}

bool HasTmpExtension(const FString& Name)
{
    // The length must exceed four, so a bare ".tmp" does not count and the part before the
    // extension has at least one character.
    return Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".tmp") == 0;
}

// Empties the folder open at Fd; entries are never followed through links.
void RemoveContentsAt(int Fd)
{
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate keeps
    // Fd usable for the calls on entries further down.
    const int ListFd = ::dup(Fd);
    if (ListFd < 0)
        return;
    DIR* Folder = ::fdopendir(ListFd);
    if (!Folder)
    {
        ::close(ListFd);
        return;
    }
    // Names are gathered before anything is deleted, because removing entries while reading a
    // folder can upset the listing. It also lets the stream close before the recursion opens more
    // descriptors.
    std::vector<FString> Names;
    while (const dirent* Entry = ::readdir(Folder))
    {
        const FString Name = Entry->d_name;
        if (Name != "." && Name != "..")
            Names.push_back(Name);
    }
    ::closedir(Folder);
    for (const FString& Name : Names)
    {
        struct stat Info
        {
        };
        if (::fstatat(Fd, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(Info.st_mode))
        {
            // If the entry was swapped for a link after the check above, O_NOFOLLOW makes this
            // open fail and nothing behind the link is touched. Failures here are silent, since
            // RemoveFolderTree notices them when its rmdir fails.
            const int Child = ::openat(Fd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Child >= 0)
            {
                RemoveContentsAt(Child);
                ::close(Child);
            }
            ::unlinkat(Fd, Name.c_str(), AT_REMOVEDIR);
        }
        else
        {
            ::unlinkat(Fd, Name.c_str(), 0);
        }
    }
}

struct FParsedWorkFolder
{
    bool bValid = false;
    uint64 ProcessId = 0;
};

// "<digits>-<digits>" with at least one digit on each side.
FParsedWorkFolder ParseWorkFolderStem(const FString& Stem)
{
    const size_t Dash = Stem.find('-');
    // Rejects a missing dash and an empty side, such as "-3" or "4711-". "4711-3" gives process
    // 4711, while "1-2-3" fails the digit check because its right part is "2-3".
    if (Dash == FString::npos || Dash == 0 || Dash + 1 >= Stem.size())
        return {};
    const FString Left = Stem.substr(0, Dash);
    const FString Right = Stem.substr(Dash + 1);
    if (!IsAllDigits(Left) || !IsAllDigits(Right))
        return {};
    // strtoull reports overflow through errno but does not clear it on success, so an old ERANGE
    // would be mistaken for a new one.
    errno = 0;
    const unsigned long long Pid = std::strtoull(Left.c_str(), nullptr, 10);
    return {true, errno == ERANGE ? ~0ULL : static_cast<uint64>(Pid)};
}

bool IsOwnerDead(uint64 ProcessId)
{
    // The running process counts as alive without asking the system, so it does not remove its own
    // work.
    if (ProcessId == FPlatformProcess::GetCurrentProcessId())
        return false;
    // Ids beyond the kernel's range name no process.
    if (ProcessId > 0x7FFFFFFFULL)
        return true;
    return !FPlatformProcessLiveness::IsProcessAlive(static_cast<uint32>(ProcessId));
}

bool IsFolderFollowingLinks(const fs::directory_entry& Entry)
{
    std::error_code Error;
    // An entry whose type cannot be read counts as no folder, so the callers skip it.
    return Entry.is_directory(Error);
}

// Cancel events outlive a crashed process (named semaphores persist until unlinked).
void UnlinkDeadCancelEvents()
{
    const FString Prefix = "/Local_QMAI_Cancel_";
    for (const FString& Name : FPlatformNamedEvent::FindByPrefix(Prefix))
    {
        // For "/Local_QMAI_Cancel_4711_1" the rest is "4711_1" and the id "4711". A name without a
        // second underscore, or with other characters in the id, is left alone.
        const FString Rest = Name.substr(Prefix.size());
        const size_t Underscore = Rest.find('_');
        const FString Pid = Rest.substr(0, Underscore);
        if (Underscore == FString::npos || !IsAllDigits(Pid))
            continue;
        const uint64 ProcessId = std::strtoull(Pid.c_str(), nullptr, 10);
        if (ProcessId != 0 && IsOwnerDead(ProcessId))
            FPlatformNamedEvent::Unlink(Name);
    }
}
} // namespace

FString SystemErrorText(int Error)
{
    char Buffer[256];
    // GNU strerror_r returns the text, which may or may not live in Buffer.
    return ::strerror_r(Error, Buffer, sizeof(Buffer));
}

bool ReadWholeFile(const FString& Path, std::vector<uint8>& OutBytes)
{
    OutBytes.clear();
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    uint8 Buffer[65536];
    for (;;)
    {
        const ssize_t Count = ::read(Fd, Buffer, sizeof(Buffer));
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count < 0)
        {
            ::close(Fd);
            // Drops what was read so far, so a failed read leaves no partial content. An empty
            // file is different: it returns true with no bytes.
            OutBytes.clear();
            return false;
        }
        if (Count == 0)
            break;
        OutBytes.insert(OutBytes.end(), Buffer, Buffer + Count);
    }
    ::close(Fd);
    return true;
}

bool WriteFileReplacing(const FString& Path, const std::vector<uint8>& Bytes)
{
    std::error_code Ignored;
    fs::create_directories(fs::path(Path).parent_path(), Ignored);
    // The temporary lies beside the target, so both are on one file system and the rename swaps
    // them in a single step. A reader sees the old content or the whole new content.
    const FString Temporary = Path + ".tmp";
    const int Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        return false;
    size_t Written = 0;
    bool bOk = true;
    while (Written < Bytes.size())
    {
        // write may accept fewer bytes than offered, so the loop continues from Written until
        // everything is out.
        const ssize_t Count = ::write(Fd, Bytes.data() + Written, Bytes.size() - Written);
        if (Count < 0 && errno == EINTR)
            continue;
        if (Count <= 0)
        {
            bOk = false;
            break;
        }
        Written += static_cast<size_t>(Count);
    }
    // The close stands first so that it runs even after a failed write. Its own result counts too,
    // because some file systems report write errors only then.
    bOk = ::close(Fd) == 0 && bOk;
    if (bOk && ::rename(Temporary.c_str(), Path.c_str()) == 0)
        return true;
    ::unlink(Temporary.c_str());
    return false;
}

bool RemoveFolderTree(const FString& Folder)
{
    struct stat Info
    {
    };
    // lstat looks at a link itself, so a link to a folder takes the unlink branch below. A path
    // that does not exist already counts as removed.
    if (::lstat(Folder.c_str(), &Info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(Info.st_mode))
        return ::unlink(Folder.c_str()) == 0;
    // Each round tries the plain removal first and empties the folder only when that fails.
    // Repeating it copes with entries another process adds between the emptying and the next
    // rmdir.
    for (int Attempt = 0; Attempt < 10; ++Attempt)
    {
        if (::rmdir(Folder.c_str()) == 0)
            return true;
        if (errno == ENOENT)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST && errno != EACCES)
            return false;
        const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Fd < 0)
            return false;
        RemoveContentsAt(Fd);
        ::close(Fd);
    }
    return ::access(Folder.c_str(), F_OK) != 0;
}

FQMAIRunNumber FindNextRunNumber(const FString& KeyFolder)
{
    // Names of this value or above are refused, so the largest number handed out is the limit
    // itself and adding one cannot wrap to zero.
    constexpr uint64 Limit = 18446744073709551614ULL; // 2^64 - 2
    FQMAIRunNumber Result;
    std::error_code Error;
    fs::directory_iterator It(KeyFolder, Error);
    if (Error)
    {
        Result.Error = Error.message();
        return Result;
    }
    for (; It != fs::directory_iterator(); It.increment(Error))
    {
        if (Error)
            break;
        const FString Name = It->path().filename().string();
        if (!IsAllDigits(Name) || !IsFolderFollowingLinks(*It))
            continue;
        errno = 0;
        unsigned long long Value = std::strtoull(Name.c_str(), nullptr, 10);
        if (errno == ERANGE)
            Value = ~0ULL;
        if (Value >= Limit)
        {
            Result.Error = "缓存序号超限";
            return Result;
        }
        // Gaps are not filled: folders 1, 2 and 7 give 8. A key folder without numbered folders
        // keeps the starting value 1.
        if (Value >= Result.Number)
            Result.Number = Value + 1;
    }
    // A failed increment also moves the iterator to the end, so the loop can stop without reaching
    // its own check. A partial listing could yield a number already in use, so it is reported as
    // an error.
    if (Error)
    {
        Result.Error = Error.message();
        return Result;
    }
    Result.bOk = true;
    return Result;
}

EQMAIPublish PublishWorkFolder(const FString& WorkFolder, const FString& Target, FString& OutError)
{
    // A plain rename would silently replace an empty folder that another run just created.
    if (::renameat2(AT_FDCWD, WorkFolder.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) == 0)
        return EQMAIPublish::Moved;
    // The work folder stays where it was and OutError is untouched, so the caller can try again
    // with another number.
    if (errno == EEXIST)
        return EQMAIPublish::TargetExists;
    OutError = SystemErrorText(errno);
    return EQMAIPublish::Failed;
}

int32 CleanupStaleWorkFolders(const FString& CacheRoot)
{
    int32 Removed = 0;
    std::error_code Error;
    for (fs::directory_iterator It(CacheRoot, Error); !Error && It != fs::directory_iterator();
         It.increment(Error))
    {
        if (!IsFolderFollowingLinks(*It))
            continue;
        const FString Path = It->path().string();
        // Folders directly in the root go by extension alone, without an owner check. Only those
        // inside key folders carry a process id.
        if (HasTmpExtension(It->path().filename().string()))
        {
            Removed += RemoveFolderTree(Path) ? 1 : 0;
            continue;
        }
        std::error_code KeyError;
        for (fs::directory_iterator Key(Path, KeyError); !KeyError && Key != fs::directory_iterator();
             Key.increment(KeyError))
        {
            const FString Name = Key->path().filename().string();
            if (!HasTmpExtension(Name) || !IsFolderFollowingLinks(*Key))
                continue;
            // Cutting four characters turns "4711-3.tmp" into "4711-3". Names that do not parse,
            // an id of zero and living owners all keep their folder.
            const FParsedWorkFolder Parsed = ParseWorkFolderStem(Name.substr(0, Name.size() - 4));
            if (!Parsed.bValid || Parsed.ProcessId == 0 || !IsOwnerDead(Parsed.ProcessId))
                continue;
            Removed += RemoveFolderTree(Key->path().string()) ? 1 : 0;
        }
    }
    // The loop above handles only folders, so loose temporary files in this folder need a pass of
    // their own.
    const fs::path Input = fs::path(CacheRoot) / "_input";
    std::error_code InputError;
    for (fs::directory_iterator It(Input, InputError); !InputError && It != fs::directory_iterator();
         It.increment(InputError))
    {
        std::error_code TypeError;
        if (HasTmpExtension(It->path().filename().string()) && It->is_regular_file(TypeError))
            Removed += ::unlink(It->path().c_str()) == 0 ? 1 : 0;
    }
    // Removed events are not part of the returned count.
    UnlinkDeadCancelEvents();
    return Removed;
}
