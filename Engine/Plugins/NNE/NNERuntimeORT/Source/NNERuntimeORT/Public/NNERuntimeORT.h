// Runtimes on ONNX Runtime: "NNERuntimeORTCpu" on its CPU provider, and "NNERuntimeORTDml", whose GPU and
// render-graph models ask for the DirectML provider. The library is opened from the plugin's binaries
// folder at module start-up; without it the module registers no runtime.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"
#include "NNERuntime.h"

#include <memory>
#include <vector>

DECLARE_LOG_CATEGORY_EXTERN(LogNNERuntimeORT, Log, All);

// The staged library: <program folder>/Engine/Plugins/NNE/NNERuntimeORT/Binaries/ThirdParty/Onnxruntime/
// Linux/libonnxruntime.so.1.
FString GetDefaultOnnxRuntimePath();
// Another file for later loads (tests and tools); empty restores the default.
void SetOnnxRuntimePath(const FString& Path);
// Opens the library and takes its API table (version 20) once; false with the reason otherwise.
bool LoadOnnxRuntime(FString* OutError = nullptr);
bool IsOnnxRuntimeLoaded();

inline constexpr const char* NNERuntimeORTCpuName = "NNERuntimeORTCpu";
inline constexpr const char* NNERuntimeORTDmlName = "NNERuntimeORTDml";

class FNNERuntimeORTCpu final : public INNERuntime, public INNERuntimeCPU
{
public:
    FString GetRuntimeName() const override { return NNERuntimeORTCpuName; }
    std::shared_ptr<const std::vector<uint8>> CreateModelData(const FString& FileType,
                                                              const std::vector<uint8>& FileData) override;
    ECanCreateModelStatus CanCreateModelCPU(UNNEModelData& ModelData) const override;
    std::shared_ptr<IModelCPU> CreateModelCPU(UNNEModelData& ModelData) override;
};

// The DirectML runtime's object ("/Script/NNERuntimeORT.NNERuntimeORTDmlProxy").
class UNNERuntimeORTDmlProxy final : public INNERuntime, public INNERuntimeGPU, public INNERuntimeRDG
{
public:
    static constexpr const char* ClassPath = "/Script/NNERuntimeORT.NNERuntimeORTDmlProxy";
    FString GetRuntimeName() const override { return NNERuntimeORTDmlName; }
    std::shared_ptr<const std::vector<uint8>> CreateModelData(const FString& FileType,
                                                              const std::vector<uint8>& FileData) override;
    ECanCreateModelStatus CanCreateModelGPU(UNNEModelData& ModelData) const override;
    std::shared_ptr<IModelGPU> CreateModelGPU(UNNEModelData& ModelData) override;
    ECanCreateModelStatus CanCreateModelRDG(UNNEModelData& ModelData) const override;
    std::shared_ptr<IModelRDG> CreateModelRDG(UNNEModelData& ModelData) override;
    // The GPU model creation every entry point goes through; only the render-adapter entry sets the flag.
    std::shared_ptr<IModelGPU> CreateModelGPU(UNNEModelData& ModelData, bool bDirectMLOnRenderAdapter);
};

// A GPU model whose sessions let ONNX Runtime make its own DirectML device on the renderer's adapter, with
// meta commands off. Null, with an Error line for unusable data, when the runtime is missing or foreign.
std::shared_ptr<IModelGPU> CreateRenderAdapterDmlModelGPU(UNNEModelData* ModelData);
// The name the still upscaler calls it by.
inline std::shared_ptr<IModelGPU> CreateRendererDeviceDmlModel(UNNEModelData* ModelData)
{
    return CreateRenderAdapterDmlModelGPU(ModelData);
}

// Whether a GPU model or instance of the DirectML runtime runs on the renderer's adapter; false for other
// objects.
bool IsDirectMLOnRenderAdapter(const IModelGPU& Model);
bool IsDirectMLOnRenderAdapter(const IModelInstanceGPU& Instance);

// One adapter as the display driver enumerates it.
struct FDxgiAdapterDesc
{
    FString Description;
    uint64 AdapterLuid = 0;
};
// The index of the first adapter with that identifier, or -1.
int32 FindAdapterIndexByLuid(const std::vector<FDxgiAdapterDesc>& Adapters, uint64 AdapterLuid);
