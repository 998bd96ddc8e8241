/*
 * Shows a file or folder picker, records the request with its outcome and returns the result. Show
 * takes the outcome from one of three sources: a failure set by FScopedDialogStepFailure, a zenity
 * process when a desktop session is found, or the next entries of the JSON answer list. One
 * process-wide state object keeps the forced failure, the parsed answers and the position in them
 * between calls. It has no lock, so calls have to stay on one thread.
 */
#include "HAL/PlatformDialogs.h"

#include "ApplicationCoreLog.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcessChild.h"
#include "Misc/CommandLine.h"
#include "Misc/FileHelper.h"
#include "Misc/Parse.h"
#include "Misc/Paths.h"
#include "String/StringUtils.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
struct FRecordedAnswer
{
    enum class EKind
    {
        Choose,
        Cancel,
        Unmaximize,
    } Kind = EKind::Cancel;
    FString Path;
    int32 TypeIndex = 1;
};

// The answer list of the current -DialogAnswers file and how far the dialogs got through it.
struct FDialogState
{
    // Compared by name only: a file edited under the same name is not read again.
    FString LoadedFile;
    std::vector<FRecordedAnswer> Answers;
    // Index of the next unused answer. It carries over from one dialog to the next and returns to
    // 0 only when the file name changes.
    size_t Next = 0;
    ESystemDialogStep FailingStep = ESystemDialogStep::None;
    uint32 FailingCode = 0;
};

FDialogState& GetState()
{
    static FDialogState State;
    return State;
}

// Stops at the first entry it does not understand and leaves the earlier ones in OutAnswers for
// the caller to clear.
bool ParseAnswers(const FString& Text, std::vector<FRecordedAnswer>& OutAnswers, FString& OutError)
{
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value.
    const nlohmann::json Json = nlohmann::json::parse(Text, nullptr, false);
    if (Json.is_discarded() || !Json.is_array())
    {
        OutError = "not a JSON list";
        return false;
    }
    for (const nlohmann::json& Entry : Json)
    {
        FRecordedAnswer Answer;
        // The type test has to come first, because get throws when the value is not a string.
        if (Entry.is_string() && Entry.get<std::string>() == "cancel")
        {
            Answer.Kind = FRecordedAnswer::EKind::Cancel;
        }
        else if (Entry.is_string() && Entry.get<std::string>() == "unmaximize")
        {
            Answer.Kind = FRecordedAnswer::EKind::Unmaximize;
        }
        else if (Entry.is_object() && Entry.contains("path") && Entry["path"].is_string() &&
                 (!Entry.contains("type") || Entry["type"].is_number_integer()))
        {
            Answer.Kind = FRecordedAnswer::EKind::Choose;
            Answer.Path = Entry["path"].get<std::string>();
            Answer.TypeIndex = Entry.contains("type") ? Entry["type"].get<int32>() : 1;
        }
        else
        {
            // OutAnswers starts empty and gains one item per accepted entry, so its size is the
            // zero-based index of the bad one: a bad third entry is reported as entry 2.
            OutError = "entry " + std::to_string(OutAnswers.size()) +
                       " is neither {\"path\": ...}, \"cancel\" nor \"unmaximize\"";
            return false;
        }
        OutAnswers.push_back(std::move(Answer));
    }
    return true;
}

void LoadAnswersIfChanged()
{
    FDialogState& State = GetState();
    FString File;
    FParse::Value(FCommandLine::Get(), "DialogAnswers=", File);
    if (File == State.LoadedFile)
    {
        return;
    }
    // Stored before reading, so a file that fails is not tried and warned about again on every
    // later dialog.
    State.LoadedFile = File;
    State.Answers.clear();
    State.Next = 0;
    if (File.empty())
    {
        return;
    }
    FString Text;
    // Kept when loading fails, since ParseAnswers is then not called; a parse failure replaces it.
    FString Error = "cannot be read";
    if (!FFileHelper::LoadFileToString(Text, File.c_str()) || !ParseAnswers(Text, State.Answers, Error))
    {
        // Drops the entries parsed before the bad one, so a faulty list is rejected whole.
        State.Answers.clear();
        UE_LOG(LogApplicationCore, Warning, "Dialog answers %s: %s; every dialog cancels", File, Error);
    }
}

const char* KindName(ESystemDialogKind Kind)
{
    switch (Kind)
    {
    case ESystemDialogKind::OpenFile:
        return "open";
    case ESystemDialogKind::SaveFile:
        return "save";
    case ESystemDialogKind::PickFolder:
        return "folder";
    }
    return "";
}

void RecordRequest(const FSystemDialogRequest& Request, const FSystemDialogResult& Result, const char* Mode)
{
    nlohmann::json Types = nlohmann::json::array();
    for (const FSystemDialogFileType& Type : Request.FileTypes)
    {
        Types.push_back({Type.Name, Type.Patterns});
    }
    const nlohmann::json Line = {
        {"kind", KindName(Request.Kind)},
        {"title", Request.Title},
        {"folder", Request.StartFolder},
        {"fileName", Request.FileName},
        {"fileTypes", Types},
        {"mode", Mode},
        {"code", Result.Code},
        {"path", Result.Path},
        {"type", Result.FileTypeIndex},
    };
    // An indent of -1 keeps the record on one line. The replace handler substitutes invalid UTF-8,
    // where the default handler would throw.
    const FString Text = Line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    UE_LOG(LogApplicationCore, Log, "System dialog: %s", Text);
    const FString LogDir = FPaths::ProjectLogDir();
    // The error_code overload reports failure without throwing, so a folder that cannot be made
    // does not stop the dialog from returning its result.
    std::error_code Ignored;
    std::filesystem::create_directories(LogDir, Ignored);
    std::ofstream Out(LogDir + "Dialogs.jsonl", std::ios::app | std::ios::binary);
    Out << Text << '\n';
}

// Takes answers from State.Next onwards. With "unmaximize", a path and "cancel" in the list, the
// first call runs the callback and returns the path with Next at 2, the second cancels with Next
// at 3, and a third finds nothing left and cancels too.
FSystemDialogResult ShowRecorded(const FSystemDialogRequest& Request)
{
    LoadAnswersIfChanged();
    FDialogState& State = GetState();
    FSystemDialogResult Result;
    while (State.Next < State.Answers.size())
    {
        const FRecordedAnswer& Answer = State.Answers[State.Next++];
        if (Answer.Kind == FRecordedAnswer::EKind::Unmaximize)
        {
            if (Request.UnmaximizeOwner)
            {
                Request.UnmaximizeOwner();
            }
            continue;
        }
        if (Answer.Kind == FRecordedAnswer::EKind::Choose)
        {
            Result.Path = Answer.Path;
            Result.FileTypeIndex = Answer.TypeIndex;
            return Result;
        }
        break;
    }
    Result.FailedStep = ESystemDialogStep::Show;
    Result.Code = SystemDialogCode::Cancelled;
    return Result;
}

FString FindOnPath(const char* Program)
{
    for (const FString& Folder :
         StringUtils::ParseIntoArray(FPlatformMisc::GetEnvironmentVariable("PATH"), ":"))
    {
        const FString Candidate = Folder + "/" + Program;
        if (::access(Candidate.c_str(), X_OK) == 0)
        {
            return Candidate;
        }
    }
    return FString();
}

FSystemDialogResult ShowDesktop(const FSystemDialogRequest& Request, const FString& Zenity)
{
    FPlatformChildProcessParams Params;
    Params.Program = Zenity;
    // The first argument is the program itself, as argv[0] is by convention.
    Params.Arguments = {Zenity, "--file-selection", "--title=" + Request.Title};
    if (Request.Kind == ESystemDialogKind::SaveFile)
    {
        Params.Arguments.push_back("--save");
        Params.Arguments.push_back("--confirm-overwrite");
    }
    if (Request.Kind == ESystemDialogKind::PickFolder)
    {
        Params.Arguments.push_back("--directory");
    }
    if (!Request.StartFolder.empty())
    {
        Params.Arguments.push_back("--filename=" + Request.StartFolder + "/" + Request.FileName);
    }
    for (const FSystemDialogFileType& Type : Request.FileTypes)
    {
        // A type named Images with the patterns *.png;*.jpg becomes "--file-filter=Images | *.png
        // *.jpg", the form zenity expects.
        Params.Arguments.push_back("--file-filter=" + Type.Name + " | " +
                                   StringUtils::Join(StringUtils::ParseIntoArray(Type.Patterns, ";"), " "));
    }
    FSystemDialogResult Result;
    FString Error;
    std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, Error);
    if (!Child)
    {
        Result.FailedStep = ESystemDialogStep::Create;
        Result.Code = SystemDialogCode::Failed;
        return Result;
    }
    // Read to the end before waiting: a child blocked on a full pipe would not exit, and Wait
    // would not return.
    FString Output = Child->ReadOutputUntilClosed(64 * 1024);
    const uint32 ExitCode = Child->Wait();
    if (ExitCode != 0)
    {
        Result.FailedStep = ESystemDialogStep::Show;
        // zenity exits with 1 when the user cancels; other non-zero codes count as a failure.
        Result.Code = ExitCode == 1 ? SystemDialogCode::Cancelled : SystemDialogCode::Failed;
        return Result;
    }
    // zenity prints GTK warnings on the same pipe before the chosen path: the path is the last line.
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r'))
    {
        Output.pop_back();
    }
    // Trailing newlines had to go first, or this search would find the final one and yield an
    // empty path. With no newline left, the whole output is the path.
    const size_t LineStart = Output.find_last_of('\n');
    Result.Path = LineStart == FString::npos ? Output : Output.substr(LineStart + 1);
    // zenity does not say which filter was chosen; the first one counts.
    Result.FileTypeIndex = Request.FileTypes.empty() ? 0 : 1;
    return Result;
}
} // namespace

bool FPlatformDialogs::HasDesktopSession()
{
    const bool bSession = !FPlatformMisc::GetEnvironmentVariable("DISPLAY").empty() ||
                          !FPlatformMisc::GetEnvironmentVariable("WAYLAND_DISPLAY").empty();
    return bSession && !FindOnPath("zenity").empty();
}

FSystemDialogResult FPlatformDialogs::Show(const FSystemDialogRequest& Request)
{
    FDialogState& State = GetState();
    FSystemDialogResult Result;
    const char* Mode = "recorded";
    // Tested first, so a forced failure neither opens a window nor uses up a recorded answer.
    if (State.FailingStep != ESystemDialogStep::None)
    {
        Result.FailedStep = State.FailingStep;
        Result.Code = State.FailingCode;
        Mode = "test failure";
    }
    else if (HasDesktopSession())
    {
        Mode = "desktop";
        Result = ShowDesktop(Request, FindOnPath("zenity"));
    }
    else
    {
        Result = ShowRecorded(Request);
    }
    RecordRequest(Request, Result, Mode);
    return Result;
}

FScopedDialogStepFailure::FScopedDialogStepFailure(ESystemDialogStep Step, uint32 Code)
{
    GetState().FailingStep = Step;
    GetState().FailingCode = Code;
}

// Resets to None rather than to an earlier setting, so these objects do not nest: the end of an
// inner one also ends the outer one's failure.
FScopedDialogStepFailure::~FScopedDialogStepFailure()
{
    GetState().FailingStep = ESystemDialogStep::None;
    GetState().FailingCode = 0;
}
