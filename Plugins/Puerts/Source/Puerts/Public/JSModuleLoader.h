// How an environment finds and reads the source of the modules its scripts require. Game thread.
#pragma once
#include "CoreTypes.h"

namespace puerts
{
class IJSModuleLoader
{
public:
    virtual ~IJSModuleLoader() = default;

    // Resolves ModuleName as required from a module in RequiringDir (a full folder path). Names
    // starting with "./" or "../" are taken from RequiringDir, full paths as they stand, and bare
    // names from the script root. Returns false when no file matches.
    virtual bool Search(const FString& RequiringDir, const FString& ModuleName, FString& OutFullPath) = 0;
    // Reads a resolved module's source as UTF-8. False when the file cannot be read.
    virtual bool Load(const FString& FullPath, FString& OutSource) = 0;
    // The full path of the script root folder, ending with "/".
    virtual FString GetScriptRootDir() const = 0;
};

// Resolves under the project's content folder: ScriptRoot "JavaScript" roots bare names at
// "<Project>/Content/JavaScript/". For a candidate path P it tries P, then P + ".js", then
// P + "/index.js".
class DefaultJSModuleLoader : public IJSModuleLoader
{
public:
    // Game thread; the project folder must be set before, as the root is fixed here.
    explicit DefaultJSModuleLoader(const FString& InScriptRoot);

    bool Search(const FString& RequiringDir, const FString& ModuleName, FString& OutFullPath) override;
    bool Load(const FString& FullPath, FString& OutSource) override;
    FString GetScriptRootDir() const override { return ScriptRootDir; }

private:
    FString ScriptRootDir;
};
} // namespace puerts
