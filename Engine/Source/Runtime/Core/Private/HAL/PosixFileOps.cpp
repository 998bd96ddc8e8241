/*
 * Writes, copies, moves and reads files through raw POSIX calls and reports failures as errno
 * values. Atomic writes and copies share one path: a temporary file beside the target is written
 * and synced, then renamed into place, and then the parent folder is synced. That order matters,
 * since a rename ahead of the data could leave an incomplete file after a crash. The temporary
 * sits in the target's folder because a rename cannot cross file systems.
 */
#include "HAL/PosixFileOps.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTLS.h"
#include "String/Printf.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace PosixFileOps
{
namespace
{
// Atomic so that the hook can be swapped while other threads publish; null means no call.
std::atomic<FBeforeRenameHook> GBeforeRenameHook{nullptr};

// Makes a completed rename durable; failure here does not undo the rename, so it is ignored.
void SyncParentFolder(const char* Path)
{
    FString Folder(Path);
    const auto Slash = Folder.rfind('/');
    // A bare name gives ".", "/a" gives "/" and "/a/b" gives "/a".
    Folder = Slash == FString::npos ? FString(".") : (Slash == 0 ? FString("/") : Folder.substr(0, Slash));
    const int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0)
    {
        ::fsync(Fd);
        ::close(Fd);
    }
}

// Returns the new descriptor, or a negative value with errno set. O_EXCL makes the open fail when
// the name is already taken, so nothing is written through an existing file or link.
int OpenTemp(const FString& TempPath, const char* FinalPath)
{
    mode_t Mode = 0666;
    struct stat Existing;
    const bool bKeepMode = ::stat(FinalPath, &Existing) == 0 && S_ISREG(Existing.st_mode);
    int Fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
    if (Fd < 0 && errno == EEXIST)
    {
        // Left by an earlier crash of a process that had the same pid and thread id.
        ::unlink(TempPath.c_str());
        Fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
    }
    // The rename puts a new inode at the final path, so the old file's permission bits have to be
    // copied here. Unlike the mode given to open, fchmod is not reduced by the umask.
    if (Fd >= 0 && bKeepMode)
        ::fchmod(Fd, Existing.st_mode & 07777);
    return Fd;
}

// Writes the temp file completely and durably; returns 0 or errno, removing the temp on failure.
int WriteTemp(const FString& TempPath, const char* FinalPath, std::span<const uint8> Bytes)
{
    const int Fd = OpenTemp(TempPath, FinalPath);
    if (Fd < 0)
        return errno;
    int Error = WriteAll(Fd, Bytes.data(), Bytes.size());
    if (Error == 0 && ::fsync(Fd) != 0)
        Error = errno;
    // The descriptor is closed on every path, but a close error counts only when no earlier step
    // failed, so the first cause is the one reported.
    if (::close(Fd) != 0 && Error == 0)
        Error = errno;
    if (Error != 0)
        ::unlink(TempPath.c_str());
    return Error;
}

// Uses up the finished temporary: it is renamed into place or, on failure, removed.
int Publish(const FString& TempPath, const char* FinalPath, bool bReplace)
{
    if (FBeforeRenameHook Hook = GBeforeRenameHook.load())
        Hook(TempPath.c_str());
    const int Error = bReplace ? (::rename(TempPath.c_str(), FinalPath) == 0 ? 0 : errno)
                               : MoveNoReplace(TempPath.c_str(), FinalPath);
    if (Error != 0)
    {
        ::unlink(TempPath.c_str());
        return Error;
    }
    SyncParentFolder(FinalPath);
    return 0;
}

} // namespace

int WriteAll(int Fd, const uint8* Data, size_t Size)
{
    while (Size > 0)
    {
        const ssize_t Written = ::write(Fd, Data, Size);
        if (Written < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take fewer bytes than asked: after 300 of 1000, the next call starts at
        // offset 300 with 700 left.
        Data += Written;
        Size -= static_cast<size_t>(Written);
    }
    return 0;
}

int ReadWholeFile(const char* Filename, std::vector<uint8>& OutBytes)
{
    if (Filename == nullptr || *Filename == '\0')
        return ENOENT;
    const int Fd = ::open(Filename, O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return errno;
    struct stat Info;
    if (::fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode))
    {
        const int Error = S_ISREG(Info.st_mode) ? errno : EISDIR;
        ::close(Fd);
        return Error;
    }
    std::vector<uint8> Bytes(static_cast<size_t>(Info.st_size));
    size_t Filled = 0;
    // Reads until end of file instead of relying on st_size. A 100-byte file fills its buffer,
    // which then grows to 65636 bytes so that the next read can return 0; the surplus is cut off
    // after the loop.
    for (;;)
    {
        if (Filled == Bytes.size())
            Bytes.resize(Bytes.size() + 65536); // the file may have grown since fstat
        const ssize_t Read = ::read(Fd, Bytes.data() + Filled, Bytes.size() - Filled);
        if (Read < 0 && errno == EINTR)
            continue;
        if (Read < 0)
        {
            const int Error = errno;
            ::close(Fd);
            return Error;
        }
        if (Read == 0)
            break;
        Filled += static_cast<size_t>(Read);
    }
    ::close(Fd);
    Bytes.resize(Filled);
    // The caller's vector changes only here, once every read has succeeded.
    OutBytes = std::move(Bytes);
    return 0;
}
int MoveNoReplace(const char* From, const char* To)
{
    if (::renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0)
        return 0;
    // Other errors, such as EEXIST, are the real outcome of the move and must not lead to the
    // fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system lacks the flag: a hard link refuses an existing target just the same.
    struct stat Info;
    if (::lstat(From, &Info) != 0)
        return errno;
    // Folders cannot be hard linked, so the fallback refuses them.
    if (S_ISDIR(Info.st_mode))
        return EINVAL;
    if (::link(From, To) != 0)
        return errno;
    // Both names refer to the file at this point. If the old one cannot be removed, the new one is
    // withdrawn so that the failed move leaves things as they were.
    if (::unlink(From) != 0)
    {
        const int Error = errno;
        ::unlink(To);
        return Error;
    }
    return 0;
}

int MoveReplace(const char* From, const char* To)
{
    if (::rename(From, To) == 0)
        return 0;
    if (errno != EXDEV)
        return errno;
    if (const int Error = CopyFileAtomic(From, To, true); Error != 0)
        return Error;
    // The source goes only after the copy is in place, so a failure here returns an error with
    // both files present.
    return ::unlink(From) == 0 ? 0 : errno;
}

int WriteFileAtomic(const char* Path, std::span<const uint8> Bytes)
{
    const FString TempPath = TempNameFor(Path);
    if (const int Error = WriteTemp(TempPath, Path, Bytes); Error != 0)
        return Error;
    return Publish(TempPath, Path, true);
}

int CopyFileAtomic(const char* From, const char* To, bool bReplace)
{
    std::vector<uint8> Bytes;
    if (const int Error = ReadWholeFile(From, Bytes); Error != 0)
        return Error;
    // Saves writing a temporary for nothing. The deciding check is still the no-replace move in
    // Publish, because To may appear in the meantime.
    if (!bReplace && ::access(To, F_OK) == 0)
        return EEXIST;
    const FString TempPath = TempNameFor(To);
    if (const int Error = WriteTemp(TempPath, To, Bytes); Error != 0)
        return Error;
    return Publish(TempPath, To, bReplace);
}

// Writes straight into Path with no temporary and no fsync, so another process may see the file
// partly filled. Of several callers racing for one name, O_EXCL lets one succeed.
int CreateFileExclusive(const char* Path, std::span<const uint8> Bytes)
{
    const int Fd = ::open(Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (Fd < 0)
        return errno;
    int Error = WriteAll(Fd, Bytes.data(), Bytes.size());
    if (::close(Fd) != 0 && Error == 0)
        Error = errno;
    // This call created the file, so removing it loses no earlier content.
    if (Error != 0)
        ::unlink(Path);
    return Error;
}

FString TempNameFor(const char* Path)
{
    return Printf("%s.tmp-%u-%u", FString(Path), FPlatformProcess::GetCurrentProcessId(),
                  FPlatformTLS::GetCurrentThreadId());
}

void SetBeforeRenameHook(FBeforeRenameHook Hook)
{
    GBeforeRenameHook.store(Hook);
}
} // namespace PosixFileOps
