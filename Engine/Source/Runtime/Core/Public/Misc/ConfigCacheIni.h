// GConfig: settings in INI files ("[Section]" headers, "Key=Value" lines), cached per file name. A
// change is written back at once, through a temporary file moved over the old one. An empty file name
// reads nothing and writes nothing. Game thread.
#pragma once
#include "CoreTypes.h"
#include <map>

class FConfigCacheIni
{
public:
    bool GetBool(const char* Section, const char* Key, bool& OutValue, const FString& Filename);
    void SetBool(const char* Section, const char* Key, bool Value, const FString& Filename);
    bool GetString(const char* Section, const char* Key, FString& OutValue, const FString& Filename);
    void SetString(const char* Section, const char* Key, const FString& Value, const FString& Filename);
    // Drops the cached copy of Filename, so the next read loads it again.
    void UnloadFile(const FString& Filename);

private:
    using FSection = std::map<FString, FString>;
    using FFile = std::map<FString, FSection>;
    FFile& Find(const FString& Filename);
    bool Write(const FString& Filename, const FFile& File) const;

    std::map<FString, FFile> Files;
};

extern FConfigCacheIni* GConfig;
// The editor's per-project user settings file; empty in a game, where nothing is read or written.
extern FString GEditorPerProjectIni;
