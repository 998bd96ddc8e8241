// The script host's widgets as scripts use them: made with new, configured through reflection and
// driven through the viewport's user interface.
#include "JsManager.h"
#include "TempProject.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Framework/SlateApplication.h"
#include "GameViewportUI.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>

// The script and the test meet only in the log: the script's handlers print what they receive, and
// the checks look for those lines. The user interface has to be started before the script adds its
// widget to the viewport.
TEST(WidgetScript, TouchBoxAndSpinBoxWorkFromScript)
{
    FTempProject Project{"PuertsExtraWidgetScript"};
    UEngine* Engine = NewObject<UEngine>(nullptr, "WidgetScriptEngine", RF_Transient);
    // The engine and the manager are rooted so that a garbage collection during the test cannot
    // take them. Both are unrooted again at the end.
    Engine->AddToRoot();
    GEngine = Engine;
    UGameViewportClient* Client = NewObject<UGameViewportClient>(Engine, "WidgetScriptClient", RF_Transient);
    Client->Init(nullptr, FIntPoint(400, 300));
    Engine->GameViewport = Client;
    ASSERT_TRUE(FGameViewportUI::Get().Start(Client));
    UJsManager* Manager = NewObject<UJsManager>(nullptr, "WidgetScriptManager", RF_Transient);
    Manager->AddToRoot();

    // The last script line stores the widgets on globalThis. The mouse events arrive after the
    // script has finished, and without a lasting reference the script engine would be free to
    // collect the objects and their handlers before then.
    Project.WriteScript("Main.js", R"(
const spin = new UE.NoContextSpinBox();
spin.Suffix = 'mm';
spin.Value = 12.5;
console.log(`script: suffix ${spin.Suffix}, value ${spin.GetValue()}`);
const box = new UE.MyTouchSizeBox();
box.SetWidthOverride(200);
box.SetHeightOverride(100);
box.OnMouseDownEvent = (type, at) => console.log(`script: down ${type} at ${at.X},${at.Y}`);
box.OnMouseUpEvent = (type, at) => console.log(`script: up ${type}`);
box.OnSetViewportScale = (scale) => console.log(`script: scale ${scale}`);
const image = new UE.TextureImage();
console.log(`script: texture name '${image.TextureName}', match size ${image.bMatchSize}`);
const user = new UE.UserWidget();
user.WidgetTree.RootWidget = box;
user.AddToViewport(0);
globalThis.keep = [spin, box, image, user];
)");
    // Capturing starts before the script runs, because the first lines are printed while it is
    // being executed.
    FScopedLogCapture Capture;
    Manager->RunJavascript("Main");
    // One frame lays the box out. The mouse events below need that geometry to find the box and to
    // work out its scale.
    FGameViewportUI::Get().TickFrame(0.016f);
    FSlateApplication::Get().OnMouseDown(EKeys::RightMouseButton, {50, 40});
    FSlateApplication::Get().OnMouseUp(EKeys::RightMouseButton, {50, 40});

    EXPECT_TRUE(Capture.Contains("script: suffix mm, value 12.5"));
    EXPECT_TRUE(Capture.Contains("script: texture name '', match size false"));
    // The user widget fills the 400-wide viewport: the box is drawn 400 wide for its 200 override.
    EXPECT_TRUE(Capture.Contains("script: scale 2"));
    EXPECT_TRUE(Capture.Contains("script: down 2 at 50,40"));
    EXPECT_TRUE(Capture.Contains("script: up 2"));

    // Scripts are shut down while the user interface and the engine still exist. GEngine is
    // cleared before the engine loses its root, so the global never points at a collected object.
    Manager->ShutdownAllJavascript();
    Manager->RemoveFromRoot();
    FGameViewportUI::Get().Stop();
    GEngine = nullptr;
    Engine->GameViewport = nullptr;
    Engine->RemoveFromRoot();
    CollectGarbage();
}
