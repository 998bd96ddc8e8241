/*
 * Forwards each message to the LogPuerts category, one method per severity; Info maps to Display,
 * and no method keeps state between calls.
 */
#include "JSLogger.h"

#include "PuertsLog.h"

namespace puerts
{
void FDefaultLogger::Log(const FString& Message) const
{
    UE_LOG(LogPuerts, Log, "%s", Message);
}

void FDefaultLogger::Info(const FString& Message) const
{
    UE_LOG(LogPuerts, Display, "%s", Message);
}

void FDefaultLogger::Warn(const FString& Message) const
{
    UE_LOG(LogPuerts, Warning, "%s", Message);
}

void FDefaultLogger::Error(const FString& Message) const
{
    UE_LOG(LogPuerts, Error, "%s", Message);
}
} // namespace puerts
