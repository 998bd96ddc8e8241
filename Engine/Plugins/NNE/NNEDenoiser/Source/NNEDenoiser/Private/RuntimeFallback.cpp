/*
 * Turns one model and a requested runtime into a model instance by walking an ordered candidate
 * list until one candidate passes each creation step. BuildRuntimeCandidates makes the list,
 * TryCreate takes one candidate from runtime lookup to wrapped instance, and
 * CreateModelInstanceWithFallback logs the attempts and stops at the first success. The winner's
 * payload is then hashed by LogModelFingerprint, which keeps its results in a process-wide cache.
 * That cache and the hash counter have no lock, so callers must stay on one thread.
 */
#include "GenericDenoiser.h"
#include "Misc/SecureHash.h"
#include "Modules/ModuleManager.h"
#include "NNEDenoiserRuntime.h"
#include "String/StringUtils.h"

#include <map>

DEFINE_LOG_CATEGORY(LogNNEDenoiser);

namespace
{
// Guards the diagnostic lines only; the closing Display and Error lines are written without asking
// it.
bool LogsDiagnostics()
{
    return !LogNNEDenoiser.IsSuppressed(ELogVerbosity::Log);
}

// Works on its own copy and folds only A to Z, so other bytes, such as UTF-8 sequences in a path,
// stay as they are and the locale plays no part.
FString Lower(FString Text)
{
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z')
            C = char(C - 'A' + 'a');
    return Text;
}

bool EqualsIgnoreCase(const FString& A, const FString& B)
{
    return Lower(A) == Lower(B);
}

struct FFingerprintEntry
{
    // Weak, so the cache does not keep model bytes in memory; once the payload is gone the entry
    // counts as a miss.
    std::weak_ptr<const std::vector<uint8>> Payload;
    const void* Address = nullptr;
    FString Sha1;
};

// Game thread only, like model creation.
std::map<FString, FFingerprintEntry>& GetFingerprintCache()
{
    // Entries are overwritten in place and not erased, so the map holds one per distinct pair of
    // path and runtime.
    static std::map<FString, FFingerprintEntry> Cache;
    return Cache;
}
// Counts cache misses, including those for an empty payload, where no SHA-1 is computed.
int32 HashCount = 0;

// Each nested step runs only if the one before gave a result. A missing runtime, a refused model
// and a failed creation all end in null, so the caller cannot tell them apart and just moves on to
// the next candidate.
std::unique_ptr<FDenoiserModelInstanceBase> TryCreate(UNNEModelData& ModelData,
                                                      const FRuntimeCandidate& Candidate)
{
    switch (Candidate.Type)
    {
    case EDenoiserRuntimeType::CPU:
        if (auto Runtime = UE::NNE::GetRuntime<INNERuntimeCPU>(Candidate.Name))
            if (Runtime->CanCreateModelCPU(ModelData) == ECanCreateModelStatus::Ok)
                if (auto Model = Runtime->CreateModelCPU(ModelData))
                    if (auto Instance = Model->CreateModelInstanceCPU())
                        return std::make_unique<FDenoiserModelInstanceCPU>(std::move(Instance));
        return nullptr;
    case EDenoiserRuntimeType::GPU:
        if (auto Runtime = UE::NNE::GetRuntime<INNERuntimeGPU>(Candidate.Name))
            if (Runtime->CanCreateModelGPU(ModelData) == ECanCreateModelStatus::Ok)
                if (auto Model = Runtime->CreateModelGPU(ModelData))
                    if (auto Instance = Model->CreateModelInstanceGPU())
                        return std::make_unique<FDenoiserModelInstanceGPU>(std::move(Instance));
        return nullptr;
    case EDenoiserRuntimeType::RDG:
        if (auto Runtime = UE::NNE::GetRuntime<INNERuntimeRDG>(Candidate.Name))
            if (Runtime->CanCreateModelRDG(ModelData) == ECanCreateModelStatus::Ok)
                if (auto Model = Runtime->CreateModelRDG(ModelData))
                    if (auto Instance = Model->CreateModelInstanceRDG())
                        return std::make_unique<FDenoiserModelInstanceRDG>(std::move(Instance));
        return nullptr;
    }
    // Reached only by a value outside the three enumerators, which ToDenoiserRuntimeType cannot
    // produce.
    return nullptr;
}
} // namespace

const char* LexToString(EDenoiserRuntimeType Type)
{
    switch (Type)
    {
    case EDenoiserRuntimeType::CPU:
        return "CPU";
    case EDenoiserRuntimeType::GPU:
        return "GPU";
    default:
        return "RDG";
    }
}

EDenoiserRuntimeType ToDenoiserRuntimeType(int32 Value)
{
    // The clamp keeps the cast inside the enumerators: 7 becomes RDG and -1 becomes CPU.
    return EDenoiserRuntimeType(std::clamp(Value, 0, 2));
}

bool FRuntimeCandidate::operator==(const FRuntimeCandidate& Other) const
{
    // The duplicate check in BuildRuntimeCandidates rests on this comparison.
    return Type == Other.Type && EqualsIgnoreCase(Name, Other.Name);
}

FString GetDefaultRuntimeName(EDenoiserRuntimeType Type)
{
    // GPU and RDG share one default name, so only the type tells those two candidates apart.
    return Type == EDenoiserRuntimeType::CPU ? "NNERuntimeORTCpu" : "NNERuntimeORTDml";
}

std::vector<FRuntimeCandidate> BuildRuntimeCandidates(EDenoiserRuntimeType Type, const FString& Name)
{
    std::vector<FRuntimeCandidate> Candidates;
    // The first of two equal candidates keeps its place and spelling: asking for
    // "nneruntimeortcpu" on CPU leaves that single entry, and the default is dropped.
    auto Add = [&Candidates](EDenoiserRuntimeType T, const FString& N)
    {
        const FRuntimeCandidate Candidate{T, N};
        if (std::find(Candidates.begin(), Candidates.end(), Candidate) == Candidates.end())
            Candidates.push_back(Candidate);
    };
    if (!Name.empty())
        Add(Type, Name);
    Add(Type, GetDefaultRuntimeName(Type));
    // An unnamed RDG request thus yields four entries: RDG with the Dml name, RDG with the Hlsl
    // name, GPU, then CPU.
    if (Type == EDenoiserRuntimeType::RDG)
    {
        Add(EDenoiserRuntimeType::RDG, NNERuntimeRDGHlslName);
        Add(EDenoiserRuntimeType::GPU, GetDefaultRuntimeName(EDenoiserRuntimeType::GPU));
    }
    if (Type != EDenoiserRuntimeType::CPU)
        Add(EDenoiserRuntimeType::CPU, GetDefaultRuntimeName(EDenoiserRuntimeType::CPU));
    return Candidates;
}

FString LogModelFingerprint(UNNEModelData& ModelData, const FString& RuntimeName, const FString& Kind)
{
    // Holding the shared pointer keeps the bytes alive while they are compared, hashed and logged.
    std::shared_ptr<const std::vector<uint8>> Payload = ModelData.GetModelData(RuntimeName);
    if (!Payload)
    {
        if (LogsDiagnostics())
            UE_LOG(
                LogNNEDenoiser, Log,
                "[NNEDenoiserDiag] event=model-fingerprint kind=%s modelData=\"%s\" actualRuntimeName=\"%s\" "
                "hashKind=runtime-model-data/cache available=0 reason=no-runtime-payload",
                Kind, ModelData.GetPathName(), RuntimeName);
        return FString();
    }
    // Folding the key lets spellings that differ in case share an entry. A first use inserts an
    // empty entry, whose weak pointer cannot be locked and therefore misses below.
    FFingerprintEntry& Entry = GetFingerprintCache()[Lower(ModelData.GetPathName() + "|" + RuntimeName)];
    const std::shared_ptr<const std::vector<uint8>> Cached = Entry.Payload.lock();
    // A hit needs the same payload object, not equal bytes. Cached holds the old object during the
    // comparison, so a reused address cannot pass for it.
    if (!Cached || Cached.get() != Payload.get())
    {
        Entry.Payload = Payload;
        Entry.Address = Payload.get();
        // The digest of zero bytes would look like a real fingerprint, so an empty payload gets a
        // word instead.
        Entry.Sha1 = Payload->empty() ? FString("unavailable")
                                      : FSHA1::HashBuffer(Payload->data(), Payload->size()).ToString();
        ++HashCount;
    }
    if (LogsDiagnostics())
        UE_LOG(LogNNEDenoiser, Log,
               "[NNEDenoiserDiag] event=model-fingerprint kind=%s modelData=\"%s\" modelDataClass=%s "
               "actualRuntimeName=\"%s\" hashKind=runtime-model-data/cache available=%d bytes=%lld sha1=%s "
               "comparableAsOriginalWeights=0",
               Kind, ModelData.GetPathName(), "NNEModelData", RuntimeName, Payload->empty() ? 0 : 1,
               (long long)Payload->size(), Entry.Sha1);
    return Entry.Sha1;
}

int32 GetModelFingerprintHashCount()
{
    return HashCount;
}

FRuntimeCreateResult CreateModelInstanceWithFallback(UNNEModelData& ModelData, const FString& Kind,
                                                     EDenoiserRuntimeType Type, const FString& Name)
{
    FRuntimeCreateResult Result;
    const FString Path = ModelData.GetPathName();
    int32 Attempt = 0;
    for (const FRuntimeCandidate& Candidate : BuildRuntimeCandidates(Type, Name))
    {
        ++Attempt;
        if (LogsDiagnostics())
        {
            UE_LOG(LogNNEDenoiser, Log,
                   "[NNEDenoiserDiag] event=runtime-attempt kind=%s modelData=\"%s\" attempt=%d "
                   "requestedRuntimeType=%s requestedRuntimeName=\"%s\" candidateRuntimeType=%s "
                   "candidateRuntimeName=\"%s\"",
                   Kind, Path, Attempt, LexToString(Type), Name, LexToString(Candidate.Type), Candidate.Name);
            UE_LOG(LogNNEDenoiser, Log, "Try create model instance with runtime %s on %s...", Candidate.Name,
                   LexToString(Candidate.Type));
        }
        std::unique_ptr<FDenoiserModelInstanceBase> Instance = TryCreate(ModelData, Candidate);
        if (!Instance)
        {
            if (LogsDiagnostics())
                UE_LOG(LogNNEDenoiser, Log,
                       "[NNEDenoiserDiag] event=runtime-attempt-result kind=%s modelData=\"%s\" attempt=%d "
                       "success=0 "
                       "candidateRuntimeType=%s candidateRuntimeName=\"%s\" actualRuntimeType=none "
                       "actualRuntimeName=\"\"",
                       Kind, Path, Attempt, LexToString(Candidate.Type), Candidate.Name);
            continue;
        }
        // Here fallback reflects the position in the list: 0 for the first candidate, 1 for later
        // ones.
        if (LogsDiagnostics())
            UE_LOG(
                LogNNEDenoiser, Log,
                "[NNEDenoiserDiag] event=runtime-create-result kind=%s modelData=\"%s\" attempt=%d success=1 "
                "requestedRuntimeType=%s requestedRuntimeName=\"%s\" actualRuntimeType=%s "
                "actualRuntimeName=\"%s\" fallback=%d",
                Kind, Path, Attempt, LexToString(Type), Name, LexToString(Candidate.Type), Candidate.Name,
                Attempt > 1 ? 1 : 0);
        // The payload is requested under the winning candidate's name, since the bytes can differ
        // between runtimes.
        LogModelFingerprint(ModelData, Candidate.Name, Kind);
        UE_LOG(LogNNEDenoiser, Display, "Created model instance with runtime %s on %s", Candidate.Name,
               LexToString(Candidate.Type));
        Result.Instance = std::move(Instance);
        Result.Actual = Candidate;
        Result.Attempt = Attempt;
        return Result;
    }
    if (LogsDiagnostics())
        UE_LOG(LogNNEDenoiser, Log,
               "[NNEDenoiserDiag] event=runtime-create-result kind=%s modelData=\"%s\" success=0 "
               "requestedRuntimeType=%s requestedRuntimeName=\"%s\" actualRuntimeType=none "
               "actualRuntimeName=\"\" "
               "reason=all-candidates-failed",
               Kind, Path, LexToString(Type), Name);
    UE_LOG(LogNNEDenoiser, Error, "Could not create denoiser!");
    // Instance is null and Attempt still 0 here, however many candidates were tried; callers must
    // test Instance.
    return Result;
}
