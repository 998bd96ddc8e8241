// The pickers of UGenericExtensionMethods answered from a recorded list: start folders, filters,
// save extensions, the folder form, cancel codes and the window's maximized state.
#include "GenericExtensionMethods.h"

#include "GameWindowTestEngine.h"

#include "HAL/PlatformDialogs.h"
#include "HAL/PlatformMisc.h"
#include "Logging/LogCapture.h"
#include "Misc/CommandLine.h"
#include "Misc/Paths.h"
#include "RecordedDialogsTest.h"
#include "TempFolder.h"
#include <gtest/gtest.h>

namespace
{
// Recorded answers are a JSON array read in order. An object or "cancel" ends one dialog, while
// "unmaximize" acts on the window before the entry that ends the dialog, so an array can hold more
// entries than there are picker calls.
class SystemDialogTest : public TestSupport::FRecordedDialogsTest
{
protected:
    void Answer(const std::string& Json) { UseAnswers(Json); }
};
} // namespace

TEST_F(SystemDialogTest, StartFolderAndProposedName)
{
    // Writing the file also creates the folder "in", which two of the cases need. "out" and
    // "later" are not created here, so those paths have to be judged by their text alone.
    const std::string Existing = Temp.Write("in/scene.obj", "x");
    struct FCase
    {
        const char* Name;
        FString DefaultPath;
        FString Folder;
        FString FileName;
    };
    // What exists on disk is taken as it is. For a path that does not exist, the extension
    // decides: "out/new.png" splits into folder "out" and name "new.png", while "later" is a start
    // folder as a whole with no proposed name.
    const FCase Cases[] = {
        {"empty: the project", "", Temp.Path("Project"), ""},
        {"an existing file", Existing, Temp.Path("in"), "scene.obj"},
        {"a new file with an extension", Temp.Path("out/new.png"), Temp.Path("out"), "new.png"},
        {"an existing folder", Temp.Path("in"), Temp.Path("in"), ""},
        {"a new path without extension", Temp.Path("later"), Temp.Path("later"), ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FString Folder, FileName;
        UGenericExtensionMethods::DeriveStartFolder(Case.DefaultPath, Folder, FileName);
        EXPECT_EQ(Folder, Case.Folder);
        EXPECT_EQ(FileName, Case.FileName);
    }
}

TEST_F(SystemDialogTest, SaveExtensionRules)
{
    struct FCase
    {
        FString Chosen;
        FString Patterns;
        FString Expected;
    };
    // The first pattern supplies the extension: "*.png;*.jpg" turns "/out/scene" into
    // "/out/scene.png". An extension already chosen is kept even when the patterns do not list it,
    // a bare "exr" works like "*.exr", and a wildcard or a list of separators adds nothing.
    const FCase Cases[] = {
        {"/out/scene", "*.png;*.jpg", "/out/scene.png"},
        {"/out/scene.jpg", "*.png", "/out/scene.jpg"},
        {"/out/scene", "*.*", "/out/scene"},
        {"/out/scene", "exr", "/out/scene.exr"},
        {"/out/scene", ";;", "/out/scene"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Patterns);
        EXPECT_EQ(UGenericExtensionMethods::AddSaveExtension(Case.Chosen, Case.Patterns), Case.Expected);
    }
}

TEST_F(SystemDialogTest, FilePickerThroughRecordedAnswers)
{
    FGameWindowTestEngine Engine;
    // The five entries serve the five picker calls below in order. "type" is the position of the
    // chosen file type counted from 1, so with "Images|*.png|Any|*.*" type 1 adds ".png" and type
    // 2 adds nothing.
    Answer(
        R"([{"path": "/out/scene", "type": 1}, {"path": "/out/scene", "type": 2}, {"path": "/out/shot", "type": 2},
               {"path": "rel/a.txt"}, "cancel"])");
    FString Path = "stale";
    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemFileDialog(
        Path, "保存", Temp.Path("out/new.png"), ESystemFileDialogType::Save, "Images|*.png|Any|*.*"));
    EXPECT_EQ(Path, "/out/scene.png");
    EXPECT_NE(LastRequest().find(R"("fileName":"new.png")"), std::string::npos) << LastRequest();
    // The filter text is read as label and pattern pairs, so its four parts arrive at the dialog
    // as two file types.
    EXPECT_NE(LastRequest().find(R"("fileTypes":[["Images","*.png"],["Any","*.*"]])"), std::string::npos);

    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Save,
                                                               "Images|*.png|Any|*.*"));
    EXPECT_EQ(Path, "/out/scene");
    // Three parts are no file types at all, so nothing is added.
    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Save,
                                                               "Images|*.png|Text"));
    EXPECT_EQ(Path, "/out/shot");
    EXPECT_NE(LastRequest().find(R"("fileTypes":[])"), std::string::npos);
    // Open proposes no name and makes the path full.
    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemFileDialog(Path, "", Temp.Path("out/new.png"),
                                                               ESystemFileDialogType::Open, "*.*"));
    // The recorded path is relative, so this comparison fails if the picker hands the answer back
    // untouched.
    EXPECT_EQ(Path, FPaths::ConvertRelativePathToFull("rel/a.txt"));
    EXPECT_NE(LastRequest().find(R"("fileName":"")"), std::string::npos);

    FScopedLogCapture Log;
    EXPECT_FALSE(
        UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Open, "*.*"));
    // Path still held the file of the previous call, so an empty string shows that a cancel clears
    // the output instead of leaving an old choice behind.
    EXPECT_EQ(Path, "");
    EXPECT_TRUE(Log.Contains(
        "[PuertsExtra][FileDialog] User canceled or system file dialog failed. HRESULT=0x800704c7"));
}

TEST_F(SystemDialogTest, FolderPickerForm)
{
    FGameWindowTestEngine Engine;
    // A trailing slash is cut from a chosen folder, so "/data/models/" becomes "/data/models". The
    // root "/" is the exception, because cutting it would leave an empty path. "rel/dir/" needs
    // both the cut and the conversion to a full path.
    Answer(R"([{"path": "/data/models/"}, {"path": "/"}, {"path": "rel/dir/"}, "cancel"])");
    FString Folder;
    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemDirectoryDialog(Folder, "目录", ""));
    EXPECT_EQ(Folder, "/data/models");
    EXPECT_NE(LastRequest().find(R"("kind":"folder")"), std::string::npos);
    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemDirectoryDialog(Folder, "", ""));
    EXPECT_EQ(Folder, "/");
    EXPECT_TRUE(UGenericExtensionMethods::OpenSystemDirectoryDialog(Folder, "", ""));
    EXPECT_EQ(Folder, FPaths::ConvertRelativePathToFull("rel/dir"));
    FScopedLogCapture Log;
    EXPECT_FALSE(UGenericExtensionMethods::OpenSystemDirectoryDialog(Folder, "", ""));
    EXPECT_TRUE(Log.Contains(
        "[PuertsExtra][FileDialog] User canceled or directory dialog failed. HRESULT=0x800704c7"));
}

// The dialog leaves the window unmaximized, so the picker has to note the state before opening and
// put it back afterwards. Both ways out are covered, a chosen file and a cancel.
TEST_F(SystemDialogTest, AMaximizedWindowIsMaximizedAgain)
{
    FGameWindowTestEngine Engine;
    Answer(R"(["unmaximize", {"path": "/a.txt"}, "unmaximize", "cancel"])");
    Engine.Window()->Maximize();
    FString Path;
    EXPECT_TRUE(
        UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Open, "*.*"));
    EXPECT_TRUE(Engine.Window()->IsWindowMaximized());
    EXPECT_FALSE(
        UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Open, "*.*"));
    EXPECT_TRUE(Engine.Window()->IsWindowMaximized());
    // A window that was not maximized stays as it was.
    Answer(R"(["unmaximize", {"path": "/a.txt"}])");
    // The calls above left the window maximized, so it is restored first. Otherwise the last check
    // could not tell a window left alone from one that was maximized again.
    Engine.Window()->Restore();
    EXPECT_TRUE(
        UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Open, "*.*"));
    EXPECT_FALSE(Engine.Window()->IsWindowMaximized());
}

TEST_F(SystemDialogTest, RefusalsAndFailingStepsReportTheirText)
{
    // This one answer has to last until the final call. If a refused or failed call opened a
    // dialog, it would use the answer up and the last check would fail.
    Answer(R"([{"path": "/never"}])");
    FString Path = "stale";
    {
        // This block has to come before the engine below is made, because the refusal it checks
        // depends on Slate not being initialized. The old text in Path must be cleared by the
        // refusal too.
        FScopedLogCapture Log;
        EXPECT_FALSE(
            UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Open, "*.*"));
        EXPECT_EQ(Path, "");
        EXPECT_TRUE(
            Log.Contains("[PuertsExtra][FileDialog] Skip system dialog because Slate is not initialized."));
    }
    FGameWindowTestEngine Engine;
    {
        FScopedLogCapture Log;
        RequestEngineExit("test");
        EXPECT_FALSE(UGenericExtensionMethods::OpenSystemDirectoryDialog(Path, "", ""));
        // The exit request is global, so it is withdrawn right after the call. Left in place, it
        // would make the following pickers stop at the exit check and never reach the steps that
        // are to fail.
        ResetEngineExitRequest();
        EXPECT_TRUE(Log.Contains(
            "[PuertsExtra][FileDialog] Skip system dialog while not on game thread or engine is exiting."));
    }
    struct FCase
    {
        ESystemDialogStep Step;
        bool bFolder;
        const char* Text;
    };
    // Each step is tried in both the file and the folder form, since their messages differ. The
    // text for Create carries the HRESULT of the failure, while the text for Initialize names no
    // code.
    const FCase Cases[] = {
        {ESystemDialogStep::Initialize, false,
         "[PuertsExtra][FileDialog] Failed to initialize COM for system file dialog."},
        {ESystemDialogStep::Create, false,
         "[PuertsExtra][FileDialog] Failed to create system file dialog. HRESULT=0x80004005"},
        {ESystemDialogStep::Initialize, true,
         "[PuertsExtra][FileDialog] Failed to initialize COM for directory dialog."},
        {ESystemDialogStep::Create, true,
         "[PuertsExtra][FileDialog] Failed to create directory dialog. HRESULT=0x80004005"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        FScopedLogCapture Log;
        // The failure lasts for one pass of the loop. It is lifted at the end of the scope, which
        // lets the call after the loop succeed.
        FScopedDialogStepFailure Failure(Case.Step, SystemDialogCode::Failed);
        const bool bChosen = Case.bFolder ? UGenericExtensionMethods::OpenSystemDirectoryDialog(Path, "", "")
                                          : UGenericExtensionMethods::OpenSystemFileDialog(
                                                Path, "", "", ESystemFileDialogType::Open, "*.*");
        EXPECT_FALSE(bChosen);
        EXPECT_EQ(Path, "");
        EXPECT_TRUE(Log.Contains(Case.Text));
    }
    // No answer was used by the refused calls.
    EXPECT_TRUE(
        UGenericExtensionMethods::OpenSystemFileDialog(Path, "", "", ESystemFileDialogType::Open, "*.*"));
    EXPECT_EQ(Path, "/never");
}

TEST_F(SystemDialogTest, FrameTimingAndCollection)
{
    FGameWindowTestEngine Engine;
    // The reported time is smoothed and is not the plain mean of 30 ms. Frames of 20 ms and 40 ms
    // give 0.75 * 20 + 0.25 * 40 = 25 ms, and the rate follows from that as 1000 / 25 = 40.
    Engine->Tick(0.02f, false);
    Engine->Tick(0.04f, false);
    float Fps = 0, Ms = 0;
    UGenericExtensionMethods::GetFPSAndMS(Fps, Ms);
    EXPECT_FLOAT_EQ(Ms, 25.f);
    EXPECT_FLOAT_EQ(Fps, 40.f);
    // Nothing is checked after the collection; the test only needs the call to return with a live
    // engine.
    UGenericExtensionMethods::ForceGC();
}
