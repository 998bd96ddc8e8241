// A test fixture for the headless system dialogs: no desktop session, a project folder of its own,
// answers given as a -DialogAnswers list, and the recorded requests of Saved/Logs/Dialogs.jsonl.
#pragma once
#include "HAL/PlatformMisc.h"
#include "Misc/CommandLine.h"
#include "Misc/Paths.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace TestSupport
{
class FRecordedDialogsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OldCommandLine = FCommandLine::Get();
        OldDisplay = FPlatformMisc::GetEnvironmentVariable("DISPLAY");
        OldWayland = FPlatformMisc::GetEnvironmentVariable("WAYLAND_DISPLAY");
        FPlatformMisc::SetEnvironmentVar("DISPLAY", "");
        FPlatformMisc::SetEnvironmentVar("WAYLAND_DISPLAY", "");
        FPaths::SetProjectDir(Temp.Path("Project") + "/");
    }
    void TearDown() override
    {
        FCommandLine::Set(OldCommandLine);
        FPlatformMisc::SetEnvironmentVar("DISPLAY", OldDisplay.c_str());
        FPlatformMisc::SetEnvironmentVar("WAYLAND_DISPLAY", OldWayland.c_str());
        FPaths::SetProjectDir("");
    }
    // The answers the following dialogs take, as the JSON list of the answer file.
    void UseAnswers(const std::string& Json)
    {
        // A new file name each time, so the list is read afresh.
        FCommandLine::Set("-DialogAnswers=" +
                          Temp.Write("answers" + std::to_string(++Files) + ".json", Json));
    }
    std::vector<std::string> RecordedLines() const
    {
        std::istringstream In(Temp.Read("Project/Saved/Logs/Dialogs.jsonl"));
        std::vector<std::string> Lines;
        for (std::string Line; std::getline(In, Line);)
        {
            Lines.push_back(Line);
        }
        return Lines;
    }
    std::string LastRequest() const
    {
        const std::vector<std::string> Lines = RecordedLines();
        return Lines.empty() ? std::string() : Lines.back();
    }

    FTempFolder Temp{"DialogTest"};
    FString OldCommandLine, OldDisplay, OldWayland;
    int32 Files = 0;
};
} // namespace TestSupport
