// Inference runtimes, found by name, each offering some of three interfaces: CPU (host memory, run
// synchronously), GPU (device memory, run synchronously) and RDG (passes on the render graph).
#pragma once
#include "CoreTypes.h"
#include "NNEModelData.h"

#include <memory>
#include <vector>

class FRDGBuilder;
class FRDGBuffer;

namespace UE::NNE
{
// Dimensions of a tensor; -1 marks a dimension fixed only when shapes are set.
struct FSymbolicTensorShape
{
    std::vector<int64> Dimensions;
    int32 Rank() const { return int32(Dimensions.size()); }
    bool IsConcrete() const;
};

struct FTensorShape
{
    std::vector<uint32> Dimensions;
    uint64 Volume() const;
    bool IsCompatibleWith(const FSymbolicTensorShape& Symbolic) const;
    bool operator==(const FTensorShape&) const = default;
};

enum class ENNETensorDataType : uint8
{
    None,
    Float,
};

struct FTensorDesc
{
    FString Name;
    ENNETensorDataType DataType = ENNETensorDataType::Float;
    FSymbolicTensorShape Shape;
    uint32 ElementByteSize() const { return DataType == ENNETensorDataType::Float ? 4 : 0; }
};

struct FTensorBindingCPU
{
    void* Data = nullptr;
    uint64 SizeInBytes = 0;
};
using FTensorBindingGPU = FTensorBindingCPU; // device memory is host memory on this machine

struct FTensorBindingRDG
{
    FRDGBuffer* Buffer = nullptr;
};
} // namespace UE::NNE

class INNERuntime
{
public:
    virtual ~INNERuntime() = default;
    virtual FString GetRuntimeName() const = 0;
    // The payload this runtime makes of a model file; null when it cannot use it.
    virtual std::shared_ptr<const std::vector<uint8>> CreateModelData(const FString& FileType,
                                                                      const std::vector<uint8>& FileData) = 0;
};

// Shared by the instances of the three interfaces.
class IModelInstanceRunSync
{
public:
    enum class ESetInputTensorShapesStatus : uint8
    {
        Ok,
        Fail,
    };
    enum class ERunSyncStatus : uint8
    {
        Ok = 0,
        Fail = 1,
    };
    virtual ~IModelInstanceRunSync() = default;
    virtual std::vector<UE::NNE::FTensorDesc> GetInputTensorDescs() const = 0;
    virtual std::vector<UE::NNE::FTensorDesc> GetOutputTensorDescs() const = 0;
    virtual std::vector<UE::NNE::FTensorShape> GetOutputTensorShapes() const = 0;
    virtual ESetInputTensorShapesStatus
    SetInputTensorShapes(const std::vector<UE::NNE::FTensorShape>& Shapes) = 0;
    // The text of the last failed run; empty after a run that succeeded.
    virtual FString GetLastRunError() const = 0;
};

class IModelInstanceCPU : public IModelInstanceRunSync
{
public:
    virtual ERunSyncStatus RunSync(const std::vector<UE::NNE::FTensorBindingCPU>& Inputs,
                                   const std::vector<UE::NNE::FTensorBindingCPU>& Outputs) = 0;
};

class IModelInstanceGPU : public IModelInstanceRunSync
{
public:
    virtual ERunSyncStatus RunSync(const std::vector<UE::NNE::FTensorBindingGPU>& Inputs,
                                   const std::vector<UE::NNE::FTensorBindingGPU>& Outputs) = 0;
};

class IModelInstanceRDG : public IModelInstanceRunSync
{
public:
    enum class EEnqueueRDGStatus : uint8
    {
        Ok = 0,
        Fail = 1,
    };
    virtual EEnqueueRDGStatus EnqueueRDG(FRDGBuilder& GraphBuilder,
                                         const std::vector<UE::NNE::FTensorBindingRDG>& Inputs,
                                         const std::vector<UE::NNE::FTensorBindingRDG>& Outputs) = 0;
};

class IModelCPU
{
public:
    virtual ~IModelCPU() = default;
    virtual std::shared_ptr<IModelInstanceCPU> CreateModelInstanceCPU() = 0;
};
class IModelGPU
{
public:
    virtual ~IModelGPU() = default;
    virtual std::shared_ptr<IModelInstanceGPU> CreateModelInstanceGPU() = 0;
};
class IModelRDG
{
public:
    virtual ~IModelRDG() = default;
    virtual std::shared_ptr<IModelInstanceRDG> CreateModelInstanceRDG() = 0;
};

enum class ECanCreateModelStatus : uint8
{
    Ok,
    Fail,
};

class INNERuntimeCPU
{
public:
    virtual ~INNERuntimeCPU() = default;
    virtual ECanCreateModelStatus CanCreateModelCPU(UNNEModelData& ModelData) const = 0;
    virtual std::shared_ptr<IModelCPU> CreateModelCPU(UNNEModelData& ModelData) = 0;
};
class INNERuntimeGPU
{
public:
    virtual ~INNERuntimeGPU() = default;
    virtual ECanCreateModelStatus CanCreateModelGPU(UNNEModelData& ModelData) const = 0;
    virtual std::shared_ptr<IModelGPU> CreateModelGPU(UNNEModelData& ModelData) = 0;
};
class INNERuntimeRDG
{
public:
    virtual ~INNERuntimeRDG() = default;
    virtual ECanCreateModelStatus CanCreateModelRDG(UNNEModelData& ModelData) const = 0;
    virtual std::shared_ptr<IModelRDG> CreateModelRDG(UNNEModelData& ModelData) = 0;
};

namespace UE::NNE
{
// Registration by name; a name registered again replaces the runtime. Game thread.
bool RegisterRuntime(std::shared_ptr<INNERuntime> Runtime);
bool UnregisterRuntime(const FString& Name);
std::vector<FString> GetAllRuntimeNames();
// The runtime of that name if it offers the interface, else null (no line). Any thread.
std::weak_ptr<INNERuntime> GetRuntimeByName(const FString& Name);
template <typename InterfaceType> std::shared_ptr<InterfaceType> GetRuntime(const FString& Name)
{
    std::shared_ptr<INNERuntime> Runtime = GetRuntimeByName(Name).lock();
    InterfaceType* Interface = dynamic_cast<InterfaceType*>(Runtime.get());
    if (Interface == nullptr)
        return nullptr;
    return std::shared_ptr<InterfaceType>(Runtime, Interface);
}
} // namespace UE::NNE
