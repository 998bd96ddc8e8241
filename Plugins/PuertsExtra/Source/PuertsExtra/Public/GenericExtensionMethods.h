// UGenericExtensionMethods: the system's file and folder pickers (modal: they block the game thread
// and keep the window's maximized state), shell execution, a garbage-collection request and the
// engine's smoothed frame timing, for the scripts. Game thread.
#pragma once
#include "CoreTypes.h"
#include "ExtensionMethods.h"
#include "UObject/PropertyTraits.h"

enum class ESystemFileDialogType : uint8
{
    Save = 0,
    Open = 1,
};
VELMORA_DECLARE_ENUM(ESystemFileDialogType);

class UGenericExtensionMethods : public UExtensionMethods
{
    VELMORA_CLASS(UGenericExtensionMethods, UExtensionMethods)

    // Filter alternates names and pattern lists with "|" ("Images|*.png;*.jpg"); an odd number of
    // parts gives no file types. True with the chosen file's full path ("/" separators).
    static bool OpenSystemFileDialog(FString& OutFilePath, FString Title, FString DefaultPath,
                                     ESystemFileDialogType Type, FString Filter);
    // True with the chosen folder's full path, without a trailing "/".
    static bool OpenSystemDirectoryDialog(FString& OutFolderPath, FString Title, FString DefaultPath);
    // See FPlatformShell::Execute: argument vectors only, never a command interpreter.
    static bool OsExecute(FString CommandType, FString Command, FString CommandLine);
    // A collection at the engine's next opportunity, without a full purge.
    static void ForceGC();
    // ms: the engine's smoothed frame time; fps: 1000 / ms.
    static void GetFPSAndMS(float& fps, float& ms);

    // The start folder and proposed file name a picker derives from DefaultPath.
    static void DeriveStartFolder(const FString& DefaultPath, FString& OutFolder, FString& OutFileName);
    // The save dialog's path with the chosen type's extension added when it has none.
    static FString AddSaveExtension(const FString& ChosenPath, const FString& Patterns);
};
