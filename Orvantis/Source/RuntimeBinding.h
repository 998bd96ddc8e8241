// Run-time binding of OpenCV and ONNX Runtime and the state kept between `pbr` calls.
#pragma once
#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace Orvantis
{
struct PbrConfig;

// Touched only by a call that holds the busy flag, so it needs no lock.
struct RuntimeState
{
    // Unloading never releases the session or environment: by then ONNX Runtime may be gone.
    // Only `pbr_shutdown` releases them.
    ~RuntimeState()
    {
        (void)Session.release();
        (void)Environment.release();
    }

    bool bOpenCvChecked = false;
    std::filesystem::path OpenCvPath;
    std::string OpenCvVersion;

    void* OrtModule = nullptr;
    bool bOrtLoadedByUs = false;
    const OrtApi* OrtTable = nullptr;
    std::filesystem::path OrtPath;
    std::string OrtVersion;

    std::unique_ptr<Ort::Env> Environment;
    std::unique_ptr<Ort::Session> Session;
    bool bModelHasCategory = false;
    int32_t SessionThreads = 0;
    std::string ModelDigest;
};

RuntimeState& GetRuntimeState();

// Binds OpenCV once per process; raises Failure(LoadFailure) when it cannot be loaded or its version
// differs from the one this library was built against. A failed check never unloads OpenCV.
void CheckOpenCvRuntime(const PbrConfig& Config);

// Binds ONNX Runtime 1.20.x and its C API table 20 (reusing a copy the process already holds);
// raises Failure(LoadFailure) otherwise and then remembers nothing.
void LoadOnnxRuntime(const PbrConfig& Config);

// Releases session and environment and unloads ONNX Runtime when this library loaded it.
// The OpenCV check stays. Exceptions of the release pass to the caller.
void ReleaseOnnxRuntime();

// Sets OpenCV's pool size for the call and returns the previous one.
int32_t SetOpenCvThreads(int32_t Threads);
void RestoreOpenCvThreads(int32_t Previous);

// Full file name of a loaded module, empty when the system does not know it.
std::filesystem::path GetModuleFilePath(void* Module);

// The texts of the version checks, kept apart so they can be checked without a mismatching runtime.
std::string OpenCvVersionMessage(const std::string& Required, int Major, int Minor, int Revision);
std::string OrtVersionMessage(const std::string& Version, const std::string& PathUtf8);
bool IsAcceptedOrtVersion(const std::string& Version);
} // namespace Orvantis
