#include "NetworkFilter.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace OidnImpl
{
namespace
{
constexpr uint32_t OrtApiVersion = 20;
// The network pools three times: bands start on multiples of 8 and read this many rows beyond their own.
constexpr size_t Apron = 32;
constexpr size_t Alignment = 8;
// Working memory of one pixel in a run (inputs, outputs and the widest activations ONNX Runtime keeps).
constexpr size_t BytesPerPixel = 640;
constexpr float TransferScale = 1.0f / 16.0f;

float TransferForward(float V)
{
    return std::log2(1.0f + V) * TransferScale;
}
float TransferInverse(float V)
{
    return std::exp2(V / TransferScale) - 1.0f;
}

// Non-finite and negative radiance would poison the log transfer.
float Clean(float V)
{
    return std::isfinite(V) ? std::clamp(V, 0.0f, 65504.0f) : 0.0f;
}

std::filesystem::path OwnFolder()
{
    Dl_info Info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnFolder), &Info) == 0 || Info.dli_fname == nullptr)
        return {};
    return std::filesystem::path(Info.dli_fname).parent_path();
}

// The staged library sits in <stage>/Engine/Plugins/Experimental/OpenImageDenoise/Binaries/ThirdParty/
// OpenImageDenoise/Linux; the NNE plugins are its neighbours.
std::filesystem::path StageRoot()
{
    std::filesystem::path Folder = OwnFolder();
    for (int Level = 0; Level < 8 && !Folder.empty(); ++Level)
        Folder = Folder.parent_path();
    return Folder;
}

struct FRuntime
{
    std::mutex Mutex;
    std::string ModelPath, RuntimePath;
    bool bPathsSet = false;
    bool bAcceptUnchecked = false; // tests and tools run a model that has not passed its check
    bool bTried = false;
    std::string Failure;
    const OrtApi* Api = nullptr;
    OrtEnv* Env = nullptr;
    OrtSession* Session = nullptr;
    OrtMemoryInfo* Memory = nullptr;
    int SessionThreads = 0;
    std::vector<char> ModelBytes;
};

FRuntime& Runtime()
{
    // Function-local: filters may run from static destructors of their users.
    static FRuntime* State = new FRuntime();
    return *State;
}

std::string TakeStatus(const OrtApi* Api, OrtStatus* Status)
{
    if (Status == nullptr)
        return std::string();
    std::string Text = Api->GetErrorMessage(Status);
    Api->ReleaseStatus(Status);
    return Text.empty() ? std::string("ONNX Runtime error") : Text;
}

void ResolvePaths(FRuntime& R)
{
    if (R.bPathsSet)
        return;
    const std::filesystem::path Root = StageRoot();
    R.ModelPath = (Root / "Engine/Plugins/NNE/NNEDenoiser/Content/Models/spatial.onnx").string();
    R.RuntimePath =
        (Root / "Engine/Plugins/NNE/NNERuntimeORT/Binaries/ThirdParty/Onnxruntime/Linux/libonnxruntime.so.1")
            .string();
    R.bPathsSet = true;
}

// Loads once: the model bytes, the library (the process's copy when it already has one) and its API.
bool LoadLocked(FRuntime& R)
{
    if (R.bTried)
        return R.Failure.empty();
    R.bTried = true;
    ResolvePaths(R);
    std::ifstream File(R.ModelPath, std::ios::binary);
    R.ModelBytes.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
    if (R.ModelBytes.empty())
    {
        R.Failure = "the denoising model " + R.ModelPath + " is missing or empty";
        return false;
    }
    void* Module = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (Module == nullptr)
        Module = dlopen(R.RuntimePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Module == nullptr)
    {
        const char* Error = dlerror();
        R.Failure =
            "ONNX Runtime could not be opened: " + std::string(Error != nullptr ? Error : R.RuntimePath);
        return false;
    }
    using FGetApiBase = const OrtApiBase* (*)();
    const auto GetApiBase = reinterpret_cast<FGetApiBase>(dlsym(Module, "OrtGetApiBase"));
    const OrtApiBase* Base = GetApiBase != nullptr ? GetApiBase() : nullptr;
    R.Api = Base != nullptr ? Base->GetApi(OrtApiVersion) : nullptr;
    if (R.Api == nullptr)
    {
        R.Failure = R.RuntimePath + ": no ONNX Runtime API version " + std::to_string(OrtApiVersion);
        return false;
    }
    // The library stays loaded: sessions may live until exit.
    std::string Error =
        TakeStatus(R.Api, R.Api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "OpenImageDenoise", &R.Env));
    if (Error.empty())
        Error =
            TakeStatus(R.Api, R.Api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &R.Memory));
    if (!Error.empty())
        R.Failure = Error;
    return R.Failure.empty();
}

// Channels of one tensor of a float (1, C, H, W) contract; -1 for anything else.
int64_t ContractChannels(FRuntime& R, bool bInput)
{
    OrtTypeInfo* Info = nullptr;
    OrtStatus* Status = bInput ? R.Api->SessionGetInputTypeInfo(R.Session, 0, &Info)
                               : R.Api->SessionGetOutputTypeInfo(R.Session, 0, &Info);
    if (!TakeStatus(R.Api, Status).empty() || Info == nullptr)
        return -1;
    int64_t Channels = -1;
    const OrtTensorTypeAndShapeInfo* Tensor = nullptr;
    ONNXTensorElementDataType Type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t Rank = 0;
    if (TakeStatus(R.Api, R.Api->CastTypeInfoToTensorInfo(Info, &Tensor)).empty() && Tensor != nullptr &&
        TakeStatus(R.Api, R.Api->GetTensorElementType(Tensor, &Type)).empty() &&
        TakeStatus(R.Api, R.Api->GetDimensionsCount(Tensor, &Rank)).empty() &&
        Type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && Rank == 4)
    {
        int64_t Dims[4] = {};
        if (TakeStatus(R.Api, R.Api->GetDimensions(Tensor, Dims, 4)).empty())
            Channels = Dims[1];
    }
    R.Api->ReleaseTypeInfo(Info);
    return Channels;
}

// The NNE denoiser's spatial contract: one float input (1, 9, H, W), one float output (1, 3, H, W).
std::string CheckContract(FRuntime& R)
{
    size_t Inputs = 0, Outputs = 0;
    std::string Error = TakeStatus(R.Api, R.Api->SessionGetInputCount(R.Session, &Inputs));
    if (Error.empty())
        Error = TakeStatus(R.Api, R.Api->SessionGetOutputCount(R.Session, &Outputs));
    if (!Error.empty())
        return Error;
    if (Inputs != 1 || Outputs != 1 || ContractChannels(R, true) != 9 || ContractChannels(R, false) != 3)
        return "the denoising model does not take (1, 9, H, W) and give (1, 3, H, W) float tensors";
    return std::string();
}

// Whether the training toolchain marked the model as having passed its held-out quality check.
bool PassedQualityCheck(FRuntime& R)
{
    OrtModelMetadata* Metadata = nullptr;
    OrtAllocator* Allocator = nullptr;
    char* Value = nullptr;
    bool bPassed = false;
    if (TakeStatus(R.Api, R.Api->SessionGetModelMetadata(R.Session, &Metadata)).empty() &&
        TakeStatus(R.Api, R.Api->GetAllocatorWithDefaultOptions(&Allocator)).empty() &&
        TakeStatus(R.Api, R.Api->ModelMetadataLookupCustomMetadataMap(Metadata, Allocator, "velmora.quality",
                                                                      &Value))
            .empty() &&
        Value != nullptr)
    {
        bPassed = std::string(Value) == "passed";
        TakeStatus(R.Api, R.Api->AllocatorFree(Allocator, Value));
    }
    if (Metadata != nullptr)
        R.Api->ReleaseModelMetadata(Metadata);
    return bPassed;
}

// A session for this thread count; the model's contract is checked when it is made.
std::string SessionLocked(FRuntime& R, int Threads)
{
    if (R.Session != nullptr && R.SessionThreads == Threads)
        return std::string();
    if (R.Session != nullptr)
        R.Api->ReleaseSession(R.Session);
    R.Session = nullptr;
    OrtSessionOptions* Options = nullptr;
    std::string Error = TakeStatus(R.Api, R.Api->CreateSessionOptions(&Options));
    if (Error.empty())
        Error = TakeStatus(R.Api, R.Api->SetIntraOpNumThreads(Options, Threads));
    if (Error.empty())
        Error = TakeStatus(R.Api, R.Api->SetSessionGraphOptimizationLevel(Options, ORT_ENABLE_ALL));
    if (Error.empty())
        Error = TakeStatus(R.Api, R.Api->CreateSessionFromArray(R.Env, R.ModelBytes.data(),
                                                                R.ModelBytes.size(), Options, &R.Session));
    if (Options != nullptr)
        R.Api->ReleaseSessionOptions(Options);
    if (!Error.empty())
        return "the denoising model could not be loaded: " + Error;
    Error = CheckContract(R);
    // A model that failed its check (a stand-in of the NNE denoiser too) does not replace the bilateral.
    if (Error.empty() && !R.bAcceptUnchecked && !PassedQualityCheck(R))
        Error = "the denoising model has not passed its quality check";
    if (!Error.empty())
    {
        R.Api->ReleaseSession(R.Session);
        R.Session = nullptr;
        return Error;
    }
    R.SessionThreads = Threads;
    return std::string();
}

// One band through the network: Input (9 planes of Rows x Width), Output (3 planes).
std::string RunBand(FRuntime& R, std::vector<float>& Input, std::vector<float>& Output, size_t Width,
                    size_t Rows)
{
    const int64_t InShape[4] = {1, 9, int64_t(Rows), int64_t(Width)};
    const int64_t OutShape[4] = {1, 3, int64_t(Rows), int64_t(Width)};
    OrtValue* In = nullptr;
    OrtValue* Out = nullptr;
    std::string Error = TakeStatus(
        R.Api, R.Api->CreateTensorWithDataAsOrtValue(R.Memory, Input.data(), Input.size() * sizeof(float),
                                                     InShape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &In));
    if (Error.empty())
        Error = TakeStatus(R.Api, R.Api->CreateTensorWithDataAsOrtValue(
                                      R.Memory, Output.data(), Output.size() * sizeof(float), OutShape, 4,
                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &Out));
    if (Error.empty())
    {
        const char* InName = "input";
        const char* OutName = "output";
        Error = TakeStatus(R.Api, R.Api->Run(R.Session, nullptr, &InName, &In, 1, &OutName, 1, &Out));
    }
    if (In != nullptr)
        R.Api->ReleaseValue(In);
    if (Out != nullptr)
        R.Api->ReleaseValue(Out);
    return Error;
}

// Runs Body(Y) for rows Y0 .. Y1 on up to Threads threads, each on its own run of rows: the per-pixel
// transfer steps of a large frame would otherwise take a fair part of the network's own time.
template <typename BodyType> void ForEachRow(size_t Y0, size_t Y1, int Threads, BodyType&& Body)
{
    const size_t Rows = Y1 > Y0 ? Y1 - Y0 : 0;
    const size_t Count = std::max<size_t>(1, std::min<size_t>(size_t(std::max(1, Threads)), Rows / 16));
    if (Count == 1)
    {
        for (size_t Y = Y0; Y < Y1; ++Y)
            Body(Y);
        return;
    }
    std::vector<std::thread> Workers;
    for (size_t T = 0; T < Count; ++T)
    {
        const size_t A = Y0 + Rows * T / Count, B = Y0 + Rows * (T + 1) / Count;
        Workers.emplace_back(
            [&Body, A, B]
            {
                for (size_t Y = A; Y < B; ++Y)
                    Body(Y);
            });
    }
    for (std::thread& Worker : Workers)
        Worker.join();
}

float AutoExposure(const FImageView& Color, int Threads)
{
    // Per-row sums added in row order: the same exposure for any thread count.
    std::vector<double> RowSums(Color.Height, 0.0);
    ForEachRow(0, Color.Height, Threads,
               [&](size_t Y)
               {
                   double Sum = 0.0;
                   for (size_t X = 0; X < Color.Width; ++X)
                   {
                       const float L = 0.2126f * Clean(Color.Get(X, Y, 0)) +
                                       0.7152f * Clean(Color.Get(X, Y, 1)) +
                                       0.0722f * Clean(Color.Get(X, Y, 2));
                       Sum += std::log2(std::max(L, 1e-8f));
                   }
                   RowSums[Y] = Sum;
               });
    double LogSum = 0.0;
    for (double Sum : RowSums)
        LogSum += Sum;
    const double Average = std::exp2(LogSum / std::max(1.0, double(Color.Width) * double(Color.Height)));
    return float(std::clamp(0.18 / std::max(Average, 1e-8), 1e-4, 1e4));
}
} // namespace

void SetNetworkPaths(const std::string& Model, const std::string& RuntimeLibrary)
{
    FRuntime& R = Runtime();
    std::lock_guard<std::mutex> Lock(R.Mutex);
    if (R.Session != nullptr)
        R.Api->ReleaseSession(R.Session);
    R.Session = nullptr;
    R.ModelPath = Model;
    R.RuntimePath = RuntimeLibrary;
    R.bPathsSet = !Model.empty() || !RuntimeLibrary.empty();
    R.bAcceptUnchecked = R.bPathsSet;
    // The library and environment, once loaded, stay; the model is read again.
    R.bTried = R.Api != nullptr && R.Env != nullptr;
    R.Failure.clear();
    if (R.bTried)
    {
        ResolvePaths(R);
        std::ifstream File(R.ModelPath, std::ios::binary);
        R.ModelBytes.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
        if (R.ModelBytes.empty())
            R.Failure = "the denoising model " + R.ModelPath + " is missing or empty";
    }
}

bool IsNetworkAvailable(int Threads, std::string& OutReason)
{
    FRuntime& R = Runtime();
    std::lock_guard<std::mutex> Lock(R.Mutex);
    if (LoadLocked(R))
    {
        // A model that does not load or does not fit the contract counts as missing, for good.
        const std::string Error = SessionLocked(R, std::max(1, Threads));
        if (!Error.empty())
            R.Failure = Error + " (" + R.ModelPath + ")";
    }
    OutReason = R.Failure;
    return R.Failure.empty();
}

size_t NetworkBandRows(size_t Width, size_t Height, int MaxMemoryMB)
{
    if (MaxMemoryMB < 0 || Width == 0)
        return Height;
    const size_t Budget = size_t(MaxMemoryMB) * 1024 * 1024;
    const size_t Rows = Budget / (Width * BytesPerPixel);
    if (Rows >= Height)
        return Height;
    // Each band runs with its aprons; its own part is at least the apron, so in-place writes held back
    // by one band never overwrite rows a later band still reads.
    const size_t Own = Rows > 2 * Apron ? Rows - 2 * Apron : 0;
    return std::max(Apron, Own / Alignment * Alignment);
}

bool RunNetwork(const FNetworkParams& P, std::string& OutError)
{
    FRuntime& R = Runtime();
    std::lock_guard<std::mutex> Lock(R.Mutex);
    if (!LoadLocked(R))
    {
        OutError = R.Failure;
        return false;
    }
    OutError = SessionLocked(R, std::max(1, P.Threads));
    if (!OutError.empty())
        return false;

    const size_t W = P.Color.Width, H = P.Color.Height;
    const int Threads = std::max(1, P.Threads);
    const float Exposure = P.InputScale > 0.0f ? P.InputScale : AutoExposure(P.Color, Threads);
    const size_t Band = NetworkBandRows(W, H, P.MaxMemoryMB);
    std::vector<float> Input, Result, Pending;
    size_t PendingY0 = 0, PendingY1 = 0;
    auto Flush = [&]
    {
        ForEachRow(PendingY0, PendingY1, Threads,
                   [&](size_t Y)
                   {
                       for (size_t X = 0; X < W; ++X)
                           for (int C = 0; C < 3; ++C)
                               P.Output.Set(
                                   X, Y, C,
                                   Pending[(size_t(C) * (PendingY1 - PendingY0) + (Y - PendingY0)) * W + X]);
                   });
        PendingY0 = PendingY1 = 0;
    };
    for (size_t Y0 = 0; Y0 < H; Y0 += Band)
    {
        const size_t Y1 = std::min(H, Y0 + Band);
        const size_t In0 = Band >= H ? 0 : (Y0 >= Apron ? Y0 - Apron : 0);
        const size_t In1 = Band >= H ? H : std::min(H, Y1 + Apron);
        const size_t Rows = In1 - In0, Plane = Rows * W;
        Input.assign(9 * Plane, 0.0f);
        ForEachRow(In0, In1, Threads,
                   [&](size_t Y)
                   {
                       for (size_t X = 0; X < W; ++X)
                       {
                           const size_t I = (Y - In0) * W + X;
                           for (int C = 0; C < 3; ++C)
                           {
                               Input[size_t(C) * Plane + I] =
                                   TransferForward(Clean(P.Color.Get(X, Y, C)) * Exposure);
                               const float A = P.Albedo.Get(X, Y, C), N = P.Normal.Get(X, Y, C);
                               Input[size_t(3 + C) * Plane + I] = std::isfinite(A) ? A : 0.0f;
                               Input[size_t(6 + C) * Plane + I] = std::isfinite(N) ? N : 0.0f;
                           }
                       }
                   });
        Result.assign(3 * Plane, 0.0f);
        OutError = RunBand(R, Input, Result, W, Rows);
        if (!OutError.empty())
            return false;
        // The previous band is written only now: this band has read every row it needs.
        Flush();
        Pending.assign(3 * (Y1 - Y0) * W, 0.0f);
        ForEachRow(Y0, Y1, Threads,
                   [&](size_t Y)
                   {
                       for (int C = 0; C < 3; ++C)
                           for (size_t X = 0; X < W; ++X)
                               Pending[(size_t(C) * (Y1 - Y0) + (Y - Y0)) * W + X] =
                                   std::max(0.0f,
                                            TransferInverse(Result[size_t(C) * Plane + (Y - In0) * W + X])) /
                                   Exposure;
                   });
        PendingY0 = Y0;
        PendingY1 = Y1;
    }
    Flush();
    return true;
}
} // namespace OidnImpl
