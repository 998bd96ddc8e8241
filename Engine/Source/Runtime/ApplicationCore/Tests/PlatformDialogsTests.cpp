// Headless dialogs answer from the -DialogAnswers list and record every request.
#include "HAL/PlatformDialogs.h"

#include "HAL/PlatformMisc.h"
#include "Misc/CommandLine.h"
#include "Misc/Paths.h"
#include "RecordedDialogsTest.h"
#include "TempFolder.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{
using PlatformDialogsTest = TestSupport::FRecordedDialogsTest;
} // namespace

TEST_F(PlatformDialogsTest, AnswersComeInOrderThenCancel)
{
    // Each Show takes the next entry, but "unmaximize" is no answer of its own: it calls
    // UnmaximizeOwner and Show goes on to the entry after it. The fourth call therefore uses two
    // entries and returns "/c", and the fifth finds the list used up and is cancelled.
    UseAnswers(
        R"([{"path": "/out/a.png", "type": 2}, "cancel", {"path": "/out/b"}, "unmaximize", {"path": "/c"}])");
    int32 Unmaximized = 0;
    FSystemDialogRequest Request;
    Request.Kind = ESystemDialogKind::SaveFile;
    Request.Title = "保存";
    Request.UnmaximizeOwner = [&Unmaximized] { ++Unmaximized; };

    struct FStep
    {
        uint32 Code;
        FString Path;
        int32 Type;
        int32 Unmaximized;
    };
    // The last column is the running total of UnmaximizeOwner calls, not the number per step. An
    // answer without a "type" gives file type 1, while a cancelled dialog gives 0.
    const FStep Steps[] = {
        {SystemDialogCode::Ok, "/out/a.png", 2, 0}, {SystemDialogCode::Cancelled, "", 0, 0},
        {SystemDialogCode::Ok, "/out/b", 1, 0},     {SystemDialogCode::Ok, "/c", 1, 1},
        {SystemDialogCode::Cancelled, "", 0, 1},
    };
    for (const FStep& Step : Steps)
    {
        const FSystemDialogResult Result = FPlatformDialogs::Show(Request);
        EXPECT_EQ(Result.Code, Step.Code);
        // A cancelled dialog counts as a failure of the Show step, so FailedStep is None only for
        // Ok.
        EXPECT_EQ(Result.FailedStep,
                  Step.Code == SystemDialogCode::Ok ? ESystemDialogStep::None : ESystemDialogStep::Show);
        EXPECT_EQ(Result.Path, Step.Path);
        EXPECT_EQ(Result.FileTypeIndex, Step.Type);
        EXPECT_EQ(Unmaximized, Step.Unmaximized);
    }
    const std::vector<std::string> Lines = RecordedLines();
    // One line is recorded for each Show, cancelled ones included, not one for each answer entry.
    ASSERT_EQ(Lines.size(), 5u);
    EXPECT_NE(Lines[0].find("\"kind\":\"save\""), std::string::npos);
    EXPECT_NE(Lines[0].find("\"title\":\"保存\""), std::string::npos);
    // Code is unsigned and recorded in decimal. The value is above 2147483647, so a signed
    // conversion would write a negative number here.
    EXPECT_NE(Lines[1].find("\"code\":2147943623"), std::string::npos);
}

TEST_F(PlatformDialogsTest, MalformedOrMissingAnswersCancel)
{
    // The four texts are an object where a list is expected, an entry that is neither object nor
    // string, text that is not JSON, and a "type" that is not a number. The last one has a usable
    // path, yet the whole answer is turned down.
    for (const std::string Json :
         {"{\"path\": 1}", "[42]", "not json", "[{\"path\": \"/a\", \"type\": \"x\"}]"})
    {
        SCOPED_TRACE(Json);
        UseAnswers(Json);
        const FSystemDialogResult Result = FPlatformDialogs::Show(FSystemDialogRequest());
        EXPECT_EQ(Result.Code, SystemDialogCode::Cancelled);
        EXPECT_TRUE(Result.Path.empty());
    }
    FCommandLine::Set("-DialogAnswers=" + Temp.Path("missing.json"));
    EXPECT_EQ(FPlatformDialogs::Show(FSystemDialogRequest()).Code, SystemDialogCode::Cancelled);
    // With no answer list on the command line the dialog still comes back cancelled instead of
    // waiting for a user.
    FCommandLine::Set("");
    EXPECT_EQ(FPlatformDialogs::Show(FSystemDialogRequest()).Code, SystemDialogCode::Cancelled);
}

TEST_F(PlatformDialogsTest, FailingStepsAreReported)
{
    // One answer only: if a failing call below consumed it, the final check would get a cancelled
    // result instead of "/kept".
    UseAnswers(R"([{"path": "/kept"}])");
    for (ESystemDialogStep Step : {ESystemDialogStep::Initialize, ESystemDialogStep::Create})
    {
        // The injected code must come back unchanged in Result.Code, next to the step it was
        // injected into.
        FScopedDialogStepFailure Failure(Step, 0x80040154);
        const FSystemDialogResult Result = FPlatformDialogs::Show(FSystemDialogRequest());
        EXPECT_EQ(Result.FailedStep, Step);
        EXPECT_EQ(Result.Code, 0x80040154u);
    }
    // The failed calls used no answer.
    EXPECT_EQ(FPlatformDialogs::Show(FSystemDialogRequest()).Path, "/kept");
}

TEST_F(PlatformDialogsTest, DesktopSessionRunsZenityWithAnArgumentVector)
{
    // A stand-in zenity on PATH records its arguments, one a line, and answers from a file.
    const std::string Bin = Temp.Path("bin");
    // The script rewrites args.txt on every run, so the file holds the arguments of the latest
    // call only. It prints a warning line before the answer to show that such noise on the output
    // is not taken for the path. The answer and exit code come from files, so each call below can
    // change them without a new script.
    Temp.Write("bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                 Temp.Path("args.txt") + "'\necho 'Gtk-WARNING: no theme'\ncat '" +
                                 Temp.Path("answer.txt") + "'\nexit $(cat '" + Temp.Path("code.txt") +
                                 "')\n");
    std::filesystem::permissions(Bin + "/zenity", std::filesystem::perms::owner_all);
    const FString OldPath = FPlatformMisc::GetEnvironmentVariable("PATH");
    FPlatformMisc::SetEnvironmentVar("PATH", (Bin + ":" + OldPath).c_str());
    // The value only has to make HasDesktopSession true; the script never connects to a display.
    FPlatformMisc::SetEnvironmentVar("DISPLAY", ":99");
    ASSERT_TRUE(FPlatformDialogs::HasDesktopSession());

    FSystemDialogRequest Request;
    Request.Kind = ESystemDialogKind::SaveFile;
    // The quotes and the semicolon would be split or run by a command interpreter. They have to
    // arrive as part of one argument.
    Request.Title = "Save \"it\"; now";
    Request.StartFolder = "/out dir";
    Request.FileName = "scene.png";
    Request.FileTypes = {{"Images", "*.png;*.jpg"}};
    Temp.Write("answer.txt", "/out dir/chosen.png\n");
    Temp.Write("code.txt", "0");
    FSystemDialogResult Result = FPlatformDialogs::Show(Request);
    EXPECT_EQ(Result.Code, SystemDialogCode::Ok);
    EXPECT_EQ(Result.Path, "/out dir/chosen.png");
    // The output holds a path but no file type, so the index is 1, as for a scripted answer
    // without a type.
    EXPECT_EQ(Result.FileTypeIndex, 1);
    // The start folder and file name are joined into one argument, and the filter's semicolons
    // become the spaces zenity expects between patterns.
    EXPECT_EQ(Temp.Read("args.txt"),
              "--file-selection\n--title=Save \"it\"; now\n--save\n--confirm-overwrite\n"
              "--filename=/out dir/scene.png\n--file-filter=Images | *.png *.jpg\n");

    Request.Kind = ESystemDialogKind::PickFolder;
    Request.FileTypes.clear();
    // answer.txt still holds the earlier path, so this also shows that the exit code decides
    // before the output does: 1 means cancelled.
    Temp.Write("code.txt", "1");
    Result = FPlatformDialogs::Show(Request);
    EXPECT_EQ(Result.FailedStep, ESystemDialogStep::Show);
    EXPECT_EQ(Result.Code, SystemDialogCode::Cancelled);
    EXPECT_NE(Temp.Read("args.txt").find("--directory\n"), std::string::npos);
    // An exit code other than 0 and 1 is an error of the program, kept apart from a user's cancel.
    Temp.Write("code.txt", "5");
    EXPECT_EQ(FPlatformDialogs::Show(Request).Code, SystemDialogCode::Failed);
    // The environment belongs to the whole process, so the changed PATH would otherwise reach
    // later tests.
    FPlatformMisc::SetEnvironmentVar("PATH", OldPath.c_str());
}
