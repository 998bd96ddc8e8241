// Path text helpers and the engine's well-known folders. Any thread.
// Paths use "/" as separator; folder results end with "/". The project folder is set once by the
// launcher (or a test) with SetProjectDir; until then it is the program's own folder.
#pragma once
#include "CoreTypes.h"
#include <initializer_list>
#include <string_view>

class FPaths
{
public:
    // Well-known folders, each ending with "/".
    static FString RootDir();   // the program's folder (the staged layout's root)
    static FString BaseDir();   // the executable's folder
    static FString LaunchDir(); // the working directory when the process started
    static FString EngineDir(); // RootDir() + "Engine/"
    static FString EnginePluginsDir();
    static FString ProjectDir();
    static FString ProjectContentDir();
    static FString ProjectSavedDir();
    static FString ProjectLogDir();
    static FString ProjectConfigDir();
    static FString ProjectPluginsDir();

    // Sets the project folder; a relative path is taken from the base folder. Game thread, at
    // start-up (tests call it too). An empty path returns to the default.
    static void SetProjectDir(std::string_view Path);

    static bool FileExists(std::string_view Path);
    static bool DirectoryExists(std::string_view Path);

    // True unless the path starts at the file-system root ("/" or "\").
    static bool IsRelative(std::string_view Path);

    // Joins parts with one "/" between them; empty parts are skipped.
    static FString Combine(std::initializer_list<std::string_view> Parts);
    template <typename... Ts> static FString Combine(const Ts&... Parts)
    {
        return Combine({std::string_view(Parts)...});
    }

    static void NormalizeFilename(FString& InOutPath);      // "\" becomes "/"
    static void NormalizeDirectoryName(FString& InOutPath); // also drops a trailing "/" (not the root's)

    // Removes "." and resolves ".." against the preceding folder; "\" counts as "/" and comes out as
    // "/", and repeated separators become one. Returns false, leaving the path
    // unchanged, when a ".." would climb above the start of the path.
    static bool CollapseRelativeDirectories(FString& InOutPath);

    // Relative paths are taken from BaseDir (or BasePath); the result is normalised and collapsed.
    static FString ConvertRelativePathToFull(std::string_view Path);
    static FString ConvertRelativePathToFull(std::string_view BasePath, std::string_view Path);

    static FString GetCleanFilename(std::string_view Path);                         // "a/b.txt" -> "b.txt"
    static FString GetBaseFilename(std::string_view Path, bool bRemovePath = true); // -> "b" or "a/b"
    static FString GetExtension(std::string_view Path, bool bIncludeDot = false);
    static FString GetPath(std::string_view Path); // the folder part, without a trailing "/"

    // Replaces the extension; ChangeExtension leaves a path without one unchanged, SetExtension adds it.
    // The new extension may be given with or without its dot.
    static FString ChangeExtension(std::string_view Path, std::string_view NewExtension);
    static FString SetExtension(std::string_view Path, std::string_view NewExtension);

    // Rewrites InOutPath relative to RelativeTo (a folder when it ends with "/", else a file whose
    // folder is used). Both are made full first. Returns false when no relative form exists.
    static bool MakePathRelativeTo(FString& InOutPath, std::string_view RelativeTo);

    // True when Path is Directory itself or lies below it (full paths compared by component).
    static bool IsUnderDirectory(std::string_view Path, std::string_view Directory);
};
