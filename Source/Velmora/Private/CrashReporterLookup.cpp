/*
 * Searches a project folder depth first for a crash reporter program and turns the first hit into
 * a command line. BuildCrashReporterCommandLine hands a full path to FindFirst, which calls itself
 * for subfolders and asks IsCrashReporter about entries until one matches. An empty string stands
 * for no hit, from the deepest folder up to the caller.
 */
#include "CrashReporterLookup.h"

#include "Misc/Paths.h"
#include "String/StringUtils.h"
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{
namespace fs = std::filesystem;

bool IsCrashReporter(const fs::directory_entry& Entry)
{
    std::error_code Error;
    if (!Entry.is_regular_file(Error))
    {
        return false;
    }
    const fs::perms Perms = Entry.status(Error).permissions();
    const bool bExecutable =
        (Perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
    // stem() drops the last extension, so the name matches with or without one.
    return bExecutable && StringUtils::Contains(Entry.path().stem().string(), "VelquinCrashReporter",
                                                ESearchCase::IgnoreCase);
}

FString FindFirst(const fs::path& Dir)
{
    std::error_code Error;
    std::vector<fs::directory_entry> Entries;
    // A folder that cannot be read sets Error and ends the loop instead of throwing.
    for (fs::directory_iterator It(Dir, Error), End; !Error && It != End; It.increment(Error))
    {
        Entries.push_back(*It);
    }
    std::sort(Entries.begin(), Entries.end(),
              [](const fs::directory_entry& A, const fs::directory_entry& B) { return A.path() < B.path(); });
    // Files and folders share one order: folder "a" is searched to its bottom before file "b" is
    // tested.
    for (const fs::directory_entry& Entry : Entries)
    {
        if (IsCrashReporter(Entry))
        {
            return Entry.path().string();
        }
        // Links to folders are not followed, so the walk cannot loop.
        if (Entry.is_directory(Error) && !Entry.is_symlink(Error))
        {
            if (FString Found = FindFirst(Entry.path()); !Found.empty())
            {
                return Found;
            }
        }
    }
    return FString();
}
} // namespace

FString BuildCrashReporterCommandLine(const FString& ProjectDir, const FString& SavedDir)
{
    const FString Found = FindFirst(FPaths::ConvertRelativePathToFull(ProjectDir));
    if (Found.empty())
    {
        return FString();
    }
    return Found + " -info -dir=" + FPaths::ConvertRelativePathToFull(SavedDir);
}
