// UVelmoraGameInstance: the program's game instance. Its start hook wires the product together and
// runs the "Main" script; its shut-down tells the scripts, ends the attached worker process and
// destroys the script environments. Game thread, except SetShotEnable (render thread).
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateHandle.h"
#include "Engine/GameInstance.h"
#include "Framework/NavigationConfig.h"
#include "UObject/DynamicDelegates.h"
#include <memory>

class FPlatformProcessJob;
class FViewport;
class UJsManager;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FEditorModeEnabledChangeEvent, bool, bEnabled);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FJavascriptShutdownEvent);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FFocusChangeEvent, bool, IsActive);
DECLARE_DYNAMIC_DELEGATE(FOnGameShutdown);
DECLARE_DYNAMIC_DELEGATE(FOnViewportSizeChange);

// The user interface's navigation keys without the space bar: Enter and the virtual accept key still
// accept, Escape and the virtual back key still go back; the space bar stays free for the viewport and
// the scripts.
class FNoSpaceBarNavigationConfig : public FNavigationConfig
{
public:
    FNoSpaceBarNavigationConfig();
    ~FNoSpaceBarNavigationConfig() override;
};

class UVelmoraGameInstance : public UGameInstance
{
    VELMORA_CLASS(UVelmoraGameInstance, UGameInstance)
    UVelmoraGameInstance();
    ~UVelmoraGameInstance() override;

    // Ties the process to this program's lifetime, ending any process attached before; false (and
    // nothing attached) for an id of 0 or less or a process that cannot be attached.
    bool AttachOCCProcess(int32 ProcessId);
    // Ends the attached process, if any.
    void StopOCCProcesses();
    void EnableEditorMode();
    void DisableEditorMode();
    // Stores the flag, switches the world's gizmo with it and fires OnEditorModeEnabledChanged
    // when the flag changed.
    void SetEditorModeEnabled(bool bInEnable);
    bool IsEditorModeEnabled() const { return bEditorModeEnabled; }
    void SetIsSettingMaterial(bool bInSettingMaterial) { bIsSettingMaterial = bInSettingMaterial; }
    bool IsSettingMaterial() const { return bIsSettingMaterial; }
    // Any thread: the renderer's shot notifier calls it on the render thread.
    void SetShotEnable(bool bInEnable);
    bool IsShot() const;

    void Shutdown() override;

    FOnGameShutdown OnGameShutdown;
    FOnViewportSizeChange OnViewportSizeChange;
    // Written through atomic access only: the render thread sets it while scripts read it.
    bool bIsShot = true;
    bool bEditorModeEnabled = false;
    FEditorModeEnabledChangeEvent OnEditorModeEnabledChanged;
    bool bIsSettingMaterial = false;
    FJavascriptShutdownEvent OnJavascriptShutdown;

protected:
    void OnStart() override;
    void BeginDestroy() override;

    // Shows Msg to the user as a notification.
    void Print(FString Msg);
    double GetTime() const;
    // Replaces every script environment with a fresh "Main"; does nothing before the start hook
    // or after shut-down.
    void Reload();

    // The class of the script manager made at start; tests put a recording subclass here.
    UClass* JsManagerClass = nullptr;
    UJsManager* JsManager = nullptr;
    FFocusChangeEvent OnAppFocusEvent;

private:
    void NotifyJavascriptShutdown();
    void HandleViewportResized(FViewport* Viewport, uint32 Unused);
    void HandleSystemError();

    std::unique_ptr<FPlatformProcessJob> OCCJob;
    FDelegateHandle AppActivationHandle;
    bool bShutDownDone = false;
};
