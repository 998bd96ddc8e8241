/*
 * Shows system file and folder dialogs for scripts, and also offers shell execution, garbage
 * collection and frame timing. Both dialog functions take the same path: CanShowDialog decides
 * whether to go on, DeriveStartFolder prepares the request, RunDialog shows it and looks after the
 * game window, and ToFullPath cleans up the choice. They clear the output path first and fill it
 * only at the end, so a false result comes with an empty path.
 */
#include "GenericExtensionMethods.h"

#include "GameWindowAccess.h"

#include "Engine/Engine.h"
#include "Framework/SlateApplication.h"
#include "HAL/PlatformDialogs.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformShell.h"
#include "Logging/LogMacros.h"
#include "Misc/Paths.h"
#include "String/StringUtils.h"
#include "ThreadingBase.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ESystemFileDialogType, "PuertsExtra")
{
    Enum.Value("Save", ESystemFileDialogType::Save).Value("Open", ESystemFileDialogType::Open);
}

VELMORA_REGISTER_CLASS(UGenericExtensionMethods, "PuertsExtra")
{
    constexpr EFunctionFlags Flags = EFunctionFlags::Public | EFunctionFlags::Static |
                                     EFunctionFlags::Native | EFunctionFlags::Final |
                                     EFunctionFlags::ScriptCallable;
    // The defaults are given as text; "Open" is one of the names registered for the enum above.
    Class
        .Function("OpenSystemFileDialog", &UGenericExtensionMethods::OpenSystemFileDialog,
                  {"OutFilePath", "Title", "DefaultPath", "Type", "Filter"}, Flags)
        .Default("Filter", "*.*")
        .Default("Type", "Open");
    Class.Function("OpenSystemDirectoryDialog", &UGenericExtensionMethods::OpenSystemDirectoryDialog,
                   {"OutFolderPath", "Title", "DefaultPath"}, Flags);
    Class.Function("OsExecute", &UGenericExtensionMethods::OsExecute,
                   {"CommandType", "Command", "CommandLine"}, Flags);
    Class.Function("ForceGC", &UGenericExtensionMethods::ForceGC, Flags);
    Class.Function("GetFPSAndMS", &UGenericExtensionMethods::GetFPSAndMS, {"fps", "ms"}, Flags);
}

namespace
{
// One set of messages per kind of dialog. CreateFailed and Cancelled are used as format strings
// and must take exactly one hexadecimal code; InitFailed is printed as it stands and takes none.
struct FDialogTexts
{
    const char* InitFailed;
    const char* CreateFailed;
    const char* Cancelled;
};

constexpr FDialogTexts FileTexts{
    "[PuertsExtra][FileDialog] Failed to initialize COM for system file dialog.",
    "[PuertsExtra][FileDialog] Failed to create system file dialog. HRESULT=0x%08x",
    "[PuertsExtra][FileDialog] User canceled or system file dialog failed. HRESULT=0x%08x",
};
constexpr FDialogTexts FolderTexts{
    "[PuertsExtra][FileDialog] Failed to initialize COM for directory dialog.",
    "[PuertsExtra][FileDialog] Failed to create directory dialog. HRESULT=0x%08x",
    "[PuertsExtra][FileDialog] User canceled or directory dialog failed. HRESULT=0x%08x",
};

// Called before a request is built, so a refused dialog has no effect beyond its warning.
bool CanShowDialog()
{
    if (!IsInGameThread() || IsEngineExitRequested())
    {
        UE_LOG(LogTemp, Warning,
               "[PuertsExtra][FileDialog] Skip system dialog while not on game thread or engine is exiting.");
        return false;
    }
    if (!FSlateApplication::IsInitialized())
    {
        UE_LOG(LogTemp, Warning,
               "[PuertsExtra][FileDialog] Skip system dialog because Slate is not initialized.");
        return false;
    }
    return true;
}

// Shows the request over the game window and gives the window its maximized state back when the
// dialog took it. False, after the step's message, unless the dialog chose something.
bool RunDialog(FSystemDialogRequest& Request, const FDialogTexts& Texts, FSystemDialogResult& OutResult)
{
    const std::shared_ptr<SWindow> Window = GetGameViewportWindow();
    // Read before the dialog is shown, because UnmaximizeOwner may restore the window in the
    // meantime.
    const bool bWasMaximized = Window && Window->IsWindowMaximized();
    const std::weak_ptr<SWindow> WeakWindow = Window;
    if (Window)
    {
        // The caller's Request keeps this callback after RunDialog returns, so it holds only a
        // weak reference and does not keep the window alive.
        Request.UnmaximizeOwner = [WeakWindow]
        {
            if (const std::shared_ptr<SWindow> Owner = WeakWindow.lock())
            {
                Owner->Restore();
            }
        };
    }
    OutResult = FPlatformDialogs::Show(Request);
    if (OutResult.FailedStep == ESystemDialogStep::Initialize)
    {
        UE_LOG(LogTemp, Warning, "%s", Texts.InitFailed);
        return false;
    }
    if (OutResult.FailedStep == ESystemDialogStep::Create)
    {
        UE_LOG(LogTemp, Warning, Texts.CreateFailed, OutResult.Code);
        return false;
    }
    // The window object can outlive the window itself, so IsDestroyed is checked as well as the
    // pointer. This comes before the Show step is examined, so a cancelled dialog also gives the
    // maximized state back.
    const std::shared_ptr<SWindow> Owner = WeakWindow.lock();
    if (Owner && !Owner->IsDestroyed() && bWasMaximized && !Owner->IsWindowMaximized())
    {
        Owner->Maximize();
    }
    // Cancelling ends here as well as a real failure, so the message is a plain log line and not a
    // warning.
    if (OutResult.FailedStep == ESystemDialogStep::Show)
    {
        UE_LOG(LogTemp, Log, Texts.Cancelled, OutResult.Code);
        return false;
    }
    return true;
}

FString ToFullPath(const FString& Path)
{
    FString Full = FPaths::ConvertRelativePathToFull(Path);
    FPaths::NormalizeFilename(Full);
    return Full;
}
} // namespace

// Splits DefaultPath into the folder to start in and a suggested file name. OutFileName stays
// empty unless the path names a file, and an empty path starts in the project folder.
void UGenericExtensionMethods::DeriveStartFolder(const FString& DefaultPath, FString& OutFolder,
                                                 FString& OutFileName)
{
    OutFileName.clear();
    if (DefaultPath.empty())
    {
        OutFolder = FPaths::ConvertRelativePathToFull(FPaths::ProjectDir());
        FPaths::NormalizeDirectoryName(OutFolder);
        return;
    }
    // What exists on disk decides first, and the extension counts only for a path that does not
    // exist. A missing "Saves/a.json" gives the folder Saves and the name a.json; a missing
    // "Saves/new" is taken wholly as a folder, and so is an existing folder named "v1.2".
    const bool bNamesFile = FPaths::FileExists(DefaultPath) || (!FPaths::DirectoryExists(DefaultPath) &&
                                                                !FPaths::GetExtension(DefaultPath).empty());
    if (bNamesFile)
    {
        OutFolder = FPaths::ConvertRelativePathToFull(FPaths::GetPath(DefaultPath));
        OutFileName = FPaths::GetCleanFilename(DefaultPath);
        return;
    }
    OutFolder = FPaths::ConvertRelativePathToFull(DefaultPath);
}

// Completes a name typed without an extension from the first pattern of the chosen type:
// "C:/a/shot" with "*.png;*.jpg" becomes "C:/a/shot.png". A path that already has an extension is
// returned unchanged, even if it matches none of the patterns.
FString UGenericExtensionMethods::AddSaveExtension(const FString& ChosenPath, const FString& Patterns)
{
    const std::vector<FString> List = StringUtils::ParseIntoArray(Patterns, ";");
    if (List.empty())
    {
        return ChosenPath;
    }
    const FString& First = List.front();
    FString Extension;
    // For "*.*" Extension stays empty, which below means there is nothing to add.
    if (!StringUtils::Equals(First, "*.*", ESearchCase::IgnoreCase))
    {
        const size_t Star = First.find('*');
        // Takes what follows the first star, so "*.tar.gz" gives ".tar.gz"; a pattern without a
        // star is used whole.
        Extension = Star == FString::npos ? First : First.substr(Star + 1);
    }
    if (!FPaths::GetExtension(ChosenPath).empty() || Extension.empty())
    {
        return ChosenPath;
    }
    // Lets a bare pattern such as "png" work like "*.png".
    if (Extension.front() != '.')
    {
        Extension = "." + Extension;
    }
    return FPaths::GetPath(ChosenPath) + "/" + FPaths::GetCleanFilename(ChosenPath) + Extension;
}

bool UGenericExtensionMethods::OpenSystemFileDialog(FString& OutFilePath, FString Title, FString DefaultPath,
                                                    ESystemFileDialogType Type, FString Filter)
{
    OutFilePath.clear();
    if (!CanShowDialog())
    {
        return false;
    }
    FSystemDialogRequest Request;
    Request.Kind =
        Type == ESystemFileDialogType::Save ? ESystemDialogKind::SaveFile : ESystemDialogKind::OpenFile;
    Request.Title = Title;
    FString FileName;
    DeriveStartFolder(DefaultPath, Request.StartFolder, FileName);
    // When opening, a file named by DefaultPath only sets the start folder; its name is not
    // suggested.
    if (Request.Kind == ESystemDialogKind::SaveFile)
    {
        Request.FileName = FileName;
    }
    const std::vector<FString> Parts = StringUtils::ParseIntoArray(Filter, "|");
    // The filter is a list of label and pattern pairs: "Images|*.png|All|*.*" has four parts and
    // gives two types. An odd count, such as the single part of the default "*.*", cannot be
    // paired and leaves the request without types.
    if (Parts.size() % 2 == 0)
    {
        for (size_t Index = 0; Index < Parts.size(); Index += 2)
        {
            Request.FileTypes.push_back({Parts[Index], Parts[Index + 1]});
        }
    }
    FSystemDialogResult Result;
    if (!RunDialog(Request, FileTexts, Result))
    {
        return false;
    }
    // The dialog's index counts from 1, so 2 becomes 1, the second type; zero or less falls back
    // to the first.
    const int32 TypeIndex = Result.FileTypeIndex > 0 ? Result.FileTypeIndex - 1 : 0;
    if (Result.Path.empty())
    {
        return false;
    }
    FString Path = Result.Path;
    // Without file types the bound is 0, so no index passes and the path keeps the name as chosen.
    if (Request.Kind == ESystemDialogKind::SaveFile && TypeIndex >= 0 &&
        TypeIndex < static_cast<int32>(Request.FileTypes.size()))
    {
        Path = AddSaveExtension(Path, Request.FileTypes[static_cast<size_t>(TypeIndex)].Patterns);
    }
    OutFilePath = ToFullPath(Path);
    return !OutFilePath.empty();
}

bool UGenericExtensionMethods::OpenSystemDirectoryDialog(FString& OutFolderPath, FString Title,
                                                         FString DefaultPath)
{
    OutFolderPath.clear();
    if (!CanShowDialog())
    {
        return false;
    }
    FSystemDialogRequest Request;
    Request.Kind = ESystemDialogKind::PickFolder;
    Request.Title = Title;
    FString IgnoredName;
    // If DefaultPath names a file, the dialog starts in that file's folder and the name is
    // dropped.
    DeriveStartFolder(DefaultPath, Request.StartFolder, IgnoredName);
    FSystemDialogResult Result;
    if (!RunDialog(Request, FolderTexts, Result) || Result.Path.empty())
    {
        return false;
    }
    FString Folder = ToFullPath(Result.Path);
    // Drops one trailing slash, so "C:/Data/" becomes "C:/Data". Roots such as "/" and "C:/" keep
    // theirs, because without it they would no longer name the root.
    if (Folder.size() > 1 && Folder.back() == '/' && !StringUtils::EndsWith(Folder, "//") &&
        !StringUtils::EndsWith(Folder, ":/"))
    {
        Folder.pop_back();
    }
    OutFolderPath = Folder;
    return !OutFolderPath.empty();
}

bool UGenericExtensionMethods::OsExecute(FString CommandType, FString Command, FString CommandLine)
{
    return FPlatformShell::Execute(CommandType, Command, CommandLine);
}

void UGenericExtensionMethods::ForceGC()
{
    if (GEngine)
    {
        GEngine->ForceGarbageCollection(false);
    }
}

void UGenericExtensionMethods::GetFPSAndMS(float& fps, float& ms)
{
    ms = GEngine ? GEngine->GetAverageFrameTimeMs() : 0.f;
    // The rate is derived from the average frame time, so 20 ms gives 50 frames per second. The
    // test avoids dividing by zero, and without an engine both outputs are 0.
    fps = ms > 0.f ? 1000.f / ms : 0.f;
}
