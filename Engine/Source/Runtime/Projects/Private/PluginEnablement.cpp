/*
 * Decides which plugins are enabled and in which order they load. Decide fills a map from name to
 * flag with the defaults, lets the project override them, switches on what enabled plugins need,
 * switches off those whose needs cannot be met, and sorts what is left. The order matters:
 * LoadOrder relies on the needs of an enabled plugin being enabled too. The map keeps the same
 * names as Plugins throughout, which is why lookups there are dereferenced without a check.
 */
#include "PluginEnablement.h"

#include "ProjectsLog.h"

#include "String/StringUtils.h"

#include <set>

namespace
{
// A descriptor that leaves the choice open is decided by where the plugin was found: on for the
// project's own plugins, off for others.
bool StartsEnabled(const FPlugin& Plugin)
{
    switch (Plugin.GetDescriptor().EnabledByDefault)
    {
    case EPluginEnabledByDefault::Enabled:
        return true;
    case EPluginEnabledByDefault::Disabled:
        return false;
    case EPluginEnabledByDefault::Unspecified:
        break;
    }
    return Plugin.GetLoadedFrom() == EPluginLoadedFrom::Project;
}

// The plugins this one needs: its references that switch a plugin on, each name once.
std::set<FString> NeedsOf(const FPlugin& Plugin)
{
    std::set<FString> Needs;
    for (const FPluginReferenceDescriptor& Reference : Plugin.GetDescriptor().Plugins)
    {
        // A reference to the plugin itself is dropped, as it would leave a count in LoadOrder that
        // never reaches zero. A reference with the flag off is ignored, so one plugin cannot
        // switch off another.
        if (Reference.bEnabled && Reference.Name != Plugin.GetName())
            Needs.insert(Reference.Name);
    }
    return Needs;
}

using FEnabledByName = std::map<FString, bool, std::less<>>;

void ApplyProject(const FPluginsByName& Plugins, const FProjectDescriptor& Project, FEnabledByName& Enabled)
{
    for (const FPluginReferenceDescriptor& Reference : Project.Plugins)
    {
        // Only names that were found are written, which keeps the map's keys equal to those of
        // Plugins. Switching off a plugin that was not found passes silently.
        if (Plugins.contains(Reference.Name))
        {
            Enabled[Reference.Name] = Reference.bEnabled;
        }
        else if (Reference.bEnabled)
        {
            UE_LOG(LogPluginManager, Error, "The project enables plugin '%s', which was not found.",
                   Reference.Name);
        }
    }
}

// Follows needs through any number of steps: if A is on and needs B, and B needs C, then B and C
// are switched on in turn. This comes after the project's choices, so a plugin the project
// disabled is switched on again when an enabled one needs it.
void EnableNeededPlugins(const FPluginsByName& Plugins, FEnabledByName& Enabled)
{
    std::vector<FString> Pending;
    for (const auto& [Name, bEnabled] : Enabled)
    {
        if (bEnabled)
            Pending.push_back(Name);
    }
    // Pending grows inside the loop, so it is walked by index; a push_back could invalidate
    // iterators. A name is added only when its flag turns from false to true, so the loop ends
    // even when needs form a cycle.
    for (size_t Index = 0; Index < Pending.size(); ++Index)
    {
        for (const FString& Need : NeedsOf(*Plugins.find(Pending[Index])->second))
        {
            const auto Found = Enabled.find(Need);
            // A need that was not found is left for DisablePluginsWithUnmetNeeds to report.
            if (Found != Enabled.end() && !Found->second)
            {
                Found->second = true;
                Pending.push_back(Need);
            }
        }
    }
}

// Repeated until nothing changes, because switching one plugin off can leave another without a need.
void DisablePluginsWithUnmetNeeds(const FPluginsByName& Plugins, FEnabledByName& Enabled)
{
    // Flags only go from true to false here, so the loop ends. If A needs B and B needs a missing
    // C, the first pass leaves A on and switches B off, the second switches A off, and the third
    // changes nothing.
    for (bool bChanged = true; bChanged;)
    {
        bChanged = false;
        for (auto& [Name, bEnabled] : Enabled)
        {
            if (!bEnabled)
                continue;
            for (const FString& Need : NeedsOf(*Plugins.find(Name)->second))
            {
                const auto Found = Enabled.find(Need);
                if (Found == Enabled.end())
                {
                    UE_LOG(LogPluginManager, Error,
                           "Plugin '%s' stays disabled: it needs plugin '%s', which was not found.", Name,
                           Need);
                }
                else if (!Found->second)
                {
                    // EnableNeededPlugins has already switched on the known needs of enabled
                    // plugins, so one that is off here was switched off by this loop.
                    UE_LOG(LogPluginManager, Error,
                           "Plugin '%s' stays disabled: it needs plugin '%s', which is disabled.", Name,
                           Need);
                }
                else
                {
                    continue;
                }
                bEnabled = false;
                bChanged = true;
                // One unmet need is enough, and stopping here gives a single message for the
                // plugin.
                break;
            }
        }
    }
}

// Kahn's order with the ready set kept sorted, so ties go by name.
std::vector<FString> LoadOrder(const FPluginsByName& Plugins, const FEnabledByName& Enabled)
{
    std::map<FString, size_t, std::less<>> UnmetCount;
    std::map<FString, std::vector<FString>, std::less<>> Dependents;
    std::set<FString> Ready;
    for (const auto& [Name, bEnabled] : Enabled)
    {
        if (!bEnabled)
            continue;
        const std::set<FString> Needs = NeedsOf(*Plugins.find(Name)->second);
        // Counts the needs not yet placed in Order. Disabled plugins get no entry, so the size of
        // the map is the number of plugins to place.
        UnmetCount[Name] = Needs.size();
        for (const FString& Need : Needs)
            Dependents[Need].push_back(Name);
        if (Needs.empty())
            Ready.insert(Name);
    }
    std::vector<FString> Order;
    while (!Ready.empty())
    {
        // Copied, because the erase destroys the element.
        const FString Name = *Ready.begin();
        Ready.erase(Ready.begin());
        Order.push_back(Name);
        for (const FString& Dependent : Dependents[Name])
        {
            // Needs are unique within a plugin, so zero is reached exactly when the last one is
            // placed. If A needs B and C, A becomes ready only after both, giving B, C, A.
            if (--UnmetCount[Dependent] == 0)
                Ready.insert(Dependent);
        }
    }
    // What is left is part of a cycle or depends on one: if A and B need each other and C needs A,
    // all three remain.
    if (Order.size() < UnmetCount.size())
    {
        std::vector<FString> Rest;
        for (const auto& [Name, Count] : UnmetCount)
        {
            if (Count > 0)
                Rest.push_back(Name);
        }
        UE_LOG(LogPluginManager, Error,
               "Plugins %s cannot be ordered: their dependencies form a cycle; they load by name.",
               StringUtils::Join(Rest, ", "));
        // They are still enabled, so they are appended instead of dropped, by name because the map
        // they come from is sorted.
        Order.insert(Order.end(), Rest.begin(), Rest.end());
    }
    return Order;
}
} // namespace

namespace PluginEnablement
{
// Project may be null, in which case the defaults alone are the starting point. The result holds
// only enabled plugins, with a plugin after those it needs unless a cycle prevents it.
std::vector<std::shared_ptr<FPlugin>> Decide(const FPluginsByName& Plugins, const FProjectDescriptor* Project)
{
    FEnabledByName Enabled;
    for (const auto& [Name, Plugin] : Plugins)
        Enabled[Name] = StartsEnabled(*Plugin);
    if (Project)
        ApplyProject(Plugins, *Project, Enabled);
    EnableNeededPlugins(Plugins, Enabled);
    DisablePluginsWithUnmetNeeds(Plugins, Enabled);

    // Written for disabled plugins too, so a flag from an earlier decision does not survive.
    for (const auto& [Name, bEnabled] : Enabled)
        Plugins.find(Name)->second->SetEnabled(bEnabled);
    std::vector<std::shared_ptr<FPlugin>> Ordered;
    for (const FString& Name : LoadOrder(Plugins, Enabled))
        Ordered.push_back(Plugins.find(Name)->second);
    return Ordered;
}
} // namespace PluginEnablement
