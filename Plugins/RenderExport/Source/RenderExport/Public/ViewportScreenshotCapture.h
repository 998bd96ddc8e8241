// Saves what the game viewport shows as a PNG (by default on the desktop): waits for the next frame the
// engine draws into the viewport, reads it back and publishes the file atomically. Reports once through
// OnCompleted. Game thread.
#pragma once
#include "Containers/Ticker.h"
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"

#include <vector>

class FViewport;
class UWorld;

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnViewportScreenshotCompletedNative, bool, const FString&);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnViewportScreenshotCompleted, bool, bSucceeded, const FString&,
                                             SavedPath);

class UViewportScreenshotCapture : public UObject
{
    VELMORA_CLASS(UViewportScreenshotCapture, UObject)
    ~UViewportScreenshotCapture() override;

    // False (nothing changed) while running; otherwise false with LastError set, or true once waiting.
    bool BeginScreenshot(UObject* WorldContextObject, const FString& Directory);
    void Cancel();
    FString GetLastError() const { return LastError; }
    bool WasCancelled() const { return bCancelled; }
    bool IsRunning() const { return bRunning; }
    const FString& GetSavedPath() const { return SavedPath; }

    FOnViewportScreenshotCompletedNative OnCompletedNative;
    FOnViewportScreenshotCompleted OnCompleted;

    // The default folder: $XDG_DESKTOP_DIR, else $HOME/Desktop, else the account's Documents folder.
    static FString GetDefaultScreenshotDirectory();
    // Encodes to "<base>.<GUID>.partial.png" beside SavedPath and publishes it over SavedPath; the
    // temporary file is removed whatever happens. False with the user's text.
    bool WriteScreenshotPng(const std::vector<FColor>& Pixels, FIntPoint Size, FString& OutError);

    void BeginDestroy() override;

private:
    void OnScreenshotViewportRendered(FViewport* Viewport);
    bool OnScreenshotTimeout(float DeltaTime);
    void FinishScreenshot(bool bSucceeded, bool bBroadcast);
    void RemoveBindings();

    TWeakObjectPtr<UWorld> World;
    FString SavedPath;
    FString LastError;
    FDelegateHandle ViewportRenderedHandle;
    FDelegateHandle WorldCleanupHandle;
    FDelegateHandle PreExitHandle;
    FTSTicker::FDelegateHandle TimeoutHandle;
    bool bRunning = false;
    bool bFinishing = false;
    bool bCancelled = false;
    int32 FailedReads = 0;
};

// 0 < width, height <= 16384 and width x height <= 536870911.
bool IsValidViewportSize(FIntPoint Size);
// The viewport's current pixels, checked for size and made opaque.
bool ReadViewportPixelsChecked(FViewport* Viewport, std::vector<FColor>& OutPixels, FIntPoint& OutSize);
