// The light editor: range lines and their ribbons, the drawn frame, and the light panel's shortcuts.
#include "Light/LightEditorVisualizerComponent.h"
#include "Light/LightPanelShortcutReceiver.h"
#include "LightIconTestWorld.h"
#include "PawnTestWorld.h"

#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Materials/Material.h"
#include "RenderingThread.h"
#include "SceneView.h"
#include "SceneViewMatrices.h"
#include "UObject/ObjectGlobals.h"

#include <gmock/gmock.h>

namespace
{
// The project's line material is content; tests register a stand-in under its path.
UMaterial* RegisterLineMaterial()
{
    // The lambda runs on the first call alone, so one material serves the whole test program.
    // Later calls return it without registering it again, so a test that needs the path filled
    // after another test has cleared it must call RegisterAsset itself.
    static UMaterial* Material = []
    {
        UMaterial* Made = NewObject<UMaterial>(nullptr, "M_LightVisualizerLine");
        // The static pointer is no reference the garbage collector knows of. Without the root
        // entry, a CollectGarbage in one test could free the material that later tests still
        // receive.
        Made->AddToRoot();
        RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, Made);
        return Made;
    }();
    return Material;
}

// Fixture for the range tests: the pawn world plus one actor whose root is the range component.
// The range starts hidden, and tests that need lines switch it on themselves.
struct FLightWorld : public FPawnWorld
{
    AActor* Light = nullptr;
    ULightEditorVisualizerComponent* Range = nullptr;

    void SetUp() override
    {
        FPawnWorld::SetUp();
        Light = World->SpawnActor<AActor>();
        Light->Tags = {"PointLight"};
        Range = NewObject<ULightEditorVisualizerComponent>(Light);
        // As the root, the component takes the actor's transform, so the bounds test can move and
        // scale it through Light.
        Light->SetRootComponent(Range);
        Range->RegisterComponent();
    }
    // Colours are compared exactly, so the constants below must match the component's colours to
    // the last bit. A near match counts as zero.
    size_t CountColour(const std::vector<FLightVisualizerLine>& Lines, const FLinearColor& Colour) const
    {
        return std::count_if(Lines.begin(), Lines.end(),
                             [&](const FLightVisualizerLine& Line) { return Line.Color == Colour; });
    }
};

// Expected colours, kept here apart from the component. By the cases below, cyan draws point and
// rect ranges, blue the outer cone, and orange the inner cone and the barn doors.
const FLinearColor Cyan(0.0f, 0.9f, 1.0f, 1.0f);
const FLinearColor Blue(0.0f, 0.65f, 1.0f, 1.0f);
const FLinearColor Orange(1.0f, 0.72f, 0.0f, 1.0f);
} // namespace

TEST_F(FLightWorld, LineSetsOfEachLightKind)
{
    EXPECT_TRUE(Range->ComponentHasTag("LightEditorHelper"));
    // Checked before SetRangeVisible(true), because a hidden range yields no lines whatever its
    // shape.
    EXPECT_TRUE(Range->BuildLines().empty()) << "hidden range";
    Range->SetRangeVisible(true);
    // Expected line counts in total and per colour. The colour counts add up to the total in each
    // row, for example 49 blue + 48 orange = 97, so a line in some other colour would make a check
    // fail. The members Cyan, Blue and Orange are counts; the bare names in the loop below are the
    // colour constants.
    struct FCase
    {
        const char* Name;
        std::function<void()> Configure;
        size_t Lines, Cyan, Blue, Orange;
        float Thickness;
    };
    // The rows run in order on the same component, so a value left over from the previous light
    // kind would show up as a wrong count. ConfigureSpot takes radius, inner and outer angle;
    // ConfigureRect takes the two source sizes, barn-door angle and length, then radius. An inner
    // angle or barn-door length of 0 leaves out the orange lines.
    const FCase Cases[] = {
        {"point", [&] { Range->ConfigurePoint(500); }, 96, 96, 0, 0, 1.0f},
        {"spot without inner cone", [&] { Range->ConfigureSpot(500, 0, 30); }, 49, 0, 49, 0, 1.0f},
        {"spot with inner cone", [&] { Range->ConfigureSpot(500, 10, 30); }, 97, 0, 49, 48, 1.0f},
        {"rect with barn doors", [&] { Range->ConfigureRect(100, 50, 45, 20, 800); }, 108, 96, 0, 12, 2.0f},
        {"rect without barn doors", [&] { Range->ConfigureRect(100, 50, 45, 0, 800); }, 100, 100, 0, 0, 2.0f},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Configure();
        const std::vector<FLightVisualizerLine> Lines = Range->BuildLines();
        EXPECT_EQ(Lines.size(), Case.Lines);
        EXPECT_EQ(CountColour(Lines, Cyan), Case.Cyan);
        EXPECT_EQ(CountColour(Lines, Blue), Case.Blue);
        EXPECT_EQ(CountColour(Lines, Orange), Case.Orange);
        for (const FLightVisualizerLine& Line : Lines)
        {
            EXPECT_EQ(Line.Thickness, Case.Thickness);
        }
    }
    // The point light's circles lie on the sphere.
    Range->ConfigurePoint(500);
    // Start points alone are measured: the lines are straight chords, so the points between their
    // ends lie slightly inside the sphere.
    for (const FLightVisualizerLine& Line : Range->BuildLines())
    {
        EXPECT_NEAR(Line.Start.Size(), 500.0, 1e-6);
    }
}

TEST_F(FLightWorld, ConfigureClampsStoresAndSkipsUnchangedValues)
{
    // The inner angle wins a conflict: inner 30 with outer 20 is stored as 30 and 30.
    Range->ConfigureSpot(500, 30, 20);
    EXPECT_EQ(Range->InnerConeAngle, 30.0f);
    EXPECT_EQ(Range->OuterConeAngle, 30.0f) << "the outer angle is raised to the inner one";
    // Radius -5 becomes 1 and inner angle 120 becomes 89. The NaN outer angle ends at 89 too, as
    // the outer angle may not stay below the inner one. NaN needs its own handling because every
    // ordered comparison with it is false, so a plain min/max can let it through.
    Range->ConfigureSpot(-5, 120, std::nanf(""));
    EXPECT_EQ(Range->AttenuationRadius, 1.0f);
    EXPECT_EQ(Range->InnerConeAngle, 89.0f);
    EXPECT_EQ(Range->OuterConeAngle, 89.0f);
    // Sizes and radius have a floor of 1, barn-door angle and length a floor of 0. NaN lands on
    // the floor in each of these fields.
    Range->ConfigureRect(std::nanf(""), 0, std::nanf(""), -3, std::nanf(""));
    EXPECT_EQ(Range->SourceWidth, 1.0f);
    EXPECT_EQ(Range->SourceHeight, 1.0f);
    EXPECT_EQ(Range->BarnDoorAngle, 0.0f);
    EXPECT_EQ(Range->BarnDoorLength, 0.0f);
    EXPECT_EQ(Range->AttenuationRadius, 1.0f);
    Range->ConfigurePoint(std::nanf(""));
    EXPECT_EQ(Range->AttenuationRadius, 1.0f);
    // A NaN radius that slipped through would spread into the bounds, which is why they are
    // checked as well as the stored field.
    EXPECT_TRUE(std::isfinite(Range->GetBounds().SphereRadius));

    // Sets the baseline before the delegate is bound, so this change is not counted.
    Range->ConfigurePoint(300);
    int32 Dirty = 0;
    // Adds 1 for a Dirty change of this component and 0 for other components or other kinds of
    // change.
    const FDelegateHandle Handle = FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddLambda(
        [&](UPrimitiveComponent* Component, ERenderStateChange Change)
        { Dirty += Component == Range && Change == ERenderStateChange::Dirty; });
    // Both calls repeat the present state: the radius is already 300, and this test has not made
    // the range visible.
    Range->ConfigurePoint(300);
    Range->SetRangeVisible(false);
    EXPECT_EQ(Dirty, 0) << "unchanged values keep the proxy";
    // Radius 300 to 301 is the first change, the switch to a spot the second. The repeated spot
    // call adds nothing, hence 2.
    Range->ConfigurePoint(301);
    Range->ConfigureSpot(301, 0, 44);
    Range->ConfigureSpot(301, 0, 44);
    EXPECT_EQ(Dirty, 2);
    // The delegate is shared by the whole program and the lambda holds a reference to the local
    // Dirty. Left bound, it would write to a dead stack variable when a later test changes a
    // render state.
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.Remove(Handle);
}

TEST_F(FLightWorld, ProxyNeedsTheRangeAndTheMaterial)
{
    // Visibility is tested before the material is loaded, so a hidden range leaves LineMaterial
    // null.
    EXPECT_EQ(Range->CreateSceneProxy(), nullptr);
    EXPECT_EQ(Range->LineMaterial, nullptr) << "nothing is loaded while the range is hidden";
    Range->SetRangeVisible(true);
    // Clears the path explicitly, since an earlier test may have registered the material there.
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, nullptr);
    EXPECT_EQ(Range->CreateSceneProxy(), nullptr) << "without the project's material nothing is drawn";
    RegisterLineMaterial();
    // Needed even after the call above: if the material was made in an earlier test, that call
    // returns it without registering, and the null entry would remain.
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, RegisterLineMaterial());
    // This proxy is created by hand and not given to a scene, so the test owns it and deletes it
    // through the unique_ptr.
    std::unique_ptr<FPrimitiveSceneProxy> Proxy(Range->CreateSceneProxy());
    ASSERT_NE(Proxy, nullptr);
    ASSERT_NE(Range->LineMaterial, nullptr);
    std::vector<UMaterialInterface*> Used;
    Range->GetUsedMaterials(Used);
    // The second call into the same vector checks that the material is not added twice.
    Range->GetUsedMaterials(Used);
    EXPECT_EQ(Used.size(), 1u);
    auto* Lines = static_cast<FLightVisualizerSceneProxy*>(Proxy.get());
    // No Configure call was made, so these 96 lines come from the component's default shape; a
    // point light has the same count.
    EXPECT_EQ(Lines->GetLines().size(), 96u);
    // The footprint must include the memory of the line array, not just the proxy object. It is a
    // lower bound because the array may have spare capacity.
    EXPECT_GE(Proxy->GetMemoryFootprint(),
              sizeof(FLightVisualizerSceneProxy) + 96 * sizeof(FLightVisualizerLine));

    FSceneView View;
    View.UnscaledViewRect = FIntRect(0, 0, 320, 240);
    View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(std::acos(-1.0) / 4, 320, 240, 10);
    EXPECT_TRUE(Proxy->GetViewRelevance(&View).bDrawRelevance);
    EXPECT_TRUE(Proxy->GetViewRelevance(&View).bDynamicRelevance);
    // The two flags are tested one at a time: this one is reset before the reflection flag is set,
    // so neither can hide a failure of the other.
    View.bIsSceneCapture = true;
    EXPECT_FALSE(Proxy->GetViewRelevance(&View).bDrawRelevance);
    View.bIsSceneCapture = false;
    View.bIsPlanarReflection = true;
    EXPECT_FALSE(Proxy->GetViewRelevance(&View).bDrawRelevance);
    EXPECT_FALSE(Proxy->GetViewRelevance(nullptr).bDrawRelevance);
}

TEST(LightVisualizerRibbon, WidthFollowsDistanceAndViewAndIsClamped)
{
    FSceneView View;
    View.UnscaledViewRect = FIntRect(0, 0, 320, 240);
    View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(std::acos(-1.0) / 4, 320, 240, 10); // P00 = 1
    struct FCase
    {
        double Distance;
        float Thickness;
        double Expected;
    };
    // At distance 1000 the view is 2000 units wide over 320 pixels, 6.25 units a pixel. The half
    // width is 0.75 pixel per unit of thickness: 4.6875, or 9.375 at thickness 2. At distance
    // 100000 the raw 468.75 is cut to 5 and 937.5 to 10, so the upper limit grows with thickness.
    // At distance 1 the raw 0.0047 is raised to 0.05.
    for (const FCase& Case : {FCase{1000, 1, 0.75 * 2000.0 / 320}, FCase{1000, 2, 1.5 * 2000.0 / 320},
                              FCase{100000, 1, 5.0}, FCase{1, 1, 0.05}, FCase{100000, 2, 10.0}})
    {
        EXPECT_NEAR(
            FLightVisualizerSceneProxy::RibbonHalfWidth(View, FVector(Case.Distance, 0, 0), Case.Thickness),
            Case.Expected, 1e-9);
    }
    // Orthographic: the distance is left out.
    View.ProjectionMatrix = FMatrix::Identity;
    // A scale of 1/500 makes the view 1000 units wide, 3.125 units a pixel, so the half width is
    // 2.34375. If the distance of 1e6 still counted, the result would hit the upper limit of 5
    // instead.
    View.ProjectionMatrix.M[0][0] = 1.0 / 500;
    EXPECT_NEAR(FLightVisualizerSceneProxy::RibbonHalfWidth(View, FVector(1e6, 0, 0), 1),
                0.75 * 2 * 500 / 320.0, 1e-9);
}

TEST_F(FLightWorld, BoundsIgnoreTheComponentsScale)
{
    // Radius 200 plus barn-door length 30 gives the expected 230 on each axis. The sphere radius
    // is the same 230, not the box's diagonal. With the actor's scale of 5 applied it would be
    // 1150.
    Range->ConfigureRect(100, 40, 45, 30, 200);
    Light->SetActorLocation(FVector(10, 20, 30));
    Light->SetActorScale3D(FVector(5, 5, 5));
    const FBoxSphereBounds& Bounds = Range->GetBounds();
    EXPECT_TRUE(Bounds.Origin.Equals(FVector(10, 20, 30), 1e-9));
    EXPECT_TRUE(Bounds.BoxExtent.Equals(FVector(230), 1e-6)) << Bounds.BoxExtent.ToString();
    EXPECT_NEAR(Bounds.SphereRadius, 230, 1e-6);
}

TEST_F(FLightWorld, RangeCirclesAppearInTheDrawnFrameAtProjectedPixels)
{
    // Registered again because the proxy test can leave a different entry under this path,
    // depending on test order.
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, RegisterLineMaterial());
    PlaceCamera(FVector(-1000, 0, 0), FRotator(0, 0, 0));
    Range->ConfigurePoint(300);
    Range->SetRangeVisible(true);
    Engine->GameViewport->RedrawViewport();
    // Waits for the render thread, so the pixels read below belong to the frame just requested.
    FlushRenderingCommands();
    std::vector<FColor> Pixels;
    ASSERT_TRUE(Engine->GameViewport->GetViewport()->ReadPixels(Pixels));
    ASSERT_EQ(Pixels.size(), size_t(Width * Height));
    // Row-major lookup that truncates to whole pixels. It has no range check, so callers must pass
    // points that project inside the viewport.
    const auto At = [&](const FVector2D& P) { return Pixels[size_t(P.Y) * Width + size_t(P.X)]; };
    // The comparison is exact: the line must reach the frame as its plain sRGB-encoded colour,
    // unchanged by lighting or blending.
    const FColor Expected = Cyan.ToFColor(true);
    // The circle in the plane facing the camera, at its top, right and a diagonal.
    for (const FVector& Point : {FVector(0, 0, 300), FVector(0, 300, 0), FVector(0, 212.132, -212.132)})
    {
        // The diagonal point uses 300 / sqrt(2) = 212.132, so like the other two it lies 300 from
        // the centre.
        SCOPED_TRACE(Point.ToString());
        const FColor Seen = At(Pinhole(Point));
        EXPECT_EQ(Seen, Expected);
    }
    EXPECT_NE(At(Pinhole(FVector(0, 150, 150))), Expected) << "inside the circle: the scene";
    // Hidden again: the lines leave the frame.
    Range->SetRangeVisible(false);
    Engine->GameViewport->RedrawViewport();
    FlushRenderingCommands();
    ASSERT_TRUE(Engine->GameViewport->GetViewport()->ReadPixels(Pixels));
    EXPECT_NE(At(Pinhole(FVector(0, 0, 300))), Expected);
}

// ---------------------------------------------------------------------------------------------------
// Light-panel shortcuts

TEST_F(FPawnWorld, LightPanelShortcutsFireOncePerPressWithControl)
{
    ULightPanelShortcutReceiver* Receiver = NewObject<ULightPanelShortcutReceiver>(Instance);
    EXPECT_TRUE(Receiver->IsFocusable());
    Receiver->AddToViewport(5);
    std::vector<FString> Fired;
    Receiver->OnUndoRequested.AddLambda([&] { Fired.push_back("Undo"); });
    Receiver->OnRedoRequested.AddLambda([&] { Fired.push_back("Redo"); });
    // Sends one complete key press and returns whether the key-down was handled. Modifier state
    // belongs to the application, so it is cleared afterwards to keep it out of later events.
    const auto Press = [&](const char* KeyName, bool bControl, bool bShift, bool bAlt, bool bRepeat = false)
    {
        FModifierKeysState Modifiers;
        Modifiers.bControlDown = bControl;
        Modifiers.bShiftDown = bShift;
        Modifiers.bAltDown = bAlt;
        App().SetModifierKeys(Modifiers);
        const bool bHandled = App().OnKeyDown(FKey(KeyName), bRepeat);
        App().OnKeyUp(FKey(KeyName));
        App().SetModifierKeys(FModifierKeysState());
        return bHandled;
    };
    // Starts from a known state without focus, so the missing undo below can be put down to focus
    // and not to the key.
    App().ClearKeyboardFocus();
    Press("Z", true, false, false);
    EXPECT_TRUE(Fired.empty()) << "without the focus nothing fires";
    Receiver->FocusShortcutReceiver();
    EXPECT_TRUE(Receiver->HasKeyboardFocus());
    // bHandled and Fires are separate on purpose: a repeated Ctrl+Z is consumed, so it goes no
    // further, yet it fires nothing.
    struct FCase
    {
        const char* Key;
        bool bControl, bShift, bAlt, bRepeat;
        bool bHandled;
        const char* Fires;
    };
    // Shift does not block undo, while Alt or a missing Control leaves the key unhandled for
    // others.
    const FCase Cases[] = {
        {"Z", true, false, false, false, true, "Undo"},    {"Z", true, false, false, true, true, nullptr},
        {"Y", true, false, false, false, true, "Redo"},    {"Y", true, false, false, true, true, nullptr},
        {"Z", true, true, false, false, true, "Undo"},     {"Z", true, false, true, false, false, nullptr},
        {"Z", false, false, false, false, false, nullptr}, {"X", true, false, false, false, false, nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%s ctrl=%d shift=%d alt=%d repeat=%d", Case.Key, Case.bControl, Case.bShift,
                            Case.bAlt, Case.bRepeat));
        Fired.clear();
        FModifierKeysState Modifiers;
        Modifiers.bControlDown = Case.bControl;
        Modifiers.bShiftDown = Case.bShift;
        Modifiers.bAltDown = Case.bAlt;
        App().SetModifierKeys(Modifiers);
        // No key-up is sent between rows, so a fresh press is told from a held key by the repeat
        // flag alone.
        EXPECT_EQ(App().OnKeyDown(FKey(Case.Key), Case.bRepeat), Case.bHandled);
        App().SetModifierKeys(FModifierKeysState());
        EXPECT_EQ(Fired.size(), Case.Fires ? 1u : 0u);
        // EXPECT_EQ does not stop the test, so the emptiness check keeps Fired[0] from being read
        // when nothing fired.
        if (Case.Fires && !Fired.empty())
        {
            EXPECT_EQ(Fired[0], Case.Fires);
        }
    }
    Receiver->RemoveFromViewport();
}

// ---------------------------------------------------------------------------------------------------
// Light icons

TEST_F(FIconWorld, IconSitsOnTheProjectedLightAndCollapsesBehindTheCamera)
{
    ASSERT_NE(Icon->ScreenLayer, nullptr);
    EXPECT_TRUE(Icon->ComponentHasTag("LightEditorHelper"));
    EXPECT_EQ(Icon->GetDrawSize(), FVector2D(42, 42));
    const FVector2D Expected = Pinhole(Light->GetActorLocation());
    EXPECT_NEAR(IconCentre().X, Expected.X, 0.5);
    EXPECT_NEAR(IconCentre().Y, Expected.Y, 0.5);
    // The canvas itself lets the pointer through, while the icon on it can still be hit.
    EXPECT_EQ(Icon->ScreenLayer->GetCanvas()->GetVisibility(), EVisibility::SelfHitTestInvisible);
    // The camera stands at X = -1000 looking along +X, so this puts the light behind it. The
    // canvas is updated by the following Frame, not by the move itself.
    Light->SetActorLocation(FVector(-1500, 0, 0));
    Frame();
    EXPECT_EQ(Icon->ScreenLayer->GetCanvas()->GetVisibility(), EVisibility::Collapsed);
}

TEST_F(FIconWorld, ClicksSelectAndControlTogglesWithoutADrag)
{
    Down(EKeys::LeftMouseButton, IconCentre());
    // The move is sqrt(13), about 3.6 units, below the 6 that start a drag, so the release still
    // counts as a click.
    App().OnMouseMove(IconCentre() + FVector2D(3, 2));
    Frame();
    Up(EKeys::LeftMouseButton, IconCentre() + FVector2D(3, 2));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Light);
    EXPECT_TRUE(Icon->bIconSelected) << "the pawn marks the icon selected";
    EXPECT_EQ(Icon->IconWidget->GetBorderBrush(), Icon->IconWidget->SelectedBrush.get());
    EXPECT_TRUE(Reports.empty()) << "a click below 6 units reports no left-button events";
    EXPECT_TRUE(Light->GetActorLocation().Equals(FVector(0, 100, 50), 1e-9));

    FModifierKeysState Control;
    Control.bControlDown = true;
    // Control stays down from before the press until after the release. The light was selected by
    // the first click, so the toggle removes it, and the 40-unit move must not drag it.
    App().SetModifierKeys(Control);
    Down(EKeys::LeftMouseButton, IconCentre());
    EXPECT_FALSE(Icon->IconWidget->IsLeftPressPending()) << "control-click never starts a drag";
    App().OnMouseMove(IconCentre() + FVector2D(40, 0));
    Frame();
    Up(EKeys::LeftMouseButton, IconCentre());
    App().SetModifierKeys(FModifierKeysState());
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty()) << "toggled out of the selection";
    EXPECT_FALSE(Icon->bIconSelected);
    EXPECT_TRUE(Light->GetActorLocation().Equals(FVector(0, 100, 50), 1e-9));
}

TEST_F(FIconWorld, DragMovesTheLightInThePlaneFacingTheCamera)
{
    // Saved before the press because the icon follows the light. Calling IconCentre() again after
    // the drag would return the moved position.
    const FVector2D Start = IconCentre();
    Down(EKeys::LeftMouseButton, Start);
    EXPECT_TRUE(Icon->IconWidget->IsLeftPressPending());
    App().OnMouseMove(Start + FVector2D(30, -16));
    Frame();
    EXPECT_TRUE(Icon->IconWidget->IsDragging());
    EXPECT_TRUE(Icon->DragPlaneNormal.Equals(FVector(1, 0, 0), 1e-9));
    // Depth 1000 at 160 pixels per unit of the 90-degree view: 6.25 units a pixel.
    EXPECT_NEAR(Light->GetActorLocation().X, 0.0, 1e-6);
    // 30 pixels to the right are 187.5 units, so Y becomes 287.5. Screen Y grows downwards, so -16
    // pixels raise the light by 100 to Z = 150. X stays put because the drag plane faces the
    // camera.
    EXPECT_NEAR(Light->GetActorLocation().Y, 100 + 30 * 6.25, 1e-3);
    EXPECT_NEAR(Light->GetActorLocation().Z, 50 + 16 * 6.25, 1e-3);
    Up(EKeys::LeftMouseButton, Start + FVector2D(30, -16));
    // 0 stands for the press and 1 for the release. A plain click reports neither, so the press is
    // reported once the movement has become a drag. ElementsAre fixes both order and count.
    EXPECT_THAT(Reports, ::testing::ElementsAre("LeftMouseButton 0", "LeftMouseButton 1"));
    EXPECT_THAT(Moves, ::testing::ElementsAre(Light->GetName()));
    EXPECT_FALSE(Icon->bDragActive);
}

TEST_F(FIconWorld, RightClickKeepsTheSelectionAndReportsPressAndRelease)
{
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Light));
    std::vector<FString> Selections;
    // Bound after the selection above, so that change is not recorded and an entry here can come
    // only from the right click.
    Pawn->OnRuntimeGizmoSelectionChanged.AddLambda([&](const std::vector<AActor*>&)
                                                   { Selections.push_back("x"); });
    Down(EKeys::RightMouseButton, IconCentre());
    EXPECT_TRUE(Icon->IconWidget->IsRightPressed());
    Up(EKeys::RightMouseButton, IconCentre());
    EXPECT_THAT(Reports, ::testing::ElementsAre("RightMouseButton 0", "RightMouseButton 1"));
    EXPECT_TRUE(Selections.empty()) << "the selection is kept";
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Light);
}

TEST_F(FIconWorld, WatchdogAndHidingEndTheDrag)
{
    // The application losing the button (released outside the window): the next tick cancels.
    Down(EKeys::LeftMouseButton, IconCentre());
    App().OnMouseMove(IconCentre() + FVector2D(20, 0));
    Frame();
    ASSERT_TRUE(Icon->bDragActive);
    App().SetApplicationActive(false);
    // The cancel happens in this tick, not in SetApplicationActive, so the frame must run while
    // the application is inactive.
    Frame();
    App().SetApplicationActive(true);
    EXPECT_FALSE(Icon->bDragActive);
    EXPECT_FALSE(Icon->IconWidget->IsDragging());
    // A cancelled drag still reports a release, so a listener that saw the press is not left with
    // a button held down.
    EXPECT_EQ(Reports.back(), "LeftMouseButton 1");
    // Delivers the late button release, so that the next press below starts with the button up.
    App().OnMouseUp(EKeys::LeftMouseButton, IconCentre());
    Frame();

    // Hiding the component collapses the icon and ends a drag; hiding the light only greys it.
    Icon->SetLightHidden(true);
    EXPECT_EQ(Icon->IconWidget->GetImageTint(), SLightEditorIconWidget::HiddenTint());
    Down(EKeys::LeftMouseButton, IconCentre());
    App().OnMouseMove(IconCentre() + FVector2D(20, 0));
    Frame();
    ASSERT_TRUE(Icon->bDragActive) << "a greyed icon stays clickable";
    // Takes effect at once: the drag, visibility and layer are checked without a Frame in between.
    // Showing the icon again does get a frame before its layer is checked.
    Icon->SetHiddenInGame(true);
    EXPECT_FALSE(Icon->bDragActive);
    EXPECT_EQ(Icon->IconWidget->GetVisibility(), EVisibility::Collapsed);
    EXPECT_EQ(Icon->ScreenLayer, nullptr);
    App().OnMouseUp(EKeys::LeftMouseButton, IconCentre());
    Frame();
    Icon->SetHiddenInGame(false);
    Frame();
    EXPECT_NE(Icon->ScreenLayer, nullptr);
}

TEST_F(FIconWorld, TexturesKeepOrDropTheWidgetAndADestroyedComponentEndsThePress)
{
    // The copy keeps the old widget alive, so a new widget cannot reuse its address and pass the
    // comparison by chance.
    const std::shared_ptr<SLightEditorIconWidget> Widget = Icon->IconWidget;
    Icon->SetIconTexture(Texture);
    EXPECT_EQ(Icon->IconWidget, Widget) << "the same texture keeps the widget";
    Icon->SetIconTexture(nullptr);
    EXPECT_EQ(Icon->IconWidget, nullptr);
    EXPECT_EQ(Icon->ScreenLayer, nullptr);
    Icon->SetIconTexture(Texture);
    Frame();
    Frame();
    ASSERT_NE(Icon->IconWidget, nullptr);

    // Holds the widget beyond its component, so its press state can still be read after the
    // component is destroyed and collected.
    const std::shared_ptr<SLightEditorIconWidget> Pressed = Icon->IconWidget;
    Down(EKeys::LeftMouseButton, IconCentre());
    ASSERT_TRUE(Pressed->IsLeftPressPending());
    Icon->DestroyComponent();
    CollectGarbage();
    EXPECT_FALSE(Pressed->IsLeftPressPending()) << "unregistering releases the press";
    // A captor left behind would keep drawing pointer events to a widget whose component is gone.
    EXPECT_FALSE(App().HasAnyMouseCaptor());
    // Later pointer events for the gone component find no press to continue.
    App().OnMouseMove(IconCentre() + FVector2D(30, 0));
    Frame();
    EXPECT_FALSE(Pressed->IsDragging());
    EXPECT_TRUE(Light->GetActorLocation().Equals(FVector(0, 100, 50), 1e-9));
}
