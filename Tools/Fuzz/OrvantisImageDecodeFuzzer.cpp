// libFuzzer target: the map library's input decoding (format sniffing, header sizes, TurboJPEG,
// OpenCV for the accepted formats, the working copy). Every input must decode within the 2K limit
// or fail with code 2 or 3.
#include "Failure.h"
#include "ImageDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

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
    return 0;
}
