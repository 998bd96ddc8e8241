/*
 * Builds the engine and project directories and does path arithmetic on strings. The directory
 * getters append fixed folder names to the base directory or to a project directory that can be
 * overridden at run time under a lock. The path functions mostly work lexically: they normalise
 * separators to '/', split into components, resolve dots and rejoin. Only the existence checks
 * consult the file system for the path they are given.
 */
#include "Misc/Paths.h"

#include "HAL/PlatformProcess.h"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace
{
// Mutex guards ProjectDir, which can change at any time. LaunchDir is set once during construction
// and is therefore read without the lock.
struct FPathsState
{
    std::mutex Mutex;
    FString ProjectDir; // empty: the default
    FString LaunchDir;
};

FPathsState& PathsState()
{
    // Built on first use, which the initialiser below forces before main, so LaunchDir is the
    // working directory the process started in even if main changes it.
    static FPathsState State{{},
                             {},
                             []
                             {
                                 FString Dir = FPlatformProcess::GetCurrentWorkingDirectory();
                                 if (!Dir.empty() && Dir.back() != '/')
                                     Dir += '/';
                                 return Dir;
                             }()};
    return State;
}

[[maybe_unused]] const bool GLaunchDirCaptured = (PathsState(), true);

bool IsSlash(char C)
{
    return C == '/' || C == '\\';
}

std::string_view::size_type LastSlash(std::string_view Path)
{
    return Path.find_last_of("/\\");
}

FString WithTrailingSlash(FString Dir)
{
    if (!Dir.empty() && Dir.back() != '/')
        Dir += '/';
    return Dir;
}

// stat follows symbolic links, so a link counts as whatever it points to. Any stat failure, not
// just a missing entry, reads as false.
bool StatIs(std::string_view Path, mode_t Type)
{
    if (Path.empty())
        return false;
    struct stat Info;
    return ::stat(FString(Path).c_str(), &Info) == 0 && (Info.st_mode & S_IFMT) == Type;
}

// Drops empty pieces and "." but keeps ".." for the caller: "/a//./b/" gives a, b. Leading and
// trailing slashes are lost, so callers that need them must note them first. Only '/' splits, so
// backslashes have to be normalised beforehand.
std::vector<FString> SplitComponents(std::string_view Path)
{
    std::vector<FString> Parts;
    std::string_view::size_type Start = 0;
    while (Start <= Path.size())
    {
        const auto End = Path.find('/', Start);
        const auto Piece =
            Path.substr(Start, End == std::string_view::npos ? std::string_view::npos : End - Start);
        if (!Piece.empty() && Piece != ".")
            Parts.emplace_back(Piece);
        if (End == std::string_view::npos)
            break;
        Start = End + 1;
    }
    return Parts;
}
} // namespace

FString FPaths::BaseDir()
{
    return FPlatformProcess::BaseDir();
}

FString FPaths::RootDir()
{
    return BaseDir();
}

FString FPaths::LaunchDir()
{
    return PathsState().LaunchDir;
}

FString FPaths::EngineDir()
{
    return RootDir() + "Engine/";
}

FString FPaths::EnginePluginsDir()
{
    return EngineDir() + "Plugins/";
}

FString FPaths::ProjectDir()
{
    FPathsState& State = PathsState();
    std::lock_guard Lock(State.Mutex);
    return State.ProjectDir.empty() ? BaseDir() : State.ProjectDir;
}

void FPaths::SetProjectDir(std::string_view Path)
{
    // A relative path is resolved against BaseDir(), not the current project directory, and an
    // empty one restores the default. The result is built before locking to keep the locked
    // section down to a move.
    FString Full = Path.empty() ? FString() : WithTrailingSlash(ConvertRelativePathToFull(Path));
    FPathsState& State = PathsState();
    std::lock_guard Lock(State.Mutex);
    State.ProjectDir = std::move(Full);
}

FString FPaths::ProjectContentDir()
{
    return ProjectDir() + "Content/";
}

FString FPaths::ProjectSavedDir()
{
    return ProjectDir() + "Saved/";
}

FString FPaths::ProjectLogDir()
{
    return ProjectSavedDir() + "Logs/";
}

FString FPaths::ProjectConfigDir()
{
    return ProjectDir() + "Config/";
}

FString FPaths::ProjectPluginsDir()
{
    return ProjectDir() + "Plugins/";
}

bool FPaths::FileExists(std::string_view Path)
{
    return StatIs(Path, S_IFREG);
}

bool FPaths::DirectoryExists(std::string_view Path)
{
    return StatIs(Path, S_IFDIR);
}

// An empty path counts as relative, and so does one that starts with a drive letter, since only a
// leading slash makes a path absolute.
bool FPaths::IsRelative(std::string_view Path)
{
    return Path.empty() || !IsSlash(Path.front());
}

// Joins the parts in order. A later part that starts with a slash is still appended rather than
// replacing what came before: "/a" and "/b" give "/a/b".
FString FPaths::Combine(std::initializer_list<std::string_view> Parts)
{
    FString Result;
    for (std::string_view Part : Parts)
    {
        // Skipping empty parts avoids stray separators and keeps the front() and back() calls
        // below valid.
        if (Part.empty())
            continue;
        if (Result.empty())
        {
            Result = Part;
            continue;
        }
        const bool bEndsWithSlash = IsSlash(Result.back());
        const bool bStartsWithSlash = IsSlash(Part.front());
        // Leaves one separator at the joint: "a/" with "/b" drops one slash, "a" with "b" gains
        // one, and the mixed cases already have it.
        if (bEndsWithSlash && bStartsWithSlash)
            Part.remove_prefix(1);
        else if (!bEndsWithSlash && !bStartsWithSlash)
            Result += '/';
        Result += Part;
    }
    return Result;
}

void FPaths::NormalizeFilename(FString& InOutPath)
{
    for (char& C : InOutPath)
    {
        if (C == '\\')
            C = '/';
    }
}

void FPaths::NormalizeDirectoryName(FString& InOutPath)
{
    NormalizeFilename(InOutPath);
    // The size check keeps the root "/" from being stripped to an empty path.
    while (InOutPath.size() > 1 && InOutPath.back() == '/')
        InOutPath.pop_back();
}

// Resolves "." and ".." using a stack of components: "a/b/../c" becomes "a/c". Returns false when
// a ".." has nothing left to remove, as in "../a" or "/..", and InOutPath is then unchanged
// because the work is done on a copy.
bool FPaths::CollapseRelativeDirectories(FString& InOutPath)
{
    FString Path = InOutPath;
    NormalizeFilename(Path);
    if (Path.empty())
        return true;
    const bool bAbsolute = Path.front() == '/';
    // Recorded before splitting, which discards this information. A final "." or ".." names a
    // directory, so "/a/." becomes "/a/".
    const bool bTrailingSlash =
        Path.back() == '/' || Path.ends_with("/.") || Path == "." || Path.ends_with("/..") || Path == "..";
    std::vector<FString> Out;
    for (FString& Part : SplitComponents(Path))
    {
        if (Part != "..")
        {
            Out.push_back(std::move(Part));
            continue;
        }
        if (Out.empty())
            return false;
        Out.pop_back();
    }
    FString Result = bAbsolute ? "/" : "";
    for (size_t I = 0; I < Out.size(); ++I)
    {
        if (I > 0)
            Result += '/';
        Result += Out[I];
    }
    // With no components left, an absolute path is already "/", and a relative one such as "a/.."
    // must stay empty, since a slash would turn it into the root.
    if (bTrailingSlash && !Out.empty())
        Result += '/';
    InOutPath = std::move(Result);
    return true;
}

FString FPaths::ConvertRelativePathToFull(std::string_view Path)
{
    return ConvertRelativePathToFull(BaseDir(), Path);
}

FString FPaths::ConvertRelativePathToFull(std::string_view BasePath, std::string_view Path)
{
    // Absolute paths ignore BasePath. Separators are normalised even if collapsing then fails.
    FString Full = IsRelative(Path) ? Combine(BasePath, Path) : FString(Path);
    NormalizeFilename(Full);
    FString Collapsed = Full;
    // A path that climbs above the root stays as written rather than pointing somewhere else.
    return CollapseRelativeDirectories(Collapsed) ? Collapsed : Full;
}

FString FPaths::GetCleanFilename(std::string_view Path)
{
    const auto Slash = LastSlash(Path);
    return FString(Slash == std::string_view::npos ? Path : Path.substr(Slash + 1));
}

// Only the last dot counts: "a/b.tar.gz" gives "b.tar", or "a/b.tar" when bRemovePath is false. A
// name such as ".ini" has an empty stem.
FString FPaths::GetBaseFilename(std::string_view Path, bool bRemovePath)
{
    const FString Clean = GetCleanFilename(Path);
    const auto Dot = Clean.rfind('.');
    const FString Stem = Dot == FString::npos ? Clean : Clean.substr(0, Dot);
    if (bRemovePath)
        return Stem;
    const auto Slash = LastSlash(Path);
    return Slash == std::string_view::npos ? Stem : FString(Path.substr(0, Slash + 1)) + Stem;
}

FString FPaths::GetExtension(std::string_view Path, bool bIncludeDot)
{
    const FString Clean = GetCleanFilename(Path);
    const auto Dot = Clean.rfind('.');
    if (Dot == FString::npos)
        return FString();
    // For a name ending in a dot, Dot + 1 equals the length, which substr accepts and answers with
    // an empty string.
    return Clean.substr(bIncludeDot ? Dot : Dot + 1);
}

FString FPaths::GetPath(std::string_view Path)
{
    const auto Slash = LastSlash(Path);
    if (Slash == std::string_view::npos)
        return FString();
    // The folder of "/file" is the root itself, not an empty (relative) path.
    return FString(Slash == 0 ? Path.substr(0, 1) : Path.substr(0, Slash));
}

namespace
{
// Position of the extension's dot in Path, or npos when the file name has none.
std::string_view::size_type ExtensionDot(std::string_view Path)
{
    const auto Dot = Path.rfind('.');
    const auto Slash = LastSlash(Path);
    // A dot before the last slash belongs to a folder, as in "dir.v1/file".
    if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Slash > Dot))
        return std::string_view::npos;
    return Dot;
}

FString WithExtension(std::string_view Stem, std::string_view NewExtension)
{
    FString Result(Stem);
    // The dot is optional in NewExtension, and an empty one adds nothing, which strips the old
    // extension.
    if (!NewExtension.empty() && NewExtension.front() != '.')
        Result += '.';
    Result += NewExtension;
    return Result;
}
} // namespace

// Replaces an existing extension only: "a/file" with "txt" stays "a/file", whereas SetExtension
// makes it "a/file.txt".
FString FPaths::ChangeExtension(std::string_view Path, std::string_view NewExtension)
{
    const auto Dot = ExtensionDot(Path);
    return Dot == std::string_view::npos ? FString(Path) : WithExtension(Path.substr(0, Dot), NewExtension);
}

FString FPaths::SetExtension(std::string_view Path, std::string_view NewExtension)
{
    const auto Dot = ExtensionDot(Path);
    return WithExtension(Dot == std::string_view::npos ? Path : Path.substr(0, Dot), NewExtension);
}

// Rewrites InOutPath as seen from the folder of RelativeTo. "/p/a/b.txt" against "/p/c/" shares
// only p, so one "../" leaves c and the result is "../a/b.txt". On failure InOutPath is left
// alone.
bool FPaths::MakePathRelativeTo(FString& InOutPath, std::string_view RelativeTo)
{
    const FString Target = ConvertRelativePathToFull(InOutPath);
    FString From = ConvertRelativePathToFull(RelativeTo);
    FString Normalized(RelativeTo);
    NormalizeFilename(Normalized);
    // Without a trailing slash, RelativeTo is taken as a file and its folder is used: "/p/c" means
    // "/p", while "/p/c/" means itself.
    if (Normalized.empty() || Normalized.back() != '/')
        From = GetPath(From);
    if (IsRelative(Target) || IsRelative(From))
        return false;

    const std::vector<FString> TargetParts = SplitComponents(Target);
    const std::vector<FString> FromParts = SplitComponents(From);
    // A ".." still present here means that the path climbed above the root and could not be
    // collapsed, so matching components would not show a shared folder.
    if (std::find(TargetParts.begin(), TargetParts.end(), "..") != TargetParts.end() ||
        std::find(FromParts.begin(), FromParts.end(), "..") != FromParts.end())
        return false;
    size_t Common = 0;
    while (Common < TargetParts.size() && Common < FromParts.size() &&
           TargetParts[Common] == FromParts[Common])
        ++Common;

    FString Result;
    for (size_t I = Common; I < FromParts.size(); ++I)
        Result += "../";
    for (size_t I = Common; I < TargetParts.size(); ++I)
    {
        Result += TargetParts[I];
        if (I + 1 < TargetParts.size())
            Result += '/';
    }
    // When every target component is shared, the result is empty or already ends in "../", so no
    // slash is added.
    if (!Target.empty() && Target.back() == '/' && Common < TargetParts.size())
        Result += '/';
    InOutPath = std::move(Result);
    return true;
}

// Compares whole components, so "/a/bc" is not under "/a/b", while a directory does count as under
// itself. The comparison is case-sensitive and does not resolve symbolic links.
bool FPaths::IsUnderDirectory(std::string_view Path, std::string_view Directory)
{
    const std::vector<FString> PathParts = SplitComponents(ConvertRelativePathToFull(Path));
    const std::vector<FString> DirParts = SplitComponents(ConvertRelativePathToFull(Directory));
    // std::equal is given no end for PathParts, so this check also keeps it from reading past it.
    if (DirParts.size() > PathParts.size())
        return false;
    return std::equal(DirParts.begin(), DirParts.end(), PathParts.begin());
}
