// The colour picker as the scripts use it: created with new, configured through reflection, placed on
// the viewport in a user widget, with its events bound in script.
#include "ColorPickerTestSupport.h"
#include "GameViewportUI.h"
#include "JsManager.h"
#include "TempProject.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

// The script and the test meet only through the log: the script binds handlers that print a line,
// the test clicks the painted Cancel button, and the captured lines show which handlers ran and
// with which values.
TEST(ColorPickerScript, ScriptsCreateThePickerAndHearItsEvents)
{
    FTempProject Project{"ColorPickerScript"};
    UEngine* Engine = NewObject<UEngine>(nullptr, "ColorPickerScriptEngine", RF_Transient);
    // The engine is rooted so that garbage collection can't take it while GEngine points at it.
    Engine->AddToRoot();
    GEngine = Engine;
    UGameViewportClient* Client =
        NewObject<UGameViewportClient>(Engine, "ColorPickerScriptClient", RF_Transient);
    Client->Init(nullptr, FIntPoint(800, 700));
    Engine->GameViewport = Client;
    ASSERT_TRUE(FGameViewportUI::Get().Start(Client));
    UJsManager* Manager = NewObject<UJsManager>(nullptr, "ColorPickerScriptManager", RF_Transient);
    Manager->AddToRoot();

    Project.WriteScript("Main.js", R"(
const picker = new UE.ColorPicker();
picker.InitialColor = {R: 0.25, G: 0.5, B: 1, A: 1};
picker.bForContextMenu = true;
console.log(`script: alpha ${picker.bUseAlpha}, buttons ${picker.bShowOkCancelButtons}, red ${picker.InitialColor.R}`);
picker.OnColorChanged.Add((c) => console.log(`script: changed ${c.R.toFixed(2)} ${c.G.toFixed(2)} ${c.B.toFixed(2)}`));
picker.OnCancelled.Add(() => console.log('script: cancelled'));
picker.OnContextMenuCloseRequested.Add(() => console.log('script: close requested'));
const user = new UE.UserWidget();
user.WidgetTree.RootWidget = picker;
user.AddToViewport(0);
globalThis.keep = [picker, user];
console.log(`script: in viewport ${user.IsInViewport()}`);
)");
    // Capturing starts before the script runs, because the script prints its first lines while it
    // is being loaded.
    FScopedLogCapture Capture;
    Manager->RunJavascript("Main");
    FGameViewportUI& Host = FGameViewportUI::Get();
    // The long tick passes the opening animation; the short one then paints the settled layout
    // that is searched below.
    Host.TickFrame(0.3f);
    Host.TickFrame(0.016f);
    std::optional<FVector2D> Cancel;
    for (const FSlateDrawElement& E : FSlateApplication::Get().GetLastFrame().Elements)
    {
        if (E.Type == ESlateDrawElementType::Text && E.Text == "取消")
        {
            Cancel = E.Position + E.Size * 0.5;
        }
    }
    ASSERT_TRUE(Cancel) << "the picker is on the viewport";
    FSlateApplication::Get().OnMouseDown(EKeys::LeftMouseButton, *Cancel);
    FSlateApplication::Get().OnMouseUp(EKeys::LeftMouseButton, *Cancel);

    EXPECT_TRUE(Capture.Contains("script: alpha true, buttons true, red 0.25"));
    EXPECT_TRUE(Capture.Contains("script: in viewport true"));
    // Cancel reports the initial colour again, so blue set as 1 prints as 1.00 after toFixed(2).
    EXPECT_TRUE(Capture.Contains("script: changed 0.25 0.50 1.00"));
    EXPECT_TRUE(Capture.Contains("script: cancelled"));
    EXPECT_TRUE(Capture.Contains("script: close requested"));

    // The scripts end first, while the viewport and the engine they used still exist. GEngine is
    // cleared before the engine loses its root, and the collection comes last, when both roots are
    // gone.
    Manager->ShutdownAllJavascript();
    Manager->RemoveFromRoot();
    FGameViewportUI::Get().Stop();
    GEngine = nullptr;
    Engine->GameViewport = nullptr;
    Engine->RemoveFromRoot();
    CollectGarbage();
}
