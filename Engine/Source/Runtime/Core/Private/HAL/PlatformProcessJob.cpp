/*
 * Keeps a set of processes that can be counted and killed together, descendants of spawned
 * children included. The job's constructor forks a watcher process, and each later request goes to
 * it over a socket pair and is answered by one int32: a result, or a negative errno value. Between
 * requests the watcher reaps ended children and sends each wait status through that child's own
 * pipe. When the job's end of the socket closes, the watcher kills what is left and exits, and the
 * destructor waits for that.
 */
#include "HAL/PlatformProcessChild.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The watcher is forked from a program that may run many threads, so it makes only system calls:
// no allocation, no locks, no standard streams. Requests and replies are single packets on a
// SOCK_SEQPACKET pair; the descriptors of a spawned child travel with its request.
namespace
{
enum class ERequest : uint32
{
    Spawn,
    AttachProcess,
    Terminate,
    Count,
};

// Travels as raw bytes, which works because the watcher is a fork of the same program and shares
// this layout. Pid matters only to AttachProcess; the other requests send 0.
struct FRequestHeader
{
    ERequest Kind;
    int32 Pid;
};

// One entry of getdents64's buffer.
struct FDirent64
{
    uint64 Inode;
    int64 Next;
    unsigned short Length;
    unsigned char Type;
    // First byte of a longer NUL-terminated name; Length, not sizeof, gives the distance to the
    // next entry.
    char Name[1];
};
// Program, working folder and arguments, each NUL-terminated, after the header.
constexpr size_t MaxRequestBytes = 256 * 1024;
constexpr int MaxArguments = 4096;
// The tables have fixed sizes because the watcher cannot allocate. A request that finds its table
// full is answered with -EAGAIN.
constexpr int MaxChildren = 256;
constexpr int MaxAttached = 64;
// The child's side of its exec-error pipe after its descriptors are rearranged.
constexpr int ChildErrorFd = 3;

// A pidfd keeps naming the same process even after its number is reused, so a late kill cannot hit
// a stranger.
int PidFdOpen(pid_t Pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
}

int PidFdSendSignal(int PidFd, int Signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0));
}

// Pid 0 marks a free slot. The slot owns StatusFd until Reaped writes the status and closes it.
struct FWatchedChild
{
    pid_t Pid = 0;
    int StatusFd = -1;
};

struct FWatcher
{
    int Socket = -1;
    int SignalFd = -1;
    FWatchedChild Children[MaxChildren];
    int AttachedFds[MaxAttached];
    int NumAttachedFds = 0;
    alignas(FRequestHeader) char Buffer[MaxRequestBytes];
    // Points into Buffer, so the entries hold only until the next request is received. The extra
    // element is for the null that execv needs.
    char* Argv[MaxArguments + 1];
};

void Reply(FWatcher& W, int32 Value)
{
    // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. That error is dropped
    // here, since the main loop then sees the end of the socket.
    while (::send(W.Socket, &Value, sizeof(Value), MSG_NOSIGNAL) < 0 && errno == EINTR)
    {
    }
}

void WriteAll(int Fd, const void* Data, size_t Size)
{
    const char* Bytes = static_cast<const char*>(Data);
    while (Size > 0)
    {
        const ssize_t Written = ::write(Fd, Bytes, Size);
        if (Written < 0 && errno == EINTR)
            continue;
        // Gives up quietly, for example when the reader has already closed its end of the pipe.
        if (Written <= 0)
            return;
        Bytes += Written;
        Size -= static_cast<size_t>(Written);
    }
}

// Hands a reaped child's status to its owner; orphans that were reparented here need no report.
void Reaped(FWatcher& W, pid_t Pid, int Status)
{
    for (FWatchedChild& Child : W.Children)
    {
        if (Child.Pid == Pid)
        {
            WriteAll(Child.StatusFd, &Status, sizeof(Status));
            ::close(Child.StatusFd);
            // Resetting the slot frees it for the next Spawn and keeps a reused pid from matching
            // an old entry.
            Child = FWatchedChild{};
            return;
        }
    }
}

void ReapEnded(FWatcher& W)
{
    signalfd_siginfo Info;
    // The signals are drained before reaping: a child that ends after the drain raises a new one
    // and wakes the loop again. In the other order its signal could be swallowed without a reap.
    while (::read(W.SignalFd, &Info, sizeof(Info)) > 0)
    {
    }
    int Status = 0;
    pid_t Pid;
    // Pending SIGCHLDs merge, so one signal may stand for several ended children; the loop runs
    // until none is left to collect.
    while ((Pid = ::waitpid(-1, &Status, WNOHANG)) > 0)
        Reaped(W, Pid, Status);
}

// Attached processes that have ended are dropped; a pidfd reads as ready once its process ends.
void DropEndedAttached(FWatcher& W)
{
    int Kept = 0;
    for (int I = 0; I < W.NumAttachedFds; ++I)
    {
        pollfd Poll{W.AttachedFds[I], POLLIN, 0};
        if (::poll(&Poll, 1, 0) == 1)
            ::close(W.AttachedFds[I]);
        else
            W.AttachedFds[Kept++] = W.AttachedFds[I];
    }
    W.NumAttachedFds = Kept;
}

// Ended processes are cleared out first, so they do not count. Grandchildren are not included,
// although KillAll reaches them.
int32 CountRunning(FWatcher& W)
{
    ReapEnded(W);
    DropEndedAttached(W);
    int32 Count = W.NumAttachedFds;
    for (const FWatchedChild& Child : W.Children)
        Count += Child.Pid > 0 ? 1 : 0;
    return Count;
}

// Parses the parent id out of /proc/<pid>/stat: the field after the state, which follows the
// last ')' of the command name.
pid_t ParentOf(const char* PidText)
{
    char Path[64] = "/proc/";
    size_t Length = std::strlen(Path);
    // The bound leaves room for the suffix: Length stops at 56 at the latest, and "/stat" with its
    // NUL takes 6 of the remaining 8 bytes.
    for (const char* C = PidText; *C && Length + 8 < sizeof(Path); ++C)
        Path[Length++] = *C;
    std::memcpy(Path + Length, "/stat", 6);
    const int Fd = ::open(Path, O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return -1;
    char Text[512];
    const ssize_t Read = ::read(Fd, Text, sizeof(Text) - 1);
    ::close(Fd);
    if (Read <= 0)
        return -1;
    Text[Read] = '\0';
    const char* Close = std::strrchr(Text, ')');
    if (!Close || Close[1] == '\0' || Close[2] == '\0' || Close[3] == '\0')
        return -1;
    pid_t Parent = 0;
    // In "12 (a b) S 7 ..." Close is at the ')', Close + 2 at the S and Close + 4 at the 7, so the
    // result is 7.
    for (const char* C = Close + 4; *C >= '0' && *C <= '9'; ++C)
        Parent = Parent * 10 + (*C - '0');
    return Parent;
}

// Sends SIGKILL to every direct child of the watcher; returns how many it found.
int KillDirectChildren()
{
    const pid_t Self = ::getpid();
    const int Proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Proc < 0)
        return 0;
    int Found = 0;
    alignas(8) char Entries[8192];
    long Read;
    while ((Read = ::syscall(SYS_getdents64, Proc, Entries, sizeof(Entries))) > 0)
    {
        for (long Offset = 0; Offset < Read;)
        {
            const auto* Entry = reinterpret_cast<const FDirent64*>(Entries + Offset);
            // The offset moves on before the filter below, so a skipped entry cannot stall the
            // loop.
            Offset += Entry->Length;
            // Process folders are the ones whose names start with a digit from 1 to 9. A process
            // that has vanished meanwhile yields -1, which never equals Self.
            if (Entry->Name[0] < '1' || Entry->Name[0] > '9' || ParentOf(Entry->Name) != Self)
                continue;
            pid_t Pid = 0;
            for (const char* C = Entry->Name; *C; ++C)
                Pid = Pid * 10 + (*C - '0');
            ::kill(Pid, SIGKILL);
            ++Found;
        }
    }
    ::close(Proc);
    return Found;
}

// Kills every attached process and every descendant. A killed child's own children are
// reparented here before its zombie can be reaped, so killing and reaping until no child is left
// reaches the whole tree.
int32 KillAll(FWatcher& W)
{
    // Counted before the killing starts, because this is the number the caller gets back.
    const int32 Running = CountRunning(W);
    for (int I = 0; I < W.NumAttachedFds; ++I)
    {
        // Attached processes need not be children of the watcher, so they are signalled through
        // their pidfds and not waited for.
        PidFdSendSignal(W.AttachedFds[I], SIGKILL);
        ::close(W.AttachedFds[I]);
    }
    W.NumAttachedFds = 0;
    for (;;)
    {
        // Repeated on each round because every reaped child may have handed its own children over
        // to the watcher.
        KillDirectChildren();
        int Status = 0;
        const pid_t Pid = ::waitpid(-1, &Status, 0);
        if (Pid < 0 && errno == EINTR)
            continue;
        // With EINTR handled above, this is normally ECHILD: no child is left and the tree is
        // gone.
        if (Pid < 0)
            break;
        Reaped(W, Pid, Status);
    }
    return Running;
}

// Runs in the forked child and never returns. The signal mask and an ignored SIGPIPE would survive
// exec, so both are put back first. A failure travels as an errno value through the error pipe.
[[noreturn]] void RunChild(const char* Program, const char* WorkingDirectory, char* const* Argv, int Output,
                           int ErrorWrite, const sigset_t& DefaultMask)
{
    auto Fail = [](int Fd)
    {
        // Saved first, because the write may change errno.
        const int Error = errno;
        WriteAll(Fd, &Error, sizeof(Error));
        ::_exit(127);
    };
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &DefaultMask, nullptr);
    // Should the watcher itself be killed, its children go with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The watcher has closed the standard descriptors, so a pipe end may itself be numbered 0 to
    // 3. If ErrorWrite were 2, for example, the dup2 onto stderr would destroy it; copies numbered
    // 10 or higher are out of reach.
    const int LiftedOutput = ::fcntl(Output, F_DUPFD_CLOEXEC, 10);
    const int LiftedError = ::fcntl(ErrorWrite, F_DUPFD_CLOEXEC, 10);
    if (LiftedOutput < 0 || LiftedError < 0)
        Fail(ErrorWrite);
    const int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 clears close-on-exec, so 0, 1 and 2 stay open in the new program. The error pipe keeps
    // the flag, and its closing on exec is what tells Spawn of success.
    if (Null < 0 || ::dup2(Null, STDIN_FILENO) < 0 || ::dup2(LiftedOutput, STDOUT_FILENO) < 0 ||
        ::dup2(LiftedOutput, STDERR_FILENO) < 0 || ::dup3(LiftedError, ChildErrorFd, O_CLOEXEC) < 0)
        Fail(LiftedError);
    ::close_range(ChildErrorFd + 1, ~0U, 0);
    if (WorkingDirectory[0] != '\0' && ::chdir(WorkingDirectory) != 0)
        Fail(ChildErrorFd);
    ::execv(Program, Argv);
    // Reached only if execv failed, since a successful exec does not return.
    Fail(ChildErrorFd);
    ::_exit(127);
}

// Starts one child from the request in W.Buffer and returns its pid or a negative errno value. It
// waits until the child has either executed the program or reported why it could not. On success
// the child's slot takes over StatusFd; on failure the caller still owns it.
int32 Spawn(FWatcher& W, size_t Size, int Output, int StatusFd, const sigset_t& DefaultMask)
{
    int Slot = -1;
    for (int I = 0; I < MaxChildren && Slot < 0; ++I)
        Slot = W.Children[I].Pid == 0 ? I : -1;
    // The request's strings: program, working folder, then the arguments.
    const char* Strings[2] = {nullptr, nullptr};
    int NumStrings = 0;
    int NumArguments = 0;
    for (size_t Offset = sizeof(FRequestHeader); Offset < Size;)
    {
        char* Text = W.Buffer + Offset;
        const size_t Length = ::strnlen(Text, Size - Offset);
        // Each string must have its NUL inside the packet; without this check an unterminated last
        // string would be read past the received bytes.
        if (Offset + Length >= Size)
            return -EINVAL;
        if (NumStrings < 2)
            Strings[NumStrings++] = Text;
        else if (NumArguments < MaxArguments)
            W.Argv[NumArguments++] = Text;
        else
            return -E2BIG;
        Offset += Length + 1;
    }
    if (Slot < 0)
        return -EAGAIN;
    if (NumStrings < 2)
        return -EINVAL;
    // Arguments are the complete argv, including argv[0]; the program path stands in when none are
    // given.
    if (NumArguments == 0)
        W.Argv[NumArguments++] = const_cast<char*>(Strings[0]);
    W.Argv[NumArguments] = nullptr;

    int ErrorPipe[2];
    if (::pipe2(ErrorPipe, O_CLOEXEC) != 0)
        return -errno;
    const pid_t Pid = ::fork();
    if (Pid == 0)
        RunChild(Strings[0], Strings[1], W.Argv, Output, ErrorPipe[1], DefaultMask);
    // Kept before close() can change errno.
    const int ForkError = errno;
    ::close(ErrorPipe[1]);
    if (Pid < 0)
    {
        ::close(ErrorPipe[0]);
        return -ForkError;
    }
    // Also set here, so the group exists before a terminate could come (EACCES after exec).
    ::setpgid(Pid, Pid);
    int ChildErrno = 0;
    ssize_t Read;
    // Blocks until the last write end closes. A successful exec closes it without data and gives 0
    // bytes, while a failure delivers a whole int.
    do
        Read = ::read(ErrorPipe[0], &ChildErrno, sizeof(ChildErrno));
    while (Read < 0 && errno == EINTR);
    ::close(ErrorPipe[0]);
    if (Read == static_cast<ssize_t>(sizeof(ChildErrno)))
    {
        // Reaped right here, because the child has no slot yet and its end must not be reported as
        // a status.
        while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        return -(ChildErrno > 0 ? ChildErrno : EIO);
    }
    W.Children[Slot] = FWatchedChild{Pid, StatusFd};
    return Pid;
}

// Main loop of the watcher process. Each round reaps ended children and then handles at most one
// request, so no two requests overlap. It is left only when the socket ends or a call fails, and
// then the tree is killed.
[[noreturn]] void RunWatcher(int Socket, const sigset_t& DefaultMask)
{
    // Nothing of the program stays open here but the socket.
    if (Socket > 0)
        ::close_range(0, static_cast<unsigned>(Socket) - 1, 0);
    ::close_range(static_cast<unsigned>(Socket) + 1, ~0U, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A status pipe whose reader died must not end the watcher before it has killed the tree.
    ::signal(SIGPIPE, SIG_IGN);
    // Static because the request buffer alone takes 256 KiB and the watcher must not allocate.
    static FWatcher W;
    W.Socket = Socket;
    sigset_t ChildSignal;
    sigemptyset(&ChildSignal);
    sigaddset(&ChildSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &ChildSignal, nullptr);
    // SIGCHLD has to be blocked before this, or it would be delivered the normal way instead of
    // being queued for the descriptor.
    W.SignalFd = ::signalfd(-1, &ChildSignal, SFD_NONBLOCK | SFD_CLOEXEC);

    for (;;)
    {
        pollfd Polls[2] = {{W.Socket, POLLIN, 0}, {W.SignalFd, POLLIN, 0}};
        // Without a signalfd, reaping falls back to a short poll.
        if (::poll(Polls, W.SignalFd >= 0 ? 2 : 1, W.SignalFd >= 0 ? -1 : 50) < 0 && errno != EINTR)
            break;
        ReapEnded(W);
        // After an interrupted poll revents is still 0, so the round ends here instead of blocking
        // in recvmsg.
        if (!(Polls[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;

        alignas(cmsghdr) char Control[CMSG_SPACE(2 * sizeof(int))];
        iovec Vector{W.Buffer, sizeof(W.Buffer) - 1};
        msghdr Message{};
        Message.msg_iov = &Vector;
        Message.msg_iovlen = 1;
        Message.msg_control = Control;
        Message.msg_controllen = sizeof(Control);
        const ssize_t Size = ::recvmsg(W.Socket, &Message, MSG_CMSG_CLOEXEC);
        if (Size < 0 && errno == EINTR)
            continue;
        // End of the socket: the job was closed or the program died.
        if (Size <= 0)
            break;
        // Stays -1 where no descriptor came along, which the Spawn case answers with -EBADF.
        int Fds[2] = {-1, -1};
        for (cmsghdr* Header = CMSG_FIRSTHDR(&Message); Header; Header = CMSG_NXTHDR(&Message, Header))
        {
            if (Header->cmsg_level == SOL_SOCKET && Header->cmsg_type == SCM_RIGHTS)
                std::memcpy(Fds, CMSG_DATA(Header),
                            std::min<size_t>(sizeof(Fds), Header->cmsg_len - CMSG_LEN(0)));
        }
        if (static_cast<size_t>(Size) < sizeof(FRequestHeader))
        {
            Reply(W, -EINVAL);
            continue;
        }
        FRequestHeader Request;
        std::memcpy(&Request, W.Buffer, sizeof(Request));
        switch (Request.Kind)
        {
        case ERequest::Spawn:
        {
            const int32 Result = Fds[0] >= 0 && Fds[1] >= 0
                                     ? Spawn(W, static_cast<size_t>(Size), Fds[0], Fds[1], DefaultMask)
                                     : -EBADF;
            // The watcher's copy of the output end is closed in either case; otherwise the reader
            // would never see the end of the output.
            if (Fds[0] >= 0)
                ::close(Fds[0]);
            // After a success the slot owns the status pipe, so it is closed here only on failure.
            if (Result < 0 && Fds[1] >= 0)
                ::close(Fds[1]);
            Reply(W, Result);
            break;
        }
        case ERequest::AttachProcess:
        {
            // Clearing ended processes first frees their places before the limit is checked.
            DropEndedAttached(W);
            const int PidFd = Request.Pid > 0 ? PidFdOpen(Request.Pid) : -1;
            int32 Result = PidFd < 0 ? -ESRCH : 0;
            // Signal 0 delivers nothing but checks that the process can be signalled, so one that
            // could not be killed later is refused now.
            if (PidFd >= 0 && PidFdSendSignal(PidFd, 0) != 0)
                Result = -errno;
            else if (PidFd >= 0 && W.NumAttachedFds >= MaxAttached)
                Result = -EAGAIN;
            if (Result == 0)
                W.AttachedFds[W.NumAttachedFds++] = PidFd;
            else if (PidFd >= 0)
                ::close(PidFd);
            Reply(W, Result);
            break;
        }
        case ERequest::Terminate:
            Reply(W, KillAll(W));
            break;
        case ERequest::Count:
            Reply(W, CountRunning(W));
            break;
        default:
            Reply(W, -EINVAL);
            break;
        }
    }
    KillAll(W);
    ::_exit(0);
}
} // namespace

// The program's side of the connection. Socket stays -1 if the watcher could not be started, and
// then each request returns -ECHILD.
struct FPlatformProcessJob::FState
{
    // One request and its reply at a time.
    mutable std::mutex Mutex;
    int Socket = -1;
    pid_t WatcherPid = -1;

    int32 Request(const FRequestHeader& Header, const std::string& Payload = {},
                  const int* Fds = nullptr) const
    {
        // Held from sending to receiving, so a reply cannot reach the wrong caller. Other threads
        // therefore wait while a Terminate is still killing the tree.
        std::lock_guard Lock(Mutex);
        if (Socket < 0)
            return -ECHILD;
        std::string Packet(reinterpret_cast<const char*>(&Header), sizeof(Header));
        Packet += Payload;
        // The largest packet let through is MaxRequestBytes - 1 bytes, exactly what the watcher
        // offers to recvmsg, so none arrives cut off.
        if (Packet.size() >= MaxRequestBytes)
            return -E2BIG;
        iovec Vector{Packet.data(), Packet.size()};
        msghdr Message{};
        Message.msg_iov = &Vector;
        Message.msg_iovlen = 1;
        alignas(cmsghdr) char Control[CMSG_SPACE(2 * sizeof(int))] = {};
        if (Fds)
        {
            Message.msg_control = Control;
            Message.msg_controllen = sizeof(Control);
            cmsghdr* Rights = CMSG_FIRSTHDR(&Message);
            Rights->cmsg_level = SOL_SOCKET;
            Rights->cmsg_type = SCM_RIGHTS;
            Rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
            // The kernel gives the watcher its own copies; the caller still owns these two and
            // must close them.
            std::memcpy(CMSG_DATA(Rights), Fds, 2 * sizeof(int));
        }
        ssize_t Sent;
        do
            Sent = ::sendmsg(Socket, &Message, MSG_NOSIGNAL);
        while (Sent < 0 && errno == EINTR);
        if (Sent < 0)
            return -errno;
        int32 Value = 0;
        ssize_t Received;
        do
            Received = ::recv(Socket, &Value, sizeof(Value), 0);
        while (Received < 0 && errno == EINTR);
        // Anything but a full int32 means that the watcher has gone.
        return Received == static_cast<ssize_t>(sizeof(Value)) ? Value : -ECHILD;
    }
};

// Starts the watcher. A failed socketpair or fork is not reported; it leaves the job without a
// socket.
FPlatformProcessJob::FPlatformProcessJob() : State(std::make_unique<FState>())
{
    int Pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0)
        return;
    // The watcher blocks SIGCHLD for itself; its children get this thread's mask back.
    sigset_t DefaultMask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &DefaultMask);
    const pid_t Pid = ::fork();
    if (Pid == 0)
    {
        ::close(Pair[0]);
        RunWatcher(Pair[1], DefaultMask);
    }
    ::close(Pair[1]);
    if (Pid < 0)
    {
        ::close(Pair[0]);
        return;
    }
    State->Socket = Pair[0];
    State->WatcherPid = Pid;
}

FPlatformProcessJob::~FPlatformProcessJob()
{
    if (State->Socket < 0)
        return;
    // The watcher kills everything when its socket ends, then exits.
    ::close(State->Socket);
    // Returning only after the watcher has exited means that its final kill is over, and it leaves
    // no zombie.
    while (::waitpid(State->WatcherPid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

bool FPlatformProcessJob::AttachProcess(pid_t ProcessId)
{
    if (ProcessId <= 0)
        return false;
    return State->Request({ERequest::AttachProcess, ProcessId}) == 0;
}

int32 FPlatformProcessJob::Terminate()
{
    const int32 Result = State->Request({ERequest::Terminate, 0});
    // A failed request and an empty job both give 0.
    return Result > 0 ? Result : 0;
}

int32 FPlatformProcessJob::NumAttached() const
{
    const int32 Result = State->Request({ERequest::Count, 0});
    return Result > 0 ? Result : 0;
}

// Packs the strings for the watcher; none may contain a NUL, which would split it. Program
// /bin/echo, an empty folder and arguments echo and hi make 10 + 1 + 5 + 3 = 19 bytes after the
// 8-byte header. Returns the pid or a negative errno value.
pid_t FPlatformProcessJob::Spawn(const FPlatformChildProcessParams& Params, int OutputWrite, int StatusWrite)
{
    std::string Payload = Params.Program + '\0' + Params.WorkingDirectory + '\0';
    for (const FString& Argument : Params.Arguments)
        Payload += Argument + '\0';
    const int Fds[2] = {OutputWrite, StatusWrite};
    return State->Request({ERequest::Spawn, 0}, Payload, Fds);
}
