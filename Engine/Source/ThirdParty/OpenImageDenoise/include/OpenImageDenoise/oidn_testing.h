// Controls of this build of the library for tests of its users: forced failures, live-object counts
// and a log of the parameters each filter was committed with. Not part of the ordinary interface.
#pragma once
#include "oidn.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef enum
    {
        OIDN_TEST_STAGE_NEW_DEVICE = 0,
        OIDN_TEST_STAGE_COMMIT_DEVICE = 1,
        OIDN_TEST_STAGE_NEW_FILTER = 2,
        OIDN_TEST_STAGE_COMMIT_FILTER = 3,
        OIDN_TEST_STAGE_EXECUTE_FILTER = 4,
        OIDN_TEST_STAGE_COUNT = 5,
    } OIDNTestStage;

    // From now on, every call of that stage fails with code and message (code OIDN_ERROR_NONE clears it).
    // A null message means the error carries none.
    OIDN_API void oidnTestSetFailure(int stage, int code, const char* message);
    OIDN_API void oidnTestClearFailures(void);
    OIDN_API int oidnTestGetLiveDeviceCount(void);
    OIDN_API int oidnTestGetLiveFilterCount(void);
    OIDN_API int oidnTestGetCreatedDeviceCount(void);
    OIDN_API int oidnTestGetCreatedFilterCount(void);
    OIDN_API int oidnTestGetExecuteCount(void);
    // One line per successful filter commit, oldest first:
    // "filter=<n> color=<fmt> albedo=<fmt> normal=<fmt> output=<fmt> hdr=<0|1> cleanAux=<0|1> quality=<q>
    //  maxMemoryMB=<m> size=<w>x<h>" (absent images are "-", an unset maxMemoryMB is -1). Copies at most
    // size - 1 bytes and a terminating zero; returns the length of the whole log.
    OIDN_API size_t oidnTestGetParameterLog(char* buffer, size_t size);
    OIDN_API void oidnTestClearParameterLog(void);
    // The model and ONNX Runtime library the "RT" filter's network loads from now on (null or empty: the
    // staged files beside the library's plugin, used only when the model passed its quality check). A named
    // model runs whether or not it passed; a missing one makes the filter use its joint bilateral.
    OIDN_API void oidnTestSetNetworkPaths(const char* model, const char* runtime);

#ifdef __cplusplus
}
#endif
