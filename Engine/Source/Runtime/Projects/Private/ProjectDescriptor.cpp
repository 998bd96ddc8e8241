/*
 * Parses project JSON into a fresh descriptor, which replaces the current one only after both of
 * its lists were read.
 */
#include "ProjectDescriptor.h"

#include "DescriptorReading.h"

#include "Dom/JsonObject.h"

bool FProjectDescriptor::Read(const FString& Text, FString& OutFailReason)
{
    std::shared_ptr<FJsonObject> Object;
    if (!DescriptorReading::ParseObject(Text, Object, OutFailReason))
        return false;

    FProjectDescriptor Parsed;
    if (!DescriptorReading::ReadModules(*Object, Parsed.Modules, OutFailReason) ||
        !DescriptorReading::ReadPluginReferences(*Object, Parsed.Plugins, OutFailReason))
        return false;

    *this = std::move(Parsed);
    return true;
}

bool FProjectDescriptor::Load(const FString& FileName, FString& OutFailReason)
{
    FString Text;
    // A failed LoadText ends the call with its own reason, and Read never sees the text.
    return DescriptorReading::LoadText(FileName, Text, OutFailReason) && Read(Text, OutFailReason);
}
