/*
 * Turns descriptor JSON into lists of modules and plugin references, stopping at the first problem
 * with a reason that says where it is. The two list readers share the local helpers: FindArray
 * fetches the list, EntryObject checks that an element is an object, and ReadRequiredName gets the
 * name that later messages quote. Results gather in a local vector and move to the output only
 * when the whole list is valid, so a failed read leaves the caller's list as it was.
 */
#include "DescriptorReading.h"

#include "Dom/JsonObject.h"
#include "Misc/FileHelper.h"
#include "Serialization/JsonSerializer.h"
#include "String/Printf.h"

namespace
{
// A present field of the wrong kind is an error; an absent one leaves OutValue alone.
bool ReadOptionalString(const FJsonObject& Object, const char* Field, FString& OutValue,
                        FString& OutFailReason)
{
    const std::shared_ptr<FJsonValue> Value = Object.TryGetField(Field);
    if (!Value)
        return true;
    if (!Value->TryGetString(OutValue))
    {
        OutFailReason = Printf("\"%s\" is not a string", FString(Field));
        return false;
    }
    return true;
}

// Null means failure, with the reason set. An absent field gives an empty array instead, so the
// callers loop zero times and succeed. An array that was found belongs to the JSON value, so
// Object has to outlive the returned pointer.
const FJsonValueArrayType* FindArray(const FJsonObject& Object, const char* Field, FString& OutFailReason)
{
    // Static because its address is returned.
    static const FJsonValueArrayType Empty;
    const std::shared_ptr<FJsonValue> Value = Object.TryGetField(Field);
    if (!Value)
        return &Empty;
    const FJsonValueArrayType* Array = nullptr;
    if (!Value->TryGetArray(Array))
    {
        OutFailReason = Printf("\"%s\" is not an array", FString(Field));
        return nullptr;
    }
    return Array;
}

// Index must be below Array.size(), and the result borrows from the array element. Messages count
// from 0, so the second element is reported as entry 1.
const FJsonObject* EntryObject(const FJsonValueArrayType& Array, size_t Index, const char* Field,
                               FString& OutFailReason)
{
    const std::shared_ptr<FJsonObject>* Entry = nullptr;
    // An element can be a null pointer, so it is tested before it is asked for its object.
    if (!Array[Index] || !Array[Index]->TryGetObject(Entry))
    {
        OutFailReason =
            Printf("entry %d of \"%s\" is not an object", static_cast<int32>(Index), FString(Field));
        return nullptr;
    }
    return Entry->get();
}

// An empty name is refused in the same way as one that cannot be read, since the name identifies
// the entry from here on.
bool ReadRequiredName(const FJsonObject& Entry, size_t Index, const char* Field, FString& OutName,
                      FString& OutFailReason)
{
    if (!Entry.TryGetStringField("Name", OutName) || OutName.empty())
    {
        OutFailReason =
            Printf("entry %d of \"%s\" has no \"Name\"", static_cast<int32>(Index), FString(Field));
        return false;
    }
    return true;
}
} // namespace

namespace DescriptorReading
{
bool ParseObject(const FString& Text, std::shared_ptr<FJsonObject>& OutObject, FString& OutFailReason)
{
    // Kept apart from OutFailReason so that the parser's text can be given a prefix.
    FString Error;
    if (!FJsonSerializer::Deserialize(Text, OutObject, &Error))
    {
        OutFailReason = "not a JSON object: " + Error;
        return false;
    }
    return true;
}

// The reason leaves out the file name; PluginDiscovery adds it when it logs.
bool LoadText(const FString& FileName, FString& OutText, FString& OutFailReason)
{
    if (!FFileHelper::LoadFileToString(OutText, FileName.c_str()))
    {
        OutFailReason = "the file cannot be read";
        return false;
    }
    return true;
}

bool ReadModules(const FJsonObject& Object, std::vector<FModuleDescriptor>& OutModules,
                 FString& OutFailReason)
{
    const FJsonValueArrayType* Array = FindArray(Object, "Modules", OutFailReason);
    if (!Array)
        return false;
    std::vector<FModuleDescriptor> Modules;
    for (size_t Index = 0; Index < Array->size(); ++Index)
    {
        const FJsonObject* Entry = EntryObject(*Array, Index, "Modules", OutFailReason);
        FModuleDescriptor Module;
        // Entry is tested before it is dereferenced. Whichever helper failed has already set the
        // reason.
        if (!Entry || !ReadRequiredName(*Entry, Index, "Modules", Module.Name, OutFailReason))
            return false;

        FString Type;
        if (!Entry->TryGetStringField("Type", Type))
        {
            OutFailReason = Printf("module '%s' has no \"Type\"", Module.Name);
            return false;
        }
        // The match is exact, including case, so "runtime" is refused where "Runtime" is accepted.
        const std::optional<EHostType> HostType = ParseHostType(Type);
        if (!HostType)
        {
            OutFailReason = Printf("module '%s' has the unknown \"Type\" '%s'", Module.Name, Type);
            return false;
        }
        Module.Type = *HostType;

        // Starts as the name of the default, so an absent field goes through the same parse as a
        // written one and ends up as ELoadingPhase::Default.
        FString Phase = ToString(ELoadingPhase::Default);
        if (!ReadOptionalString(*Entry, "LoadingPhase", Phase, OutFailReason))
        {
            // The helper's reason knows only the field. It is read as an argument before the
            // assignment replaces it, giving for a module A: module 'A': "LoadingPhase" is not a
            // string.
            OutFailReason = Printf("module '%s': %s", Module.Name, OutFailReason);
            return false;
        }
        const std::optional<ELoadingPhase> LoadingPhase = ParseLoadingPhase(Phase);
        if (!LoadingPhase)
        {
            OutFailReason = Printf("module '%s' has the unknown \"LoadingPhase\" '%s'", Module.Name, Phase);
            return false;
        }
        Module.LoadingPhase = *LoadingPhase;
        Modules.push_back(std::move(Module));
    }
    OutModules = std::move(Modules);
    return true;
}

bool ReadPluginReferences(const FJsonObject& Object, std::vector<FPluginReferenceDescriptor>& OutReferences,
                          FString& OutFailReason)
{
    const FJsonValueArrayType* Array = FindArray(Object, "Plugins", OutFailReason);
    if (!Array)
        return false;
    std::vector<FPluginReferenceDescriptor> References;
    for (size_t Index = 0; Index < Array->size(); ++Index)
    {
        const FJsonObject* Entry = EntryObject(*Array, Index, "Plugins", OutFailReason);
        FPluginReferenceDescriptor Reference;
        if (!Entry || !ReadRequiredName(*Entry, Index, "Plugins", Reference.Name, OutFailReason))
            return false;
        // There is no default here: a reference without a readable flag fails the whole list.
        if (!Entry->TryGetBoolField("Enabled", Reference.bEnabled))
        {
            OutFailReason = Printf("plugin reference '%s' has no boolean \"Enabled\"", Reference.Name);
            return false;
        }
        // Repeated names are kept, in file order. What a repeat means is settled in
        // PluginEnablement, where the last project entry for a name wins.
        References.push_back(std::move(Reference));
    }
    OutReferences = std::move(References);
    return true;
}
} // namespace DescriptorReading
