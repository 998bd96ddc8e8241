// The denoise library's C interface: devices, filters on shared host images, and a per-device error that
// is kept until it is queried. Every function accepts null handles and unknown names: it records an error
// and returns, never crashes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define OIDN_VERSION_MAJOR 2
#define OIDN_VERSION_MINOR 3
#define OIDN_VERSION_PATCH 1
#define OIDN_VERSION 20301
#define OIDN_VERSION_STRING "2.3.1"

#if defined(OIDN_BUILDING_LIBRARY)
#define OIDN_API __attribute__((visibility("default")))
#else
#define OIDN_API
#endif

    typedef enum
    {
        OIDN_DEVICE_TYPE_DEFAULT = 0,
        OIDN_DEVICE_TYPE_CPU = 1,
        OIDN_DEVICE_TYPE_SYCL = 2,
        OIDN_DEVICE_TYPE_CUDA = 3,
        OIDN_DEVICE_TYPE_HIP = 4,
        OIDN_DEVICE_TYPE_METAL = 5,
    } OIDNDeviceType;

    typedef enum
    {
        OIDN_ERROR_NONE = 0,
        OIDN_ERROR_UNKNOWN = 1,
        OIDN_ERROR_INVALID_ARGUMENT = 2,
        OIDN_ERROR_INVALID_OPERATION = 3,
        OIDN_ERROR_OUT_OF_MEMORY = 4,
        OIDN_ERROR_UNSUPPORTED_HARDWARE = 5,
        OIDN_ERROR_CANCELLED = 6,
    } OIDNError;

    typedef enum
    {
        OIDN_FORMAT_UNDEFINED = 0,
        OIDN_FORMAT_FLOAT = 1,
        OIDN_FORMAT_FLOAT2 = 2,
        OIDN_FORMAT_FLOAT3 = 3,
        OIDN_FORMAT_FLOAT4 = 4,
        OIDN_FORMAT_HALF = 257,
        OIDN_FORMAT_HALF2 = 258,
        OIDN_FORMAT_HALF3 = 259,
        OIDN_FORMAT_HALF4 = 260,
    } OIDNFormat;

    typedef enum
    {
        OIDN_QUALITY_DEFAULT = 0,
        OIDN_QUALITY_FAST = 4,
        OIDN_QUALITY_BALANCED = 5,
        OIDN_QUALITY_HIGH = 6,
    } OIDNQuality;

    typedef struct OIDNDeviceImpl* OIDNDevice;
    typedef struct OIDNFilterImpl* OIDNFilter;

    // Devices. A failed creation returns null; oidnGetDeviceError(NULL, ...) then reports why.
    OIDN_API OIDNDevice oidnNewDevice(OIDNDeviceType type);
    OIDN_API void oidnRetainDevice(OIDNDevice device);
    OIDN_API void oidnReleaseDevice(OIDNDevice device);
    OIDN_API void oidnSetDeviceBool(OIDNDevice device, const char* name, bool value);
    OIDN_API void oidnSetDeviceInt(OIDNDevice device, const char* name, int value);
    OIDN_API bool oidnGetDeviceBool(OIDNDevice device, const char* name);
    OIDN_API int oidnGetDeviceInt(OIDNDevice device, const char* name);
    OIDN_API void oidnCommitDevice(OIDNDevice device);
    // The device's first error since the last query (then cleared); for a null device the calling thread's
    // last error. *outMessage, when given, points at text that stays valid until the next call on the device.
    OIDN_API OIDNError oidnGetDeviceError(OIDNDevice device, const char** outMessage);

    // Filters. A filter keeps its device alive.
    OIDN_API OIDNFilter oidnNewFilter(OIDNDevice device, const char* type);
    OIDN_API void oidnRetainFilter(OIDNFilter filter);
    OIDN_API void oidnReleaseFilter(OIDNFilter filter);
    // pixelByteStride and rowByteStride 0 mean packed.
    OIDN_API void oidnSetSharedFilterImage(OIDNFilter filter, const char* name, void* devPtr,
                                           OIDNFormat format, size_t width, size_t height, size_t byteOffset,
                                           size_t pixelByteStride, size_t rowByteStride);
    OIDN_API void oidnUnsetFilterImage(OIDNFilter filter, const char* name);
    OIDN_API void oidnSetFilterBool(OIDNFilter filter, const char* name, bool value);
    OIDN_API bool oidnGetFilterBool(OIDNFilter filter, const char* name);
    OIDN_API void oidnSetFilterInt(OIDNFilter filter, const char* name, int value);
    OIDN_API int oidnGetFilterInt(OIDNFilter filter, const char* name);
    OIDN_API void oidnSetFilterFloat(OIDNFilter filter, const char* name, float value);
    OIDN_API float oidnGetFilterFloat(OIDNFilter filter, const char* name);
    OIDN_API void oidnCommitFilter(OIDNFilter filter);
    OIDN_API void oidnExecuteFilter(OIDNFilter filter);

#ifdef __cplusplus
}
#endif
