// A value produced on one thread and awaited on others: TPromise sets it once, TFuture reads it.
// Any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace Velmora::Detail
{
template <typename T> using TFutureValue = std::conditional_t<std::is_void_v<T>, bool, T>;

template <typename T> class TFutureState
{
public:
    template <typename... ArgTypes> void Emplace(ArgTypes&&... Args)
    {
        {
            std::lock_guard Lock(Mutex);
            if (Value.has_value())
                return; // the first value wins; a promise is fulfilled once
            Value.emplace(std::forward<ArgTypes>(Args)...);
        }
        Condition.notify_all();
    }
    bool IsReady() const
    {
        std::lock_guard Lock(Mutex);
        return Value.has_value();
    }
    const TFutureValue<T>& Wait() const
    {
        std::unique_lock Lock(Mutex);
        Condition.wait(Lock, [this] { return Value.has_value(); });
        return *Value;
    }
    bool WaitFor(double Seconds) const
    {
        std::unique_lock Lock(Mutex);
        return Condition.wait_for(Lock, std::chrono::duration<double>(Seconds),
                                  [this] { return Value.has_value(); });
    }

private:
    mutable std::mutex Mutex;
    mutable std::condition_variable Condition;
    std::optional<TFutureValue<T>> Value;
};
} // namespace Velmora::Detail

template <typename T> class TFuture
{
public:
    TFuture() = default;
    explicit TFuture(std::shared_ptr<Velmora::Detail::TFutureState<T>> InState) : State(std::move(InState)) {}

    // A default-constructed or reset future has no state; the other calls need one.
    bool IsValid() const { return State != nullptr; }
    bool IsReady() const { return State->IsReady(); }
    void Wait() const { State->Wait(); }
    // Returns whether the value arrived within Seconds.
    bool WaitFor(double Seconds) const { return State->WaitFor(Seconds); }
    // Waits for the value.
    const Velmora::Detail::TFutureValue<T>& Get() const requires(!std::is_void_v<T>) { return State->Wait(); }
    void Get() const requires std::is_void_v<T> { State->Wait(); }
    void Reset() { State.reset(); }

private:
    std::shared_ptr<Velmora::Detail::TFutureState<T>> State;
};

template <typename T> class TPromise
{
public:
    TPromise() : State(std::make_shared<Velmora::Detail::TFutureState<T>>()) {}

    TFuture<T> GetFuture() const { return TFuture<T>(State); }
    template <typename U> void SetValue(U&& Value) requires(!std::is_void_v<T>)
    {
        State->Emplace(std::forward<U>(Value));
    }
    void SetValue() requires std::is_void_v<T> { State->Emplace(true); }

private:
    std::shared_ptr<Velmora::Detail::TFutureState<T>> State;
};
