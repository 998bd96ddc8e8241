/*
 * Looks up a script module's debug options in DebugConfig.json and decides whether the module is
 * started by name or by full path. ReadScriptDebugSettings loads the text and passes it to
 * ParseScriptDebugSettings, which finds the root member named after the module and reads its
 * fields through ReadPort and ReadBool. Problems never reach the caller as errors: they end in
 * default settings, a zero port, a false flag or the plain module name.
 */
#include "ScriptDebugSettings.h"

#include "PuertsExtraLog.h"

#include "Dom/JsonObject.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "Serialization/JsonSerializer.h"
#include <cmath>
#include <memory>

namespace
{
constexpr double MaxPort = 65535.0;

// An inspector port must be a whole number a socket can bind; anything else would be truncated
// into a wrong or negative port.
int32 ReadPort(const FJsonObject& Settings, const FString& ModuleName)
{
    const std::shared_ptr<FJsonValue> Value = Settings.TryGetField("Port");
    // An absent or null port is an ordinary way to leave it unset, so it gives 0 without the
    // warning below.
    if (!Value || Value->IsNull())
    {
        return 0;
    }
    double Number = 0.0;
    // With 8080.5, trunc gives 8080, which differs, so the value is refused; 65535 passes and
    // 65536 does not. The cast at the end is exact because of these checks.
    if (!Value->TryGetNumber(Number) || !std::isfinite(Number) || std::trunc(Number) != Number ||
        Number < 0.0 || Number > MaxPort)
    {
        UE_LOG(LogPuertsExtra, Warning,
               "DebugConfig.json: \"Port\" of module \"%s\" is not a whole number in 0..65535; using 0",
               ModuleName);
        return 0;
    }
    return static_cast<int32>(Number);
}

bool ReadBool(const FJsonObject& Settings, const FString& Name)
{
    bool bValue = false;
    // A missing field or one that does not convert counts as false, without a warning.
    return Settings.TryGetBoolField(Name, bValue) && bValue;
}
} // namespace

FScriptDebugSettings ParseScriptDebugSettings(const FString& ConfigText, const FString& ModuleName)
{
    FScriptDebugSettings Result;
    std::shared_ptr<FJsonObject> Root;
    if (!FJsonSerializer::Deserialize(ConfigText, Root) || !Root)
    {
        UE_LOG(LogPuertsExtra, Warning,
               "DebugConfig.json is not a JSON object; module \"%s\" starts without debugging", ModuleName);
        return Result;
    }
    const std::shared_ptr<FJsonValue> Member = Root->TryGetField(ModuleName);
    // A module without an entry is normal and keeps the defaults silently; only an entry of the
    // wrong type is logged.
    if (!Member || Member->IsNull())
    {
        return Result;
    }
    const std::shared_ptr<FJsonObject>* Settings = nullptr;
    if (!Member->TryGetObject(Settings) || !Settings || !*Settings)
    {
        UE_LOG(LogPuertsExtra, Warning,
               "DebugConfig.json: the entry of module \"%s\" is not an object; it starts without debugging",
               ModuleName);
        return Result;
    }
    Result.Port = ReadPort(**Settings, ModuleName);
    Result.Debug = ReadBool(**Settings, "Debug");
    Result.WaitDebug = ReadBool(**Settings, "WaitDebug");
    return Result;
}

FScriptDebugSettings ReadScriptDebugSettings(const FString& ModuleName)
{
    const FString Path = FPaths::ConvertRelativePathToFull(FPaths::ProjectDir() + "DebugConfig.json");
    FString Text;
    // A project without the file is not an error, so nothing is logged here.
    if (!FPaths::FileExists(Path) || !FFileHelper::LoadFileToString(Text, Path.c_str()))
    {
        return FScriptDebugSettings();
    }
    return ParseScriptDebugSettings(Text, ModuleName);
}

FString ResolveScriptStartTarget(const FString& ModuleName, bool bStartByFilePath)
{
    if (!bStartByFilePath)
    {
        return ModuleName;
    }
    const FString ScriptDir = FPaths::ConvertRelativePathToFull(FPaths::ProjectContentDir() + "JavaScript");
    // "UI/Main" becomes JavaScript/UI/Main.js under the content folder. The path is made full
    // before the folder test, so that ".." parts are resolved and not compared as text.
    const FString FilePath = FPaths::ConvertRelativePathToFull(ScriptDir + "/" + ModuleName + ".js");
    // A name climbing out of the script folder must not pick a file elsewhere on disk.
    if (FilePath == ScriptDir || !FPaths::IsUnderDirectory(FilePath, ScriptDir) ||
        !FPaths::FileExists(FilePath))
    {
        return ModuleName;
    }
    return FilePath;
}
