/*
 * Reads a plugin descriptor from JSON text or from a file. Parsing fills a temporary that replaces
 * the object only when all the parts were valid, so a failed read leaves the old values in place.
 */
#include "PluginDescriptor.h"

#include "DescriptorReading.h"

#include "Dom/JsonObject.h"

bool FPluginDescriptor::Read(const FString& Text, FString& OutFailReason)
{
    std::shared_ptr<FJsonObject> Object;
    if (!DescriptorReading::ParseObject(Text, Object, OutFailReason))
        return false;

    // A new object, so a field absent from this text does not keep a value from an earlier Read.
    FPluginDescriptor Parsed;
    if (const std::shared_ptr<FJsonValue> Name = Object->TryGetField("FriendlyName");
        Name && !Name->TryGetString(Parsed.FriendlyName))
    {
        OutFailReason = "\"FriendlyName\" is not a string";
        return false;
    }
    // Only a written true or false sets Enabled or Disabled; an absent field keeps the member's
    // initial value.
    if (const std::shared_ptr<FJsonValue> Enabled = Object->TryGetField("EnabledByDefault"))
    {
        bool bEnabled = false;
        if (!Enabled->TryGetBool(bEnabled))
        {
            OutFailReason = "\"EnabledByDefault\" is not a boolean";
            return false;
        }
        Parsed.EnabledByDefault =
            bEnabled ? EPluginEnabledByDefault::Enabled : EPluginEnabledByDefault::Disabled;
    }
    if (!DescriptorReading::ReadModules(*Object, Parsed.Modules, OutFailReason) ||
        !DescriptorReading::ReadPluginReferences(*Object, Parsed.Plugins, OutFailReason))
        return false;

    *this = std::move(Parsed);
    return true;
}

bool FPluginDescriptor::Load(const FString& FileName, FString& OutFailReason)
{
    FString Text;
    // When the file cannot be read, the parse is skipped and the reason from LoadText stands.
    return DescriptorReading::LoadText(FileName, Text, OutFailReason) && Read(Text, OutFailReason);
}
