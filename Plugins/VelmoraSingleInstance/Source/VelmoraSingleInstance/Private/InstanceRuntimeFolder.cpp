#include "InstanceRuntimeFolder.h"

#include "HAL/PlatformMisc.h"
#include "String/Printf.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool IsPrivateFolder(const struct stat& Info)
{
    return Info.st_uid == ::geteuid() && (Info.st_mode & 077) == 0;
}
} // namespace

bool ResolveInstanceRuntimeFolder(const FString& Configured, FString& OutFolder, int32& OutError)
{
    FString Folder = Configured;
    if (Folder.empty())
    {
        Folder = FPlatformMisc::GetEnvironmentVariable("XDG_RUNTIME_DIR");
    }
    if (Folder.empty())
    {
        Folder = Printf("/tmp/velmora-%u", static_cast<uint32>(::geteuid()));
        if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
        {
            OutError = errno;
            return false;
        }
    }
    while (Folder.size() > 1 && Folder.back() == '/')
    {
        Folder.pop_back();
    }

    // lstat, not stat: a link planted in a shared folder must not redirect the lock and socket.
    struct stat Info;
    if (::lstat(Folder.c_str(), &Info) != 0)
    {
        OutError = errno;
        return false;
    }
    if (!S_ISDIR(Info.st_mode))
    {
        OutError = ENOTDIR;
        return false;
    }
    if (IsPrivateFolder(Info))
    {
        OutFolder = Folder;
        return true;
    }

    // A runtime folder that others can reach (a shared /tmp, a folder made with a loose mode) gets
    // a folder of this user's own inside it, so the guard still holds.
    const FString Own = Folder + Printf("/velmora-%u", static_cast<uint32>(::geteuid()));
    if (::mkdir(Own.c_str(), 0700) != 0 && errno != EEXIST)
    {
        OutError = errno;
        return false;
    }
    if (::lstat(Own.c_str(), &Info) != 0)
    {
        OutError = errno;
        return false;
    }
    if (!S_ISDIR(Info.st_mode))
    {
        OutError = ENOTDIR;
        return false;
    }
    // Made by someone else, or opened up since: not ours to trust.
    if (!IsPrivateFolder(Info))
    {
        OutError = EACCES;
        return false;
    }
    OutFolder = Own;
    return true;
}
