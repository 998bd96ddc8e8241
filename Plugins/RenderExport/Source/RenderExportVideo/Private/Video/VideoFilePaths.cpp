/*
 * Decides where a movie is written and at what size. A requested path becomes an absolute one
 * ending in .mp4, and a partial path beside it gives the unfinished movie its own name. The
 * requested resolution is brought into a range of even sides.
 */
#include "Video/VideoFilePaths.h"

#include "HAL/ProcessTemporaries.h"
#include "Math/IntPoint.h"
#include "Misc/Guid.h"
#include "Misc/Paths.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace
{
int32 CorrectSide(int32 Side, int32 Limit)
{
    // The limit is applied first, then the floor of 64, and clearing the lowest bit makes the side
    // even: 1081 gives 1080, 5000 against 3840 gives 3840, and 0 or a negative side gives 64.
    int32 Value = std::min(Side, Limit);
    if (Value <= 64)
        Value = 64;
    return Value & ~1;
}

bool IsAbsoluteForm(const FString& Path)
{
    return (!Path.empty() && Path[0] == '/') || Path.rfind("\\\\", 0) == 0 ||
           (Path.size() >= 2 && std::isalpha((unsigned char)Path[0]) && Path[1] == ':');
}

FString DefaultVideoFolder()
{
    return FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "Video");
}

FString LocalTimeText()
{
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    char Text[32];
    std::strftime(Text, sizeof(Text), "%Y%m%d_%H%M%S", &Local);
    return Text;
}
} // namespace

FString MakePartialMoviePath(const FString& FinalPath)
{
    // Stale temporaries in the target folder go first. For clip.mp4 the result is
    // clip.TAG.partial.mp4, the shape HasPartialMovieFiles searches for.
    ProcessTemporaries::RemoveStale(FPaths::GetPath(FinalPath));
    return FPaths::Combine(FPaths::GetPath(FinalPath), FPaths::GetBaseFilename(FinalPath) + "." +
                                                           ProcessTemporaries::MakeTag() + ".partial.mp4");
}

FIntPoint CorrectVideoResolution(FIntPoint Requested)
{
    return FIntPoint(CorrectSide(Requested.X, 3840), CorrectSide(Requested.Y, 2160));
}

FString ResolveVideoOutputPath(const FString& OutputPath)
{
    return ResolveVideoOutputPath(OutputPath, LocalTimeText());
}

FString ResolveVideoOutputPath(const FString& OutputPath, const FString& TimeText)
{
    FString Path;
    // Only a plain relative path lands in the default folder. One containing ".." is kept as given
    // and resolved against the base directory below.
    if (OutputPath.empty())
        Path = FPaths::Combine(DefaultVideoFolder(), "Video_" + TimeText + ".mp4");
    else if (IsAbsoluteForm(OutputPath) || OutputPath.find("..") != FString::npos)
        Path = OutputPath;
    else
        Path = FPaths::Combine(DefaultVideoFolder(), OutputPath);
    if (!IsAbsoluteForm(Path))
        Path = FPaths::ConvertRelativePathToFull(FPaths::BaseDir(), Path);
    const size_t Slash = Path.find_last_of("/\\");
    const size_t Dot = Path.find_last_of('.');
    // A dot counts only after the last separator, so "a.b/clip" has no extension and becomes
    // "a.b/clip.mp4". "clip.avi" becomes "clip.mp4", while "clip.MP4" stays unchanged.
    const bool bHasExtension = Dot != FString::npos && (Slash == FString::npos || Dot > Slash);
    FString Extension = bHasExtension ? Path.substr(Dot + 1) : FString();
    std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    if (Extension != "mp4")
        Path = (bHasExtension ? Path.substr(0, Dot) : Path) + ".mp4";
    return Path;
}
