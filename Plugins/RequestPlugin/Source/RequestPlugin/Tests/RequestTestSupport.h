// Frame pumping, a temporary folder and small file helpers for the request tests.
#pragma once
#include "Async/TaskGraphInterfaces.h"
#include "CoreTypes.h"
#include "Logging/LogCapture.h"
#include "TempFolder.h"
#include "Tickable.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <vector>

namespace RequestTests
{
// One frame of the engine loop as far as these objects see it: the game-thread queue, then the
// tickable objects with DeltaSeconds of game time.
inline void Frame(float DeltaSeconds)
{
    ProcessGameThreadTasks();
    FTickableGameObject::TickObjects(DeltaSeconds, false);
}

// Runs frames until Done holds; false when the wall-clock limit passed first. Between frames it
// waits a little for the workers.
inline bool PumpUntil(const std::function<bool()>& Done, float DeltaSeconds = 0.f, int TimeoutMs = 20000)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        Frame(DeltaSeconds);
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// Runs frames for a while longer so that late, unexpected tasks would show.
inline void PumpFor(int Milliseconds, float DeltaSeconds = 0.f)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    while (std::chrono::steady_clock::now() < Deadline)
    {
        Frame(DeltaSeconds);
        ::poll(nullptr, 0, 1);
    }
}

inline int CountLinesStartingWith(const FScopedLogCapture& Capture, const FString& Prefix)
{
    int Count = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Count += Line.Text.rfind(Prefix, 0) == 0 ? 1 : 0;
    return Count;
}

inline bool AnyLineContains(const FScopedLogCapture& Capture, const FString& Fragment)
{
    for (const FCapturedLogLine& Line : Capture.GetLines())
        if (Line.Text.find(Fragment) != FString::npos)
            return true;
    return false;
}

inline std::vector<uint8> Pattern(size_t Size)
{
    std::vector<uint8> Bytes(Size);
    for (size_t Index = 0; Index < Size; ++Index)
        Bytes[Index] = static_cast<uint8>((Index * 31 + 7) % 256);
    return Bytes;
}

inline std::vector<uint8> ReadBytes(const FString& Path)
{
    std::ifstream File(Path, std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const FString& Path, const std::vector<uint8>& Bytes)
{
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}
} // namespace RequestTests
