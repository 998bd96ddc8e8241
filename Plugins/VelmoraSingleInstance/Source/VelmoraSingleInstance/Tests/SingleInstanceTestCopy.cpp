// A copy of the program reduced to the single-instance module, for the process tests.
//   VelmoraSingleInstanceTestCopy first <folder>   starts, prints "READY listening=<0|1>", runs until
//                                                  its standard input closes, then prints "STOPPED"
//   VelmoraSingleInstanceTestCopy second <folder> [switches]
//                                                  starts, prints each recorded window request as
//                                                  "ACTIVATE <operation> <window>" and "EXIT_REQUESTED <0|1>"
// Log lines go to standard error; the guard's category is raised to Verbose.
#include "HeadlessInstanceWindowActivator.h"
#include "VelmoraSingleInstanceLog.h"
#include "VelmoraSingleInstanceModule.h"

#include "HAL/PlatformMisc.h"
#include "Misc/CommandLine.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int ArgC, char** ArgV)
{
    if (ArgC < 3)
    {
        std::fprintf(stderr, "usage: %s first|second <folder> [switches]\n", ArgV[0]);
        return 2;
    }
    FCommandLine::Set(FCommandLine::BuildFromArgV(ArgC, ArgV));
    LogVelmoraSingleInstance.SetVerbosity(ELogVerbosity::Verbose);

    FVelmoraSingleInstanceSettings Settings;
    Settings.RuntimeFolder = ArgV[2];
    auto Windows = std::make_shared<FHeadlessInstanceWindowActivator>();
    Settings.WindowActivator = Windows;
    FVelmoraSingleInstanceModule Module(Settings);
    Module.StartupModule();

    if (std::strcmp(ArgV[1], "first") == 0)
    {
        std::printf("READY listening=%d\n", Module.GetGuard().IsListening() ? 1 : 0);
        std::fflush(stdout);
        char Buffer[64];
        while (::read(STDIN_FILENO, Buffer, sizeof(Buffer)) > 0)
        {
        }
        Module.ShutdownModule();
        std::printf("STOPPED\n");
        return 0;
    }
    for (const FInstanceActivationRequest& Request : Windows->GetRecordedRequests())
    {
        std::printf("ACTIVATE %s %llu\n", ToString(Request.Operation),
                    static_cast<unsigned long long>(Request.WindowId));
    }
    std::printf("EXIT_REQUESTED %d\n", IsEngineExitRequested() ? 1 : 0);
    Module.ShutdownModule();
    return 0;
}
