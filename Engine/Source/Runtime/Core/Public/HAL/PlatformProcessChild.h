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
    // When set, the job's watcher starts the child, which leads a process group of its own; the
    // child and everything it starts end when the job is terminated or closed, or the program dies.
    std::shared_ptr<FPlatformProcessJob> Job;
    // Without a job: the child gets SIGKILL when the thread that started it ends (the starting
    // thread must outlive the child; it normally waits for it).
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
    FPlatformChildProcess(pid_t InPid, int InOutputFd, int InStatusFd);
    static std::unique_ptr<FPlatformChildProcess> LaunchInJob(const FPlatformChildProcessParams& Params,
                                                              int (&OutputPipe)[2], int (&StatusPipe)[2],
                                                              FString& OutError);

    pid_t Pid;
    int OutputFd;
    // For a child of a job's watcher: the watcher writes the wait status here when it reaps it.
    int StatusFd;
    bool bReaped = false;
    uint32 ExitCode = 0;
};

// A kill-on-close job. A watcher process, forked when the job is made, starts the job's children
// and is their subreaper, so every process they start, even one that leaves their group or
// session, stays its descendant. Terminate kills all of them and every attached process; so does
// closing the job (its last owner goes; children hold it weakly) and so does this program's death,
// which the watcher sees as the end of its socket. Any thread.
class FPlatformProcessJob
{
public:
    FPlatformProcessJob();
    ~FPlatformProcessJob();
    FPlatformProcessJob(const FPlatformProcessJob&) = delete;
    FPlatformProcessJob& operator=(const FPlatformProcessJob&) = delete;

    // Ties a process this program did not start to the job. False when the id names no process
    // this program may signal, or the watcher could not be started.
    bool AttachProcess(pid_t ProcessId);
    // Kills every child, every process they started and every attached process; returns how many
    // children and attached processes were still running. The job stays usable.
    int32 Terminate();
    // Children not yet ended plus attached processes still running.
    int32 NumAttached() const;

private:
    friend class FPlatformChildProcess;
    // Has the watcher start Params' program with the given output and status descriptors. The
    // child's id, or minus the errno of the failed step.
    pid_t Spawn(const FPlatformChildProcessParams& Params, int OutputWrite, int StatusWrite);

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
