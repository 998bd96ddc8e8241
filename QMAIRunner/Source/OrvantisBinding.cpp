// dlopen/dlsym binding of the map library and of the optional preloaded runtimes.
#include "OrvantisBinding.h"

#include "RunnerErrors.h"

#include <dlfcn.h>

namespace QMAIRunner
{
namespace
{
// Libraries are opened with dlopen, and a failure becomes FRunnerExit with code 4 and the loader's
// text. dlerror clears its message when read, so it is called once, straight after the failing
// call.
std::string TakeLoaderError()
{
    const char* Text = dlerror();
    return Text ? Text : "";
}
} // namespace

void PreloadLibrary(const std::string& Path, const std::string& Label)
{
    if (!dlopen(Path.c_str(), RTLD_NOW | RTLD_GLOBAL))
        throw FRunnerExit(4, "无法加载 " + Label + "：" + Path + "（错误 " + TakeLoaderError() + "）");
}

FOrvantisEntries BindOrvantis(const std::string& LibraryPath)
{
    // RTLD_NOW makes unresolved functions fail here rather than during a later call; RTLD_LOCAL
    // keeps the library's symbols out of later lookups.
    void* Module = dlopen(LibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Module)
        throw FRunnerExit(4, "无法加载 " + LibraryPath + "（错误 " + TakeLoaderError() + "）");
    FOrvantisEntries Entries;
    Entries.Pbr = reinterpret_cast<FPbrFn>(dlsym(Module, "pbr"));
    Entries.LastError = reinterpret_cast<FPbrLastErrorFn>(dlsym(Module, "pbr_last_error"));
    Entries.RequestCancel = reinterpret_cast<FPbrRequestCancelFn>(dlsym(Module, "pbr_request_cancel"));
    if (!Entries.Pbr || !Entries.LastError || !Entries.RequestCancel)
        throw FRunnerExit(4, "Orvantis.dll 缺少导出函数");
    return Entries;
}
} // namespace QMAIRunner
