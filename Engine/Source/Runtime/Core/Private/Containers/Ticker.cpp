/*
 * Calls delegates after a delay, measured on a clock that advances only through Tick. A delegate
 * that returns true is scheduled again, and one that returns false is dropped. Mutex guards the
 * clock and the list, while each element's RunMutex covers its delegate call, so delegates can add
 * or remove tickers as they run.
 */
#include "Containers/Ticker.h"

#include "ThreadingState.h"

struct FTSTicker::FElement
{
    FTickerDelegate Delegate;
    // Absolute time on the ticker's clock, whereas DelaySeconds is the interval.
    double FireTime = 0.0;
    double DelaySeconds = 0.0;
    // Held while the delegate runs; recursive so the delegate can remove itself.
    std::recursive_mutex RunMutex;
    std::atomic<bool> bRemoved{false};
};

FTSTicker::FTSTicker() = default;
FTSTicker::~FTSTicker() = default;

FTSTicker& FTSTicker::GetCoreTicker()
{
    return GetCoreThreadingState().CoreTicker;
}

FTSTicker::FDelegateHandle FTSTicker::AddTicker(FTickerDelegate Delegate, float DelaySeconds)
{
    auto Element = std::make_shared<FElement>();
    Element->Delegate = std::move(Delegate);
    Element->DelaySeconds = DelaySeconds;
    std::lock_guard Lock(Mutex);
    Element->FireTime = CurrentTime + Element->DelaySeconds;
    Elements.push_back(Element);
    return FDelegateHandle(Element);
}

FTSTicker::FDelegateHandle FTSTicker::AddTicker(const char* /*Name*/, float DelaySeconds,
                                                FTickerDelegate Delegate)
{
    return AddTicker(std::move(Delegate), DelaySeconds);
}

// Waits for a delegate running on another thread, so once this returns it is not called again. The
// element itself is dropped by a later Tick. A handle whose element is gone is ignored.
void FTSTicker::RemoveTicker(FDelegateHandle Handle)
{
    if (std::shared_ptr<FElement> Element = Handle.Element.lock())
    {
        std::lock_guard Running(Element->RunMutex);
        Element->bRemoved.store(true);
    }
}

void FTSTicker::Tick(float DeltaTime)
{
    std::vector<std::shared_ptr<FElement>> Due;
    double Now;
    {
        std::lock_guard Lock(Mutex);
        CurrentTime += DeltaTime;
        Now = CurrentTime;
        // Emptying the list lets the delegates run without Mutex, which AddTicker needs.
        Due.swap(Elements);
    }

    std::vector<std::shared_ptr<FElement>> Kept;
    Kept.reserve(Due.size());
    for (const std::shared_ptr<FElement>& Element : Due)
    {
        if (Element->bRemoved.load())
            continue;
        if (Element->FireTime > Now)
        {
            Kept.push_back(Element);
            continue;
        }
        std::lock_guard Running(Element->RunMutex);
        // Checked again because a removal can complete between the first check and taking
        // RunMutex.
        if (Element->bRemoved.load())
            continue;
        if (Element->Delegate(DeltaTime) && !Element->bRemoved.load())
        {
            // Counted from now, not from the missed time: a 1.0 second ticker due at 1.0 but run
            // at 1.3 is next due at 2.3.
            Element->FireTime = Now + Element->DelaySeconds;
            Kept.push_back(Element);
        }
        else
        {
            Element->bRemoved.store(true);
        }
    }

    std::lock_guard Lock(Mutex);
    // Delegates added during the pass go after the ones that were already registered.
    Kept.insert(Kept.end(), Elements.begin(), Elements.end());
    Elements.swap(Kept);
}
