/*
 * Holds two replaceable class pointers, returned by reference and set to the native classes on
 * first use.
 */
#include "PanoramaCaptureTypes.h"

UClass*& FPanoramaClassOverrides::OrchestratorClass()
{
    static UClass* Class = UPanoramaCaptureOrchestrator::StaticClass();
    return Class;
}

UClass*& FPanoramaClassOverrides::WebPHandleClass()
{
    static UClass* Class = UPanoramaWebPCaptureHandle::StaticClass();
    return Class;
}
