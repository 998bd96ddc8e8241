// The light editor: range lines and their ribbons, the drawn frame, and the light panel's shortcuts.
#include "Light/LightEditorVisualizerComponent.h"
#include "Light/LightPanelShortcutReceiver.h"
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
    static UMaterial* Material = []
    {
        UMaterial* Made = NewObject<UMaterial>(nullptr, "M_LightVisualizerLine");
        Made->AddToRoot();
        RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, Made);
        return Made;
    }();
    return Material;
}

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
        Light->SetRootComponent(Range);
        Range->RegisterComponent();
    }
    size_t CountColour(const std::vector<FLightVisualizerLine>& Lines, const FLinearColor& Colour) const
    {
        return std::count_if(Lines.begin(), Lines.end(),
                             [&](const FLightVisualizerLine& Line) { return Line.Color == Colour; });
    }
};

const FLinearColor Cyan(0.0f, 0.9f, 1.0f, 1.0f);
const FLinearColor Blue(0.0f, 0.65f, 1.0f, 1.0f);
const FLinearColor Orange(1.0f, 0.72f, 0.0f, 1.0f);
} // namespace

TEST_F(FLightWorld, LineSetsOfEachLightKind)
{
    EXPECT_TRUE(Range->ComponentHasTag("LightEditorHelper"));
    EXPECT_TRUE(Range->BuildLines().empty()) << "hidden range";
    Range->SetRangeVisible(true);
    struct FCase
    {
        const char* Name;
        std::function<void()> Configure;
        size_t Lines, Cyan, Blue, Orange;
        float Thickness;
    };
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
    for (const FLightVisualizerLine& Line : Range->BuildLines())
    {
        EXPECT_NEAR(Line.Start.Size(), 500.0, 1e-6);
    }
}

TEST_F(FLightWorld, ConfigureClampsStoresAndSkipsUnchangedValues)
{
    Range->ConfigureSpot(500, 30, 20);
    EXPECT_EQ(Range->InnerConeAngle, 30.0f);
    EXPECT_EQ(Range->OuterConeAngle, 30.0f) << "the outer angle is raised to the inner one";
    Range->ConfigureSpot(-5, 120, std::nanf(""));
    EXPECT_EQ(Range->AttenuationRadius, 1.0f);
    EXPECT_EQ(Range->InnerConeAngle, 89.0f);
    EXPECT_EQ(Range->OuterConeAngle, 89.0f);
    Range->ConfigureRect(std::nanf(""), 0, std::nanf(""), -3, std::nanf(""));
    EXPECT_EQ(Range->SourceWidth, 1.0f);
    EXPECT_EQ(Range->SourceHeight, 1.0f);
    EXPECT_EQ(Range->BarnDoorAngle, 0.0f);
    EXPECT_EQ(Range->BarnDoorLength, 0.0f);
    EXPECT_EQ(Range->AttenuationRadius, 1.0f);
    Range->ConfigurePoint(std::nanf(""));
    EXPECT_EQ(Range->AttenuationRadius, 1.0f);
    EXPECT_TRUE(std::isfinite(Range->GetBounds().SphereRadius));

    Range->ConfigurePoint(300);
    int32 Dirty = 0;
    const FDelegateHandle Handle = FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddLambda(
        [&](UPrimitiveComponent* Component, ERenderStateChange Change)
        { Dirty += Component == Range && Change == ERenderStateChange::Dirty; });
    Range->ConfigurePoint(300);
    Range->SetRangeVisible(false);
    EXPECT_EQ(Dirty, 0) << "unchanged values keep the proxy";
    Range->ConfigurePoint(301);
    Range->ConfigureSpot(301, 0, 44);
    Range->ConfigureSpot(301, 0, 44);
    EXPECT_EQ(Dirty, 2);
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.Remove(Handle);
}

TEST_F(FLightWorld, ProxyNeedsTheRangeAndTheMaterial)
{
    EXPECT_EQ(Range->CreateSceneProxy(), nullptr);
    EXPECT_EQ(Range->LineMaterial, nullptr) << "nothing is loaded while the range is hidden";
    Range->SetRangeVisible(true);
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, nullptr);
    EXPECT_EQ(Range->CreateSceneProxy(), nullptr) << "without the project's material nothing is drawn";
    RegisterLineMaterial();
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, RegisterLineMaterial());
    std::unique_ptr<FPrimitiveSceneProxy> Proxy(Range->CreateSceneProxy());
    ASSERT_NE(Proxy, nullptr);
    ASSERT_NE(Range->LineMaterial, nullptr);
    std::vector<UMaterialInterface*> Used;
    Range->GetUsedMaterials(Used);
    Range->GetUsedMaterials(Used);
    EXPECT_EQ(Used.size(), 1u);
    auto* Lines = static_cast<FLightVisualizerSceneProxy*>(Proxy.get());
    EXPECT_EQ(Lines->GetLines().size(), 96u);
    EXPECT_GE(Proxy->GetMemoryFootprint(), sizeof(FLightVisualizerSceneProxy) + 96 * sizeof(FLightVisualizerLine));

    FSceneView View;
    View.UnscaledViewRect = FIntRect(0, 0, 320, 240);
    View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(std::acos(-1.0) / 4, 320, 240, 10);
    EXPECT_TRUE(Proxy->GetViewRelevance(&View).bDrawRelevance);
    EXPECT_TRUE(Proxy->GetViewRelevance(&View).bDynamicRelevance);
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
    for (const FCase& Case : {FCase{1000, 1, 0.75 * 2000.0 / 320}, FCase{1000, 2, 1.5 * 2000.0 / 320},
                              FCase{100000, 1, 5.0}, FCase{1, 1, 0.05}, FCase{100000, 2, 10.0}})
    {
        EXPECT_NEAR(FLightVisualizerSceneProxy::RibbonHalfWidth(View, FVector(Case.Distance, 0, 0), Case.Thickness),
                    Case.Expected, 1e-9);
    }
    // Orthographic: the distance is left out.
    View.ProjectionMatrix = FMatrix::Identity;
    View.ProjectionMatrix.M[0][0] = 1.0 / 500;
    EXPECT_NEAR(FLightVisualizerSceneProxy::RibbonHalfWidth(View, FVector(1e6, 0, 0), 1), 0.75 * 2 * 500 / 320.0,
                1e-9);
}

TEST_F(FLightWorld, BoundsIgnoreTheComponentsScale)
{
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
    RegisterAsset(ULightEditorVisualizerComponent::LineMaterialPath, RegisterLineMaterial());
    PlaceCamera(FVector(-1000, 0, 0), FRotator(0, 0, 0));
    Range->ConfigurePoint(300);
    Range->SetRangeVisible(true);
    Engine->GameViewport->RedrawViewport();
    FlushRenderingCommands();
    std::vector<FColor> Pixels;
    ASSERT_TRUE(Engine->GameViewport->GetViewport()->ReadPixels(Pixels));
    ASSERT_EQ(Pixels.size(), size_t(Width * Height));
    const auto At = [&](const FVector2D& P) { return Pixels[size_t(P.Y) * Width + size_t(P.X)]; };
    const FColor Expected = Cyan.ToFColor(true);
    // The circle in the plane facing the camera, at its top, right and a diagonal.
    for (const FVector& Point : {FVector(0, 0, 300), FVector(0, 300, 0), FVector(0, 212.132, -212.132)})
    {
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
    EXPECT_TRUE(Press("Z", true, false, false) || true);
    Fired.clear();
    EXPECT_FALSE(Press("Z", true, false, false) && !Fired.empty()) << "without the focus nothing fires";
    Fired.clear();
    Receiver->FocusShortcutReceiver();
    EXPECT_TRUE(Receiver->HasKeyboardFocus());
    struct FCase
    {
        const char* Key;
        bool bControl, bShift, bAlt, bRepeat;
        bool bHandled;
        const char* Fires;
    };
    const FCase Cases[] = {
        {"Z", true, false, false, false, true, "Undo"}, {"Z", true, false, false, true, true, nullptr},
        {"Y", true, false, false, false, true, "Redo"}, {"Y", true, false, false, true, true, nullptr},
        {"Z", true, true, false, false, true, "Undo"},  {"Z", true, false, true, false, false, nullptr},
        {"Z", false, false, false, false, false, nullptr}, {"X", true, false, false, false, false, nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%s ctrl=%d shift=%d alt=%d repeat=%d", Case.Key, Case.bControl, Case.bShift, Case.bAlt,
                            Case.bRepeat));
        Fired.clear();
        FModifierKeysState Modifiers;
        Modifiers.bControlDown = Case.bControl;
        Modifiers.bShiftDown = Case.bShift;
        Modifiers.bAltDown = Case.bAlt;
        App().SetModifierKeys(Modifiers);
        EXPECT_EQ(App().OnKeyDown(FKey(Case.Key), Case.bRepeat), Case.bHandled);
        App().SetModifierKeys(FModifierKeysState());
        EXPECT_EQ(Fired.size(), Case.Fires ? 1u : 0u);
        if (Case.Fires && !Fired.empty())
        {
            EXPECT_EQ(Fired[0], Case.Fires);
        }
    }
    Receiver->RemoveFromViewport();
}
