// Control entries of the stand-in map library the worker tests load in place of the real one.
#pragma once

#define STUB_PBR_EXPORT extern "C" __attribute__((visibility("default")))

// Forget the recorded calls and return to the default: code 0, empty message, no maps, no blocking.
STUB_PBR_EXPORT void stub_pbr_reset();
STUB_PBR_EXPORT void stub_pbr_set_result(int Code, const char* Message);
// On success, every regular file of Dir is copied into the call's --output_pbr_dir.
STUB_PBR_EXPORT void stub_pbr_set_maps_dir(const char* Dir);
// pbr waits until pbr_request_cancel arrives, then returns 7 "已取消".
STUB_PBR_EXPORT void stub_pbr_set_block_until_cancel(int bEnabled);
// Called at the start of pbr, on the caller's thread.
STUB_PBR_EXPORT void stub_pbr_set_on_enter(void (*Hook)(void* Context), void* Context);
STUB_PBR_EXPORT int stub_pbr_call_count();
STUB_PBR_EXPORT int stub_pbr_cancel_request_count();
STUB_PBR_EXPORT int stub_pbr_recorded_argc();
STUB_PBR_EXPORT const char* stub_pbr_recorded_arg(int Index);

// A worker started as a child process reads its behaviour from the environment instead:
// QMAI_STUB_PBR_CODE, QMAI_STUB_PBR_MESSAGE and QMAI_STUB_PBR_MAPS.
