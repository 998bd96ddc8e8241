// The pixel-streaming plugin's module: streamers by id. Game thread.
#pragma once
#include "CoreTypes.h"
#include "IPixelStreamingStreamer.h"
#include "Modules/ModuleInterface.h"
#include <memory>

class IPixelStreamingModule : public IModuleInterface
{
public:
    // The loaded module, loading it when needed.
    static IPixelStreamingModule& Get();

    // The streamer known under Id, or null.
    virtual std::shared_ptr<IPixelStreamingStreamer> FindStreamer(const FString& Id) = 0;
    // A new streamer under Id; null when one exists already.
    virtual std::shared_ptr<IPixelStreamingStreamer> CreateStreamer(const FString& Id) = 0;
    // Forgets every streamer, stopping those that stream (tests).
    virtual void RemoveAllStreamers() = 0;
};
