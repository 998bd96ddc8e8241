// OpenCV check, ONNX Runtime loading through dlopen and its API table, OpenCV pool size.
#include "RuntimeBinding.h"

#include "Failure.h"
#include "PbrConfig.h"
#include "Utf8.h"

#include <dlfcn.h>
#include <link.h>
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>

namespace Orvantis
{
namespace
{
// Binds the two libraries and records the result in this one shared object, which GetRuntimeState
// hands out by reference. CheckOpenCvRuntime and LoadOnnxRuntime both prefer a copy already
// resident in the process, fall back to the configured path, and write here only once the version
// is accepted, so after a failure the next call tries again. Environment and Session depend on the
// table that LoadOnnxRuntime installs, and ReleaseOnnxRuntime takes everything down in the reverse
// order.
RuntimeState GRuntimeState;

// Joins adjacent literals into one file name: major 4 and minor 10 would give
// "libopencv_core.so.410".
constexpr const char* OpenCvModuleName =
    "libopencv_core.so." CVAUX_STR(CV_VERSION_MAJOR) CVAUX_STR(CV_VERSION_MINOR);
constexpr const char* OrtModuleName = "libonnxruntime.so.1";
constexpr const char* OrtEntryName = "OrtGetApiBase";
// Must stay in step with the "1.20." prefix in IsAcceptedOrtVersion; GetApi returns null for a
// table number the library does not offer.
constexpr uint32_t OrtApiVersion = 20;

std::string DlErrorText()
{
    // dlerror clears its text when read, so the pointer is kept instead of asking twice.
    const char* Text = ::dlerror();
    return Text != nullptr ? Text : "";
}

// Dependencies of a library loaded by path are found through its own run path.
void* LoadModule(const std::filesystem::path& Path)
{
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded afterwards.
    return ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
} // namespace

RuntimeState& GetRuntimeState()
{
    return GRuntimeState;
}

std::filesystem::path GetModuleFilePath(void* Module)
{
    struct link_map* Map = nullptr;
    if (Module == nullptr || ::dlinfo(Module, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr ||
        Map->l_name == nullptr)
    {
        return {};
    }
    return std::filesystem::path(Map->l_name);
}

std::string OpenCvVersionMessage(const std::string& Required, int Major, int Minor, int Revision)
{
    return "OpenCV 版本不是 " + Required + "（实际 " + std::to_string(Major) + "." + std::to_string(Minor) +
           "." + std::to_string(Revision) + "）";
}

bool IsAcceptedOrtVersion(const std::string& Version)
{
    // The closing dot matters: "1.20.1" passes, while "1.200.0" and the bare "1.20" do not.
    return Version.size() >= 5 && Version.compare(0, 5, "1.20.") == 0;
}

std::string OrtVersionMessage(const std::string& Version, const std::string& PathUtf8)
{
    return "ONNX Runtime 版本不是 1.20.x（实际 " + (Version.empty() ? std::string("未知") : Version) +
           "，实际加载的是 " + (PathUtf8.empty() ? std::string("未知路径") : PathUtf8) + "）";
}

void CheckOpenCvRuntime(const PbrConfig& Config)
{
    RuntimeState& State = GRuntimeState;
    if (State.bOpenCvChecked)
    {
        return;
    }
    // RTLD_NOLOAD loads nothing: it yields a handle only when the library is already resident.
    void* Module = ::dlopen(OpenCvModuleName, RTLD_NOW | RTLD_NOLOAD);
    if (Module == nullptr)
    {
        Module = LoadModule(Config.opencv_dll_path);
        if (Module == nullptr)
        {
            throw Failure(ResultCode::LoadFailure, "无法加载 OpenCV: " + WideToUtf8(Config.opencv_dll_path) +
                                                       "（错误 " + DlErrorText() + "）");
        }
    }
    // OpenCV is linked by name, so its module stays whatever the check says: a failed check
    // must not pull code out from under the bound functions.
    const int Major = cv::getVersionMajor();
    const int Minor = cv::getVersionMinor();
    const int Revision = cv::getVersionRevision();
    // All three numbers must match the headers, unlike ONNX Runtime, where the last one is free.
    if (Major != CV_VERSION_MAJOR || Minor != CV_VERSION_MINOR || Revision != CV_VERSION_REVISION)
    {
        throw Failure(ResultCode::LoadFailure, OpenCvVersionMessage(CV_VERSION, Major, Minor, Revision));
    }
    // Set only after the comparison passed, so a failed check is repeated by the next call.
    State.bOpenCvChecked = true;
    State.OpenCvPath = GetModuleFilePath(Module);
    State.OpenCvVersion = CV_VERSION;
}

void LoadOnnxRuntime(const PbrConfig& Config)
{
    RuntimeState& State = GRuntimeState;
    // Once bound, a changed path in Config has no effect until ReleaseOnnxRuntime clears the
    // handle.
    if (State.OrtModule != nullptr)
    {
        return;
    }
    bool bLoadedByUs = false;
    // A copy the host already holds is used whatever config.json names; the reference taken here
    // is dropped again on shutdown.
    void* Module = ::dlopen(OrtModuleName, RTLD_NOW | RTLD_NOLOAD);
    if (Module == nullptr)
    {
        Module = LoadModule(Config.ort_dll_path);
        if (Module == nullptr)
        {
            throw Failure(ResultCode::LoadFailure,
                          "无法加载 ONNX Runtime: " + WideToUtf8(Config.ort_dll_path) + "（错误 " +
                              DlErrorText() + "）");
        }
        bLoadedByUs = true;
    }

    using FGetApiBase = const OrtApiBase* (*)();
    const auto GetApiBase = reinterpret_cast<FGetApiBase>(::dlsym(Module, OrtEntryName));
    // A missing entry or a null result ends up as an empty Version, which the check below refuses;
    // that is why Base can be used there without another test.
    const OrtApiBase* Base = GetApiBase != nullptr ? GetApiBase() : nullptr;
    const char* VersionText =
        Base != nullptr && Base->GetVersionString != nullptr ? Base->GetVersionString() : nullptr;
    const std::string Version = VersionText != nullptr ? VersionText : "";

    if (IsAcceptedOrtVersion(Version))
    {
        const OrtApi* Table = Base->GetApi(OrtApiVersion);
        if (Table == nullptr)
        {
            ::dlclose(Module);
            throw Failure(ResultCode::LoadFailure,
                          "ONNX Runtime 不提供 API 版本 " + std::to_string(OrtApiVersion));
        }
        State.OrtModule = Module;
        State.bOrtLoadedByUs = bLoadedByUs;
        State.OrtTable = Table;
        State.OrtPath = GetModuleFilePath(Module);
        State.OrtVersion = Version;
        // The C++ wrappers call through this table, so it has to be set before an Ort::Env or
        // Ort::Session is created.
        Ort::InitApi(Table);
        return;
    }
    // The path is read first because the handle may not be used after dlclose.
    const std::string PathUtf8 = WideToUtf8(GetModuleFilePath(Module));
    ::dlclose(Module); // drops this call's reference; a host-held copy stays loaded
    throw Failure(ResultCode::LoadFailure, OrtVersionMessage(Version, PathUtf8));
}

void ReleaseOnnxRuntime()
{
    RuntimeState& State = GRuntimeState;
    // The session goes before its environment, and both before the table is cleared and the module
    // closed, since their destructors call into ONNX Runtime.
    State.Session.reset();
    State.SessionThreads = 0;
    State.bModelHasCategory = false;
    State.ModelDigest.clear();
    State.Environment.reset();
    if (State.OrtModule != nullptr)
    {
        Ort::InitApi(nullptr);
        // Only our own reference is dropped: a copy the host loaded stays in place.
        ::dlclose(State.OrtModule);
    }
    State.OrtModule = nullptr;
    State.bOrtLoadedByUs = false;
    State.OrtTable = nullptr;
    State.OrtPath.clear();
    State.OrtVersion.clear();
}

int32_t SetOpenCvThreads(int32_t Threads)
{
    // Read before the change; the caller passes this value to RestoreOpenCvThreads to undo it.
    const int32_t Previous = cv::getNumThreads();
    cv::setNumThreads(Threads);
    return Previous;
}

void RestoreOpenCvThreads(int32_t Previous)
{
    cv::setNumThreads(Previous);
}
} // namespace Orvantis
