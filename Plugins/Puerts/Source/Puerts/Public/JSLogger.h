// Where an environment's script output and script errors go. Game thread.
#pragma once
#include "CoreTypes.h"

namespace puerts
{
// console.log/info/warn/error map to Log/Info/Warn/Error; script errors (a module not found, an
// uncaught exception, an unhandled rejection) arrive through Error with their message and stack.
class ILogger
{
public:
    virtual ~ILogger() = default;
    virtual void Log(const FString& Message) const = 0;
    virtual void Info(const FString& Message) const = 0;
    virtual void Warn(const FString& Message) const = 0;
    virtual void Error(const FString& Message) const = 0;
};

// Writes into the engine log, category LogPuerts, at Log, Display, Warning and Error.
class FDefaultLogger : public ILogger
{
public:
    void Log(const FString& Message) const override;
    void Info(const FString& Message) const override;
    void Warn(const FString& Message) const override;
    void Error(const FString& Message) const override;
};
} // namespace puerts
