// Runs some work in a forked child that is then killed with SIGKILL, the way a user's kill -9 ends
// a run midway, so a test can look at what the dead process left behind. The child runs only the
// given work (no test code, no exit handlers); keep it to file writes and the code under test.
#pragma once
#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Work may hand one line of text back (a name it made). True when the child died by SIGKILL.
inline bool RunInKilledChild(const std::function<std::string()>& Work, std::string* OutText = nullptr)
{
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return false;
    const pid_t Child = ::fork();
    if (Child < 0)
        return false;
    if (Child == 0)
    {
        ::close(Pipe[0]);
        const std::string Text = Work();
        (void)!::write(Pipe[1], Text.data(), Text.size());
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(Pipe[1]);
    std::string Text;
    char Buffer[256];
    for (ssize_t Read; (Read = ::read(Pipe[0], Buffer, sizeof(Buffer))) > 0;)
        Text.append(Buffer, static_cast<size_t>(Read));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (OutText)
        *OutText = Text;
    return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
}
