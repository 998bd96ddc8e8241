/*
 * Maps keys to navigation actions and keeps the list of on-screen notifications. A key without a
 * rule yields Invalid. AddNotification stamps an item with the manager's Time, and the item later
 * compares that stamp with the time a caller passes in, so both have to come from the same clock.
 */
#include "Framework/NavigationConfig.h"
#include "Framework/NotificationManager.h"

#include "Logging/LogMacros.h"

DEFINE_LOG_CATEGORY_STATIC(LogSlateNotifications, Log, All);

FNavigationConfig::FNavigationConfig()
{
    KeyActionRules.emplace(EKeys::Enter.KeyName, EUINavigationAction::Accept);
    KeyActionRules.emplace(EKeys::SpaceBar.KeyName, EUINavigationAction::Accept);
    KeyActionRules.emplace(EKeys::Virtual_Accept.KeyName, EUINavigationAction::Accept);
    KeyActionRules.emplace(EKeys::Escape.KeyName, EUINavigationAction::Back);
    KeyActionRules.emplace(EKeys::Virtual_Back.KeyName, EUINavigationAction::Back);
}

FNavigationConfig::~FNavigationConfig() = default;

EUINavigationAction FNavigationConfig::GetNavigationActionForKey(const FKey& InKey) const
{
    auto It = KeyActionRules.find(InKey.KeyName);
    return It != KeyActionRules.end() ? It->second : EUINavigationAction::Invalid;
}

bool SNotificationItem::IsExpired(double Now) const
{
    if (bExpired)
    {
        return true;
    }
    // Without fire-and-forget, age does not count and the item stays active until bExpired is set.
    if (!Info.bFireAndForget)
    {
        return false;
    }
    // With 0.5, 1 and 0.5 seconds, an item expires exactly 2 seconds after its start.
    return Now - StartTime >= Info.FadeInDuration + Info.ExpireDuration + Info.FadeOutDuration;
}

FSlateNotificationManager& FSlateNotificationManager::Get()
{
    static FSlateNotificationManager Manager;
    return Manager;
}

std::shared_ptr<SNotificationItem> FSlateNotificationManager::AddNotification(const FNotificationInfo& Info)
{
    auto Item = std::make_shared<SNotificationItem>(Info, Time);
    All.push_back(Item);
    UE_LOG(LogSlateNotifications, Display, "%s", Info.Text);
    return Item;
}

int32 FSlateNotificationManager::GetNumActiveNotifications(double Now) const
{
    int32 Count = 0;
    for (const auto& Item : All)
    {
        // Expired items are skipped here, not removed from the list.
        Count += Item->IsExpired(Now) ? 0 : 1;
    }
    return Count;
}
