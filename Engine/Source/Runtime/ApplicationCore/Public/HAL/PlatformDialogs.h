// The system's file and folder pickers. With a desktop session (DISPLAY or WAYLAND_DISPLAY set and
// zenity on PATH) the picker is zenity, started with an argument vector, and the call blocks until
// it closes. Without one the picker answers from the JSON list named by -DialogAnswers=<file>, in
// order: {"path": "...", "type": N} chooses (N counts file types from 1, as the dialog shows
// them; 1 when left out), "cancel" cancels, "unmaximize" un-maximizes the owner window and goes
// on to the next answer; no answer left cancels, and so does a list that cannot be read (logged
// once per file). Every request is logged and appended as one JSON line to
// Saved/Logs/Dialogs.jsonl of the project. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Templates/Function.h"
#include <vector>

enum class ESystemDialogKind : uint8
{
    OpenFile,
    SaveFile,
    PickFolder,
};

// The stage a dialog call failed in; callers report each their own way.
enum class ESystemDialogStep : uint8
{
    None,
    Initialize, // the dialog session could not start
    Create,     // the dialog could not be made
    Show,       // cancelled, or the dialog failed while shown
};

// Result codes in the form the desktop reports them.
namespace SystemDialogCode
{
inline constexpr uint32 Ok = 0;
inline constexpr uint32 Cancelled = 0x800704C7;
inline constexpr uint32 Failed = 0x80004005;
} // namespace SystemDialogCode

struct FSystemDialogFileType
{
    FString Name;
    FString Patterns; // "*.png;*.jpg"
};

struct FSystemDialogRequest
{
    ESystemDialogKind Kind = ESystemDialogKind::OpenFile;
    FString Title;
    FString StartFolder; // empty: the picker's own choice
    FString FileName;    // proposed name (save)
    std::vector<FSystemDialogFileType> FileTypes;
    // Un-maximizes the owner window; empty when there is no owner.
    TFunction<void()> UnmaximizeOwner;
};

struct FSystemDialogResult
{
    ESystemDialogStep FailedStep = ESystemDialogStep::None;
    uint32 Code = SystemDialogCode::Ok;
    FString Path;
    // The chosen file type counted from 1; 0 when the dialog did not say.
    int32 FileTypeIndex = 0;
};

class FPlatformDialogs
{
public:
    static FSystemDialogResult Show(const FSystemDialogRequest& Request);
    // True when a desktop session and zenity are there.
    static bool HasDesktopSession();
};

// While alive, the dialog step Step fails with Code (Initialize, Create or Show).
class FScopedDialogStepFailure
{
public:
    FScopedDialogStepFailure(ESystemDialogStep Step, uint32 Code);
    ~FScopedDialogStepFailure();
    FScopedDialogStepFailure(const FScopedDialogStepFailure&) = delete;
    FScopedDialogStepFailure& operator=(const FScopedDialogStepFailure&) = delete;
};
