// libFuzzer target: the worker's parameter loading. The first byte picks which of the four files
// the rest of the input replaces; the others keep the shipped contents. Loading must end in
// parameters or a standard exception (the worker's code 4); a crash or a hang is a finding.
#include "ParameterFiles.h"
#include "StoneParams.h"
#include "WoodParams.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

using namespace QMAIRunner;

namespace
{
struct FShippedFiles
{
    std::string Gate;
    std::string P2;
    std::string StoneGate;
    std::string Stone;
};

const FShippedFiles& Shipped()
{
    static const FShippedFiles Files = []
    {
        const std::filesystem::path Data = QMAI_FUZZ_DATA_DIR;
        return FShippedFiles{QMAIRunner::ReadWholeFile(Data / "gate_params.json"),
                             QMAIRunner::ReadWholeFile(Data / "p2_params.json"),
                             QMAIRunner::ReadWholeFile(Data / "stone_gate_params.json"),
                             QMAIRunner::ReadWholeFile(Data / "stone_params.json")};
    }();
    return Files;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
        return 0;
    FShippedFiles Files = Shipped();
    std::string Fuzzed(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    switch (Data[0] % 4)
    {
    case 0:
        Files.Gate = std::move(Fuzzed);
        break;
    case 1:
        Files.P2 = std::move(Fuzzed);
        break;
    case 2:
        Files.StoneGate = std::move(Fuzzed);
        break;
    default:
        Files.Stone = std::move(Fuzzed);
        break;
    }
    try
    {
        (void)QMAIRunner::ParseWoodParams(Files.Gate, Files.P2);
    }
    catch (const std::exception&)
    {
    }
    try
    {
        (void)QMAIRunner::ParseStoneParams(Files.StoneGate, Files.Stone);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
