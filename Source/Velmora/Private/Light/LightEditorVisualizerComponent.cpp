/*
 * Draws the reach of a point, spot or rect light as coloured wireframe lines. The Configure calls
 * clean their input, store it and, only if something changed, mark the render state dirty, which
 * leads to a new scene proxy. That proxy takes a copy of the lines from BuildLines when it is
 * constructed, so later changes to the component reach the screen only through another proxy. For
 * each view the proxy then turns every line into a thin ribbon facing that view's camera. Lines
 * are built in the light's local space with +X as forward, and the component's scale is ignored
 * throughout.
 */
#include "Light/LightEditorVisualizerComponent.h"

#include "RuntimeGizmoTypes.h"

#include "Materials/MaterialInstanceDynamic.h"
#include "Materials/MaterialInterface.h"
#include "SceneView.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

VELMORA_REGISTER_ENUM(ELightEditorVisualizationType, "Velmora")
{
    Enum.Value("Point", ELightEditorVisualizationType::Point)
        .Value("Spot", ELightEditorVisualizationType::Spot)
        .Value("Rect", ELightEditorVisualizationType::Rect);
}

VELMORA_REGISTER_CLASS(ULightEditorVisualizerComponent, "Velmora")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    // Transient keeps the material instance out of saved data; CreateSceneProxy makes it again
    // when it is missing.
    Class.Property("LineMaterial", &ULightEditorVisualizerComponent::LineMaterial, EPropertyFlags::Transient);
    Class.Function("ConfigurePoint", &ULightEditorVisualizerComponent::ConfigurePoint,
                   {"InAttenuationRadius"}, Callable);
    Class.Function("ConfigureSpot", &ULightEditorVisualizerComponent::ConfigureSpot,
                   {"InAttenuationRadius", "InInnerConeAngle", "InOuterConeAngle"}, Callable);
    Class.Function(
        "ConfigureRect", &ULightEditorVisualizerComponent::ConfigureRect,
        {"InSourceWidth", "InSourceHeight", "InBarnDoorAngle", "InBarnDoorLength", "InAttenuationRadius"},
        Callable);
    Class.Function("SetRangeVisible", &ULightEditorVisualizerComponent::SetRangeVisible, {"bInVisible"},
                   Callable);
}

namespace
{
const FLinearColor Cyan(0.0f, 0.9f, 1.0f, 1.0f);
const FLinearColor Blue(0.0f, 0.65f, 1.0f, 1.0f);
const FLinearColor Orange(1.0f, 0.72f, 0.0f, 1.0f);
constexpr double Pi = 3.14159265358979323846;

// NaN takes the lower bound, so that it never reaches the lines or the bounds.
float AtLeast(float Value, float Low)
{
    // The NaN test has to come first: std::max(NaN, Low) compares false and would hand the NaN
    // back.
    return std::isnan(Value) ? Low : std::max(Value, Low);
}
float Clamped(float Value, float Low, float High)
{
    return std::isnan(Value) ? Low : std::clamp(Value, Low, High);
}
// From 1 upwards neighbouring floats are at least about 1.2e-7 apart, so there this amounts to
// equality. The tolerance matters only for values close to 0, such as small angles.
bool Near(float A, float B)
{
    return std::abs(A - B) <= 1e-8f;
}

// AxisX and AxisY must be perpendicular unit vectors, otherwise the result is an ellipse. With 32
// segments each chord spans 11.25 degrees.
void AddCircle(std::vector<FLightVisualizerLine>& Lines, const FVector& Centre, const FVector& AxisX,
               const FVector& AxisY, double Radius, const FLinearColor& Color, int32 Segments = 32)
{
    // A circle this small would only give zero-length lines. A cone of angle 0 ends up here, since
    // its rim radius is 0.
    if (Radius <= 1e-4)
    {
        return;
    }
    const auto Point = [&](int32 K)
    {
        const double A = 2.0 * Pi * K / Segments;
        return Centre + AxisX * (Radius * std::cos(A)) + AxisY * (Radius * std::sin(A));
    };
    for (int32 K = 0; K < Segments; ++K)
    {
        // The last segment ends at Point(Segments), a full turn, which closes the circle without
        // an extra line.
        Lines.push_back({Point(K), Point(K + 1), Color, 1.0f});
    }
}

// The corners must be given in order around the edge; any other order draws the diagonals.
void AddQuad(std::vector<FLightVisualizerLine>& Lines, const FVector& P1, const FVector& P2,
             const FVector& P3, const FVector& P4, const FLinearColor& Color)
{
    Lines.push_back({P1, P2, Color, 1.0f});
    Lines.push_back({P2, P3, Color, 1.0f});
    Lines.push_back({P3, P4, Color, 1.0f});
    Lines.push_back({P4, P1, Color, 1.0f});
}

// Radius is the length of the slanted side, not the height, so the rim lies on the sphere of that
// radius. For Radius 1000 and Angle 30, the rim centre is at D = 866 along +X and the rim radius C
// is 500. Angle is the half angle in degrees, measured from the axis.
void AddCone(std::vector<FLightVisualizerLine>& Lines, double Radius, double Angle, const FLinearColor& Color)
{
    const double A = std::clamp(Angle, 0.0, 89.0) * Pi / 180.0;
    const double D = Radius * std::cos(A), C = Radius * std::sin(A);
    AddCircle(Lines, FVector(D, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1), C, Color);
    // Sixteen spokes run from the apex to the rim, one every 22.5 degrees.
    for (int32 I = 0; I < 16; ++I)
    {
        const double Theta = I * Pi / 8.0;
        Lines.push_back(
            {FVector::ZeroVector, FVector(D, C * std::cos(Theta), C * std::sin(Theta)), Color, 1.0f});
    }
}

void AddSphere(std::vector<FLightVisualizerLine>& Lines, double Radius)
{
    const FVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    AddCircle(Lines, FVector::ZeroVector, X, Y, Radius, Cyan);
    AddCircle(Lines, FVector::ZeroVector, X, Z, Radius, Cyan);
    AddCircle(Lines, FVector::ZeroVector, Y, Z, Radius, Cyan);
}

// Rotation (normalised) and translation of a transform, without its scale.
FTransform WithoutScale(const FTransform& Transform)
{
    FTransform Result;
    Result.SetRotation(Transform.GetRotation().GetNormalized());
    Result.SetTranslation(Transform.GetTranslation());
    return Result;
}
} // namespace

ULightEditorVisualizerComponent::ULightEditorVisualizerComponent()
{
    // Takes the helper out of collision, overlaps, navigation, shadows, indirect lighting and
    // captures, so that showing a light's range does not alter the scene around it.
    SetCollisionEnabled(ECollisionEnabled::NoCollision);
    SetCollisionResponseToAllChannels(ECR_Ignore);
    SetGenerateOverlapEvents(false);
    SetCanEverAffectNavigation(false);
    CastShadow = false;
    bAffectDynamicIndirectLighting = false;
    bAffectIndirectLightingWhileHidden = false;
    bAffectDistanceFieldLighting = false;
    bVisibleInReflectionCaptures = false;
    bVisibleInRealTimeSkyCaptures = false;
    bVisibleInRayTracing = false;
    bReceivesDecals = false;
    PrimaryComponentTick.bCanEverTick = false;
    // The tag is looked for first so that it is not added twice.
    if (std::find(ComponentTags.begin(), ComponentTags.end(), RTGizmoNames::LightEditorHelperTag) ==
        ComponentTags.end())
    {
        ComponentTags.push_back(RTGizmoNames::LightEditorHelperTag);
    }
}

void ULightEditorVisualizerComponent::ConfigurePoint(float InAttenuationRadius)
{
    const float Radius = AtLeast(InAttenuationRadius, 1.0f);
    // The type is compared too: switching from a spot to a point light of equal radius still needs
    // new lines. The cone and source fields keep their old values, which CalcBounds goes on
    // counting.
    if (VisualizationType == ELightEditorVisualizationType::Point && Near(AttenuationRadius, Radius))
    {
        return;
    }
    AttenuationRadius = Radius;
    VisualizationType = ELightEditorVisualizationType::Point;
    MarkRenderStateDirty();
    UpdateBounds();
}

void ULightEditorVisualizerComponent::ConfigureSpot(float InAttenuationRadius, float InInnerConeAngle,
                                                    float InOuterConeAngle)
{
    const float Inner = Clamped(InInnerConeAngle, 0.0f, 89.0f);
    // The outer cone is raised to the inner one, never the inner lowered: inner 40 with outer 30
    // is stored as 40 and 40. A NaN outer angle becomes 0 first and is then raised the same way.
    const float Outer = std::max(Clamped(InOuterConeAngle, 0.0f, 89.0f), Inner);
    const float Radius = AtLeast(InAttenuationRadius, 1.0f);
    if (VisualizationType == ELightEditorVisualizationType::Spot && Near(AttenuationRadius, Radius) &&
        Near(InnerConeAngle, Inner) && Near(OuterConeAngle, Outer))
    {
        return;
    }
    // The fields are written before the two calls below, because the new proxy and the new bounds
    // are both computed from them.
    AttenuationRadius = Radius;
    InnerConeAngle = Inner;
    OuterConeAngle = Outer;
    VisualizationType = ELightEditorVisualizationType::Spot;
    MarkRenderStateDirty();
    UpdateBounds();
}

void ULightEditorVisualizerComponent::ConfigureRect(float InSourceWidth, float InSourceHeight,
                                                    float InBarnDoorAngle, float InBarnDoorLength,
                                                    float InAttenuationRadius)
{
    const float Width = AtLeast(InSourceWidth, 1.0f);
    const float Height = AtLeast(InSourceHeight, 1.0f);
    // Unlike the cones, barn doors may open to a full 90 degrees, where they lie flat in the plane
    // of the source. A length of 0 is valid and means no doors.
    const float Angle = Clamped(InBarnDoorAngle, 0.0f, 90.0f);
    const float Length = AtLeast(InBarnDoorLength, 0.0f);
    const float Radius = AtLeast(InAttenuationRadius, 1.0f);
    if (VisualizationType == ELightEditorVisualizationType::Rect && Near(SourceWidth, Width) &&
        Near(SourceHeight, Height) && Near(BarnDoorAngle, Angle) && Near(BarnDoorLength, Length) &&
        Near(AttenuationRadius, Radius))
    {
        return;
    }
    SourceWidth = Width;
    SourceHeight = Height;
    BarnDoorAngle = Angle;
    BarnDoorLength = Length;
    AttenuationRadius = Radius;
    VisualizationType = ELightEditorVisualizationType::Rect;
    MarkRenderStateDirty();
    UpdateBounds();
}

void ULightEditorVisualizerComponent::SetRangeVisible(bool bInVisible)
{
    // Bounds are left alone here, since CalcBounds does not depend on visibility.
    if (bInVisible != bRangeVisible)
    {
        bRangeVisible = bInVisible;
        MarkRenderStateDirty();
    }
}

// Returning null means nothing is drawn. That happens while the range is hidden and when the line
// material cannot be loaded; in the latter case the next proxy creation tries the load again.
FPrimitiveSceneProxy* ULightEditorVisualizerComponent::CreateSceneProxy()
{
    if (!bRangeVisible)
    {
        return nullptr;
    }
    if (!IsValid(LineMaterial))
    {
        // A material that is no longer valid is dropped before the load, so a failed load leaves
        // null and not a stale pointer.
        LineMaterial = nullptr;
        if (UMaterialInterface* Material = LoadObject<UMaterialInterface>(nullptr, LineMaterialPath))
        {
            LineMaterial = UMaterialInstanceDynamic::Create(Material, this);
        }
    }
    if (!IsValid(LineMaterial))
    {
        return nullptr;
    }
    return new FLightVisualizerSceneProxy(this);
}

void ULightEditorVisualizerComponent::GetUsedMaterials(std::vector<UMaterialInterface*>& OutMaterials) const
{
    // LineMaterial stays null until CreateSceneProxy has first made it, so nothing is reported
    // before then.
    if (LineMaterial &&
        std::find(OutMaterials.begin(), OutMaterials.end(), LineMaterial) == OutMaterials.end())
    {
        OutMaterials.push_back(LineMaterial);
    }
}

FBoxSphereBounds ULightEditorVisualizerComponent::CalcBounds(const FTransform& LocalToWorld) const
{
    // The light type is not consulted, so the extent covers whichever stored size is largest.
    // Width 200, height 100, radius 500 and door length 20 give 520.
    const double Extent =
        std::max(1.0, static_cast<double>(std::max(std::max(SourceWidth, AttenuationRadius), SourceHeight)) +
                          BarnDoorLength);
    FBoxSphereBounds Local(FBox(FVector(-Extent), FVector(Extent)));
    // Replaces the radius that reaches the box's corners, about 1.73 times Extent, with Extent
    // itself.
    Local.SphereRadius = Extent;
    // Scale is left out to match GetDynamicMeshElements, which draws the lines unscaled; scaled
    // bounds would no longer fit them.
    return Local.TransformBy(WithoutScale(LocalToWorld));
}

std::vector<FLightVisualizerLine> ULightEditorVisualizerComponent::BuildLines() const
{
    std::vector<FLightVisualizerLine> Lines;
    if (!bRangeVisible)
    {
        return Lines;
    }
    switch (VisualizationType)
    {
    case ELightEditorVisualizationType::Point:
        AddSphere(Lines, AttenuationRadius);
        break;
    case ELightEditorVisualizationType::Spot:
    {
        // The types' line counts differ: a spot with both cones gives 97, two times 32 rim and 16
        // spoke lines plus the axis.
        const double R = std::max(AttenuationRadius, 1.0f);
        AddCone(Lines, R, OuterConeAngle, Blue);
        // An inner angle of 0 would put all sixteen spokes on top of the axis line.
        if (InnerConeAngle > 1e-4f)
        {
            AddCone(Lines, R, std::min(InnerConeAngle, OuterConeAngle), Orange);
        }
        Lines.push_back({FVector::ZeroVector, FVector(R, 0, 0), Blue, 1.0f});
        break;
    }
    case ELightEditorVisualizationType::Rect:
    {
        // Half sizes, since the source is centred on the origin in the YZ plane. The floor of 0.5
        // matches the minimum size of 1 in ConfigureRect.
        const double W = std::max(SourceWidth * 0.5, 0.5), H = std::max(SourceHeight * 0.5, 0.5);
        const double L = std::max(BarnDoorLength, 0.0f);
        const bool bDoors = L > 1e-4;
        AddQuad(Lines, FVector(0, -W, -H), FVector(0, W, -H), FVector(0, W, H), FVector(0, -W, H),
                bDoors ? Orange : Cyan);
        if (bDoors)
        {
            const double A = BarnDoorAngle * Pi / 180.0;
            // The door angle is measured from the forward axis: M is how far the doors reach
            // forward, S how far they spread on each side. Length 20 at 30 degrees gives M = 17.3
            // and S = 10, so a 200 by 100 source gets a front frame with half sizes 110 and 60.
            const double M = L * std::cos(A), S = L * std::sin(A);
            AddQuad(Lines, FVector(M, -W - S, -H - S), FVector(M, W + S, -H - S), FVector(M, W + S, H + S),
                    FVector(M, -W - S, H + S), Orange);
            // Joins each corner of the source to the matching corner of the front frame, four
            // lines in all.
            for (const double SY : {-1.0, 1.0})
            {
                for (const double SZ : {-1.0, 1.0})
                {
                    Lines.push_back(
                        {FVector(0, SY * W, SZ * H), FVector(M, SY * (W + S), SZ * (H + S)), Orange, 1.0f});
                }
            }
        }
        AddSphere(Lines, std::max(AttenuationRadius, 1.0f));
        // This must stay after the last line is added, because it doubles the thickness of
        // everything collected so far, the sphere included.
        for (FLightVisualizerLine& Line : Lines)
        {
            Line.Thickness = 2.0f;
        }
        break;
    }
    }
    return Lines;
}

void ULightEditorVisualizerComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
    // The proxy draws with this material's render proxy, so the material has to stay reachable for
    // as long as the component is.
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(LineMaterial);
}

// ---------------------------------------------------------------------------------------------------
// Scene proxy

FLightVisualizerSceneProxy::FLightVisualizerSceneProxy(const ULightEditorVisualizerComponent* InComponent)
    : FPrimitiveSceneProxy(InComponent), Lines(InComponent->BuildLines())
{
    if (InComponent->LineMaterial)
    {
        MaterialProxy = InComponent->LineMaterial->GetRenderProxy();
        MaterialRelevance = GetMaterialRelevance(InComponent->LineMaterial, GetScene_FeatureLevel());
    }
}

// Shared by the relevance and the mesh pass so that both agree. A null view counts as not drawn,
// and captures and planar reflections never show the lines.
bool FLightVisualizerSceneProxy::IsDrawnIn(const FSceneView* View) const
{
    return View && !View->bIsSceneCapture && !View->bIsReflectionCapture && !View->bIsPlanarReflection &&
           IsShown(View) && !Lines.empty();
}

FPrimitiveViewRelevance FLightVisualizerSceneProxy::GetViewRelevance(const FSceneView* View) const
{
    FPrimitiveViewRelevance Relevance;
    Relevance.bDrawRelevance = IsDrawnIn(View);
    // Dynamic relevance is what makes the renderer call GetDynamicMeshElements; the ribbons depend
    // on the camera and cannot be cached as a static mesh.
    Relevance.bDynamicRelevance = true;
    MaterialRelevance.SetPrimitiveViewRelevance(Relevance);
    return Relevance;
}

// Aims at a ribbon about 1.5 pixels wide at any distance. With P00 = 1, a view 1920 wide and
// Distance 1000, a pixel covers 1.04 units and the half width is 0.78. At Distance 10000 the
// product 7.8 is cut to 5. Thickness is applied after the clamp, so a line of thickness 2 may
// reach 10.
double FLightVisualizerSceneProxy::RibbonHalfWidth(const FSceneView& View, const FVector& Midpoint,
                                                   float Thickness)
{
    // The lower limits here and on ViewWidth keep the division below away from zero.
    const double P00 = std::max(std::abs(View.ProjectionMatrix.M[0][0]), 0.001);
    const double ViewWidth = std::max(static_cast<double>(View.UnscaledViewRect.Width()), 1.0);
    // An orthographic projection has 1 in this cell and a perspective one 0. Without perspective a
    // pixel covers the same width at any depth, so Distance drops out as 1.
    const bool bOrthographic = View.ProjectionMatrix.M[3][3] == 1.0;
    const double Distance = bOrthographic ? 1.0 : FVector::Dist(Midpoint, View.ViewLocation);
    const double Pixel = 2.0 * Distance / (P00 * ViewWidth);
    return std::clamp(0.75 * Pixel, 0.05, 5.0) * Thickness;
}

void FLightVisualizerSceneProxy::GetDynamicMeshElements(const std::vector<const FSceneView*>& Views,
                                                        const FSceneViewFamily& /*ViewFamily*/,
                                                        uint32 VisibilityMap,
                                                        FMeshElementCollector& Collector) const
{
    if (!MaterialProxy)
    {
        return;
    }
    // Lines are kept at their size whatever the component's scale.
    FTransform Frame;
    {
        FMatrix M = GetLocalToWorld();
        const FTransform Full(M);
        Frame.SetRotation(Full.GetRotation().GetNormalized());
        Frame.SetTranslation(Full.GetTranslation());
    }
    const FMatrix FrameMatrix = Frame.ToMatrixNoScale();
    for (size_t ViewIndex = 0; ViewIndex < Views.size(); ++ViewIndex)
    {
        const FSceneView* View = Views[ViewIndex];
        if (!(VisibilityMap & (1u << ViewIndex)) || !IsDrawnIn(View))
        {
            continue;
        }
        // Each view gets its own mesh, because the ribbons are turned towards that view's camera.
        FDynamicMeshBuilder Builder(GetScene_FeatureLevel());
        Builder.Reserve(static_cast<int32>(Lines.size() * 4), static_cast<int32>(Lines.size() * 2));
        // The frame's rotation as rows (local axes in world space): cheaper per point than the quaternion.
        const FVector AxisX = Frame.GetRotation().RotateVector(FVector(1, 0, 0));
        const FVector AxisY = Frame.GetRotation().RotateVector(FVector(0, 1, 0));
        const FVector AxisZ = Frame.GetRotation().RotateVector(FVector(0, 0, 1));
        const FVector Origin = Frame.GetTranslation();
        const auto ToWorld = [&](const FVector& P)
        { return Origin + AxisX * P.X + AxisY * P.Y + AxisZ * P.Z; };
        const auto Normalised = [](const FVector& V)
        {
            const double Length = std::sqrt(V.X * V.X + V.Y * V.Y + V.Z * V.Z);
            return Length > 1e-8 ? V * (1.0 / Length) : FVector::ZeroVector;
        };
        // Written as a negated "greater than" so that a NaN vector also counts as vanishing and is
        // skipped.
        const auto Vanishes = [](const FVector& V)
        { return !(std::abs(V.X) > 1e-4 || std::abs(V.Y) > 1e-4 || std::abs(V.Z) > 1e-4); };
        // No line has this colour, so the first one always gets converted.
        FLinearColor LastColor(-1, -1, -1, -1);
        FColor Color;
        for (const FLightVisualizerLine& Line : Lines)
        {
            const FVector Start = ToWorld(Line.Start);
            const FVector End = ToWorld(Line.End);
            const FVector Direction = Normalised(End - Start);
            if (Vanishes(Direction))
            {
                continue;
            }
            const FVector Mid = (Start + End) * 0.5;
            // The cross product is perpendicular to both the line and the direction to the camera,
            // which turns the flat side of the ribbon to the viewer.
            FVector Side = Normalised(Direction ^ Normalised(View->ViewLocation - Mid));
            // A line pointing straight at the camera has no such perpendicular. World Z is tried
            // instead, then world Y for a line that is itself vertical; no line is parallel to
            // both.
            if (Vanishes(Side))
            {
                Side = Normalised(Direction ^ FVector(0, 0, 1));
            }
            if (Vanishes(Side))
            {
                Side = Normalised(Direction ^ FVector(0, 1, 0));
            }
            const double HalfWidth = RibbonHalfWidth(*View, Mid, Line.Thickness);
            // Back into the local frame: the transpose of the rotation.
            const FVector3f Offset(static_cast<float>((Side | AxisX) * HalfWidth),
                                   static_cast<float>((Side | AxisY) * HalfWidth),
                                   static_cast<float>((Side | AxisZ) * HalfWidth));
            // Neighbouring lines mostly share a colour, so the conversion is repeated only when it
            // changes.
            if (!(Line.Color == LastColor))
            {
                LastColor = Line.Color;
                Color = Line.Color.ToFColor(true);
            }
            // Vertices stay in local space, as FrameMatrix moves them to the world when drawn;
            // transforming them here as well would apply the frame twice.
            const FVector3f LocalStart(Line.Start), LocalEnd(Line.End);
            const FVector3f Corners[4] = {LocalStart - Offset, LocalStart + Offset, LocalEnd + Offset,
                                          LocalEnd - Offset};
            static const FVector2f UVs[4] = {FVector2f(0, 0), FVector2f(0, 1), FVector2f(1, 1),
                                             FVector2f(1, 0)};
            const int32 First = Builder.GetNumVertices();
            for (int32 Corner = 0; Corner < 4; ++Corner)
            {
                // Tangent +X and normal +Z are the vertex's defaults.
                Builder.AddVertex(FDynamicMeshVertex(Corners[Corner], UVs[Corner], Color));
            }
            // The two triangles share the diagonal from corner 0 to corner 2, so the corners must
            // run around the ribbon in order.
            Builder.AddTriangle(First, First + 1, First + 2);
            Builder.AddTriangle(First, First + 2, First + 3);
        }
        if (Builder.GetNumTriangles() > 0)
        {
            // The foreground group draws the lines over the scene. The true turns back-face
            // culling off, since the winding depends on which way Side points.
            Builder.GetMesh(FrameMatrix, MaterialProxy, SDPG_Foreground, true, false,
                            static_cast<int32>(ViewIndex), Collector);
        }
    }
}

uint32 FLightVisualizerSceneProxy::GetMemoryFootprint() const
{
    // Capacity is counted and not size, because the vector holds on to all the memory it reserved.
    return static_cast<uint32>(sizeof(*this) + Lines.capacity() * sizeof(FLightVisualizerLine));
}
