// Child processes: start with explicit descriptors, read their merged output, wait, and ask whether a
// process id is alive. Any thread; one FPlatformChildProcess is used by one thread at a time.
#pragma once
#include "CoreTypes.h"

#include <memory>
#include <sys/types.h>
#include <vector>

class FPlatformProcessJob;

struct FPlatformChildProcessParams
{
    // Path handed to execv; no search along PATH.
    FString Program;
    // The whole argument vector, argv[0] included.
    std::vector<FString> Arguments;
    // The child changes into this folder before exec; empty keeps the parent's.
    FString WorkingDirectory;
    // When set, the child leads a process group of its own and is attached to the job, so that
    // terminating the job ends it and everything it starts.
    std::shared_ptr<FPlatformProcessJob> Job;
    // The child gets SIGKILL when the thread that started it ends (the starting thread must outlive
    // the child; it normally waits for it).
    bool bKillWhenParentThreadEnds = true;
};

// A started child. Standard input is /dev/null; standard output and error share one pipe; every
// other descriptor of the parent is closed in the child. The destructor neither kills nor waits:
// call Wait (or let the job end it) first.
class FPlatformChildProcess
{
public:
    // Starts the program. Null on failure, with OutError set to "<step> <errno>" where step is
    // "CreatePipe" (no pipe) or "CreateProcess" (fork, chdir or exec failed; the child's errno is
    // passed back before it exits).
    static std::unique_ptr<FPlatformChildProcess> Launch(const FPlatformChildProcessParams& Params,
                                                         FString& OutError);
    ~FPlatformChildProcess();
    FPlatformChildProcess(const FPlatformChildProcess&) = delete;
    FPlatformChildProcess& operator=(const FPlatformChildProcess&) = delete;

    pid_t GetPid() const { return Pid; }

    // Reads the output until the pipe closes (the child and all it started have ended or closed
    // it). Keeps the last KeepLastBytes bytes; older bytes are dropped so the child never blocks.
    FString ReadOutputUntilClosed(size_t KeepLastBytes);

    // Waits for the child without a time limit. The exit code, or 128 + the signal for a child
    // that a signal ended. Further calls return the same value.
    uint32 Wait();

private:
    FPlatformChildProcess(pid_t InPid, int InOutputFd, std::weak_ptr<FPlatformProcessJob> InJob);

    pid_t Pid;
    int OutputFd;
    std::weak_ptr<FPlatformProcessJob> Job;
    bool bReaped = false;
    uint32 ExitCode = 0;
};

// A set of attached process groups that ends together: Terminate sends SIGKILL to every attached
// group, and so does the destructor (the job closes with its last owner; children hold it weakly). Groups
// detach themselves when their leader has been waited for. Any thread.
class FPlatformProcessJob
{
public:
    FPlatformProcessJob();
    ~FPlatformProcessJob();
    FPlatformProcessJob(const FPlatformProcessJob&) = delete;
    FPlatformProcessJob& operator=(const FPlatformProcessJob&) = delete;

    void Attach(pid_t ProcessGroup);
    void Detach(pid_t ProcessGroup);
    // Kills every attached group; returns how many were signalled.
    int32 Terminate();
    int32 NumAttached() const;

private:
    struct FState;
    std::unique_ptr<FState> State;
};

class FPlatformProcessLiveness
{
public:
    // False when no such process exists or it has ended but not been reaped (a zombie); a process
    // that exists but may not be signalled (another user's) counts as alive.
    static bool IsProcessAlive(uint32 ProcessId);
};
