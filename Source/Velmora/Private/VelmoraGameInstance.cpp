/*
 * Starts the user-interface scripts, keeps them informed about the application and shuts them down
 * again. OnStart creates the script manager, runs "Main" and hooks up the viewport and error
 * events; Shutdown undoes the script side once, and Reload runs "Main" again on the same manager.
 * Both go through NotifyJavascriptShutdown, so scripts hear of their end before they are stopped.
 * Editor mode, the shot flag and the job for one external process are also held here.
 */
#include "VelmoraGameInstance.h"

#include "CrashReporterLookup.h"
#include "HAL/PlatformProcessChild.h"

#include "AppCoreSubSys.h"
#include "Engine/Engine.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Framework/NotificationManager.h"
#include "Framework/SlateApplication.h"
#include "HAL/ConsoleAutoObjects.h"
#include "HAL/PlatformTime.h"
#include "JsManager.h"
#include "Logging/LogMacros.h"
#include "Misc/CoreDelegates.h"
#include "Misc/Paths.h"
#include "PakUtil.h"
#include "PathTracingShotNotifier.h"
#include "Subsystems/WorldSubsystem.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ReflectionBuilder.h"
#include <atomic>
#include <vector>

namespace
{
// The gizmo lives in its own plugin; it is reached by class path so a world without it (or a
// program without the plugin) simply skips the calls.
constexpr const char* GizmoSubsystemPath = "/Script/RuntimeGizmo.RTGizmoSubsystem";

UWorldSubsystem* FindGizmoSubsystem(UWorld* World)
{
    if (!World)
    {
        return nullptr;
    }
    // This finds only a class that is already in memory and loads nothing. The result is not
    // cached, so a plugin loaded later is picked up by the next call.
    UClass* GizmoClass =
        static_cast<UClass*>(StaticFindObject(UClass::StaticClass(), nullptr, GizmoSubsystemPath));
    return GizmoClass ? World->GetSubsystemBase(GizmoClass) : nullptr;
}

FAutoConsoleCommand GReloadCommand("Reload", "Restarts the user-interface scripts with a fresh \"Main\".",
                                   FConsoleCommandDelegate::CreateStatic(
                                       []
                                       {
                                           // The cast fails for a null instance or one of another
                                           // class, and the command then does nothing. Reload is
                                           // reached by its reflected name, which must match the
                                           // registration below.
                                           if (GEngine && Cast<UVelmoraGameInstance>(GEngine->GameInstance))
                                           {
                                               std::vector<FReflectedValue> NoArgs;
                                               GEngine->GameInstance->CallFunctionByName("Reload", NoArgs);
                                           }
                                       }));
} // namespace

VELMORA_REGISTER_CLASS(UVelmoraGameInstance, "Velmora")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    constexpr EPropertyFlags EditRW =
        EPropertyFlags::Public | EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite;
    Class.Property("OnGameShutdown", &UVelmoraGameInstance::OnGameShutdown)
        .Property("OnViewportSizeChange", &UVelmoraGameInstance::OnViewportSizeChange)
        .Property("bIsShot", &UVelmoraGameInstance::bIsShot, EPropertyFlags::Public | EPropertyFlags::Edit)
        .Property("bEditorModeEnabled", &UVelmoraGameInstance::bEditorModeEnabled, EditRW)
        .Property("OnEditorModeEnabledChanged", &UVelmoraGameInstance::OnEditorModeEnabledChanged,
                  EPropertyFlags::Public | EPropertyFlags::Assignable)
        .Property("bIsSettingMaterial", &UVelmoraGameInstance::bIsSettingMaterial, EditRW)
        .Property("OnJavascriptShutdown", &UVelmoraGameInstance::OnJavascriptShutdown,
                  EPropertyFlags::Public | EPropertyFlags::Assignable)
        .Property("JsManager", &UVelmoraGameInstance::JsManager, EPropertyFlags::Protected)
        .Property("OnAppFocusEvent", &UVelmoraGameInstance::OnAppFocusEvent, EPropertyFlags::Protected);
    Class.Function("AttachOCCProcess", &UVelmoraGameInstance::AttachOCCProcess, {"ProcessId"}, Callable);
    Class.Function("StopOCCProcesses", &UVelmoraGameInstance::StopOCCProcesses, Callable);
    Class.Function("EnableEditorMode", &UVelmoraGameInstance::EnableEditorMode, Callable);
    Class.Function("DisableEditorMode", &UVelmoraGameInstance::DisableEditorMode, Callable);
    Class.Function("SetEditorModeEnabled", &UVelmoraGameInstance::SetEditorModeEnabled, {"bInEnable"},
                   Callable);
    Class.Function("IsEditorModeEnabled", &UVelmoraGameInstance::IsEditorModeEnabled,
                   Callable | EFunctionFlags::Pure | EFunctionFlags::Const);
    Class.Function("SetIsSettingMaterial", &UVelmoraGameInstance::SetIsSettingMaterial,
                   {"bInSettingMaterial"}, Callable);
    Class.Function("IsSettingMaterial", &UVelmoraGameInstance::IsSettingMaterial,
                   Callable | EFunctionFlags::Pure | EFunctionFlags::Const);
    Class.Function("SetShotEnable", &UVelmoraGameInstance::SetShotEnable, {"bInEnable"},
                   EFunctionFlags::Public);
    Class.Function("Print", &UVelmoraGameInstance::Print, {"Msg"}, EFunctionFlags::Protected);
    Class.Function("GetTime", &UVelmoraGameInstance::GetTime,
                   EFunctionFlags::Protected | EFunctionFlags::Const);
    Class.Function("Reload", &UVelmoraGameInstance::Reload, EFunctionFlags::Protected | EFunctionFlags::Exec);
}

UVelmoraGameInstance::UVelmoraGameInstance() : JsManagerClass(UJsManager::StaticClass()) {}

UVelmoraGameInstance::~UVelmoraGameInstance() = default;

FNoSpaceBarNavigationConfig::FNoSpaceBarNavigationConfig()
{
    // Space is an accept key in Slate's default navigation rules. Without its entry it no longer
    // activates the focused widget through navigation.
    KeyActionRules.erase(EKeys::SpaceBar.KeyName);
}

FNoSpaceBarNavigationConfig::~FNoSpaceBarNavigationConfig() = default;

void UVelmoraGameInstance::OnStart()
{
    Super::OnStart();
    SetPathTracingShotDelegate(
        FPathTracingShotDelegate::CreateUObject(this, &UVelmoraGameInstance::SetShotEnable));
    if (FSlateApplication::IsInitialized())
    {
        FSlateApplication& Slate = FSlateApplication::Get();
        Slate.SetNavigationConfig(std::make_shared<FNoSpaceBarNavigationConfig>());
        // The framework fires only on a change of its activation state. Bound weakly as well as removed
        // at shut-down, so a game instance collected without a shut-down is never called.
        AppActivationHandle = Slate.OnApplicationActivationStateChanged().AddWeakLambda(
            this, [this](bool bIsActive) { OnAppFocusEvent.Broadcast(bIsActive); });
    }

    JsManager = NewObject<UJsManager>(this, JsManagerClass, FString(), RF_Transient);
    // Set before any script runs, so that "Main" can already reach the game instance through its
    // manager.
    JsManager->Instance = this;
    // Passes the stored value back in: the gizmo is brought into line with it, but nothing is
    // broadcast because the value does not change.
    SetEditorModeEnabled(bEditorModeEnabled);
    JsManager->RunJavascript("Main");

    FViewport::ViewportResizedEvent.AddUObject(this, &UVelmoraGameInstance::HandleViewportResized);
    FCoreDelegates::OnHandleSystemError.AddUObject(this, &UVelmoraGameInstance::HandleSystemError);
    if (UAppCoreSubSys* AppCore = GetSubsystem<UAppCoreSubSys>())
    {
        // Comes after "Main" has been run, so handlers bound by that script are in place.
        AppCore->OnStart.Broadcast();
    }
}

void UVelmoraGameInstance::Shutdown()
{
    // A second call returns here, so the teardown and Super::Shutdown run only once.
    if (bShutDownDone)
    {
        return;
    }
    bShutDownDone = true;
    // The activation handler holds this object raw: it goes before the object can.
    if (FSlateApplication::IsInitialized())
    {
        FSlateApplication::Get().OnApplicationActivationStateChanged().Remove(AppActivationHandle);
    }
    AppActivationHandle = FDelegateHandle();
    // Both notifications go out while the script manager still exists; after ShutdownAllJavascript
    // the scripts could no longer answer them.
    OnGameShutdown.ExecuteIfBound();
    NotifyJavascriptShutdown();
    UPakUtil::Free();
    if (JsManager)
    {
        JsManager->ShutdownAllJavascript();
        // With the pointer cleared, a Reload after shut-down returns at once.
        JsManager = nullptr;
    }
    Super::Shutdown();
}

void UVelmoraGameInstance::BeginDestroy()
{
    // Covers an instance that is collected without Shutdown. Resetting an empty job does nothing,
    // so the usual path is unaffected.
    OCCJob.reset();
    Super::BeginDestroy();
}

void UVelmoraGameInstance::NotifyJavascriptShutdown()
{
    OnJavascriptShutdown.Broadcast();
    // Handlers belong to the scripts that are ending. If they stayed bound, the next shut-down
    // after a Reload would call them again next to the new ones.
    OnJavascriptShutdown.Clear();
    OCCJob.reset();
}

void UVelmoraGameInstance::Reload()
{
    if (!JsManager)
    {
        return;
    }
    // Held locally: a script calling Reload keeps its manager alive until the new Main has run.
    UJsManager* Manager = JsManager;
    // The old scripts are told first, then stopped, and only then does the new "Main" start. The
    // event list is already empty by that time, so what the new script binds is kept.
    NotifyJavascriptShutdown();
    Manager->ShutdownAllJavascript();
    Manager->RunJavascript("Main");
}

bool UVelmoraGameInstance::AttachOCCProcess(int32 ProcessId)
{
    // An invalid id is refused before the current job is touched. A failure further down has
    // already dropped the previous job, so false can also mean that no process is attached any
    // more.
    if (ProcessId <= 0)
    {
        return false;
    }
    // One job is held at a time, and the old one is destroyed before its successor is created.
    OCCJob.reset();
    OCCJob = std::make_unique<FPlatformProcessJob>();
    if (!OCCJob->AttachProcess(ProcessId))
    {
        OCCJob.reset();
        UE_LOG(LogTemp, Error, "Failed to attach OCC process %d to UE job", ProcessId);
        return false;
    }
    return true;
}

void UVelmoraGameInstance::StopOCCProcesses()
{
    OCCJob.reset();
}

void UVelmoraGameInstance::EnableEditorMode()
{
    SetEditorModeEnabled(true);
}

void UVelmoraGameInstance::DisableEditorMode()
{
    SetEditorModeEnabled(false);
}

void UVelmoraGameInstance::SetEditorModeEnabled(bool bInEnable)
{
    const bool bWasEnabled = bEditorModeEnabled;
    // Stored before the gizmo and the listeners are called, so code they run already sees the new
    // value.
    bEditorModeEnabled = bInEnable;
    if (UWorldSubsystem* Gizmo = FindGizmoSubsystem(GetWorld()))
    {
        std::vector<FReflectedValue> Args{FReflectedValue(bInEnable)};
        // Sent even when the value is unchanged, which is how OnStart applies the initial state.
        // Two calls with true on a disabled editor mode reach the gizmo twice but broadcast once.
        Gizmo->CallFunctionByName("SetEnabled", Args);
        if (!bInEnable)
        {
            std::vector<FReflectedValue> NoArgs;
            Gizmo->CallFunctionByName("ResetTargets", NoArgs);
        }
    }
    if (bWasEnabled != bInEnable)
    {
        OnEditorModeEnabledChanged.Broadcast(bInEnable);
    }
}

void UVelmoraGameInstance::SetShotEnable(bool bInEnable)
{
    // The flag holds the opposite of the argument: SetShotEnable(false) makes bIsShot true. The
    // atomic_ref lets a plain reflected bool be written atomically; relaxed order covers the flag
    // alone and publishes no other data.
    std::atomic_ref<bool>(bIsShot).store(!bInEnable, std::memory_order_relaxed);
}

bool UVelmoraGameInstance::IsShot() const
{
    // atomic_ref needs a non-const bool, hence the cast; the value is only read.
    return std::atomic_ref<bool>(const_cast<bool&>(bIsShot)).load(std::memory_order_relaxed);
}

void UVelmoraGameInstance::Print(FString Msg)
{
    FNotificationInfo Info(Msg);
    // The notification expires by itself, so no handle to it has to be kept.
    Info.bFireAndForget = true;
    Info.FadeInDuration = 0.0f;
    Info.FadeOutDuration = 5.0f;
    FSlateNotificationManager::Get().AddNotification(Info);
}

double UVelmoraGameInstance::GetTime() const
{
    // The starting point of this clock is arbitrary, so only differences between two readings mean
    // anything.
    return FPlatformTime::Seconds();
}

void UVelmoraGameInstance::HandleViewportResized([[maybe_unused]] FViewport* Viewport,
                                                 [[maybe_unused]] uint32 Unused)
{
    // The viewport and its second argument are not passed on; a handler has to ask for the new
    // size itself. With no handler bound this does nothing.
    OnViewportSizeChange.ExecuteIfBound();
}

void UVelmoraGameInstance::HandleSystemError()
{
    // Found and built, not started: nothing here decides to launch it yet.
    [[maybe_unused]] const FString CommandLine =
        BuildCrashReporterCommandLine(FPaths::ProjectDir(), FPaths::ProjectSavedDir());
}
