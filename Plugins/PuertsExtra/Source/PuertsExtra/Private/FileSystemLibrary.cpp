/*
 * Registers three classes of static functions for reflection and implements them as thin calls to
 * the platform's file, clipboard and command-line helpers. The functions keep no state between
 * calls. The clipboard's image function is registered here with the text ones, but its body is in
 * ClipboardImage.cpp.
 */
#include "FileSystemLibrary.h"

#include "Engine/Texture2D.h"
#include "HAL/PlatformClipboard.h"
#include "HAL/PlatformFile.h"
#include "HAL/PlatformFileManager.h"
#include "Misc/CommandLine.h"
#include "Misc/FileHelper.h"
#include "Misc/Parse.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"

// WriteImage in ClipboardImage.cpp logs to this category.
DEFINE_LOG_CATEGORY(LogClipboardImage);

VELMORA_REGISTER_CLASS(UFS, "PuertsExtra")
{
    constexpr EFunctionFlags Flags =
        EFunctionFlags::Public | EFunctionFlags::Static | EFunctionFlags::Native | EFunctionFlags::Final;
    Class.Function("LoadString", &UFS::LoadString, {"FilePath"}, Flags);
    Class.Function("SaveString", &UFS::SaveString, {"FilePath", "Content"}, Flags);
    Class.Function("RenameEx", &UFS::RenameEx, {"oldFileName", "newFileName"}, Flags);
    Class.Function("Unlink", &UFS::Unlink, {"FileName"}, Flags);
}

VELMORA_REGISTER_CLASS(UClipboardUtil, "PuertsExtra")
{
    constexpr EFunctionFlags Flags =
        EFunctionFlags::Private | EFunctionFlags::Static | EFunctionFlags::Native | EFunctionFlags::Final;
    Class.Function("Read", &UClipboardUtil::Read, Flags);
    Class.Function("Write", &UClipboardUtil::Write, {"Str"}, Flags);
    Class.Function("WriteImage", &UClipboardUtil::WriteImage, {"Texture"}, Flags);
}

VELMORA_REGISTER_CLASS(UParseWrap, "PuertsExtra")
{
    constexpr EFunctionFlags Flags =
        EFunctionFlags::Private | EFunctionFlags::Static | EFunctionFlags::Native | EFunctionFlags::Final;
    Class.Function("GetCmdArgs", &UParseWrap::GetCmdArgs, Flags);
    Class.Function("Param", &UParseWrap::Param, {"Stream", "Param"}, Flags);
    Class.Function("GetBoolValue", &UParseWrap::GetBoolValue, {"_Args", "_Match"}, Flags);
    Class.Function("GetStringValue", &UParseWrap::GetStringValue, {"_Args", "_Match", "_Value"}, Flags);
}

FString UFS::LoadString(FString FilePath)
{
    FString Text;
    // A file that cannot be loaded looks the same to the caller as an empty one, and any text left
    // by a failed load is dropped.
    return FFileHelper::LoadFileToString(Text, FilePath.c_str()) ? Text : FString();
}

bool UFS::SaveString(FString FilePath, FString Content)
{
    // An empty path fails here without reaching the file helper.
    return !FilePath.empty() && FFileHelper::SaveStringToFile(Content, FilePath.c_str());
}

bool UFS::RenameEx(FString oldFileName, FString newFileName)
{
    // MoveFile takes the destination first, so the two names are passed in the opposite order to
    // this function's own parameters.
    return FPlatformFileManager::Get().GetPlatformFile().MoveFile(newFileName.c_str(), oldFileName.c_str());
}

bool UFS::Unlink(FString FileName)
{
    return FPlatformFileManager::Get().GetPlatformFile().DeleteFile(FileName.c_str());
}

FString UClipboardUtil::Read()
{
    FString Text;
    FPlatformClipboard::ClipboardPaste(Text);
    // Text is still empty when the paste puts nothing into it.
    return Text;
}

void UClipboardUtil::Write(FString Str)
{
    FPlatformClipboard::ClipboardCopy(Str);
}

FString UParseWrap::GetCmdArgs()
{
    return FCommandLine::Get();
}

bool UParseWrap::Param(FString Stream, FString Param)
{
    return FParse::Param(Stream, Param);
}

bool UParseWrap::GetBoolValue(FString _Args, FString _Match)
{
    FString Value;
    // A missing key gives false, just as an unrecognized value does; callers who must tell them
    // apart need GetStringValue.
    if (!FParse::Value(_Args, _Match, Value))
    {
        return false;
    }
    // The whole value must equal one of these words, ignoring case: "YES" gives true, while "2"
    // and "off" match none and give false.
    for (const char* Word : {"true", "yes", "on", "1"})
    {
        if (StringUtils::Equals(Value, Word, ESearchCase::IgnoreCase))
        {
            return true;
        }
    }
    return false;
}

bool UParseWrap::GetStringValue(FString _Args, FString _Match, FString& _Value)
{
    return FParse::Value(_Args, _Match, _Value);
}
