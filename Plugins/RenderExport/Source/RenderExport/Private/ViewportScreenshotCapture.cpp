/*
 * Saves one drawn frame of a world's game viewport as a PNG and reports the result through
 * delegates. BeginScreenshot checks its inputs, fixes the target path and subscribes; the file is
 * written later, inside a viewport-rendered event. Success, failure, timeout, cancellation, world
 * cleanup and engine exit all end in FinishScreenshot, which unbinds everything and releases the
 * object. bRunning marks a pending request and bFinishing the time in which its listeners are
 * being told.
 */
#include "ViewportScreenshotCapture.h"

#include "ImageExporter.h"
#include "RenderExportLog.h"

#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/FileManager.h"
#include "HAL/PlatformMisc.h"
#include "HAL/ProcessTemporaries.h"
#include "ImageUtils.h"
#include "Misc/CoreDelegates.h"
#include "Misc/DateTime.h"
#include "Misc/Guid.h"
#include "Misc/Paths.h"
#include "String/Printf.h"
#include "ThreadingBase.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

#include <pwd.h>
#include <unistd.h>

// Both sides must lie between 1 and 16384. The product is taken in 64 bits so that the
// multiplication itself cannot overflow.
bool IsValidViewportSize(FIntPoint Size)
{
    return Size.X > 0 && Size.Y > 0 && Size.X <= 16384 && Size.Y <= 16384 &&
           int64(Size.X) * Size.Y <= 536870911;
}

// Fills the outputs only on full success; on failure they are empty and 0x0, whatever they held
// before.
bool ReadViewportPixelsChecked(FViewport* Viewport, std::vector<FColor>& OutPixels, FIntPoint& OutSize)
{
    OutPixels.clear();
    OutSize = FIntPoint(0, 0);
    if (Viewport == nullptr || !IsValidViewportSize(Viewport->GetSizeXY()))
        return false;
    const FIntPoint Size = Viewport->GetSizeXY();
    std::vector<FColor> Pixels;
    // A count that does not match the size taken beforehand means an incomplete image: 1920x1080
    // must yield 2073600 pixels.
    if (!Viewport->ReadPixels(Pixels) || Pixels.size() != size_t(Size.X) * size_t(Size.Y))
        return false;
    // Makes the image opaque, since the alpha left by rendering would otherwise show as
    // transparency in the PNG.
    for (FColor& Pixel : Pixels)
        Pixel.A = 255;
    OutPixels = std::move(Pixels);
    OutSize = Size;
    return true;
}

namespace
{
// The world's live game viewport, or null.
FViewport* GetGameViewportOf(UWorld* World)
{
    if (World == nullptr || World->IsGarbage() || GEngine == nullptr)
        return nullptr;
    UGameViewportClient* Client = GEngine->GameViewport;
    // The client may already show another world, for example after a level change, and its frames
    // must not pass for this world's.
    if (Client == nullptr || Client->IsGarbage() || Client->GetWorld() != World)
        return nullptr;
    return Client->GetViewport();
}
} // namespace

UViewportScreenshotCapture::~UViewportScreenshotCapture()
{
    // Finished when the engine began destroying it (BeginDestroy); only the handle remains to drop.
    RemoveBindings();
}

void UViewportScreenshotCapture::BeginDestroy()
{
    // Ends a pending request without a broadcast, so listeners are not handed an object that is
    // being destroyed. This comes before the base call, while the object's members are still
    // usable.
    if (bRunning)
    {
        bCancelled = true;
        FinishScreenshot(false, false);
    }
    UObject::BeginDestroy();
}

// Tries XDG_DESKTOP_DIR as it stands, then the Desktop folder under HOME. With HOME set to
// "/home/user" and no XDG value, the result is "/home/user/Desktop".
FString UViewportScreenshotCapture::GetDefaultScreenshotDirectory()
{
    const FString Xdg = FPlatformMisc::GetEnvironmentVariable("XDG_DESKTOP_DIR");
    if (!Xdg.empty())
        return Xdg;
    const FString Home = FPlatformMisc::GetEnvironmentVariable("HOME");
    if (!Home.empty())
        return FPaths::Combine(Home, "Desktop");
    // No HOME: the account's own home folder from the password database.
    const passwd* Entry = getpwuid(getuid());
    // getpwuid returns storage that a later call may overwrite, so the path is copied at once.
    const FString AccountHome = Entry && Entry->pw_dir ? FString(Entry->pw_dir) : FString("/tmp");
    return FPaths::Combine(AccountHome, "Documents");
}

// True means the request is pending, not that a file exists. A refusal because a request is still
// active leaves LastError and SavedPath as they were; the other refusals set LastError and
// subscribe to nothing.
bool UViewportScreenshotCapture::BeginScreenshot(UObject* WorldContextObject, const FString& Directory)
{
    // bFinishing also blocks a listener from starting again during its own broadcast.
    // FinishScreenshot clears the delegates and the root afterwards, which would strip a request
    // begun in between.
    if (bRunning || bFinishing)
        return false;
    LastError.clear();
    SavedPath.clear();
    bCancelled = false;
    UWorld* TheWorld = nullptr;
    if (IsInGameThread() && !IsEngineExitRequested() && !IsGarbageCollecting() && GEngine &&
        WorldContextObject && !WorldContextObject->IsGarbage())
    {
        TheWorld = GEngine->GetWorldFromContextObject(WorldContextObject);
        if (TheWorld && TheWorld->IsGarbage())
            TheWorld = nullptr;
    }
    if (TheWorld == nullptr)
    {
        LastError = "当前场景不可用，无法启动截图。";
        UE_LOG(LogRenderExport, Warning, "[Screenshot] %s", LastError.c_str());
        return false;
    }
    UGameViewportClient* Client = GEngine->GameViewport;
    FViewport* Viewport =
        Client && !Client->IsGarbage() && Client->GetWorld() == TheWorld ? Client->GetViewport() : nullptr;
    if (Viewport == nullptr)
    {
        LastError = "当前没有可用的游戏视口，无法启动截图。";
        UE_LOG(LogRenderExport, Warning, "[Screenshot] No drawable game viewport.");
        return false;
    }
    const FIntPoint Size = Viewport->GetSizeXY();
    if (!IsValidViewportSize(Size))
    {
        LastError = Printf("当前视口尺寸无效或过大（%d × %d），无法启动截图。", Size.X, Size.Y);
        UE_LOG(LogRenderExport, Warning, "[Screenshot] %s", LastError.c_str());
        return false;
    }
    FString Folder = Directory.empty() ? GetDefaultScreenshotDirectory() : Directory;
    Folder = FPaths::ConvertRelativePathToFull(Folder);
    // MakeDirectory may report failure for a folder that is already there, so only a folder that
    // is still absent counts as an error.
    if (!IFileManager::Get().MakeDirectory(Folder.c_str(), true) &&
        !IFileManager::Get().DirectoryExists(Folder.c_str()))
    {
        LastError = Printf("无法创建截图保存目录，请检查磁盘空间和写入权限：%s", Folder.c_str());
        UE_LOG(LogRenderExport, Error, "[Screenshot] Cannot create directory: %s", Folder.c_str());
        return false;
    }
    // The GUID keeps two screenshots taken in the same second apart. The path is set before
    // anything is written, so a failed request also reports it.
    SavedPath = FPaths::Combine(Folder, Printf("Screenshot_%s_%s.png",
                                               FDateTime::Now().ToString("%Y%m%d_%H%M%S").c_str(),
                                               FGuid::NewGuid().ToString(EGuidFormats::Digits).c_str()));
    World = TheWorld;
    FailedReads = 0;
    bRunning = true;
    // Keeps the object from being collected while it waits, even if the caller holds no reference.
    // FinishScreenshot removes the root again.
    AddToRoot();
    // The callbacks hold a weak pointer, so one that fires after the object has gone does nothing.
    TWeakObjectPtr<UViewportScreenshotCapture> Weak(this);
    ViewportRenderedHandle = UGameViewportClient::OnViewportRendered().AddLambda(
        [Weak](FViewport* Drawn)
        {
            if (UViewportScreenshotCapture* Self = Weak.Get())
                Self->OnScreenshotViewportRendered(Drawn);
        });
    WorldCleanupHandle = FWorldDelegates::OnWorldCleanup.AddLambda(
        [Weak](UWorld* Cleaned, bool, bool)
        {
            UViewportScreenshotCapture* Self = Weak.Get();
            // Cleanup of another world is ignored. If this request's world can no longer be
            // resolved, the request ends as well, since no frame could match it.
            if (Self && Self->bRunning && (!Self->World.IsValid() || Self->World.Get() == Cleaned))
            {
                Self->bCancelled = true;
                Self->FinishScreenshot(false, false);
            }
        });
    PreExitHandle = FCoreDelegates::OnPreExit.AddLambda(
        [Weak]
        {
            if (UViewportScreenshotCapture* Self = Weak.Get(); Self && Self->bRunning)
            {
                Self->bCancelled = true;
                Self->FinishScreenshot(false, false);
            }
        });
    // A viewport that stops drawing, such as a minimised window, sends no events, so this timer is
    // what ends the wait.
    TimeoutHandle =
        FTSTicker::GetCoreTicker().AddTicker("RenderExport.ScreenshotTimeout", 15.0f,
                                             [Weak](float DeltaTime)
                                             {
                                                 if (UViewportScreenshotCapture* Self = Weak.Get())
                                                     return Self->OnScreenshotTimeout(DeltaTime);
                                                 return false;
                                             });
    return true;
}

void UViewportScreenshotCapture::OnScreenshotViewportRendered(FViewport* Viewport)
{
    // The event is shared by all game viewports, so frames from others are skipped.
    if (!bRunning || Viewport == nullptr || Viewport != GetGameViewportOf(World.Get()))
        return;
    if (IsEngineExitRequested())
    {
        bCancelled = true;
        FinishScreenshot(false, false);
        return;
    }
    // Passes over this frame and waits for the next; it does not count as a failed read.
    if (IsGarbageCollecting())
        return;
    std::vector<FColor> Pixels;
    FIntPoint Size;
    if (ReadViewportPixelsChecked(Viewport, Pixels, Size))
    {
        FString Error;
        const bool bWritten = WriteScreenshotPng(Pixels, Size, Error);
        if (!bWritten)
        {
            LastError = Error;
            UE_LOG(LogRenderExport, Error, "[Screenshot] Cannot save PNG: %s", SavedPath.c_str());
        }
        // A write error ends the request at once; only failed reads are tried again.
        FinishScreenshot(bWritten, true);
        return;
    }
    // The first two failures wait for another frame and the third gives up. A successful read ends
    // the request, so the count needs no reset in between.
    if (++FailedReads < 3)
        return;
    LastError = "截图像素回读失败：连续 3 次未能从当前视口读取完整图像。";
    UE_LOG(LogRenderExport, Error, "[Screenshot] Viewport readback failed: %s", SavedPath.c_str());
    FinishScreenshot(false, true);
}

bool UViewportScreenshotCapture::OnScreenshotTimeout(float)
{
    if (!bRunning)
        return false;
    // Forgets the handle first, so RemoveBindings does not remove the ticker from within its own
    // callback. Returning false is what stops it.
    TimeoutHandle.Reset();
    LastError = "截图等待视口绘制超时（15 秒），未能获取当前画面。";
    UE_LOG(LogRenderExport, Warning, "[Screenshot] Timed out waiting for the viewport: %s",
           SavedPath.c_str());
    FinishScreenshot(false, true);
    return false;
}

// Encodes to a temporary file in the target folder and then publishes it under the final name, so
// other programs do not see a half-written screenshot. The temporary name ends in .png because the
// encoder is chosen by extension.
bool UViewportScreenshotCapture::WriteScreenshotPng(const std::vector<FColor>& Pixels, FIntPoint Size,
                                                    FString& OutError)
{
    OutError.clear();
    const FString Directory = FPaths::GetPath(SavedPath);
    const FString Temporary =
        FPaths::Combine(Directory, Printf("%s.%s.partial.png", FPaths::GetBaseFilename(SavedPath).c_str(),
                                          ProcessTemporaries::MakeTag().c_str()));
    const bool bSaved = FImageUtils::SaveImageByExtension(Temporary, Size.X, Size.Y, Pixels);
    const bool bPublished = bSaved && PublishFileAtomically(Temporary, SavedPath);
    if (bPublished)
        return true;
    OutError = bSaved ? Printf("截图文件发布失败，目标文件可能被占用或没有写入权限：%s", SavedPath.c_str())
                      : Printf("截图 PNG 编码或临时文件写入失败，请检查磁盘空间和目录写入权限：%s",
                               SavedPath.c_str());
    // Covers both failures: a partly written file and a complete one that could not be published.
    DeleteFileIfPresent(Temporary);
    return false;
}

// Can run repeatedly, as each handle is checked and then reset; the destructor calls it again
// after a normal finish.
void UViewportScreenshotCapture::RemoveBindings()
{
    if (ViewportRenderedHandle.IsValid())
        UGameViewportClient::OnViewportRendered().Remove(ViewportRenderedHandle);
    if (WorldCleanupHandle.IsValid())
        FWorldDelegates::OnWorldCleanup.Remove(WorldCleanupHandle);
    if (PreExitHandle.IsValid())
        FCoreDelegates::OnPreExit.Remove(PreExitHandle);
    ViewportRenderedHandle.Reset();
    WorldCleanupHandle.Reset();
    PreExitHandle.Reset();
    if (TimeoutHandle.IsValid())
        FTSTicker::RemoveTicker(TimeoutHandle);
    TimeoutHandle.Reset();
}

// Single exit for a request. The first caller wins, because bRunning is cleared before listeners
// run and later calls return at once.
void UViewportScreenshotCapture::FinishScreenshot(bool bSucceeded, bool bBroadcast)
{
    if (!bRunning)
        return;
    // A cancelled request is not an error, so listeners find an empty message and ask WasCancelled
    // instead.
    if (bSucceeded || bCancelled)
        LastError.clear();
    const bool bHoldForBroadcast = bBroadcast && !IsGarbageCollecting();
    if (bHoldForBroadcast)
        AddToRoot();
    // Set before bRunning is cleared, so BeginScreenshot finds one of the two flags set until the
    // cleanup is done.
    bFinishing = true;
    bRunning = false;
    // Unbound before the broadcast, so no frame, timeout or world event can reach the object while
    // listeners run.
    RemoveBindings();
    World = nullptr;
    if (bBroadcast)
    {
        OnCompletedNative.Broadcast(bSucceeded, SavedPath);
        OnCompleted.Broadcast(bSucceeded, SavedPath);
    }
    // Listeners hear one result each; the next request needs them bound again.
    OnCompletedNative.Clear();
    OnCompleted.Clear();
    RemoveFromRoot();
    bFinishing = false;
}

namespace
{
constexpr EFunctionFlags ScreenshotMember =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
} // namespace

VELMORA_REGISTER_CLASS(UViewportScreenshotCapture, "RenderExport")
{
    // Scripts can watch, cancel and query a request through these entries; starting one is not
    // registered here.
    Class.Property("OnCompleted", &UViewportScreenshotCapture::OnCompleted,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Function("Cancel", &UViewportScreenshotCapture::Cancel, ScreenshotMember);
    Class.Function("GetLastError", &UViewportScreenshotCapture::GetLastError,
                   ScreenshotMember | EFunctionFlags::Pure | EFunctionFlags::Const);
    Class.Function("WasCancelled", &UViewportScreenshotCapture::WasCancelled,
                   ScreenshotMember | EFunctionFlags::Pure | EFunctionFlags::Const);
}

// Unlike world cleanup and engine exit, a cancel by the user is broadcast, with false as the
// result. Without a pending request it does nothing, so an earlier result stays readable.
void UViewportScreenshotCapture::Cancel()
{
    if (!bRunning)
        return;
    bCancelled = true;
    LastError.clear();
    FinishScreenshot(false, true);
}
