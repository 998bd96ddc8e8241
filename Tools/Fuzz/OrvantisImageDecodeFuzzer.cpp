// libFuzzer target: the map library's input decoding (format sniffing, header sizes, TurboJPEG,
// OpenCV for the accepted formats, the working copy). Every input must decode within the 2K limit
// or fail with code 2 or 3, and nothing may be written to OpenCV's temporary folder.
#include "Failure.h"
#include "ImageDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::filesystem::path TempFolder;
}

// A folder of this process's own for OpenCV's temporary copies, which must stay empty.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TempFolder = std::filesystem::temp_directory_path() / ("orvantis-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(TempFolder);
    ::setenv("OPENCV_TEMP_PATH", TempFolder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::vector<uint8_t> Bytes(Data, Data + Size);
    try
    {
        const Orvantis::FDecodedInput Input = Orvantis::DecodeInputImage(Bytes);
        if (Input.Decoded.rows > Orvantis::MaxInputSide || Input.Decoded.cols > Orvantis::MaxInputSide ||
            Input.Working.size() != Input.Decoded.size() || Input.Working.type() != CV_8UC3)
        {
            std::abort();
        }
    }
    catch (const Orvantis::Failure& Error)
    {
        const Orvantis::ResultCode Code = Error.GetCode();
        if (Code != Orvantis::ResultCode::InputUnreadable && Code != Orvantis::ResultCode::ImageTooLarge)
        {
            std::abort();
        }
    }
    if (!std::filesystem::is_empty(TempFolder))
    {
        std::abort(); // a decoder read the input through a temporary file
    }
    return 0;
}
