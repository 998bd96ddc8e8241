/*
 * Runs ONNX models with ONNX Runtime behind two engine runtimes, one for CPU models and one for
 * GPU and render-graph models on DirectML. Model data is the bytes of the .onnx file, held by
 * shared pointer; a model turns them into a separate session for each instance it creates. An
 * instance of a model with inputs needs its input shapes set before it runs, and CPU and GPU
 * instances share one run path. If DirectML cannot be configured, models made for the rendering
 * adapter may use the CPU provider instead, while other GPU and render-graph models yield no
 * instance.
 */
#include "NNERuntimeORT.h"

#include "HAL/IConsoleManager.h"
#include "OrtBinding.h"
#include "String/Printf.h"

#include <cstring>
#include <optional>
#include <unordered_map>

namespace
{
// Read each time a GPU instance is created without DirectML options, so a change affects later
// instances and leaves existing ones as they are.
TAutoConsoleVariable<int32> CVarDmlOnCpu(
    "r.Velmora.NNE.DmlOnCpu", 1,
    "1: GPU models made for the rendering adapter run on ONNX Runtime's CPU provider when DirectML cannot be "
    "configured. 0: their instances fail as DirectML does.");

using namespace UE::NNE;

// Describes a session's inputs or outputs in the session's own order, the order in which shapes
// and bindings are later matched by index. ONNX Runtime errors are thrown on to Init, which
// catches them.
std::vector<FTensorDesc> ReadDescs(Ort::Session& Session, bool bInputs)
{
    std::vector<FTensorDesc> Descs;
    Ort::AllocatorWithDefaultOptions Allocator;
    const size_t Count = bInputs ? Session.GetInputCount() : Session.GetOutputCount();
    for (size_t I = 0; I < Count; ++I)
    {
        FTensorDesc Desc;
        // The allocated name is freed at the end of the statement, so the descriptor has to take
        // its own copy here.
        Desc.Name = bInputs ? Session.GetInputNameAllocated(I, Allocator).get()
                            : Session.GetOutputNameAllocated(I, Allocator).get();
        const Ort::TypeInfo Type = bInputs ? Session.GetInputTypeInfo(I) : Session.GetOutputTypeInfo(I);
        // This is a view into Type and does not own its data, so Type has to stay alive while it
        // is used.
        const auto Tensor = Type.GetTensorTypeAndShapeInfo();
        Desc.DataType = Tensor.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
                            ? ENNETensorDataType::Float
                            : ENNETensorDataType::None;
        // A negative size marks a dimension the model leaves open and is stored as -1. A shape of
        // 1, 3, -1, -1 therefore fixes the first two dimensions and lets the caller choose the
        // others.
        for (int64_t D : Tensor.GetShape())
            Desc.Shape.Dimensions.push_back(D < 0 ? -1 : D);
        Descs.push_back(std::move(Desc));
    }
    return Descs;
}

// What every instance of these runtimes does with its session; the bindings are host memory.
class FOrtInstanceCore
{
public:
    // Creates the session and reads its descriptors as one step: if either throws, the error is
    // logged and false is returned. The model classes then discard the instance and return null.
    bool Init(const std::vector<uint8>& Payload, Ort::SessionOptions& Options)
    {
        try
        {
            Session = std::make_unique<Ort::Session>(GetOrtEnv(), Payload.data(), Payload.size(), Options);
            InputDescs = ReadDescs(*Session, true);
            OutputDescs = ReadDescs(*Session, false);
        }
        catch (const Ort::Exception& Error)
        {
            UE_LOG(LogNNERuntimeORT, Error, "Session creation failed.");
            UE_LOG(LogNNERuntimeORT, Error, "%s", FString(Error.what()));
            // The exception may come from reading the descriptors, when the session already
            // exists. Resetting it keeps a half-initialised core from being run.
            Session.reset();
            return false;
        }
        return true;
    }

    // Must succeed before RunSync on a model that has inputs. The shapes are stored only after
    // each one has passed its check, so a failed call leaves none set and the next run is refused.
    IModelInstanceRunSync::ESetInputTensorShapesStatus
    SetInputTensorShapes(const std::vector<FTensorShape>& Shapes)
    {
        using EStatus = IModelInstanceRunSync::ESetInputTensorShapesStatus;
        InputShapes.clear();
        // Output shapes learned under the previous input shapes may no longer hold, so they are
        // dropped as well.
        OutputShapes.clear();
        if (Shapes.size() != InputDescs.size())
        {
            UE_LOG(LogNNERuntimeORT, Error, "Number of input shapes does not match number of input tensors");
            return EStatus::Fail;
        }
        for (size_t I = 0; I < Shapes.size(); ++I)
            if (!Shapes[I].IsCompatibleWith(InputDescs[I].Shape))
            {
                UE_LOG(LogNNERuntimeORT, Error, "Input shape does not match input tensor %s",
                       InputDescs[I].Name);
                return EStatus::Fail;
            }
        InputShapes = Shapes;
        // Output shapes are known in advance only if the model fixes all of them. With outputs 1,
        // 3, 64, 64 and 1, -1 only the first is added, the count of 1 differs from 2, and the list
        // is emptied again.
        for (const FTensorDesc& Desc : OutputDescs)
            if (Desc.Shape.IsConcrete())
            {
                FTensorShape Shape;
                for (int64 D : Desc.Shape.Dimensions)
                    Shape.Dimensions.push_back(uint32(D));
                OutputShapes.push_back(Shape);
            }
        if (OutputShapes.size() != OutputDescs.size())
            OutputShapes.clear(); // known after the first run
        return EStatus::Ok;
    }

    // Wraps Run with what both outcomes need: the error text is cleared first, so it is empty
    // after a success, and a failure is logged and its outputs zeroed.
    IModelInstanceRunSync::ERunSyncStatus RunSync(const std::vector<FTensorBindingCPU>& Inputs,
                                                  const std::vector<FTensorBindingCPU>& Outputs)
    {
        LastError.clear();
        const bool bOk = Run(Inputs, Outputs);
        if (!bOk)
        {
            // A failed run leaves defined outputs, never an earlier run's data.
            for (const FTensorBindingCPU& Binding : Outputs)
                if (Binding.Data != nullptr)
                    std::memset(Binding.Data, 0, size_t(Binding.SizeInBytes));
            UE_LOG(LogNNERuntimeORT, Error, "%s", LastError);
        }
        return bOk ? IModelInstanceRunSync::ERunSyncStatus::Ok : IModelInstanceRunSync::ERunSyncStatus::Fail;
    }

    std::unique_ptr<Ort::Session> Session;
    std::vector<FTensorDesc> InputDescs, OutputDescs;
    // InputShapes stays empty until SetInputTensorShapes succeeds. Between calls, OutputShapes is
    // either empty, meaning unknown, or holds one shape per output in descriptor order.
    std::vector<FTensorShape> InputShapes, OutputShapes;
    FString LastError;

private:
    // True when every output has a known shape and its binding holds exactly that many floats.
    bool BindsOutputsInPlace(const std::vector<FTensorBindingCPU>& Outputs) const
    {
        // An unknown shape or a binding of another size is not an error here. It sends Run down
        // the copying path, which compares the sizes with the real results and reports a mismatch.
        if (OutputShapes.size() != Outputs.size() || Outputs.empty())
            return false;
        for (size_t I = 0; I < Outputs.size(); ++I)
            if (Outputs[I].Data == nullptr ||
                Outputs[I].SizeInBytes != OutputShapes[I].Volume() * sizeof(float))
                return false;
        return true;
    }

    // Checks the state and the bindings first, then runs the session either straight into the
    // caller's buffers or through buffers of ONNX Runtime. Each failure sets LastError and returns
    // false, and RunSync does the logging and zeroing.
    bool Run(const std::vector<FTensorBindingCPU>& Inputs, const std::vector<FTensorBindingCPU>& Outputs)
    {
        if (!Session)
        {
            LastError = "Called without a Session.";
            return false;
        }
        // A model without inputs needs no shapes, so an empty list is an error only if there are
        // inputs to describe.
        if (InputShapes.empty() && !InputDescs.empty())
        {
            LastError = "Input shapes are not set, please call SetInputTensorShapes.";
            return false;
        }
        // The loops below index descriptors, shapes and bindings with one counter, so the counts
        // have to agree before they start.
        if (Inputs.size() != InputDescs.size() || Outputs.size() != OutputDescs.size())
        {
            LastError = Printf("RunSync: %d input and %d output bindings given, the model has %d and %d.",
                               int(Inputs.size()), int(Outputs.size()), int(InputDescs.size()),
                               int(OutputDescs.size()));
            return false;
        }
        // Describes the callers' buffers to ONNX Runtime as ordinary CPU memory.
        const Ort::MemoryInfo Memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        std::vector<Ort::Value> Values;
        std::vector<std::vector<int64_t>> Dims(Inputs.size());
        std::vector<const char*> InputNames, OutputNames;
        for (size_t I = 0; I < Inputs.size(); ++I)
        {
            // The size must match exactly; a larger buffer is refused too. An input of 1, 9, 64,
            // 64 has 36864 floats and so needs 147456 bytes.
            const uint64 Expected = InputShapes[I].Volume() * sizeof(float);
            if (Inputs[I].Data == nullptr || Inputs[I].SizeInBytes != Expected)
            {
                LastError = Printf("RunSync: input binding %d holds %llu bytes, %llu expected.", int(I),
                                   (unsigned long long)Inputs[I].SizeInBytes, (unsigned long long)Expected);
                return false;
            }
            for (uint32 D : InputShapes[I].Dimensions)
                Dims[I].push_back(int64_t(D));
            // The pointer refers to the name inside InputDescs, which stays unchanged for the
            // length of the run.
            InputNames.push_back(InputDescs[I].Name.c_str());
        }
        for (const FTensorDesc& Desc : OutputDescs)
            OutputNames.push_back(Desc.Name.c_str());
        try
        {
            // These tensors wrap the callers' memory without copying it, so the input buffers must
            // stay valid until the session has finished.
            for (size_t I = 0; I < Inputs.size(); ++I)
                Values.push_back(Ort::Value::CreateTensor<float>(Memory, static_cast<float*>(Inputs[I].Data),
                                                                 size_t(InputShapes[I].Volume()),
                                                                 Dims[I].data(), Dims[I].size()));
            if (BindsOutputsInPlace(Outputs))
            {
                // Output shapes are known: the session writes straight into the caller's buffers.
                std::vector<Ort::Value> OutputValues;
                std::vector<std::vector<int64_t>> OutputDims(Outputs.size());
                for (size_t I = 0; I < Outputs.size(); ++I)
                {
                    for (uint32 D : OutputShapes[I].Dimensions)
                        OutputDims[I].push_back(int64_t(D));
                    OutputValues.push_back(Ort::Value::CreateTensor<float>(
                        Memory, static_cast<float*>(Outputs[I].Data), size_t(OutputShapes[I].Volume()),
                        OutputDims[I].data(), OutputDims[I].size()));
                }
                // A null RunOptions selects the default run settings.
                Session->Run(Ort::RunOptions{nullptr}, InputNames.data(), Values.data(), Values.size(),
                             OutputNames.data(), OutputValues.data(), OutputValues.size());
                return true;
            }
            // Here ONNX Runtime allocates the outputs itself, because their shapes are not known
            // yet or a binding does not fit the known ones.
            std::vector<Ort::Value> Results =
                Session->Run(Ort::RunOptions{nullptr}, InputNames.data(), Values.data(), Values.size(),
                             OutputNames.data(), OutputNames.size());
            std::vector<FTensorShape> Shapes;
            // One result comes back for each requested name, and the number of bindings was
            // checked against the same descriptors, so Outputs can be indexed along with Results.
            for (size_t I = 0; I < Results.size(); ++I)
            {
                const auto Info = Results[I].GetTensorTypeAndShapeInfo();
                FTensorShape Shape;
                for (int64_t D : Info.GetShape())
                    Shape.Dimensions.push_back(uint32(D));
                const uint64 Bytes = uint64(Info.GetElementCount()) * sizeof(float);
                // A mismatch can show up after earlier outputs have already been copied. RunSync
                // then zeroes all of them, so the caller does not see a partial result.
                if (Outputs[I].Data == nullptr || Outputs[I].SizeInBytes != Bytes)
                {
                    LastError = Printf("RunSync: output binding %d holds %llu bytes, %llu expected.", int(I),
                                       (unsigned long long)Outputs[I].SizeInBytes, (unsigned long long)Bytes);
                    return false;
                }
                std::memcpy(Outputs[I].Data, Results[I].GetTensorData<float>(), size_t(Bytes));
                Shapes.push_back(std::move(Shape));
            }
            // Stored only once every output has fitted. A later run with the same input shapes can
            // then write in place, until SetInputTensorShapes clears the list.
            OutputShapes = std::move(Shapes);
        }
        catch (const Ort::Exception& Error)
        {
            // Exceptions from building the tensors and from either kind of run end here as text,
            // so callers see a failed status rather than a throw.
            LastError = Printf("%s: ONNX Runtime error %d: %s", "RunSync", int(Error.GetOrtErrorCode()),
                               FString(Error.what()));
            return false;
        }
        return true;
    }
};

// Supplies the shape and descriptor queries shared by the three instance interfaces by forwarding
// them to Core. Derived classes add just the run call, whose binding type differs from one
// interface to the next.
template <typename Base> class TOrtInstance : public Base
{
public:
    FOrtInstanceCore Core;
    // Records what the model was created for, not which provider runs it: it stays true when the
    // instance has fallen back to the CPU provider.
    bool bDirectMLOnRenderAdapter = false;
    std::vector<FTensorDesc> GetInputTensorDescs() const override { return Core.InputDescs; }
    std::vector<FTensorDesc> GetOutputTensorDescs() const override { return Core.OutputDescs; }
    std::vector<FTensorShape> GetOutputTensorShapes() const override { return Core.OutputShapes; }
    IModelInstanceRunSync::ESetInputTensorShapesStatus
    SetInputTensorShapes(const std::vector<FTensorShape>& Shapes) override
    {
        return Core.SetInputTensorShapes(Shapes);
    }
    FString GetLastRunError() const override { return Core.LastError; }
};

class FOrtInstanceCPU final : public TOrtInstance<IModelInstanceCPU>
{
public:
    ERunSyncStatus RunSync(const std::vector<FTensorBindingCPU>& Inputs,
                           const std::vector<FTensorBindingCPU>& Outputs) override
    {
        return Core.RunSync(Inputs, Outputs);
    }
};

class FOrtInstanceGPU final : public TOrtInstance<IModelInstanceGPU>
{
public:
    // The bindings go into the same core run as those of a CPU instance and so must point to host
    // memory too. Whether DirectML or the CPU does the work was settled when the session was
    // created.
    ERunSyncStatus RunSync(const std::vector<FTensorBindingGPU>& Inputs,
                           const std::vector<FTensorBindingGPU>& Outputs) override
    {
        return Core.RunSync(Inputs, Outputs);
    }
};

// No DirectML inference can run here, so a render-graph instance never gets past its session set-up.
class FOrtInstanceRDG final : public TOrtInstance<IModelInstanceRDG>
{
public:
    // Fails whatever it is given and adds no pass to the graph. The reason is available from
    // GetLastRunError; unlike RunSync, this writes no log line and leaves the outputs untouched.
    EEnqueueRDGStatus EnqueueRDG(FRDGBuilder&, const std::vector<FTensorBindingRDG>&,
                                 const std::vector<FTensorBindingRDG>&) override
    {
        Core.LastError = "Called without a Session.";
        return EEnqueueRDGStatus::Fail;
    }
};

// The common starting point for both providers. The DirectML options are these plus an added
// provider, which is why the CPU fallback can simply use them as they are.
Ort::SessionOptions MakeBaseOptions()
{
    Ort::SessionOptions Options;
    Options.SetIntraOpNumThreads(4);
    // Operators run one after another and the four threads share the work inside each of them.
    // DirectML's provider also requires this mode.
    Options.SetExecutionMode(ORT_SEQUENTIAL);
    Options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    // Idle worker threads sleep instead of busy-waiting, so they do not take processor time from
    // other threads between runs.
    Options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    return Options;
}

// The RHI here is no D3D12 one, so there is no device whose adapter could be matched.
bool IsRHID3D12()
{
    return false;
}

// DirectML options of a GPU or render-graph instance; nullopt when they cannot be had (the Error line is
// written).
std::optional<Ort::SessionOptions> MakeDirectMLOptions(bool bDirectMLOnRenderAdapter)
{
    Ort::SessionOptions Options = MakeBaseOptions();
    // The rendering-adapter case differs from the plain one in turning metacommands off and in its
    // error text, so the log tells which of the two failed.
    if (bDirectMLOnRenderAdapter)
    {
        // Without a D3D12 RHI the first adapter. With one, its device's adapter would be matched by
        // identifier (FindAdapterIndexByLuid over the DXGI adapters); neither exists on this platform.
        const int32 AdapterIndex = 0;
        if (IsRHID3D12())
        {
            UE_LOG(LogNNERuntimeORT, Error,
                   "Could not match the rendering adapter to a DirectML provider device.");
            return std::nullopt;
        }
        try
        {
            // The provider is chosen by name and its options are passed as strings. A library
            // without DirectML support throws here, and the empty result lets the caller decide
            // whether to fall back.
            Options.AppendExecutionProvider(
                "DML", {{"device_id", std::to_string(AdapterIndex)}, {"disable_metacommands", "true"}});
        }
        catch (const Ort::Exception& Error)
        {
            UE_LOG(LogNNERuntimeORT, Error, "Could not configure DirectML without meta commands: %hs",
                   Error.what());
            return std::nullopt;
        }
        return Options;
    }
    try
    {
        Options.AppendExecutionProvider("DML", {{"device_id", "0"}});
    }
    catch (const Ort::Exception& Error)
    {
        UE_LOG(LogNNERuntimeORT, Error,
               "Failed to add DirectML execution provider to OnnxRuntime session options: %s",
               FString(Error.what()));
        return std::nullopt;
    }
    return Options;
}

// Keeps the file bytes and builds a new session from them for each instance, so instances share
// neither shapes nor error text.
class FOrtModelCPU final : public IModelCPU
{
public:
    explicit FOrtModelCPU(std::shared_ptr<const std::vector<uint8>> InPayload) : Payload(std::move(InPayload))
    {
    }
    std::shared_ptr<IModelInstanceCPU> CreateModelInstanceCPU() override
    {
        auto Instance = std::make_shared<FOrtInstanceCPU>();
        Ort::SessionOptions Options = MakeBaseOptions();
        // Init has already logged the cause, so the caller just gets null.
        if (!Instance->Core.Init(*Payload, Options))
            return nullptr;
        return Instance;
    }

private:
    std::shared_ptr<const std::vector<uint8>> Payload;
};

class FOrtModelGPU final : public IModelGPU
{
public:
    FOrtModelGPU(std::shared_ptr<const std::vector<uint8>> InPayload, bool bInDirectMLOnRenderAdapter)
        : Payload(std::move(InPayload)), bDirectMLOnRenderAdapter(bInDirectMLOnRenderAdapter)
    {
    }
    std::shared_ptr<IModelInstanceGPU> CreateModelInstanceGPU() override
    {
        auto Instance = std::make_shared<FOrtInstanceGPU>();
        Instance->bDirectMLOnRenderAdapter = bDirectMLOnRenderAdapter;
        std::optional<Ort::SessionOptions> Options = MakeDirectMLOptions(bDirectMLOnRenderAdapter);
        // The CPU provider steps in only if the options failed, the model was made for the
        // rendering adapter and the variable is not 0. With the variable at 0, or for a plain GPU
        // model, the options stay empty and null is returned.
        if (!Options && bDirectMLOnRenderAdapter && CVarDmlOnCpu.GetValueOnAnyThread() != 0)
        {
            // Keeps the features built on render-adapter models working on a machine without DirectML.
            UE_LOG(
                LogNNERuntimeORT, Warning,
                "DirectML is not available: the render-adapter model runs on ONNX Runtime's CPU provider.");
            Options = MakeBaseOptions();
        }
        // Covers both failures: no options, or a session that could not be created. The second
        // gets no CPU fallback, even for a rendering-adapter model.
        if (!Options || !Instance->Core.Init(*Payload, *Options))
            return nullptr;
        return Instance;
    }
    const std::shared_ptr<const std::vector<uint8>> Payload;
    // Public and constant, so IsDirectMLOnRenderAdapter can read it and it cannot change between
    // instances of one model.
    const bool bDirectMLOnRenderAdapter;
};

class FOrtModelRDG final : public IModelRDG
{
public:
    explicit FOrtModelRDG(std::shared_ptr<const std::vector<uint8>> InPayload) : Payload(std::move(InPayload))
    {
    }
    std::shared_ptr<IModelInstanceRDG> CreateModelInstanceRDG() override
    {
        auto Instance = std::make_shared<FOrtInstanceRDG>();
        // Asks for the plain DirectML options and has no CPU fallback, so without DirectML the
        // result is null.
        std::optional<Ort::SessionOptions> Options = MakeDirectMLOptions(false);
        if (!Options || !Instance->Core.Init(*Payload, *Options))
            return nullptr;
        return Instance;
    }

private:
    std::shared_ptr<const std::vector<uint8>> Payload;
};

// Shared by both runtimes. Another file type or an empty file gives null, which means there is no
// payload. Otherwise the bytes are copied, so the payload does not depend on the caller's buffer.
std::shared_ptr<const std::vector<uint8>> OnnxPayload(const FString& FileType,
                                                      const std::vector<uint8>& FileData)
{
    // ONNX Runtime reads the file itself: the payload is the file's bytes unchanged.
    if (FileType != "onnx" || FileData.empty())
        return nullptr;
    return std::make_shared<const std::vector<uint8>>(FileData);
}

// A model can be created exactly when the model data yields a payload under the runtime's name.
// Whether a session can be built from it shows only when an instance is created.
ECanCreateModelStatus CanCreate(UNNEModelData& ModelData, const char* RuntimeName)
{
    return ModelData.GetModelData(RuntimeName) ? ECanCreateModelStatus::Ok : ECanCreateModelStatus::Fail;
}
} // namespace

std::shared_ptr<const std::vector<uint8>>
FNNERuntimeORTCpu::CreateModelData(const FString& FileType, const std::vector<uint8>& FileData)
{
    return OnnxPayload(FileType, FileData);
}

ECanCreateModelStatus FNNERuntimeORTCpu::CanCreateModelCPU(UNNEModelData& ModelData) const
{
    return CanCreate(ModelData, NNERuntimeORTCpuName);
}

std::shared_ptr<IModelCPU> FNNERuntimeORTCpu::CreateModelCPU(UNNEModelData& ModelData)
{
    // Tested first because the model does not check its payload: creating an instance dereferences
    // it directly.
    if (CanCreateModelCPU(ModelData) != ECanCreateModelStatus::Ok)
    {
        UE_LOG(LogNNERuntimeORT, Error, "Cannot create a CPU model from the model data with id %s",
               ModelData.GetFileId());
        return nullptr;
    }
    return std::make_shared<FOrtModelCPU>(ModelData.GetModelData(NNERuntimeORTCpuName));
}

std::shared_ptr<const std::vector<uint8>>
UNNERuntimeORTDmlProxy::CreateModelData(const FString& FileType, const std::vector<uint8>& FileData)
{
    return OnnxPayload(FileType, FileData);
}

ECanCreateModelStatus UNNERuntimeORTDmlProxy::CanCreateModelGPU(UNNEModelData& ModelData) const
{
    return CanCreate(ModelData, NNERuntimeORTDmlName);
}

// GPU and render-graph models use the same payload, so this gives the same answer as the GPU
// check.
ECanCreateModelStatus UNNERuntimeORTDmlProxy::CanCreateModelRDG(UNNEModelData& ModelData) const
{
    return CanCreate(ModelData, NNERuntimeORTDmlName);
}

std::shared_ptr<IModelGPU> UNNERuntimeORTDmlProxy::CreateModelGPU(UNNEModelData& ModelData)
{
    // Passing false makes a plain DirectML model, which has no CPU fallback.
    return CreateModelGPU(ModelData, false);
}

std::shared_ptr<IModelGPU> UNNERuntimeORTDmlProxy::CreateModelGPU(UNNEModelData& ModelData,
                                                                  bool bDirectMLOnRenderAdapter)
{
    if (CanCreateModelGPU(ModelData) != ECanCreateModelStatus::Ok)
    {
        UE_LOG(LogNNERuntimeORT, Error, "Cannot create a GPU model from the model data with id %s",
               ModelData.GetFileId());
        return nullptr;
    }
    return std::make_shared<FOrtModelGPU>(ModelData.GetModelData(NNERuntimeORTDmlName),
                                          bDirectMLOnRenderAdapter);
}

// DirectML is not touched here. Without it this call can still succeed, and the failure appears
// when the model is asked for an instance.
std::shared_ptr<IModelRDG> UNNERuntimeORTDmlProxy::CreateModelRDG(UNNEModelData& ModelData)
{
    if (CanCreateModelRDG(ModelData) != ECanCreateModelStatus::Ok)
    {
        UE_LOG(LogNNERuntimeORT, Error, "Cannot create a model from the model data with id %s",
               ModelData.GetFileId());
        return nullptr;
    }
    return std::make_shared<FOrtModelRDG>(ModelData.GetModelData(NNERuntimeORTDmlName));
}

// Finds the DirectML runtime by name and asks it for a model bound to the rendering adapter. The
// result is null, without a log line from here, if the runtime is not registered or is of another
// class; null model data is logged as an error.
std::shared_ptr<IModelGPU> CreateRenderAdapterDmlModelGPU(UNNEModelData* ModelData)
{
    // Lookup gives a weak reference. The locked pointer keeps the runtime alive until the model
    // has been created.
    std::shared_ptr<INNERuntime> Runtime = UE::NNE::GetRuntimeByName(NNERuntimeORTDmlName).lock();
    if (!Runtime)
        return nullptr;
    // The overload that takes the adapter flag is called on the concrete class, so the general
    // runtime pointer has to be narrowed first.
    auto* Proxy = dynamic_cast<UNNERuntimeORTDmlProxy*>(Runtime.get());
    if (Proxy == nullptr)
        return nullptr;
    if (ModelData == nullptr)
    {
        UE_LOG(LogNNERuntimeORT, Error, "Cannot create a GPU model from the model data with id %s", "");
        return nullptr;
    }
    return Proxy->CreateModelGPU(*ModelData, true);
}

// Tells what the model was requested for. Models from another runtime give false.
bool IsDirectMLOnRenderAdapter(const IModelGPU& Model)
{
    const auto* Ort = dynamic_cast<const FOrtModelGPU*>(&Model);
    return Ort != nullptr && Ort->bDirectMLOnRenderAdapter;
}

// The same test for an instance; it also gives true for one that runs on the CPU provider after a
// fallback.
bool IsDirectMLOnRenderAdapter(const IModelInstanceGPU& Instance)
{
    const auto* Ort = dynamic_cast<const FOrtInstanceGPU*>(&Instance);
    return Ort != nullptr && Ort->bDirectMLOnRenderAdapter;
}

// Returns the position in the given list, the first one if an identifier occurs twice, and -1 if
// there is no match or the list is empty. With identifiers 7, 9, 9 a search for 9 gives 1.
int32 FindAdapterIndexByLuid(const std::vector<FDxgiAdapterDesc>& Adapters, uint64 AdapterLuid)
{
    for (size_t I = 0; I < Adapters.size(); ++I)
        if (Adapters[I].AdapterLuid == AdapterLuid)
            return int32(I);
    return -1;
}
