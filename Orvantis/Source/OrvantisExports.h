// The library's whole interface: four C functions, UTF-8 texts. Loaded by path with dlopen.
#pragma once
#include <cstdint>

extern "C"
{
    // Runs the map pipeline for one image on the calling thread; argv[0] is ignored, then
    // "--name value" pairs. Returns 0..8; 8 when a `pbr` or `pbr_shutdown` call is already running.
    __attribute__((visibility("default"))) int32_t pbr(int32_t argc, char** argv);

    // Any thread: the text explaining the last failure, empty after success; owned by the library,
    // valid until the next `pbr` or `pbr_shutdown` call begins. Never null.
    __attribute__((visibility("default"))) const char* pbr_last_error();

    // Any thread: asks a running `pbr` call to stop at its next cancel check; no effect otherwise.
    __attribute__((visibility("default"))) void pbr_request_cancel();

    // Releases the model session and ONNX Runtime. Returns 0, 4 when the release failed, or 8.
    __attribute__((visibility("default"))) int32_t pbr_shutdown();
}
