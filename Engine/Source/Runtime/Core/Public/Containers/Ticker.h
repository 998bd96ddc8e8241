// Callbacks run once per frame (or after a delay) by a ticker; the core ticker is ticked by the
// engine loop on the game thread. Adding and removing are thread-safe.
#pragma once
#include "CoreTypes.h"
#include "Templates/Function.h"
#include <memory>
#include <mutex>
#include <vector>

class FTSTicker
{
public:
    struct FElement;
    using FTickerDelegate = TFunction<bool(float)>;

    // Names one registration; stays valid while the registration lives.
    class FDelegateHandle
    {
    public:
        FDelegateHandle() = default;
        bool IsValid() const { return !Element.expired(); }
        void Reset() { Element.reset(); }

    private:
        friend class FTSTicker;
        explicit FDelegateHandle(std::weak_ptr<FElement> InElement) : Element(std::move(InElement)) {}
        std::weak_ptr<FElement> Element;
    };

    FTSTicker();
    ~FTSTicker();
    FTSTicker(const FTSTicker&) = delete;
    FTSTicker& operator=(const FTSTicker&) = delete;

    // The ticker the engine loop ticks first in every frame.
    static FTSTicker& GetCoreTicker();

    // The delegate first fires once DelaySeconds of ticked time have passed (0: on the next tick),
    // then every DelaySeconds; it gets the frame's delta time and returns false to be removed.
    // A delegate added during a tick first fires on a later tick.
    FDelegateHandle AddTicker(FTickerDelegate Delegate, float DelaySeconds = 0.0f);
    // Name labels the registration for the caller's readers; it does not change behaviour.
    FDelegateHandle AddTicker(const char* Name, float DelaySeconds, FTickerDelegate Delegate);

    // Safe from inside any ticker delegate, its own included. From another thread it waits until a
    // run of that delegate in progress has returned, so the caller may then free what it captured.
    static void RemoveTicker(FDelegateHandle Handle);

    // Advances the ticker's time by DeltaTime and fires the due delegates in the order they were
    // added. One thread ticks a given ticker.
    void Tick(float DeltaTime);

private:
    std::mutex Mutex;
    std::vector<std::shared_ptr<FElement>> Elements;
    double CurrentTime = 0.0;
};
