// Creating a denoiser's model instance with a fallback chain of runtimes, first success wins, and the
// fingerprint of the model bytes the chosen runtime received.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"
#include "NNERuntime.h"

#include <memory>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogNNEDenoiser, Log, All);

enum class EDenoiserRuntimeType : uint8
{
    CPU = 0,
    GPU = 1,
    RDG = 2,
};
const char* LexToString(EDenoiserRuntimeType Type);
// Clamped into CPU..RDG.
EDenoiserRuntimeType ToDenoiserRuntimeType(int32 Value);

struct FRuntimeCandidate
{
    EDenoiserRuntimeType Type = EDenoiserRuntimeType::CPU;
    FString Name;
    // Same type, names equal without regard to ASCII case.
    bool operator==(const FRuntimeCandidate& Other) const;
};

FString GetDefaultRuntimeName(EDenoiserRuntimeType Type);
inline constexpr const char* NNERuntimeRDGHlslName = "NNERuntimeRDGHlsl";

// The asked runtime (when named), the asked type's default, then further ones down to the CPU.
std::vector<FRuntimeCandidate> BuildRuntimeCandidates(EDenoiserRuntimeType Type, const FString& Name);

class FDenoiserModelInstanceBase;

struct FRuntimeCreateResult
{
    std::unique_ptr<FDenoiserModelInstanceBase> Instance;
    FRuntimeCandidate Actual;
    int32 Attempt = 0; // of the success, 0 when every candidate failed
};

// Tries the candidates in order, logging each attempt; on success logs the fingerprint.
FRuntimeCreateResult CreateModelInstanceWithFallback(UNNEModelData& ModelData, const FString& Kind,
                                                     EDenoiserRuntimeType Type, const FString& Name);

// SHA-1 (40 upper-case hex digits) of the runtime's payload, cached per model path and runtime while the
// payload object lives; "unavailable" for an empty payload, empty without one. Writes the fingerprint line.
FString LogModelFingerprint(UNNEModelData& ModelData, const FString& RuntimeName, const FString& Kind);
// How often a payload was hashed (tests of the cache).
int32 GetModelFingerprintHashCount();
