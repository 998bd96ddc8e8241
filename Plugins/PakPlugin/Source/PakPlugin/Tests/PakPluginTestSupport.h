// Helpers for the pak plugin's tests: running PakTool, a project with a key setting, small images.
#pragma once
#include "PakUtil.h"

#include "Misc/Base64.h"
#include "TempProject.h"
#include "TestProcess.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs PakTool with Arguments; returns its exit code (output in OutOutput).
inline int RunPakTool(const std::vector<std::string>& Arguments, std::string* OutOutput = nullptr)
{
    FTestProcess Tool(PAK_TOOL_PATH, Arguments, {});
    const int Code = Tool.WaitForExitCode(60000);
    if (OutOutput)
        *OutOutput = Tool.GetOutput();
    return Code;
}

inline std::vector<uint8> TestKeyBytes(uint8 Seed)
{
    std::vector<uint8> Key(32);
    for (int I = 0; I < 32; ++I)
        Key[I] = static_cast<uint8>(Seed + I * 11);
    return Key;
}

inline std::string TestKeyText(uint8 Seed)
{
    return FBase64::Encode(TestKeyBytes(Seed));
}

// A 4-channel image with a gradient and varying alpha, so channel or row mix-ups show.
inline cv::Mat MakeTestImage(int Width, int Height)
{
    cv::Mat Image(Height, Width, CV_8UC4);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Image.at<cv::Vec4b>(Y, X) =
                cv::Vec4b(uint8(X * 37), uint8(Y * 53), uint8((X + Y) * 19), uint8(255 - X * 3));
    return Image;
}

// Writes the key setting into the project's Config/DefaultGame.ini and forgets the cached key.
inline void WriteKeySetting(const FTempProject& Project, const std::string& KeyText)
{
    Project.Write("Config/DefaultGame.ini",
                  "[/Script/Other]\nPakEncryptionKey=wrong\n\n[/Script/PakPlugin.PakUtil]\n"
                  "PakEncryptionKey=" +
                      KeyText + "\n");
    PakEncryptionKeySetting::Reset();
}
