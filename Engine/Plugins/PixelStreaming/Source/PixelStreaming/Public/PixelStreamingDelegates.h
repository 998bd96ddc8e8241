// The events of the pixel-streaming plugin; exists while the plugin's module is loaded. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"

class UPixelStreamingDelegates
{
public:
    DECLARE_MULTICAST_DELEGATE_TwoParams(FOnQualityControllerChangedNative, FString, FString);

    // Null while the module is not loaded.
    static UPixelStreamingDelegates* GetPixelStreamingDelegates();

    // A player became the quality controller of a streamer: streamer id, player id.
    FOnQualityControllerChangedNative OnQualityControllerChangedNative;
};
