#include "HAL/PhysicalPlatformFile.h"

#include "HAL/PosixFileOps.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class FPosixFileHandle final : public IFileHandle
{
public:
    explicit FPosixFileHandle(int InFd) : Fd(InFd) {}
    ~FPosixFileHandle() override { ::close(Fd); }
    FPosixFileHandle(const FPosixFileHandle&) = delete;
    FPosixFileHandle& operator=(const FPosixFileHandle&) = delete;

    int64 Tell() override { return ::lseek(Fd, 0, SEEK_CUR); }
    bool Seek(int64 NewPosition) override
    {
        return NewPosition >= 0 && ::lseek(Fd, NewPosition, SEEK_SET) >= 0;
    }
    bool SeekFromEnd(int64 RelativePositionFromEnd) override
    {
        return RelativePositionFromEnd <= 0 && ::lseek(Fd, RelativePositionFromEnd, SEEK_END) >= 0;
    }
    bool Read(uint8* Destination, int64 BytesToRead) override
    {
        while (BytesToRead > 0)
        {
            const ssize_t Read = ::read(Fd, Destination, static_cast<size_t>(BytesToRead));
            if (Read < 0 && errno == EINTR)
                continue;
            if (Read <= 0)
                return false;
            Destination += Read;
            BytesToRead -= Read;
        }
        return BytesToRead == 0;
    }
    bool Write(const uint8* Source, int64 BytesToWrite) override
    {
        return BytesToWrite >= 0 &&
               PosixFileOps::WriteAll(Fd, Source, static_cast<size_t>(BytesToWrite)) == 0;
    }
    bool Flush(bool bFullFlush) override { return !bFullFlush || ::fsync(Fd) == 0; }
    int64 Size() override
    {
        struct stat Info;
        return ::fstat(Fd, &Info) == 0 ? static_cast<int64>(Info.st_size) : -1;
    }

private:
    int Fd;
};

std::unique_ptr<IFileHandle> OpenHandle(const char* Filename, int Flags)
{
    const int Fd = ::open(Filename, Flags | O_CLOEXEC, 0666);
    if (Fd < 0)
        return nullptr;
    return std::make_unique<FPosixFileHandle>(Fd);
}

bool StatOf(const char* Path, struct stat& OutInfo)
{
    return Path != nullptr && *Path != '\0' && ::stat(Path, &OutInfo) == 0;
}
} // namespace

bool FPhysicalPlatformFile::Initialize(IPlatformFile*, const char*)
{
    return true;
}

bool FPhysicalPlatformFile::FileExists(const char* Filename)
{
    struct stat Info;
    return StatOf(Filename, Info) && S_ISREG(Info.st_mode);
}

int64 FPhysicalPlatformFile::FileSize(const char* Filename)
{
    struct stat Info;
    return StatOf(Filename, Info) && S_ISREG(Info.st_mode) ? static_cast<int64>(Info.st_size) : -1;
}

bool FPhysicalPlatformFile::DeleteFile(const char* Filename)
{
    struct stat Info;
    // unlink would also remove a folder's entry on some systems; only files are deleted here.
    return Filename != nullptr && ::lstat(Filename, &Info) == 0 && !S_ISDIR(Info.st_mode) &&
           ::unlink(Filename) == 0;
}

bool FPhysicalPlatformFile::MoveFile(const char* To, const char* From)
{
    return To != nullptr && From != nullptr && PosixFileOps::MoveNoReplace(From, To) == 0;
}

bool FPhysicalPlatformFile::MoveFileReplace(const char* To, const char* From)
{
    return To != nullptr && From != nullptr && PosixFileOps::MoveReplace(From, To) == 0;
}

FFileTimePoint FPhysicalPlatformFile::GetTimeStamp(const char* Filename)
{
    struct stat Info;
    if (!StatOf(Filename, Info))
        return FFileTimePoint::min();
    const auto Since =
        std::chrono::seconds(Info.st_mtim.tv_sec) + std::chrono::nanoseconds(Info.st_mtim.tv_nsec);
    return FFileTimePoint(std::chrono::duration_cast<FFileTimePoint::duration>(Since));
}

bool FPhysicalPlatformFile::SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp)
{
    if (Filename == nullptr)
        return false;
    const auto Since = std::chrono::duration_cast<std::chrono::nanoseconds>(TimeStamp.time_since_epoch());
    const auto Seconds = std::chrono::floor<std::chrono::seconds>(Since);
    struct timespec Times[2];
    Times[0].tv_sec = 0;
    Times[0].tv_nsec = UTIME_OMIT; // access time stays
    Times[1].tv_sec = static_cast<time_t>(Seconds.count());
    Times[1].tv_nsec = static_cast<long>((Since - Seconds).count());
    return ::utimensat(AT_FDCWD, Filename, Times, 0) == 0;
}

std::unique_ptr<IFileHandle> FPhysicalPlatformFile::OpenRead(const char* Filename)
{
    if (!FileExists(Filename))
        return nullptr;
    return OpenHandle(Filename, O_RDONLY);
}

std::unique_ptr<IFileHandle> FPhysicalPlatformFile::OpenWrite(const char* Filename, bool bAppend,
                                                              bool bAllowRead)
{
    if (Filename == nullptr || DirectoryExists(Filename))
        return nullptr;
    const int Access = bAllowRead ? O_RDWR : O_WRONLY;
    return OpenHandle(Filename, Access | O_CREAT | (bAppend ? O_APPEND : O_TRUNC));
}

std::unique_ptr<IFileHandle> FPhysicalPlatformFile::OpenWriteExclusive(const char* Filename)
{
    if (Filename == nullptr)
        return nullptr;
    return OpenHandle(Filename, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

bool FPhysicalPlatformFile::DirectoryExists(const char* Directory)
{
    struct stat Info;
    return StatOf(Directory, Info) && S_ISDIR(Info.st_mode);
}

bool FPhysicalPlatformFile::CreateDirectory(const char* Directory)
{
    if (Directory == nullptr || *Directory == '\0')
        return false;
    return ::mkdir(Directory, 0777) == 0 || (errno == EEXIST && DirectoryExists(Directory));
}

bool FPhysicalPlatformFile::DeleteDirectory(const char* Directory)
{
    return Directory != nullptr && ::rmdir(Directory) == 0;
}

bool FPhysicalPlatformFile::IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor)
{
    if (Directory == nullptr)
        return false;
    DIR* Handle = ::opendir(Directory);
    if (Handle == nullptr)
        return false;
    FString Prefix(Directory);
    if (!Prefix.empty() && Prefix.back() != '/')
        Prefix += '/';
    bool bContinue = true;
    while (bContinue)
    {
        const dirent* Entry = ::readdir(Handle);
        if (Entry == nullptr)
            break;
        const FString Name = Entry->d_name;
        if (Name == "." || Name == "..")
            continue;
        const FString Full = Prefix + Name;
        // A link to a folder is reported as a file, so recursive walks and deletes never follow it.
        bool bIsDirectory = Entry->d_type == DT_DIR;
        struct stat Info;
        if (Entry->d_type == DT_UNKNOWN)
            bIsDirectory = ::lstat(Full.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
        bContinue = Visitor(Full.c_str(), bIsDirectory);
    }
    ::closedir(Handle);
    return bContinue;
}

bool FPhysicalPlatformFile::CopyFile(const char* To, const char* From, bool bReplace)
{
    return To != nullptr && From != nullptr && PosixFileOps::CopyFileAtomic(From, To, bReplace) == 0;
}
