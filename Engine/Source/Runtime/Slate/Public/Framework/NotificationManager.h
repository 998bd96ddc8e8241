// Notifications: toast messages. Headless they are recorded (text and timing) and logged; they expire
// after their fade-in, expire and fade-out times have passed in the application's ticks.
#pragma once
#include "CoreTypes.h"
#include <memory>
#include <vector>

struct FNotificationInfo
{
    explicit FNotificationInfo(FString InText) : Text(std::move(InText)) {}
    FString Text;
    bool bFireAndForget = true;
    float FadeInDuration = 0.5f;
    float FadeOutDuration = 2.0f;
    float ExpireDuration = 1.0f;
};

class SNotificationItem
{
public:
    explicit SNotificationItem(FNotificationInfo InInfo, double InStartTime)
        : Info(std::move(InInfo)), StartTime(InStartTime)
    {
    }
    const FNotificationInfo& GetInfo() const { return Info; }
    double GetStartTime() const { return StartTime; }
    void ExpireAndFadeout() { bExpired = true; }
    bool IsExpired(double Now) const;

private:
    FNotificationInfo Info;
    double StartTime;
    bool bExpired = false;
};

class FSlateNotificationManager
{
public:
    static FSlateNotificationManager& Get();

    std::shared_ptr<SNotificationItem> AddNotification(const FNotificationInfo& Info);
    // Every notification added so far, oldest first.
    const std::vector<std::shared_ptr<SNotificationItem>>& GetAllNotifications() const { return All; }
    int32 GetNumActiveNotifications(double Now) const;
    void Reset() { All.clear(); }
    // The time notifications are stamped with; the application advances it each frame.
    void SetTime(double Now) { Time = Now; }

private:
    std::vector<std::shared_ptr<SNotificationItem>> All;
    double Time = 0;
};
