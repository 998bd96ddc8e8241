// FOCCProcessJob: ties one external process to this program's lifetime. The process is killed when
// the job is destroyed or when this program dies, however it dies. Game thread.
#pragma once
#include "CoreTypes.h"
#include <memory>
#include <sys/types.h>

class FOCCProcessJob
{
public:
    // Null when ProcessId names no process this program may signal.
    static std::unique_ptr<FOCCProcessJob> Attach(int32 ProcessId);
    // Kills the attached process (if it still runs) and stops the watcher.
    ~FOCCProcessJob();
    FOCCProcessJob(const FOCCProcessJob&) = delete;
    FOCCProcessJob& operator=(const FOCCProcessJob&) = delete;

    int32 GetProcessId() const { return ProcessId; }

private:
    FOCCProcessJob(int32 InProcessId, int InProcessFd, int InLifelineFd, pid_t InWatcherPid);

    int32 ProcessId;
    // A pidfd: signals reach exactly the attached process even if its id is reused later.
    int ProcessFd;
    // Write end of the watcher's lifeline; the watcher kills the process when it reads end-of-file,
    // which happens when this end closes, including when the kernel closes it at our death.
    int LifelineFd;
    pid_t WatcherPid;
};
