// Model session lifecycle and inference through the ONNX Runtime object interface.
#include "ModelSession.h"

#include "Failure.h"
#include "FileIo.h"
#include "PbrConfig.h"
#include "RuntimeBinding.h"
#include "Sha256.h"
#include "Utf8.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstring>
#include <system_error>

namespace Orvantis
{
namespace
{
// Loads "g.onnx" into the shared runtime state and runs it on one square image at a time.
// LoadModel binds the runtime first, keeps a session whose thread count still fits, and otherwise
// reads the file, compares its digest, builds a session and checks its metadata, inputs and
// outputs. Only a session that passes is stored, along with whether it takes a category.
// RunInference needs that flag to decide how many tensors to feed, and hands back an owned copy of
// the output.
[[noreturn]] void ContractFailure(const std::string& Message)
{
    throw Failure(ResultCode::LoadFailure, Message);
}

bool IsMissingStatus(const std::error_code& Error)
{
    // A path component that is a plain file, or a name too long to exist, counts as a missing file
    // too.
    return Error == std::errc::no_such_file_or_directory || Error == std::errc::not_a_directory ||
           Error == std::errc::filename_too_long;
}

bool IsFinite(float Value)
{
    uint32_t Bits = 0;
    std::memcpy(&Bits, &Value, sizeof(Bits));
    // Infinities and NaNs are exactly the floats whose exponent bits are all ones. Testing the
    // bits keeps the result right even under compiler options that assume finite arithmetic.
    return (Bits & 0x7F800000u) != 0x7F800000u;
}
} // namespace

Ort::Session CreateModelSession(const std::vector<uint8_t>& ModelBytes, int32_t Threads)
{
    Ort::SessionOptions Options;
    Options.SetIntraOpNumThreads(Threads);
    // Nodes run one after another, so parallel work comes from the intra-op threads alone.
    Options.SetInterOpNumThreads(1);
    Options.SetExecutionMode(ORT_SEQUENTIAL);
    Options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    // Idle workers block instead of busy-waiting, leaving the processor to the other stages
    // between runs.
    Options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    // Dereferences the shared environment, so it must exist before this call; LoadModel creates it
    // first.
    return Ort::Session(*GetRuntimeState().Environment, ModelBytes.data(), ModelBytes.size(), Options);
}

void CheckPadMultiple(const Ort::Session& Session)
{
    Ort::AllocatorWithDefaultOptions Allocator;
    const Ort::ModelMetadata Metadata = Session.GetModelMetadata();
    const Ort::AllocatedStringPtr Entry = Metadata.LookupCustomMetadataMapAllocated("multiple", Allocator);
    // A missing entry comes back as null and is treated like an empty one, which is rejected
    // below.
    const std::string Value = Entry ? std::string(Entry.get()) : std::string();

    bool bAccepted = !Value.empty() && Value.size() <= 9;
    int64_t Number = 0;
    for (const char Ch : Value)
    {
        bAccepted = bAccepted && Ch >= '0' && Ch <= '9';
        Number = Number * 10 + (Ch - '0');
    }
    // The number is compared, not the text: "32" and "032" pass, while "+32", "32.0" and an empty
    // entry fail.
    if (bAccepted && Number == PadMultiple)
    {
        return;
    }
    const std::string Shown =
        Value.empty() ? std::string("未登记（参考实现按 1 处理）") : "\"" + Value + "\"";
    ContractFailure("g.onnx 的填充倍数（元数据 multiple）是 " + Shown + "，本 DLL 按 " +
                    std::to_string(PadMultiple) + " 填充，两者不一致，不能使用这个模型");
}

bool CheckModelContract(const Ort::Session& Session, const std::string& ModelName, int64_t Channels)
{
    Ort::AllocatorWithDefaultOptions Allocator;
    bool bHasImage = false;
    bool bHasCategory = false;
    for (size_t Index = 0; Index < Session.GetInputCount(); ++Index)
    {
        const Ort::AllocatedStringPtr NamePtr = Session.GetInputNameAllocated(Index, Allocator);
        const std::string Name = NamePtr.get();
        // The type information must outlive the element type and shape read from it.
        const Ort::TypeInfo TypeInfo = Session.GetInputTypeInfo(Index);
        const bool bTensor = TypeInfo.GetONNXType() == ONNX_TYPE_TENSOR;
        ONNXTensorElementDataType ElementType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        std::vector<int64_t> Shape;
        // Shape and element type are read only from tensors; for other kinds the defaults stay and
        // the bTensor tests below report the contract break.
        if (bTensor)
        {
            const auto TensorInfo = TypeInfo.GetTensorTypeAndShapeInfo();
            ElementType = TensorInfo.GetElementType();
            Shape = TensorInfo.GetShape();
        }
        if (Name == "image")
        {
            // Only the channel dimension is compared. Batch, height and width may be fixed or
            // dynamic here, so an unsuitable fixed size shows up when the model runs.
            if (!bTensor || ElementType != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || Shape.size() != 4 ||
                Shape[1] != Channels)
            {
                ContractFailure(ModelName + " 的 image 输入不符合约定");
            }
            bHasImage = true;
        }
        else if (Name == "category")
        {
            if (!bTensor || ElementType != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 || Shape.size() != 1)
            {
                ContractFailure(ModelName + " 的 category 输入不符合约定");
            }
            bHasCategory = true;
        }
        else
        {
            // RunInference can supply only "image" and "category", so a model wanting anything
            // else is refused at load time.
            ContractFailure(ModelName + " 有未知输入 " + Name);
        }
    }
    if (!bHasImage)
    {
        ContractFailure(ModelName + " 缺少 image 输入");
    }
    bool bHasMaps = false;
    for (size_t Index = 0; Index < Session.GetOutputCount(); ++Index)
    {
        // Further outputs are tolerated, because inference requests "maps" by name.
        bHasMaps = bHasMaps || std::string(Session.GetOutputNameAllocated(Index, Allocator).get()) == "maps";
    }
    if (!bHasMaps)
    {
        ContractFailure(ModelName + " 缺少 maps 输出");
    }
    return bHasCategory;
}

void LoadModel(const PbrConfig& Config, const std::filesystem::path& DataFolder, int32_t Threads)
{
    LoadOnnxRuntime(Config);
    RuntimeState& State = GetRuntimeState();
    // The thread count is fixed when a session is created, so a different Threads forces a
    // rebuild.
    if (State.Session && State.SessionThreads == Threads)
    {
        return;
    }
    // Dropping the old session first avoids holding two models in memory. If a later step throws,
    // the state stays without a session and the next call loads again, even for the same Threads.
    State.Session.reset();

    const std::filesystem::path ModelPath = DataFolder / "g.onnx";
    std::error_code StatusError;
    const std::filesystem::file_status Status = std::filesystem::status(ModelPath, StatusError);
    // Errors other than a missing file, such as denied access, leave as filesystem_error instead
    // of being reported as an absent model.
    if (StatusError && !IsMissingStatus(StatusError))
    {
        throw std::filesystem::filesystem_error("status", ModelPath, StatusError);
    }
    if (StatusError || !std::filesystem::is_regular_file(Status))
    {
        throw Failure(ResultCode::LoadFailure, "缺少模型文件 data/g.onnx");
    }
    // One read: the session is built from exactly the bytes whose digest is checked.
    std::vector<uint8_t> ModelBytes;
    if (!ReadFileBytes(ModelPath, ModelBytes))
    {
        throw Failure(ResultCode::LoadFailure, "无法读取文件: " + WideToUtf8(ModelPath));
    }
    const std::string Digest = Sha256Hex(ModelBytes);
    // Compared as text, so the configured digest must match in letter case as well.
    if (Digest != Config.g_onnx_sha256)
    {
        throw Failure(ResultCode::LoadFailure, "data/g.onnx 的 sha256 与 version.json 不一致");
    }

    try
    {
        // Created once and kept across session rebuilds.
        if (!State.Environment)
        {
            State.Environment = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "Orvantis");
        }
        auto Session = std::make_unique<Ort::Session>(CreateModelSession(ModelBytes, Threads));
        // The bytes are needed only for building the session, so their memory is released before
        // the checks.
        ModelBytes = {};
        CheckPadMultiple(*Session);
        const bool bHasCategory = CheckModelContract(*Session, "g.onnx", 3);
        // The shared state changes only after both checks have passed, and the flag, thread count
        // and digest are updated with the session they describe.
        State.Session = std::move(Session);
        State.bModelHasCategory = bHasCategory;
        State.SessionThreads = Threads;
        State.ModelDigest = Digest;
    }
    catch (const Ort::Exception& Error)
    {
        throw Failure(ResultCode::LoadFailure, std::string("模型加载失败: ") + Error.what());
    }
}

FMapBuffer<float> RunInference(Ort::Session& Session, bool bHasCategory, const float* Input, int64_t Channels,
                               int64_t Side)
{
    const Ort::MemoryInfo Memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const int64_t ImageShape[4] = {1, Channels, Side, Side};
    const size_t ImageCount = static_cast<size_t>(Channels * Side * Side);
    // The tensor made below refers to this variable instead of copying it, so it has to live until
    // Run returns.
    int64_t Category = UnknownCategory;
    const int64_t CategoryShape[1] = {1};

    std::vector<Ort::Value> Inputs;
    // The API takes a non-const pointer even for inputs. Input must hold Channels * Side * Side
    // floats and stay valid through the run.
    Inputs.push_back(
        Ort::Value::CreateTensor<float>(Memory, const_cast<float*>(Input), ImageCount, ImageShape, 4));
    // Names pair with Inputs by position, and Inputs.size() limits how many are read, so
    // "category" is ignored for a model without it.
    const char* InputNames[2] = {"image", "category"};
    if (bHasCategory)
    {
        Inputs.push_back(Ort::Value::CreateTensor<int64_t>(Memory, &Category, 1, CategoryShape, 1));
    }
    const char* OutputNames[1] = {"maps"};

    std::vector<Ort::Value> Outputs;
    try
    {
        Outputs =
            Session.Run(Ort::RunOptions{nullptr}, InputNames, Inputs.data(), Inputs.size(), OutputNames, 1);
    }
    catch (const Ort::Exception& Error)
    {
        throw Failure(ResultCode::InternalFailure, std::string("推理失败: ") + Error.what());
    }

    const Ort::Value& Maps = Outputs.at(0);
    const bool bTensor = Maps.IsTensor();
    // The null placeholder is never queried: the test below stops at !bTensor first.
    const auto Info = bTensor ? Maps.GetTensorTypeAndShapeInfo() : Ort::TensorTypeAndShapeInfo{nullptr};
    if (!bTensor || Info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
        Info.GetShape() != std::vector<int64_t>{1, 5, Side, Side})
    {
        throw Failure(ResultCode::InternalFailure, "模型输出 maps 的形状或类型不符合约定");
    }
    const size_t Count = static_cast<size_t>(5 * Side * Side);
    const float* Data = Maps.GetTensorData<float>();
    // The output tensor is freed with Outputs on return, so the caller gets its own copy.
    FMapBuffer<float> Result(Count);
    // Copied and checked in blocks on OpenCV's pool; any non-finite block fails the whole output.
    constexpr size_t Block = size_t{1} << 16;
    std::atomic<bool> bFinite = true;
    // The block count is rounded up: Side = 1024 gives 5,242,880 floats and exactly 80 blocks,
    // Side = 32 gives 5,120 floats and one partial block.
    cv::parallel_for_(cv::Range(0, static_cast<int>((Count + Block - 1) / Block)),
                      [&](const cv::Range& Range)
                      {
                          const size_t Begin = static_cast<size_t>(Range.start) * Block;
                          // A range may cover several blocks, and the last one is cut at Count.
                          const size_t End = std::min(Count, static_cast<size_t>(Range.end) * Block);
                          std::memcpy(Result.data() + Begin, Data + Begin, (End - Begin) * sizeof(float));
                          bool bNonFinite = false;
                          for (size_t I = Begin; I < End; ++I)
                          {
                              bNonFinite |= !IsFinite(Data[I]);
                          }
                          if (bNonFinite)
                          {
                              // Threads only ever store false, so the order of their writes does
                              // not matter.
                              bFinite = false;
                          }
                      });
    // parallel_for_ returns once its ranges are done, so the flag is final here.
    if (!bFinite)
    {
        throw Failure(ResultCode::InternalFailure, "模型输出含非有限值");
    }
    return Result;
}
} // namespace Orvantis
