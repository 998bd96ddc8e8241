/*
 * Names temporary files after the process that made them, and deletes those whose process is no
 * longer running. A tag, made of a process id and 32 hex digits, is followed in the name by "tmp",
 * by "partial" and one more part, or by "owner". RemoveStale parses each name in a folder, tests
 * the process id and deletes on a match. An owner marker extends this to a file with an ordinary
 * name, which is found by stripping the marker's suffix.
 */
#include "HAL/ProcessTemporaries.h"

#include "HAL/PlatformProcessChild.h"
#include "Misc/Guid.h"
#include "Misc/SecureHash.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace
{
// "<digits>-<32 hex digits>": the process id, or 0 when Text is no tag.
uint32 ProcessOfTag(std::string_view Text)
{
    const size_t Dash = Text.find('-');
    if (Dash == std::string_view::npos || Dash == 0 || Text.size() - Dash - 1 != 32)
        return 0;
    for (const char C : Text.substr(Dash + 1))
        if (!std::isxdigit(static_cast<unsigned char>(C)))
            return 0;
    uint32 Process = 0;
    // The whole text before the dash must be a number that fits: "12a" stops early and
    // "99999999999" is out of range, so both give 0.
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Dash, Process);
    return Error == std::errc() && End == Text.data() + Dash ? Process : 0;
}

struct FTagged
{
    uint32 Process = 0;
    FString OwnedFile; // for a marker: the name of the file it stands for
};

// The tag a name carries in one of the three forms, or Process 0.
FTagged ParseName(const FString& Name)
{
    std::vector<std::string_view> Parts;
    size_t Start = 0;
    // Splits at each dot and keeps empty parts: "a..b" gives "a", "" and "b".
    for (size_t Dot = Name.find('.');; Dot = Name.find('.', Start))
    {
        Parts.emplace_back(
            std::string_view(Name).substr(Start, Dot == FString::npos ? FString::npos : Dot - Start));
        if (Dot == FString::npos)
            break;
        Start = Dot + 1;
    }
    const size_t N = Parts.size();
    FTagged Result;
    // The minimum counts leave at least one part ahead of the tag, so a bare "<tag>.tmp" does not
    // match.
    if (N >= 3 && Parts[N - 1] == "tmp")
        Result.Process = ProcessOfTag(Parts[N - 2]);
    else if (N >= 4 && Parts[N - 2] == "partial")
        Result.Process = ProcessOfTag(Parts[N - 3]);
    else if (N >= 3 && Parts[N - 1] == "owner")
    {
        Result.Process = ProcessOfTag(Parts[N - 2]);
        // The 2 stands for the dots on either side of the tag: "data.bin.<tag>.owner" gives
        // "data.bin".
        Result.OwnedFile = Name.substr(0, Name.size() - Parts[N - 2].size() - Parts[N - 1].size() - 2);
    }
    return Result;
}

// Process 0 means the name had no tag, and the calling process's own files are never stale.
bool IsStale(uint32 Process)
{
    return Process != 0 && Process != static_cast<uint32>(::getpid()) &&
           !FPlatformProcessLiveness::IsProcessAlive(Process);
}

bool RemoveFile(const std::filesystem::path& Path)
{
    std::error_code Error;
    // symlink_status does not follow links, so links and folders are left alone. A missing file
    // gives false and is not counted.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(Path, Error)) &&
           std::filesystem::remove(Path, Error);
}
} // namespace

namespace ProcessTemporaries
{
FString MakeTag()
{
    return std::to_string(::getpid()) + "-" + FGuid::NewGuid().ToString(EGuidFormats::Digits);
}

FString OwnerMarkerPath(const FString& FilePath)
{
    // The digest depends on the path alone, so one process gets the same marker path for a file
    // each time, whereas MakeTag differs per call. It is cut to 32 digits because ProcessOfTag
    // accepts no other length.
    const FString Digest = FSHA256::HashBuffer(FilePath.data(), FilePath.size()).ToString().substr(0, 32);
    return FilePath + "." + std::to_string(::getpid()) + "-" + Digest + ".owner";
}

int32 RemoveStale(const FString& Folder)
{
    std::error_code Error;
    std::vector<std::filesystem::path> Entries;
    // Entries are gathered before any deletion, since changing a folder during iteration makes it
    // unspecified what the iterator still returns. A folder that cannot be opened yields none.
    for (const auto& Entry :
         std::filesystem::directory_iterator(Folder.empty() ? FString(".") : Folder, Error))
        Entries.push_back(Entry.path());
    int32 Removed = 0;
    for (const std::filesystem::path& Path : Entries)
    {
        const FTagged Tagged = ParseName(Path.filename().string());
        if (!IsStale(Tagged.Process))
            continue;
        // The file a marker stands for goes first: a marker without its file is only litter.
        if (!Tagged.OwnedFile.empty())
            Removed += RemoveFile(Path.parent_path() / Tagged.OwnedFile) ? 1 : 0;
        Removed += RemoveFile(Path) ? 1 : 0;
    }
    return Removed;
}

// Depth 0 cleans Root alone, 1 adds its direct subfolders, and so on.
int32 RemoveStaleUnder(const FString& Root, int32 MaxDepth)
{
    int32 Removed = RemoveStale(Root);
    if (MaxDepth <= 0)
        return Removed;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Root, Error))
    {
        std::error_code StatusError;
        // Links to folders are not followed, so the walk cannot loop through them or leave Root.
        if (std::filesystem::is_directory(Entry.symlink_status(StatusError)))
            Removed += RemoveStaleUnder(Entry.path().string(), MaxDepth - 1);
    }
    return Removed;
}
} // namespace ProcessTemporaries
