// The one generator of the process: at most one generation at a time, each on its own thread,
// every child in one kill-on-close job. Any thread (the game thread in this program).
#pragma once
#include "QMAIGenerationWorker.h"

#include <functional>
#include <memory>
#include <thread>

using FQMAICompletion = std::function<void(QMAIWorkerResult)>;

enum class EQMAIStopResult : int32
{
    Idle = 0,
    Finished = 1,
    Killed = 2,
    TimedOut = 3,
};

class FQMAIGenerator
{
public:
    FQMAIGenerator();
    virtual ~FQMAIGenerator();
    FQMAIGenerator(const FQMAIGenerator&) = delete;
    FQMAIGenerator& operator=(const FQMAIGenerator&) = delete;

    void Configure(const FString& Runner, const FString& Library, const FString& OnnxRuntime,
                   const FString& OpenCV, const FString& CacheRoot);
    // False when busy, stopping, or the thread could not be started; the request and the callback
    // are then dropped uncalled. The callback runs on the generation thread.
    bool Submit(QMAIGenerationRequest Request, FQMAICompletion OnComplete);
    void RequestCancel();
    bool IsBusy() const;
    // Cancels, waits up to WaitMs for the generation, then kills the job and waits 3 s more.
    EQMAIStopResult Stop(int64 WaitMs);

    const std::shared_ptr<FQMAIGeneratorState>& GetState() const { return State; }

protected:
    // Starts the generation thread; throws std::system_error when the system refuses one.
    virtual std::thread StartThread(std::function<void()> Body);

private:
    std::shared_ptr<FQMAIGeneratorState> State;
    std::thread Worker;
};
