// OpenCV before the engine headers: its check() members collide with the engine's check macro.
#include <opencv2/core/utility.hpp>

#include "QMAIModule.h"

#include <dlfcn.h>

FString FQMAIModule::FindLoadedOpenCVCore()
{
    Dl_info Info{};
    const void* Symbol = reinterpret_cast<const void*>(&cv::getBuildInformation);
    if (::dladdr(Symbol, &Info) == 0 || !Info.dli_fname || Info.dli_fname[0] == '\0')
        return FString();
    const FString Path = Info.dli_fname;
    // A statically linked copy would name the program itself, which is no OpenCV library.
    return Path.find("libopencv_core") == FString::npos ? FString() : Path;
}
