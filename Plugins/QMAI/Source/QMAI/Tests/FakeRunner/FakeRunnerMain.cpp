// A stand-in for QMAIRunner. It records its arguments, working folder and open descriptors in
// "fake_record.txt" and follows "fake_plan.txt", both in the folder above its own, one directive per
// line:
//   files <name>...          writes each name (non-empty) into --output_pbr_dir
//   empty <name>             writes an empty file of that name into --output_pbr_dir
//   remove <name>            removes that file from --output_pbr_dir
//   route <text>             writes <text> as qmai_route.json
//   print <text>             writes <text> to standard output ("\n" stands for a line feed)
//   spam <bytes>             writes that many bytes of filler to standard error
//   wait_cancel <ms>         waits for the cancel event; when set, prints the cancelled line, exits 7
//   sleep <ms>               sleeps, ignoring the cancel event
//   escape <ms>              leaves a process outside its group that holds standard output open
//   exit <code>              exits with the code
//   signal <number>          ends itself with the signal
#include "CancelWatch.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The worker's helpers live in its own namespace (declared here too for trees that predate it).
namespace QMAIRunner
{
}

namespace
{
std::string OwnFolderParent()
{
    char Buffer[PATH_MAX] = {};
    const ssize_t Length = ::readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
    std::string Path(Buffer, Length > 0 ? static_cast<size_t>(Length) : 0);
    Path = Path.substr(0, Path.rfind('/'));
    return Path.substr(0, Path.rfind('/'));
}

std::string OpenDescriptors()
{
    std::string List;
    DIR* Folder = ::opendir("/proc/self/fd");
    if (!Folder)
        return List;
    const std::string Own = std::to_string(::dirfd(Folder));
    while (const dirent* Entry = ::readdir(Folder))
    {
        const std::string Name = Entry->d_name;
        if (Name == "." || Name == ".." || Name == Own)
            continue;
        List += (List.empty() ? "" : " ") + Name;
    }
    ::closedir(Folder);
    return List;
}

std::string ValueAfter(int Argc, char** Argv, const std::string& Name)
{
    for (int Index = 1; Index + 1 < Argc; ++Index)
        if (Name == Argv[Index])
            return Argv[Index + 1];
    return {};
}

void WriteAll(int Fd, const std::string& Text)
{
    size_t Done = 0;
    while (Done < Text.size())
    {
        const ssize_t Count = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (Count <= 0)
            return;
        Done += static_cast<size_t>(Count);
    }
}

std::string Unescape(const std::string& Text)
{
    std::string Out;
    for (size_t Index = 0; Index < Text.size(); ++Index)
    {
        if (Text[Index] == '\\' && Index + 1 < Text.size() && Text[Index + 1] == 'n')
        {
            Out.push_back('\n');
            ++Index;
        }
        else
            Out.push_back(Text[Index]);
    }
    return Out;
}
} // namespace

int main(int Argc, char** Argv)
{
    const std::string Base = OwnFolderParent();
    {
        // Listed before the record file is opened, so only what the parent passed shows.
        const std::string Descriptors = OpenDescriptors();
        std::ofstream Record(Base + "/fake_record.txt", std::ios::trunc);
        for (int Index = 1; Index < Argc; ++Index)
            Record << Argv[Index] << "\n";
        char Cwd[PATH_MAX] = {};
        Record << "cwd=" << (::getcwd(Cwd, sizeof(Cwd)) ? Cwd : "") << "\n";
        Record << "pid=" << ::getpid() << "\n";
        Record << "fds=" << Descriptors << "\n";
    }
    const std::string OutputDir = ValueAfter(Argc, Argv, "--output_pbr_dir");
    const std::string EventName = ValueAfter(Argc, Argv, "--cancel_event");
    std::ifstream Plan(Base + "/fake_plan.txt");
    std::string Line;
    while (std::getline(Plan, Line))
    {
        std::istringstream Words(Line);
        std::string Directive;
        Words >> Directive;
        std::string Rest;
        std::getline(Words, Rest);
        if (!Rest.empty() && Rest[0] == ' ')
            Rest.erase(0, 1);
        if (Directive == "files")
        {
            std::istringstream Names(Rest);
            std::string Name;
            while (Names >> Name)
                std::ofstream(OutputDir + "/" + Name) << "data";
        }
        else if (Directive == "empty")
            std::ofstream(OutputDir + "/" + Rest, std::ios::trunc).flush();
        else if (Directive == "remove")
            ::unlink((OutputDir + "/" + Rest).c_str());
        else if (Directive == "route")
            std::ofstream(OutputDir + "/qmai_route.json") << Rest;
        else if (Directive == "print")
            WriteAll(STDOUT_FILENO, Unescape(Rest));
        else if (Directive == "spam")
            WriteAll(STDERR_FILENO, std::string(std::stoul(Rest), 'x'));
        else if (Directive == "wait_cancel")
        {
            using namespace QMAIRunner;
            const std::unique_ptr<FCancelEvent> Event = FCancelEvent::Open(EventName);
            if (Event && Event->WaitFor(std::chrono::milliseconds(std::stol(Rest))))
            {
                WriteAll(STDOUT_FILENO, "\nQMAI_RESULT 7 已取消\n");
                return 7;
            }
        }
        else if (Directive == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(Rest)));
        else if (Directive == "escape")
        {
            if (::fork() == 0)
            {
                ::setsid();
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(Rest)));
                ::_exit(0);
            }
        }
        else if (Directive == "exit")
            return std::stoi(Rest);
        else if (Directive == "signal")
            ::raise(std::stoi(Rest));
    }
    return 0;
}
