// The library's objects and its error model. A device keeps its first error until it is queried; calls
// without a usable device record into the calling thread's error, which oidnGetDeviceError(NULL) reads.
#include "OpenImageDenoise/oidn.h"
#include "Denoise.h"
#include "NetworkFilter.h"
#include "OpenImageDenoise/oidn_testing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

// Implements a C API of reference-counted device and filter handles that describe caller-owned
// images and denoise them. A device must be committed before it can create filters, and a filter
// must have its images and parameters set and be committed before it executes; a successful change
// to a filter undoes its commit. Execution turns the stored images into views and hands them to
// the trained network or to the joint bilateral filter. Failures are recorded and read back
// through oidnGetDeviceError. Test hooks share process-wide state: forced failures per stage,
// object counters and a log of committed parameters.
struct OIDNDeviceImpl
{
    std::atomic<int> Refs{1};
    // Guards Error, Message and ReturnedMessage. It is not recursive, so SetError must not be
    // called while it is held.
    std::mutex Mutex;
    OIDNError Error = OIDN_ERROR_NONE;
    std::string Message;
    std::string ReturnedMessage; // what the last query handed out
    bool bCommitted = false;
    bool bVerbose = false;
    // 0 leaves the choice to oidnExecuteFilter, which picks a count from the hardware.
    int NumThreads = 0;
};

namespace
{
// Describes pixels the caller owns: only the pointer is kept, so the buffer must outlive the last
// execute that uses it. A null Ptr means the image is not set. The setter fills this with a
// positional brace list, so the order of the fields matters. It also replaces zero strides with
// real ones, so a set image has non-zero PixelStride and RowStride.
struct FSharedImage
{
    uint8_t* Ptr = nullptr;
    OIDNFormat Format = OIDN_FORMAT_UNDEFINED;
    size_t Width = 0, Height = 0, ByteOffset = 0, PixelStride = 0, RowStride = 0;
    bool IsSet() const { return Ptr != nullptr; }
};
} // namespace

// Holds one counted reference on Device, taken in oidnNewFilter and given back when the filter is
// destroyed, so the caller may release its own device handle first.
struct OIDNFilterImpl
{
    std::atomic<int> Refs{1};
    OIDNDevice Device = nullptr;
    int Id = 0;
    FSharedImage Color, Albedo, Normal, Output;
    bool bHdr = false, bSrgb = false, bCleanAux = false;
    int Quality = OIDN_QUALITY_DEFAULT;
    int MaxMemoryMB = -1;
    // NaN marks a scale that was never set; execution turns it into 0, the network's request for
    // auto exposure. The getter returns the NaN as it is.
    float InputScale = NAN;
    // Set by a successful oidnCommitFilter and cleared by successful setters and by a failed
    // commit. A setter that rejects its input returns early and leaves this flag and the stored
    // values as they were.
    bool bCommitted = false;
};

namespace
{
// Per-thread error slot for failures that have no device to hold them. Unlike a device's error, a
// later one overwrites an earlier one, and it must be queried on the thread that made the failing
// call.
thread_local OIDNError ThreadError = OIDN_ERROR_NONE;
thread_local std::string ThreadMessage;
thread_local std::string ThreadReturnedMessage;

// The live counts fall when objects are destroyed, while the created counts only grow.
// CreatedFilters also supplies the filter ids, and Executes counts only runs that finished without
// an error.
std::atomic<int> LiveDevices{0}, LiveFilters{0}, CreatedDevices{0}, CreatedFilters{0}, Executes{0};

// A failure armed by a test for one stage; OIDN_ERROR_NONE as the code means the stage is not
// armed.
struct FForcedFailure
{
    int Code = OIDN_ERROR_NONE;
    std::string Message;
    bool bHasMessage = false;
};
// Guards both Forced and ParameterLog.
std::mutex TestMutex;
FForcedFailure Forced[OIDN_TEST_STAGE_COUNT];
std::string ParameterLog;

// Writes the outputs only when it returns true, so callers may leave their code variable
// uninitialised until then. The entry is not consumed: the stage keeps failing until it is set to
// OIDN_ERROR_NONE or the failures are cleared. Stage must be below OIDN_TEST_STAGE_COUNT, as it
// indexes the array unchecked.
bool TakeForced(int Stage, OIDNError& OutCode, std::string& OutMessage)
{
    std::lock_guard<std::mutex> Lock(TestMutex);
    if (Forced[Stage].Code == OIDN_ERROR_NONE)
        return false;
    OutCode = OIDNError(Forced[Stage].Code);
    OutMessage = Forced[Stage].bHasMessage ? Forced[Stage].Message : std::string();
    return true;
}

void SetThreadError(OIDNError Code, const std::string& Message)
{
    ThreadError = Code;
    ThreadMessage = Message;
}

// The first error wins until the device is queried.
void SetError(OIDNDevice Device, OIDNError Code, const std::string& Message)
{
    if (Device == nullptr)
    {
        SetThreadError(Code, Message);
        return;
    }
    std::lock_guard<std::mutex> Lock(Device->Mutex);
    if (Device->Error == OIDN_ERROR_NONE)
    {
        Device->Error = Code;
        Device->Message = Message;
    }
}

// Rejects null and empty names, so that the strcmp chains after it get a real string. Callers
// check the handle first and join the two checks with a short-circuiting ||, which keeps a null
// filter from being dereferenced for its device.
bool CheckName(OIDNDevice Device, const char* Name)
{
    if (Name == nullptr || *Name == 0)
    {
        SetError(Device, OIDN_ERROR_INVALID_ARGUMENT, "invalid parameter name");
        return false;
    }
    return true;
}

// Null filter: nothing to attach the error to but the thread.
bool CheckFilter(OIDNFilter Filter)
{
    if (Filter == nullptr)
    {
        SetThreadError(OIDN_ERROR_INVALID_ARGUMENT, "invalid handle");
        return false;
    }
    return true;
}

bool CheckDevice(OIDNDevice Device)
{
    if (Device == nullptr)
    {
        SetThreadError(OIDN_ERROR_INVALID_ARGUMENT, "invalid handle");
        return false;
    }
    return true;
}

// Returns 0 for a format the filter does not support, which callers use as the rejection signal.
int FormatChannels(OIDNFormat Format)
{
    switch (Format)
    {
    case OIDN_FORMAT_FLOAT:
    case OIDN_FORMAT_HALF:
        return 1;
    case OIDN_FORMAT_FLOAT3:
    case OIDN_FORMAT_HALF3:
        return 3;
    default:
        return 0;
    }
}

bool FormatIsHalf(OIDNFormat Format)
{
    return Format == OIDN_FORMAT_HALF || Format == OIDN_FORMAT_HALF3;
}

// Size of one pixel's channels without padding: FLOAT3 gives 3 * 4 = 12 and HALF3 gives 3 * 2 = 6.
// An unsupported format gives 0 through its channel count, and oidnSetSharedFilterImage relies on
// that.
size_t FormatBytes(OIDNFormat Format)
{
    return size_t(FormatChannels(Format)) * (FormatIsHalf(Format) ? 2 : 4);
}

const char* FormatName(const FSharedImage& Image)
{
    if (!Image.IsSet())
        return "-";
    switch (Image.Format)
    {
    case OIDN_FORMAT_FLOAT:
        return "FLOAT";
    case OIDN_FORMAT_FLOAT3:
        return "FLOAT3";
    case OIDN_FORMAT_HALF:
        return "HALF";
    case OIDN_FORMAT_HALF3:
        return "HALF3";
    default:
        return "?";
    }
}

// Returns a pointer into the filter, so callers can assign through it and compare it with a
// member's address to tell which image was named. Null means the name is unknown; reporting that
// is left to the caller.
FSharedImage* FindImage(OIDNFilter Filter, const char* Name)
{
    if (std::strcmp(Name, "color") == 0)
        return &Filter->Color;
    if (std::strcmp(Name, "albedo") == 0)
        return &Filter->Albedo;
    if (std::strcmp(Name, "normal") == 0)
        return &Filter->Normal;
    if (std::strcmp(Name, "output") == 0)
        return &Filter->Output;
    return nullptr;
}

// An image that is not set gives a default view. For a set one the byte offset is folded into
// Base, so alpha in a float RGBA buffer (offset 12, pixel stride 16) becomes a one-channel view
// that starts at the fourth float and steps over the colour.
OidnImpl::FImageView View(const FSharedImage& Image)
{
    OidnImpl::FImageView V;
    if (!Image.IsSet())
        return V;
    V.Base = Image.Ptr + Image.ByteOffset;
    V.Channels = FormatChannels(Image.Format);
    V.bHalf = FormatIsHalf(Image.Format);
    V.Width = Image.Width;
    V.Height = Image.Height;
    V.PixelStride = Image.PixelStride;
    V.RowStride = Image.RowStride;
    return V;
}

// Not symmetric: an unset B counts as matching, so optional guides need no test of their own, but
// A must be an image known to be set.
bool SameSize(const FSharedImage& A, const FSharedImage& B)
{
    return !B.IsSet() || (A.Width == B.Width && A.Height == B.Height);
}

// Empty when the set of images and parameters is one the filter can run.
std::string ValidateFilter(const OIDNFilterImpl& F)
{
    if (!F.Output.IsSet())
        return "output image not specified";
    if (F.Color.IsSet())
    {
        // Only the channel counts must agree, so a HALF3 colour may be written to a FLOAT3 output.
        if (FormatChannels(F.Color.Format) != FormatChannels(F.Output.Format))
            return "color and output images have different channel counts";
        // Colour alone, colour with albedo, and colour with both guides pass; colour with only a
        // normal image does not.
        if (F.Normal.IsSet() && !F.Albedo.IsSet())
            return "normal image requires an albedo image";
        if (F.bCleanAux && !(F.Albedo.IsSet() && F.Normal.IsSet()))
            return "clean auxiliary images require both albedo and normal images";
        if ((F.Albedo.IsSet() || F.Normal.IsSet()) && FormatChannels(F.Color.Format) != 3)
            return "auxiliary images require a three-channel color image";
        if (!SameSize(F.Color, F.Output) || !SameSize(F.Color, F.Albedo) || !SameSize(F.Color, F.Normal))
            return "image size mismatch";
        return std::string();
    }
    // Prefiltering one auxiliary image.
    if (F.Albedo.IsSet() == F.Normal.IsSet())
        return "color image not specified";
    if (F.bCleanAux)
        return "clean auxiliary images require both albedo and normal images";
    const FSharedImage& Aux = F.Albedo.IsSet() ? F.Albedo : F.Normal;
    if (FormatChannels(F.Output.Format) != 3)
        return "output image must have three channels";
    if (!SameSize(Aux, F.Output))
        return "image size mismatch";
    return std::string();
}

// Adds one line per successful commit, so committing the same filter twice logs it twice. The
// logged size comes from the image being filtered: the colour if set, otherwise the single guide
// that ValidateFilter let through.
void AppendParameterLog(const OIDNFilterImpl& F)
{
    const FSharedImage& Main = F.Color.IsSet() ? F.Color : (F.Albedo.IsSet() ? F.Albedo : F.Normal);
    char Line[512];
    std::snprintf(Line, sizeof(Line),
                  "filter=%d color=%s albedo=%s normal=%s output=%s hdr=%d cleanAux=%d quality=%d "
                  "maxMemoryMB=%d size=%zux%zu\n",
                  F.Id, FormatName(F.Color), FormatName(F.Albedo), FormatName(F.Normal), FormatName(F.Output),
                  F.bHdr ? 1 : 0, F.bCleanAux ? 1 : 0, F.Quality, F.MaxMemoryMB, Main.Width, Main.Height);
    // Taken only after the line is formatted, so the lock covers just the append to the shared
    // log.
    std::lock_guard<std::mutex> Lock(TestMutex);
    ParameterLog += Line;
}

// Whether the network can run; each reason it cannot is warned about once.
bool UseNetwork(int Threads)
{
    std::string Reason;
    if (OidnImpl::IsNetworkAvailable(Threads, Reason))
        return true;
    static std::mutex WarnedMutex;
    // Keyed by the reason's text and kept for the life of the process: a thousand executes with
    // the same reason print one line, and a different reason later prints its own.
    static std::set<std::string> Warned;
    std::lock_guard<std::mutex> Lock(WarnedMutex);
    if (Warned.insert(Reason).second)
        std::fprintf(stderr, "OpenImageDenoise warning: %s; using the joint bilateral filter\n",
                     Reason.c_str());
    return false;
}

// Call only once the reference count has reached zero. Filters hold references, so none can still
// point at the device by then.
void DestroyDevice(OIDNDevice Device)
{
    delete Device;
    --LiveDevices;
}
} // namespace

extern "C"
{

    OIDN_API OIDNDevice oidnNewDevice(OIDNDeviceType Type)
    {
        OIDNError Code;
        std::string Message;
        // No device exists yet, so this and the later failures here go to the thread's error, and
        // the caller must query with a null device to see them.
        if (TakeForced(OIDN_TEST_STAGE_NEW_DEVICE, Code, Message))
        {
            SetThreadError(Code, Message);
            return nullptr;
        }
        if (Type != OIDN_DEVICE_TYPE_DEFAULT && Type != OIDN_DEVICE_TYPE_CPU)
        {
            SetThreadError(OIDN_ERROR_UNSUPPORTED_HARDWARE, "unsupported device type");
            return nullptr;
        }
        OIDNDevice Device = new (std::nothrow) OIDNDeviceImpl();
        if (Device == nullptr)
        {
            SetThreadError(OIDN_ERROR_OUT_OF_MEMORY, "out of memory");
            return nullptr;
        }
        ++LiveDevices;
        ++CreatedDevices;
        return Device;
    }

    OIDN_API void oidnRetainDevice(OIDNDevice Device)
    {
        if (CheckDevice(Device))
            ++Device->Refs;
    }

    OIDN_API void oidnReleaseDevice(OIDNDevice Device)
    {
        // The decrement is atomic and yields the new value, so when several threads release
        // together only one sees 0 and destroys the device. A null handle stops at the check and
        // nothing is decremented.
        if (CheckDevice(Device) && --Device->Refs == 0)
            DestroyDevice(Device);
    }

    OIDN_API void oidnSetDeviceBool(OIDNDevice Device, const char* Name, bool Value)
    {
        if (!CheckDevice(Device) || !CheckName(Device, Name))
            return;
        // The name setAffinity is accepted without effect; names other than these two are errors.
        if (std::strcmp(Name, "verbose") == 0)
            Device->bVerbose = Value;
        else if (std::strcmp(Name, "setAffinity") != 0)
            SetError(Device, OIDN_ERROR_INVALID_ARGUMENT, std::string("unknown device parameter: ") + Name);
    }

    OIDN_API void oidnSetDeviceInt(OIDNDevice Device, const char* Name, int Value)
    {
        if (!CheckDevice(Device) || !CheckName(Device, Name))
            return;
        // Negative counts are stored as 0, the automatic choice, so -4 reads back as 0.
        if (std::strcmp(Name, "numThreads") == 0)
            Device->NumThreads = std::max(0, Value);
        else if (std::strcmp(Name, "verbose") == 0)
            Device->bVerbose = Value != 0;
        else
            SetError(Device, OIDN_ERROR_INVALID_ARGUMENT, std::string("unknown device parameter: ") + Name);
    }

    OIDN_API int oidnGetDeviceInt(OIDNDevice Device, const char* Name)
    {
        if (!CheckDevice(Device) || !CheckName(Device, Name))
            return 0;
        if (std::strcmp(Name, "type") == 0)
            return OIDN_DEVICE_TYPE_CPU;
        if (std::strcmp(Name, "version") == 0)
            return OIDN_VERSION;
        if (std::strcmp(Name, "versionMajor") == 0)
            return OIDN_VERSION_MAJOR;
        if (std::strcmp(Name, "versionMinor") == 0)
            return OIDN_VERSION_MINOR;
        if (std::strcmp(Name, "versionPatch") == 0)
            return OIDN_VERSION_PATCH;
        if (std::strcmp(Name, "numThreads") == 0)
            return Device->NumThreads;
        if (std::strcmp(Name, "verbose") == 0)
            return Device->bVerbose ? 1 : 0;
        SetError(Device, OIDN_ERROR_INVALID_ARGUMENT, std::string("unknown device parameter: ") + Name);
        return 0;
    }

    OIDN_API bool oidnGetDeviceBool(OIDNDevice Device, const char* Name)
    {
        // Shares the integer getter's names and error reports; a non-zero value counts as true, so
        // numThreads reads as true once a count has been set.
        return oidnGetDeviceInt(Device, Name) != 0;
    }

    OIDN_API void oidnCommitDevice(OIDNDevice Device)
    {
        if (!CheckDevice(Device))
            return;
        OIDNError Code;
        std::string Message;
        if (TakeForced(OIDN_TEST_STAGE_COMMIT_DEVICE, Code, Message))
        {
            SetError(Device, Code, Message);
            return;
        }
        Device->bCommitted = true;
    }

    // Returns the pending error and resets it, so a second query gives OIDN_ERROR_NONE unless
    // something failed in between. The text is moved to a separate string first, because clearing
    // the message would otherwise invalidate the pointer handed out. That pointer lasts until the
    // next query of the same device, or of the same thread for a null device, even one that passes
    // no OutMessage.
    OIDN_API OIDNError oidnGetDeviceError(OIDNDevice Device, const char** OutMessage)
    {
        if (Device == nullptr)
        {
            const OIDNError Code = ThreadError;
            ThreadReturnedMessage = ThreadMessage;
            ThreadError = OIDN_ERROR_NONE;
            ThreadMessage.clear();
            if (OutMessage != nullptr)
                *OutMessage = ThreadReturnedMessage.empty() ? nullptr : ThreadReturnedMessage.c_str();
            return Code;
        }
        std::lock_guard<std::mutex> Lock(Device->Mutex);
        const OIDNError Code = Device->Error;
        Device->ReturnedMessage = Device->Message;
        Device->Error = OIDN_ERROR_NONE;
        Device->Message.clear();
        // An empty text is reported as a null pointer, so callers must test the pointer before
        // printing it.
        if (OutMessage != nullptr)
            *OutMessage = Device->ReturnedMessage.empty() ? nullptr : Device->ReturnedMessage.c_str();
        return Code;
    }

    OIDN_API OIDNFilter oidnNewFilter(OIDNDevice Device, const char* Type)
    {
        if (!CheckDevice(Device))
            return nullptr;
        if (!Device->bCommitted)
        {
            SetError(Device, OIDN_ERROR_INVALID_OPERATION, "the device is not committed");
            return nullptr;
        }
        if (Type == nullptr || std::strcmp(Type, "RT") != 0)
        {
            SetError(Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter type: ") + (Type != nullptr ? Type : "(null)"));
            return nullptr;
        }
        OIDNError Code;
        std::string Message;
        if (TakeForced(OIDN_TEST_STAGE_NEW_FILTER, Code, Message))
        {
            SetError(Device, Code, Message);
            return nullptr;
        }
        OIDNFilter Filter = new (std::nothrow) OIDNFilterImpl();
        if (Filter == nullptr)
        {
            SetError(Device, OIDN_ERROR_OUT_OF_MEMORY, "out of memory");
            return nullptr;
        }
        // The filter's own reference on its device, taken only after the allocation succeeded, so
        // the failure paths above have nothing to undo.
        ++Device->Refs;
        Filter->Device = Device;
        // The atomic increment gives each filter its own id, starting at 1; the parameter log
        // prints it as filter=1 and so on.
        Filter->Id = ++CreatedFilters;
        ++LiveFilters;
        return Filter;
    }

    OIDN_API void oidnRetainFilter(OIDNFilter Filter)
    {
        if (CheckFilter(Filter))
            ++Filter->Refs;
    }

    OIDN_API void oidnReleaseFilter(OIDNFilter Filter)
    {
        if (!CheckFilter(Filter) || --Filter->Refs != 0)
            return;
        // Read before the delete, since the filter's memory is gone afterwards. The device is
        // released last because this may be its final reference.
        OIDNDevice Device = Filter->Device;
        delete Filter;
        --LiveFilters;
        oidnReleaseDevice(Device);
    }

    // Validates everything before it assigns, so a rejected call keeps the image that was set
    // before. A zero stride means tightly packed.
    OIDN_API void oidnSetSharedFilterImage(OIDNFilter Filter, const char* Name, void* Ptr, OIDNFormat Format,
                                           size_t Width, size_t Height, size_t ByteOffset, size_t PixelStride,
                                           size_t RowStride)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return;
        FSharedImage* Image = FindImage(Filter, Name);
        if (Image == nullptr)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter image: ") + Name);
            return;
        }
        const size_t Bytes = FormatBytes(Format);
        // Guides must have three channels, while colour and output may also have one, which is how
        // alpha is filtered.
        const bool bAux = Image == &Filter->Albedo || Image == &Filter->Normal;
        if (Bytes == 0 || (bAux && FormatChannels(Format) != 3))
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unsupported image format: ") + Name);
            return;
        }
        if (Ptr == nullptr || Width == 0 || Height == 0)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT, std::string("invalid image: ") + Name);
            return;
        }
        const size_t Pixel = PixelStride == 0 ? Bytes : PixelStride;
        const size_t Row = RowStride == 0 ? Width * Pixel : RowStride;
        // The division checks that a row holds Width pixels without a multiplication that could
        // wrap. Alpha at width 32 with pixel stride 16 and row stride 512 passes, as 512 / 16 =
        // 32; a row stride of 496 gives 31 and is rejected. If the default Width * Pixel wrapped
        // around, the quotient would fall below Width and be rejected too.
        if (Pixel < Bytes || Row / Pixel < Width)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("invalid image strides: ") + Name);
            return;
        }
        *Image = FSharedImage{static_cast<uint8_t*>(Ptr), Format, Width, Height, ByteOffset, Pixel, Row};
        Filter->bCommitted = false;
    }

    OIDN_API void oidnUnsetFilterImage(OIDNFilter Filter, const char* Name)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return;
        FSharedImage* Image = FindImage(Filter, Name);
        if (Image == nullptr)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter image: ") + Name);
            return;
        }
        *Image = FSharedImage();
        // The filter must be committed again, so ValidateFilter sees the reduced set of images
        // before the next execute.
        Filter->bCommitted = false;
    }

    OIDN_API void oidnSetFilterBool(OIDNFilter Filter, const char* Name, bool Value)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return;
        if (std::strcmp(Name, "hdr") == 0)
            Filter->bHdr = Value;
        else if (std::strcmp(Name, "srgb") == 0)
            Filter->bSrgb = Value;
        else if (std::strcmp(Name, "cleanAux") == 0)
            Filter->bCleanAux = Value;
        else
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter parameter: ") + Name);
            return;
        }
        Filter->bCommitted = false;
    }

    OIDN_API bool oidnGetFilterBool(OIDNFilter Filter, const char* Name)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return false;
        if (std::strcmp(Name, "hdr") == 0)
            return Filter->bHdr;
        if (std::strcmp(Name, "srgb") == 0)
            return Filter->bSrgb;
        if (std::strcmp(Name, "cleanAux") == 0)
            return Filter->bCleanAux;
        SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                 std::string("unknown filter parameter: ") + Name);
        return false;
    }

    OIDN_API void oidnSetFilterInt(OIDNFilter Filter, const char* Name, int Value)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return;
        if (std::strcmp(Name, "quality") == 0)
        {
            // Only the four named levels are stored. Another value keeps the old quality and
            // leaves the commit standing.
            if (Value != OIDN_QUALITY_DEFAULT && Value != OIDN_QUALITY_FAST &&
                Value != OIDN_QUALITY_BALANCED && Value != OIDN_QUALITY_HIGH)
            {
                SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT, "invalid filter quality");
                return;
            }
            Filter->Quality = Value;
        }
        else if (std::strcmp(Name, "maxMemoryMB") == 0)
            Filter->MaxMemoryMB = Value;
        else if (std::strcmp(Name, "hdr") == 0 || std::strcmp(Name, "cleanAux") == 0 ||
                 std::strcmp(Name, "srgb") == 0)
        {
            // The boolean parameters may also be set as integers, with non-zero as true. The call
            // clears the commit itself, hence the early return.
            oidnSetFilterBool(Filter, Name, Value != 0);
            return;
        }
        else
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter parameter: ") + Name);
            return;
        }
        Filter->bCommitted = false;
    }

    OIDN_API int oidnGetFilterInt(OIDNFilter Filter, const char* Name)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return 0;
        if (std::strcmp(Name, "quality") == 0)
            return Filter->Quality;
        if (std::strcmp(Name, "maxMemoryMB") == 0)
            return Filter->MaxMemoryMB;
        // Other names go to the boolean getter, which answers hdr, srgb and cleanAux as 0 or 1 and
        // reports unknown names, so no second error is needed here.
        return oidnGetFilterBool(Filter, Name) ? 1 : 0;
    }

    OIDN_API void oidnSetFilterFloat(OIDNFilter Filter, const char* Name, float Value)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return;
        if (std::strcmp(Name, "inputScale") != 0)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter parameter: ") + Name);
            return;
        }
        Filter->InputScale = Value;
        Filter->bCommitted = false;
    }

    OIDN_API float oidnGetFilterFloat(OIDNFilter Filter, const char* Name)
    {
        if (!CheckFilter(Filter) || !CheckName(Filter->Device, Name))
            return 0.0f;
        if (std::strcmp(Name, "inputScale") != 0)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_ARGUMENT,
                     std::string("unknown filter parameter: ") + Name);
            return 0.0f;
        }
        return Filter->InputScale;
    }

    OIDN_API void oidnCommitFilter(OIDNFilter Filter)
    {
        if (!CheckFilter(Filter))
            return;
        // Validation runs before the forced failure is looked up, so a filter with bad images
        // reports its real problem even when a test has armed this stage.
        const std::string Problem = ValidateFilter(*Filter);
        if (!Problem.empty())
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_OPERATION, Problem);
            Filter->bCommitted = false;
            return;
        }
        OIDNError Code;
        std::string Message;
        if (TakeForced(OIDN_TEST_STAGE_COMMIT_FILTER, Code, Message))
        {
            SetError(Filter->Device, Code, Message);
            Filter->bCommitted = false;
            return;
        }
        Filter->bCommitted = true;
        AppendParameterLog(*Filter);
    }

    OIDN_API void oidnExecuteFilter(OIDNFilter Filter)
    {
        if (!CheckFilter(Filter))
            return;
        if (!Filter->bCommitted)
        {
            SetError(Filter->Device, OIDN_ERROR_INVALID_OPERATION, "the filter is not committed");
            return;
        }
        OIDNError Code;
        std::string Message;
        if (TakeForced(OIDN_TEST_STAGE_EXECUTE_FILTER, Code, Message))
        {
            SetError(Filter->Device, Code, Message);
            return;
        }
        OidnImpl::FDenoiseParams Params;
        if (Filter->Color.IsSet())
        {
            Params.Color = View(Filter->Color);
            Params.Albedo = View(Filter->Albedo);
            Params.Normal = View(Filter->Normal);
            Params.bHdr = Filter->bHdr;
        }
        else
        {
            // Prefiltering: the lone guide takes the colour's place and steers its own filtering.
            // Validation at commit ensured that exactly one of the two is set.
            Params.Color = View(Filter->Albedo.IsSet() ? Filter->Albedo : Filter->Normal);
            Params.bGuideIsSelf = true;
        }
        Params.Output = View(Filter->Output);
        // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. The
        // automatic choice is capped at 8, so a 32-thread machine uses 8, while an explicit
        // numThreads of 16 is used as given.
        const int Hardware = int(std::max(1u, std::thread::hardware_concurrency()));
        const int Threads =
            Filter->Device->NumThreads > 0 ? Filter->Device->NumThreads : std::min(Hardware, 8);
        // Colour with both guides goes through the trained network; single channels (alpha), colour without
        // guides and guide prefiltering stay with the joint bilateral, as does everything without the model.
        if (Params.Color.Channels == 3 && Params.Albedo.IsSet() && Params.Normal.IsSet() &&
            !Params.bGuideIsSelf && UseNetwork(Threads))
        {
            OidnImpl::FNetworkParams Network;
            Network.Color = Params.Color;
            Network.Albedo = Params.Albedo;
            Network.Normal = Params.Normal;
            Network.Output = Params.Output;
            // NaN compares false with everything, so it could not pass a test for 0 or less; an
            // unset scale is therefore sent as 0, which selects the auto exposure.
            Network.InputScale = std::isnan(Filter->InputScale) ? 0.0f : Filter->InputScale;
            Network.MaxMemoryMB = Filter->MaxMemoryMB;
            Network.Threads = Threads;
            try
            {
                std::string Error;
                // A failed run ends in an error and does not fall back to the joint bilateral
                // filter. Bands already finished stay written, and the output may be the colour
                // image itself, so the input may no longer be intact.
                if (OidnImpl::RunNetwork(Network, Error))
                    ++Executes;
                else
                    SetError(Filter->Device, OIDN_ERROR_UNKNOWN, "denoising network failed: " + Error);
            }
            catch (const std::bad_alloc&)
            {
                SetError(Filter->Device, OIDN_ERROR_OUT_OF_MEMORY, "out of memory");
            }
            return;
        }
        // Quality matters only from here on, where it sets the filter radius; the network path has
        // already returned. The band height depends on the radius as well as on the memory limit,
        // so the radius must be computed first.
        Params.Radius = OidnImpl::RadiusForQuality(Filter->Quality);
        Params.BandRows = OidnImpl::BandRowsForMemory(Params.Color.Width, Params.Radius, Filter->MaxMemoryMB);
        Params.Threads = Threads;
        try
        {
            OidnImpl::Denoise(Params);
            ++Executes;
        }
        catch (const std::bad_alloc&)
        {
            SetError(Filter->Device, OIDN_ERROR_OUT_OF_MEMORY, "out of memory");
        }
        catch (const std::exception& Error)
        {
            SetError(Filter->Device, OIDN_ERROR_UNKNOWN, Error.what());
        }
    }

    // Arms a stage until it is changed or cleared; a stage out of range is ignored, and
    // OIDN_ERROR_NONE as the code disarms it. A null Message makes the failure carry no text,
    // which oidnGetDeviceError then reports as a null pointer.
    OIDN_API void oidnTestSetFailure(int Stage, int Code, const char* Message)
    {
        if (Stage < 0 || Stage >= OIDN_TEST_STAGE_COUNT)
            return;
        std::lock_guard<std::mutex> Lock(TestMutex);
        Forced[Stage].Code = Code;
        Forced[Stage].bHasMessage = Message != nullptr;
        Forced[Stage].Message = Message != nullptr ? Message : "";
    }

    OIDN_API void oidnTestClearFailures(void)
    {
        std::lock_guard<std::mutex> Lock(TestMutex);
        for (FForcedFailure& F : Forced)
            F = FForcedFailure();
    }

    OIDN_API int oidnTestGetLiveDeviceCount(void)
    {
        return LiveDevices.load();
    }
    OIDN_API int oidnTestGetLiveFilterCount(void)
    {
        return LiveFilters.load();
    }
    OIDN_API int oidnTestGetCreatedDeviceCount(void)
    {
        return CreatedDevices.load();
    }
    OIDN_API int oidnTestGetCreatedFilterCount(void)
    {
        return CreatedFilters.load();
    }
    OIDN_API int oidnTestGetExecuteCount(void)
    {
        return Executes.load();
    }

    // Returns the full length without the terminator, whatever was copied, so a call with a null
    // buffer gives the size to allocate, plus one. With a log of 100 characters and Size 64 it
    // copies 63, terminates them and returns 100.
    OIDN_API size_t oidnTestGetParameterLog(char* Buffer, size_t Size)
    {
        std::lock_guard<std::mutex> Lock(TestMutex);
        if (Buffer != nullptr && Size > 0)
        {
            const size_t N = std::min(Size - 1, ParameterLog.size());
            std::memcpy(Buffer, ParameterLog.data(), N);
            Buffer[N] = 0;
        }
        return ParameterLog.size();
    }

    OIDN_API void oidnTestSetNetworkPaths(const char* Model, const char* Runtime)
    {
        OidnImpl::SetNetworkPaths(Model != nullptr ? Model : "", Runtime != nullptr ? Runtime : "");
    }

    // Empties only the log; the counters and filter ids carry on, so a test that compares ids
    // cannot expect them to restart at 1.
    OIDN_API void oidnTestClearParameterLog(void)
    {
        std::lock_guard<std::mutex> Lock(TestMutex);
        ParameterLog.clear();
    }
} // extern "C"
