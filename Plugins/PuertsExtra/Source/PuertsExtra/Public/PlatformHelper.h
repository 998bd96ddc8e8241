// UPlatformHelper: the scripts' platform functions. The low-frame-rate check (TickFPSState, run by
// the viewport client every frame) fires OnFPSToLow on a registered helper; the window functions
// act on the game viewport's headless window; the data functions convert script text (AES,
// Base64, compressed text). All static; game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include "Misc/DateTime.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

class APlayerController;
class UPlatformHelper;

DECLARE_DYNAMIC_DELEGATE_OneParam(FOnFPSToLow, bool, IsLow);

// The one state of the low-frame-rate check, shared by every helper object.
struct FFrameRateCheckState
{
    // Held weakly: a destroyed helper is seen as no target.
    TWeakObjectPtr<UPlatformHelper> NotifyTarget;
    float Enabled = 0.f;
    float FrameTimeLimit = 1.f / 30.f;
    float LoopSeconds = 0.f;
    float RecoverSeconds = 0.f;
    float LowStart = 0.f;
    float LowMark = 0.f;
    float LastDelta = 0.f;
};

class UPlatformHelper : public UObject
{
    VELMORA_CLASS(UPlatformHelper, UObject)

    FOnFPSToLow OnFPSToLow;

    // Frame-rate check.
    static void InitFPSState(UPlatformHelper* InHelper);
    static void SetFPSState(bool InIsCheckLow, int32 InLowFPS, float InLoopSeconds);
    // Native only: once per frame with the frame's delta time, before the viewport client's work.
    static void TickFPSState(float DeltaSeconds);
    static int32 GetFPS();
    static FFrameRateCheckState& GetFPSState();
    // Back to the state the process starts with (tests).
    static void ResetFPSState();

    // Window and input. Without a game viewport or window they do nothing and return their empty
    // result.
    static FVector GetWindowSize();
    static void SetWindowState(int32 InWindowState, int32 InX, int32 InY);
    static bool SetWindowTop(bool InSetTop);
    static void SetMouseHide(APlayerController* InController, bool InHide);
    static void SetViewMode(int32 ViewMode);
    static void SetLowRender(bool InIsLow);
    static bool IsControlKeyDown();
    static bool CheckInputName(const std::vector<FString>& InNameList);

    // Machine and data.
    static FString GetIP();
    static FString GetMachineID();
    static FString GetMD5(FString InContent);
    static FString GetTimeStr(const FDateTime& InTime, FString InFormat);
    // Upper-case hex of AES-256-ECB over the zero-filled UTF-8 text; the key is the password's UTF-8
    // cut or zero-filled to 32 bytes. An empty password passes the text through as hex.
    static FString AESEncrypt(FString InContent, FString InPassword);
    // Empty for hex of odd length.
    static FString AESDecrypt(FString InContent, FString InPassword);
    static FString DataToBase64(const std::vector<uint8>& InContent);
    // Empty for text that is not Base64.
    static std::vector<uint8> Base64ToData(FString InContent);
    // Base64 of a 4-byte little-endian size and the zlib stream of the UTF-8 text.
    static FString Zip(FString InContent);
    // Empty for bad Base64, fewer than 4 bytes, a size of 0 or less or above zlib's 1032:1 bound
    // for the stream given, and streams that do not decompress.
    static FString Unzip(FString InContent);
};
