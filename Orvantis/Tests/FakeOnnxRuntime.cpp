// Stand-in runtime libraries for the binding tests: an entry that reports another version, or
// one that offers no API table, or no entry at all.
#include <onnxruntime_c_api.h>

#ifndef FAKE_ORT_NO_ENTRY
namespace
{
const OrtApi* ORT_API_CALL GetNoApi(uint32_t) NO_EXCEPTION
{
    return nullptr;
}

const char* ORT_API_CALL GetVersion() NO_EXCEPTION
{
    return FAKE_ORT_VERSION;
}

const OrtApiBase Base = {&GetNoApi, &GetVersion};
} // namespace

extern "C" __attribute__((visibility("default"))) const OrtApiBase* OrtGetApiBase()
{
    return &Base;
}
#else
extern "C" __attribute__((visibility("default"))) int NotTheRuntime()
{
    return 0;
}
#endif
