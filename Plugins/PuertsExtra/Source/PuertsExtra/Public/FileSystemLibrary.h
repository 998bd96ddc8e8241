// Script libraries for text files (UFS), the clipboard with images (UClipboardUtil) and the process
// command line (UParseWrap). Game thread.
#pragma once
#include "CoreTypes.h"
#include "Kismet/BlueprintFunctionLibrary.h"
#include "Logging/LogMacros.h"

class UTexture2D;

DECLARE_LOG_CATEGORY_EXTERN(LogClipboardImage, Log, All);

class UFS : public UBlueprintFunctionLibrary
{
    VELMORA_CLASS(UFS, UBlueprintFunctionLibrary)

    // The whole file as text (byte-order marks honoured); empty when it cannot be read.
    static FString LoadString(FString FilePath);
    // Writes UTF-8 to a temporary file beside FilePath and renames it over the file, so a failed
    // write keeps the old content.
    static bool SaveString(FString FilePath, FString Content);
    // Moves oldFileName to newFileName; fails, keeping both, when something exists there.
    static bool RenameEx(FString oldFileName, FString newFileName);
    static bool Unlink(FString FileName);
};

class UClipboardUtil : public UBlueprintFunctionLibrary
{
    VELMORA_CLASS(UClipboardUtil, UBlueprintFunctionLibrary)

    static FString Read();
    static void Write(FString Str);
    // Places the texture's first mip as a device-independent bitmap (and a device-dependent one
    // when it can be made); true when the first was placed. Every failure is logged under
    // LogClipboardImage.
    static bool WriteImage(UTexture2D* Texture);
};

class UParseWrap : public UBlueprintFunctionLibrary
{
    VELMORA_CLASS(UParseWrap, UBlueprintFunctionLibrary)

    static FString GetCmdArgs();
    static bool Param(FString Stream, FString Param);
    // The value after _Match parsed as a boolean ("true", "yes", "on" or "1", any case); false when
    // _Match is absent.
    static bool GetBoolValue(FString _Args, FString _Match);
    static bool GetStringValue(FString _Args, FString _Match, FString& _Value);
};
