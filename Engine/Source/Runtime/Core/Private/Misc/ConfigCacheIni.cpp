/*
 * Caches ini files in memory as sections of key and value text, and writes changes straight back
 * to disk. Find is the way in for both reads and writes: it parses a file on first use and hands
 * out the cached map after that. GetBool and SetBool are thin layers over the string calls.
 * Changes made to a file by others are not seen until UnloadFile drops the cached map.
 */
#include "Misc/ConfigCacheIni.h"

#include "Misc/FileHelper.h"
#include "String/StringUtils.h"
#include <span>

namespace
{
FConfigCacheIni GConfigInstance;
}

// Points at a static object, so it must not be deleted.
FConfigCacheIni* GConfig = &GConfigInstance;
// While this is empty, reads given it as the filename return false and writes do nothing.
FString GEditorPerProjectIni;

// Returns the cached map, loading it first if needed. A file that cannot be read is cached as an
// empty map, so the lookup still succeeds and the disk is not tried again until UnloadFile.
FConfigCacheIni::FFile& FConfigCacheIni::Find(const FString& Filename)
{
    auto It = Files.find(Filename);
    if (It != Files.end())
    {
        return It->second;
    }
    FFile File;
    FString Text;
    if (!Filename.empty() && FFileHelper::LoadFileToString(Text, Filename.c_str()))
    {
        FString Section;
        for (const FString& RawLine : StringUtils::ParseIntoArray(Text, "\n"))
        {
            const std::string_view Line = StringUtils::TrimStartAndEnd(RawLine);
            if (Line.empty() || Line[0] == ';')
            {
                continue;
            }
            if (Line.front() == '[' && Line.back() == ']')
            {
                // Later keys belong to this section until the next header. Keys before the first
                // header go under an empty section name.
                Section = FString(Line.substr(1, Line.size() - 2));
                continue;
            }
            // Splits at the first '=', so A=B=C gives key A with value B=C. Lines without one are
            // skipped, and a repeated key keeps its last value.
            const size_t Equals = Line.find('=');
            if (Equals != std::string_view::npos)
            {
                File[Section][FString(StringUtils::TrimStartAndEnd(Line.substr(0, Equals)))] =
                    FString(StringUtils::TrimStartAndEnd(Line.substr(Equals + 1)));
            }
        }
    }
    return Files.emplace(Filename, std::move(File)).first->second;
}

// Rebuilds the whole file from the map. Comments and unparsed lines were dropped by Find, so they
// do not appear in the output.
bool FConfigCacheIni::Write(const FString& Filename, const FFile& File) const
{
    FString Text;
    for (const auto& [Section, Values] : File)
    {
        Text += "[" + Section + "]\n";
        for (const auto& [Key, Value] : Values)
        {
            Text += Key + "=" + Value + "\n";
        }
        Text += "\n";
    }
    const std::span<const uint8> Bytes(reinterpret_cast<const uint8*>(Text.data()), Text.size());
    return static_cast<bool>(FFileHelper::WriteFileAtomically(Filename.c_str(), Bytes));
}

// OutValue changes only when the key is found, so a caller can put its default there beforehand.
bool FConfigCacheIni::GetString(const char* Section, const char* Key, FString& OutValue,
                                const FString& Filename)
{
    if (Filename.empty())
    {
        return false;
    }
    const FFile& File = Find(Filename);
    auto SectionIt = File.find(Section);
    if (SectionIt == File.end())
    {
        return false;
    }
    auto KeyIt = SectionIt->second.find(Key);
    if (KeyIt == SectionIt->second.end())
    {
        return false;
    }
    OutValue = KeyIt->second;
    return true;
}

void FConfigCacheIni::SetString(const char* Section, const char* Key, const FString& Value,
                                const FString& Filename)
{
    if (Filename.empty())
    {
        return;
    }
    FFile& File = Find(Filename);
    // Creates the section or key when missing. The map is updated before Write because Write saves
    // the whole map.
    File[Section][Key] = Value;
    Write(Filename, File);
}

bool FConfigCacheIni::GetBool(const char* Section, const char* Key, bool& OutValue, const FString& Filename)
{
    FString Text;
    if (!GetString(Section, Key, Text, Filename))
    {
        return false;
    }
    // Anything else, such as "on" or an empty value, reads as false. The return value tells
    // whether the key exists, not what it holds.
    OutValue = StringUtils::Equals(Text, "True", ESearchCase::IgnoreCase) || Text == "1" ||
               StringUtils::Equals(Text, "Yes", ESearchCase::IgnoreCase);
    return true;
}

void FConfigCacheIni::SetBool(const char* Section, const char* Key, bool Value, const FString& Filename)
{
    SetString(Section, Key, Value ? "True" : "False", Filename);
}

// The next access reads the file from disk again.
void FConfigCacheIni::UnloadFile(const FString& Filename)
{
    Files.erase(Filename);
}
