// Runs a callable elsewhere and hands its result back through a TFuture. Any thread.
#pragma once
#include "Async/Future.h"
#include "Async/TaskGraphInterfaces.h"
#include "Templates/Function.h"
#include <memory>
#include <type_traits>
#include <utility>

enum class EAsyncExecution
{
    // A task worker.
    TaskGraph,
    // The game-thread queue, drained by the engine loop.
    TaskGraphMainThread,
    // A thread of its own, started for this call.
    Thread,
    // A thread of GThreadPool.
    ThreadPool
};

namespace Velmora::Detail
{
void LaunchAsync(EAsyncExecution Execution, TFunction<void()> Work);
}

template <typename CallableType>
auto Async(EAsyncExecution Execution, CallableType&& Callable)
    -> TFuture<std::invoke_result_t<std::decay_t<CallableType>&>>
{
    using ResultType = std::invoke_result_t<std::decay_t<CallableType>&>;
    auto State = std::make_shared<Velmora::Detail::TFutureState<ResultType>>();
    // Shared so that move-only callables fit the copyable task wrapper.
    auto Function = std::make_shared<std::decay_t<CallableType>>(std::forward<CallableType>(Callable));
    Velmora::Detail::LaunchAsync(Execution,
                                 [State, Function]()
                                 {
                                     if constexpr (std::is_void_v<ResultType>)
                                     {
                                         (*Function)();
                                         State->Emplace(true);
                                     }
                                     else
                                     {
                                         State->Emplace((*Function)());
                                     }
                                 });
    return TFuture<ResultType>(State);
}
