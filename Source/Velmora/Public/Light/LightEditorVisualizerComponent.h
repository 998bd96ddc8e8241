// ULightEditorVisualizerComponent: the reach of a light as thin lines over the 3D view (the
// attenuation sphere's great circles, a spot's cones and axis, a rect light's outline and barn doors),
// drawn in the foreground group as camera-facing ribbons. Game thread; its scene proxy builds the
// ribbons per view.
#pragma once
#include "Components/PrimitiveComponent.h"
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "PrimitiveSceneProxy.h"
#include "UObject/PropertyTraits.h"
#include <vector>

class UMaterialInstanceDynamic;

enum class ELightEditorVisualizationType : uint8
{
    Point = 0,
    Spot = 1,
    Rect = 2,
};
VELMORA_DECLARE_ENUM(ELightEditorVisualizationType);

// One line in the component's frame: +X is the light's direction.
struct FLightVisualizerLine
{
    FVector Start = FVector::ZeroVector;
    FVector End = FVector::ZeroVector;
    FLinearColor Color = FLinearColor::White;
    float Thickness = 1.0f;
};

class ULightEditorVisualizerComponent : public UPrimitiveComponent
{
    VELMORA_CLASS(ULightEditorVisualizerComponent, UPrimitiveComponent)
    ULightEditorVisualizerComponent();

    static constexpr const char* LineMaterialPath = "/Game/M_LightVisualizerLine.M_LightVisualizerLine";

    void ConfigurePoint(float InAttenuationRadius);
    void ConfigureSpot(float InAttenuationRadius, float InInnerConeAngle, float InOuterConeAngle);
    void ConfigureRect(float InSourceWidth, float InSourceHeight, float InBarnDoorAngle,
                       float InBarnDoorLength, float InAttenuationRadius);
    void SetRangeVisible(bool bInVisible);

    FPrimitiveSceneProxy* CreateSceneProxy() override;
    void GetUsedMaterials(std::vector<UMaterialInterface*>& OutMaterials) const override;
    FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const override;
    // The lines the current settings draw (none while the range is hidden).
    std::vector<FLightVisualizerLine> BuildLines() const;

    ELightEditorVisualizationType VisualizationType = ELightEditorVisualizationType::Point;
    float AttenuationRadius = 1000.0f;
    float InnerConeAngle = 0.0f;
    float OuterConeAngle = 44.0f;
    float SourceWidth = 64.0f;
    float SourceHeight = 64.0f;
    float BarnDoorAngle = 88.0f;
    float BarnDoorLength = 20.0f;
    bool bRangeVisible = false;
    UMaterialInstanceDynamic* LineMaterial = nullptr;

    void AddReferencedObjects(FReferenceCollector& Collector) override;
};

class FLightVisualizerSceneProxy : public FPrimitiveSceneProxy
{
public:
    explicit FLightVisualizerSceneProxy(const ULightEditorVisualizerComponent* InComponent);

    FPrimitiveViewRelevance GetViewRelevance(const FSceneView* View) const override;
    void GetDynamicMeshElements(const std::vector<const FSceneView*>& Views,
                                const FSceneViewFamily& ViewFamily, uint32 VisibilityMap,
                                FMeshElementCollector& Collector) const override;
    uint32 GetMemoryFootprint() const override;
    const std::vector<FLightVisualizerLine>& GetLines() const { return Lines; }

    // Half the width of a line's ribbon: 0.75 pixel at its midpoint, within [0.05, 5], times Thickness.
    static double RibbonHalfWidth(const FSceneView& View, const FVector& Midpoint, float Thickness);

private:
    bool IsDrawnIn(const FSceneView* View) const;

    std::vector<FLightVisualizerLine> Lines;
    const FMaterialRenderProxy* MaterialProxy = nullptr;
    FMaterialRelevance MaterialRelevance;
};
