#include "JSModuleLoader.h"

#include "Misc/FileHelper.h"
#include "Misc/Paths.h"

namespace puerts
{
namespace
{
bool IsRelativeName(const FString& Name)
{
    return Name == "." || Name == ".." || Name.starts_with("./") || Name.starts_with("../");
}
} // namespace

DefaultJSModuleLoader::DefaultJSModuleLoader(const FString& InScriptRoot)
    : ScriptRootDir(FPaths::ConvertRelativePathToFull(FPaths::ProjectContentDir(), InScriptRoot))
{
    if (ScriptRootDir.empty() || ScriptRootDir.back() != '/')
        ScriptRootDir += '/';
}

bool DefaultJSModuleLoader::Search(const FString& RequiringDir, const FString& ModuleName,
                                   FString& OutFullPath)
{
    if (ModuleName.empty())
        return false;
    // Full paths come out collapsed as well, so one file always has one cache key in script.
    const FString& From = IsRelativeName(ModuleName) ? RequiringDir : ScriptRootDir;
    FString Base = FPaths::IsRelative(ModuleName) ? FPaths::ConvertRelativePathToFull(From, ModuleName)
                                                  : FPaths::ConvertRelativePathToFull(ModuleName);
    FPaths::NormalizeDirectoryName(Base); // "." and ".." name a folder and come back with a "/"

    for (const FString& Candidate : {Base, Base + ".js", Base + "/index.js"})
    {
        if (FPaths::FileExists(Candidate))
        {
            OutFullPath = Candidate;
            return true;
        }
    }
    return false;
}

bool DefaultJSModuleLoader::Load(const FString& FullPath, FString& OutSource)
{
    return FFileHelper::LoadFileToString(OutSource, FullPath.c_str());
}
} // namespace puerts
