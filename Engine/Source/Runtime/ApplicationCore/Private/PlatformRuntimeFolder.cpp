/*
 * Finds a folder that belongs to the effective user and is closed to group and others. Resolve
 * starts from the configured path, then XDG_RUNTIME_DIR, then a per-user folder under /tmp; if the
 * result is not private, it makes a per-user subfolder inside and checks that too. On failure
 * OutFolder is left unchanged and OutError holds an errno value.
 */
#include "HAL/PlatformRuntimeFolder.h"

#include "HAL/PlatformMisc.h"
#include "String/Printf.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool IsPrivateFolder(const struct stat& Info)
{
    // 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and fails.
    return Info.st_uid == ::geteuid() && (Info.st_mode & 077) == 0;
}

// lstat, not stat: a link planted in a shared folder must not redirect what is kept there.
bool CheckRealFolder(const FString& Folder, struct stat& OutInfo, int32& OutError)
{
    if (::lstat(Folder.c_str(), &OutInfo) != 0)
    {
        OutError = errno;
        return false;
    }
    if (!S_ISDIR(OutInfo.st_mode))
    {
        OutError = ENOTDIR;
        return false;
    }
    return true;
}
} // namespace

bool FPlatformRuntimeFolder::Resolve(const FString& Configured, FString& OutFolder, int32& OutError)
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
    // lstat follows a link whose path ends in a slash, so trailing slashes go first.
    while (Folder.size() > 1 && Folder.back() == '/')
    {
        Folder.pop_back();
    }
    struct stat Info;
    if (!CheckRealFolder(Folder, Info, OutError))
    {
        return false;
    }
    if (IsPrivateFolder(Info))
    {
        OutFolder = Folder;
        return true;
    }
    const FString Own = Folder + Printf("/velmora-%u", static_cast<uint32>(::geteuid()));
    if (::mkdir(Own.c_str(), 0700) != 0 && errno != EEXIST)
    {
        OutError = errno;
        return false;
    }
    if (!CheckRealFolder(Own, Info, OutError))
    {
        return false;
    }
    if (!IsPrivateFolder(Info))
    {
        OutError = EACCES;
        return false;
    }
    OutFolder = Own;
    return true;
}
