/*
 * Keeps the streamers of the program by id and owns the delegates object for as long as the module
 * runs. Start-up publishes that object through a static pointer, which the static getter hands
 * out, and shutdown stops the streamers before withdrawing it. The factory for the back-buffer
 * input is defined here too.
 */
#include "IPixelStreamingModule.h"

#include "PixelStreamingDelegates.h"
#include "PixelStreamingLog.h"
#include "PixelStreamingStreamer.h"
#include "PixelStreamingVideoInput.h"

#include "Framework/SlateApplication.h"
#include "Modules/ModuleManager.h"

#include <map>

DEFINE_LOG_CATEGORY(LogPixelStreaming);

namespace
{
// Null before start-up and after shutdown, so callers of the getter must check it. It does not own
// the object.
UPixelStreamingDelegates*& DelegatesInstance()
{
    static UPixelStreamingDelegates* Instance = nullptr;
    return Instance;
}

class FPixelStreamingModule final : public IPixelStreamingModule
{
public:
    void StartupModule() override
    {
        Delegates = std::make_unique<UPixelStreamingDelegates>();
        DelegatesInstance() = Delegates.get();
    }
    void ShutdownModule() override
    {
        RemoveAllStreamers();
        // The pointer is cleared before the object dies, so the getter never returns a destroyed
        // one.
        DelegatesInstance() = nullptr;
        Delegates.reset();
    }

    std::shared_ptr<IPixelStreamingStreamer> FindStreamer(const FString& Id) override
    {
        const auto It = Streamers.find(Id);
        return It == Streamers.end() ? nullptr : It->second;
    }
    std::shared_ptr<IPixelStreamingStreamer> CreateStreamer(const FString& Id) override
    {
        // A taken id gives null, not the existing streamer; FindStreamer returns that one.
        if (Streamers.contains(Id))
        {
            return nullptr;
        }
        auto Streamer = std::make_shared<FPixelStreamingStreamer>(Id);
        Streamers.emplace(Id, Streamer);
        return Streamer;
    }
    void RemoveAllStreamers() override
    {
        for (auto& [Id, Streamer] : Streamers)
        {
            // Callers may still hold a streamer, so clearing the map alone would not end its
            // streaming.
            Streamer->StopStreaming();
        }
        Streamers.clear();
    }

private:
    std::map<FString, std::shared_ptr<FPixelStreamingStreamer>> Streamers;
    std::unique_ptr<UPixelStreamingDelegates> Delegates;
};
} // namespace

IMPLEMENT_MODULE(FPixelStreamingModule, PixelStreaming);

IPixelStreamingModule& IPixelStreamingModule::Get()
{
    return FModuleManager::LoadModuleChecked<IPixelStreamingModule>("PixelStreaming");
}

UPixelStreamingDelegates* UPixelStreamingDelegates::GetPixelStreamingDelegates()
{
    return DelegatesInstance();
}

std::shared_ptr<FPixelStreamingVideoInputBackBuffer> FPixelStreamingVideoInputBackBuffer::Create()
{
    return FSlateApplication::IsInitialized() ? std::make_shared<FPixelStreamingVideoInputBackBuffer>()
                                              : nullptr;
}
