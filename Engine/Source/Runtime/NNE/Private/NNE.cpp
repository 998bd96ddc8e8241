/*
 * Keeps a process-wide list of inference runtimes by name and lets a model file obtain the payload
 * that a named runtime makes of it. A request looks the runtime up in the registry, then searches
 * the cache of the model data, and calls the runtime only when nothing is cached. The registry and
 * each model data object have their own mutex, and the two are not held together here. The tensor
 * shape checks stand apart from this and use no shared state.
 */
#include "Misc/Guid.h"
#include "Modules/ModuleManager.h"
#include "NNERuntime.h"

#include <algorithm>

DEFINE_LOG_CATEGORY(LogNNE);

namespace
{
struct FRuntimeRegistry
{
    std::mutex Mutex;
    std::vector<std::shared_ptr<INNERuntime>> Runtimes;
};

// The local static is built on the first call, so a runtime can be registered during static
// initialisation whatever the order of the source files.
FRuntimeRegistry& GetRegistry()
{
    static FRuntimeRegistry Registry;
    return Registry;
}
} // namespace

bool UNNEModelData::Init(const FString& InFileType, const std::vector<uint8>& InFileData)
{
    if (InFileType.empty() || InFileData.empty())
    {
        UE_LOG(LogNNE, Error, "Model data needs a file type and file data.");
        return false;
    }
    std::lock_guard<std::mutex> Lock(Mutex);
    FileType = InFileType;
    FileData = InFileData;
    FileId = FGuid::NewGuid().ToString();
    // Cached payloads were made from the previous bytes, so they must go in the same locked step
    // that replaces the bytes.
    Payloads.clear();
    return true;
}

std::shared_ptr<const std::vector<uint8>> UNNEModelData::GetModelData(const FString& RuntimeName)
{
    // The shared pointer keeps the runtime alive through CreateModelData even if it is
    // unregistered meanwhile. A name that is not registered gives null, also when a payload is
    // cached under it.
    std::shared_ptr<INNERuntime> Runtime = UE::NNE::GetRuntimeByName(RuntimeName).lock();
    if (!Runtime)
        return nullptr;
    std::lock_guard<std::mutex> Lock(Mutex);
    if (FileData.empty())
        return nullptr;
    const auto Found = Payloads.find(RuntimeName);
    if (Found != Payloads.end())
        return Found->second;
    // Runs with Mutex held, so two threads asking at once cannot both make the payload. The
    // runtime must therefore not call Init or GetModelData on this same object, as the mutex is
    // not recursive.
    std::shared_ptr<const std::vector<uint8>> Payload = Runtime->CreateModelData(FileType, FileData);
    // A null result is not stored, so the next request asks the runtime again.
    if (Payload)
        Payloads.emplace(RuntimeName, Payload);
    return Payload;
}

namespace UE::NNE
{
// Zero counts as a fixed dimension, and a shape without dimensions is concrete.
bool FSymbolicTensorShape::IsConcrete() const
{
    return std::all_of(Dimensions.begin(), Dimensions.end(), [](int64 D) { return D >= 0; });
}

uint64 FTensorShape::Volume() const
{
    // Starting at 1 gives a shape without dimensions a volume of 1. One zero dimension makes the
    // whole product 0.
    uint64 Volume = 1;
    for (uint32 D : Dimensions)
        Volume *= D;
    return Volume;
}

bool FTensorShape::IsCompatibleWith(const FSymbolicTensorShape& Symbolic) const
{
    // Equal rank is required first, which also keeps the index in the loop valid for both lists.
    if (Dimensions.size() != Symbolic.Dimensions.size())
        return false;
    for (size_t I = 0; I < Dimensions.size(); ++I)
        if (Symbolic.Dimensions[I] >= 0 && int64(Dimensions[I]) != Symbolic.Dimensions[I])
            return false;
    return true;
}

bool RegisterRuntime(std::shared_ptr<INNERuntime> Runtime)
{
    if (!Runtime)
        return false;
    FRuntimeRegistry& Registry = GetRegistry();
    std::lock_guard<std::mutex> Lock(Registry.Mutex);
    const FString Name = Runtime->GetRuntimeName();
    for (std::shared_ptr<INNERuntime>& Existing : Registry.Runtimes)
        if (Existing->GetRuntimeName() == Name)
        {
            // Replacing in place keeps the position in the list, so the order of
            // GetAllRuntimeNames does not change.
            Existing = std::move(Runtime);
            return true;
        }
    Registry.Runtimes.push_back(std::move(Runtime));
    return true;
}

bool UnregisterRuntime(const FString& Name)
{
    FRuntimeRegistry& Registry = GetRegistry();
    std::lock_guard<std::mutex> Lock(Registry.Mutex);
    const auto It =
        std::find_if(Registry.Runtimes.begin(), Registry.Runtimes.end(),
                     [&](const std::shared_ptr<INNERuntime>& R) { return R->GetRuntimeName() == Name; });
    if (It == Registry.Runtimes.end())
        return false;
    Registry.Runtimes.erase(It);
    return true;
}

std::vector<FString> GetAllRuntimeNames()
{
    FRuntimeRegistry& Registry = GetRegistry();
    std::lock_guard<std::mutex> Lock(Registry.Mutex);
    std::vector<FString> Names;
    for (const std::shared_ptr<INNERuntime>& Runtime : Registry.Runtimes)
        Names.push_back(Runtime->GetRuntimeName());
    return Names;
}

// The registry stays the owner: callers get a weak pointer and must lock it before use, checking
// for null since the runtime may have been unregistered.
std::weak_ptr<INNERuntime> GetRuntimeByName(const FString& Name)
{
    FRuntimeRegistry& Registry = GetRegistry();
    std::lock_guard<std::mutex> Lock(Registry.Mutex);
    for (const std::shared_ptr<INNERuntime>& Runtime : Registry.Runtimes)
        if (Runtime->GetRuntimeName() == Name)
            return Runtime;
    return {};
}
} // namespace UE::NNE

IMPLEMENT_MODULE(FDefaultModuleImpl, NNE);
