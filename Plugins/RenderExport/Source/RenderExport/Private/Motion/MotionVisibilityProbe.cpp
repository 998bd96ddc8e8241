/*
 * Decides which candidate actors a camera would show, first by a frustum test on their bounds and
 * then by comparing depths with an image of the occluders. ProbeMotionVisibility renders two depth
 * images through one capture component, occluders first and surviving candidates second;
 * DecideHidden then samples them over a candidate's screen rectangle or tests a single point. The
 * projection helpers, the frustum and the capture matrix are built from the same camera, so
 * projected points and pixels can be compared. The render target and capture component are shared
 * state, cached between calls until ReleaseMotionProbeResources drops them.
 */
#include "Motion/MotionVisibilityProbe.h"

#include "Components/LightComponentBase.h"
#include "Components/PrimitiveComponent.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Math/Box.h"
#include "Math/Matrix.h"
#include "SceneViewMatrices.h"
#include "TextureResource.h"

#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

DEFINE_LOG_CATEGORY(LogMotionProbe);

VELMORA_REGISTER_STRUCT(FMotionProbeCamera, "RenderExport")
{
    constexpr EPropertyFlags RW = EPropertyFlags::Public | EPropertyFlags::ScriptReadWrite;
    Struct.Property("Location", &FMotionProbeCamera::Location, RW)
        .Property("Rotation", &FMotionProbeCamera::Rotation, RW)
        .Property("FOVDegrees", &FMotionProbeCamera::FOVDegrees, RW)
        .Property("NearClip", &FMotionProbeCamera::NearClip, RW)
        .Property("OutputWidth", &FMotionProbeCamera::OutputWidth, RW)
        .Property("OutputHeight", &FMotionProbeCamera::OutputHeight, RW);
}

VELMORA_REGISTER_STRUCT(FMotionProbeResult, "RenderExport")
{
    constexpr EPropertyFlags RW = EPropertyFlags::Public | EPropertyFlags::ScriptReadWrite;
    Struct.Property("Visible", &FMotionProbeResult::Visible, RW)
        .Property("bSucceeded", &FMotionProbeResult::bSucceeded, RW)
        .Property("Error", &FMotionProbeResult::Error, RW)
        .Property("CulledByFrustum", &FMotionProbeResult::CulledByFrustum, RW)
        .Property("CulledByDepth", &FMotionProbeResult::CulledByDepth, RW)
        .Property("TinyOnScreen", &FMotionProbeResult::TinyOnScreen, RW);
}

VELMORA_REGISTER_CLASS(UMotionVisibilityProbe, "RenderExport")
{
    constexpr EFunctionFlags Static = EFunctionFlags::Public | EFunctionFlags::Static |
                                      EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
    // The default ProbeResolution of 0 is not a size: ComputeCaptureSize turns zero or less into a
    // long side of 960 pixels.
    Class
        .Function("ProbeMotionVisibility", &UMotionVisibilityProbe::ProbeMotionVisibility,
                  {"Candidates", "Occluders", "Camera", "ProbeResolution"}, Static)
        .Default("ProbeResolution", "0");
    Class.Function("ReleaseMotionProbeResources", &UMotionVisibilityProbe::ReleaseMotionProbeResources,
                   Static);
}

namespace
{
// DecideHidden needs both limits to hold: at least 90% of the samples occluded, and the exposed
// rest covering less than 0.1% of the image. The second keeps a large object visible when a small
// share of it still fills a noticeable area.
constexpr float OccludedShareThreshold = 0.9f;
constexpr float ExposedScreenShareThreshold = 0.001f;
constexpr double MaxValidDepth = 10000000.0;

// Weak pointers do not keep these objects alive; the root set does. Whoever replaces or releases
// one must also remove it from the root, or it would never be collected.
TWeakObjectPtr<UTextureRenderTarget2D> CachedTarget;
TWeakObjectPtr<USceneCaptureComponent2D> CachedCapture;

// Zero, negative, infinite, NaN and very large depths mean that no surface was drawn at the pixel.
// The target's clear colour has red 0, so cleared pixels fall under this rule too.
bool IsValidDepth(double Depth)
{
    return std::isfinite(Depth) && Depth > 0.0 && Depth < MaxValidDepth;
}

// Vectors shorter than 1e-4 become zero instead of being divided by a tiny length. A zero axis
// then gives a depth of 0 in Project, which rejects the point.
FVector Renormalise(const FVector& Axis)
{
    const double LengthSquared = Axis.SizeSquared();
    if (LengthSquared < 1e-8)
    {
        return FVector::ZeroVector;
    }
    return LengthSquared == 1.0 ? Axis : Axis / std::sqrt(LengthSquared);
}

// Camera axes and half-angle tangents for going from world points to normalised image coordinates
// in Project, and back from pixels to rays in SampleRectangle. The two directions must use the
// same tangents.
struct FProbeBasis
{
    FVector Origin;
    FVector Forward, Right, Up;
    double TanHalfH = 1.0;
    double TanHalfV = 1.0;
    double Near = 10.0;

    explicit FProbeBasis(const FMotionProbeCamera& Camera)
    {
        Origin = Camera.Location;
        const FRotationMatrix Rotation(Camera.Rotation);
        Forward = Renormalise(Rotation.GetScaledAxis(EAxis::X));
        Right = Renormalise(Rotation.GetScaledAxis(EAxis::Y));
        Up = Renormalise(Rotation.GetScaledAxis(EAxis::Z));
        const double FOV = std::clamp(double(Camera.FOVDegrees), 1.0, 179.0);
        TanHalfH = std::max(std::tan(FOV * M_PI / 180.0 * 0.5), 0.0001);
        // The vertical tangent follows from the output's aspect ratio, not from the rounded
        // capture size. With 90 degrees and 1920x1080, TanHalfH is 1 and TanHalfV is 0.5625.
        TanHalfV =
            TanHalfH * double(std::max(Camera.OutputHeight, 1)) / double(std::max(Camera.OutputWidth, 1));
        // Keeps the near distance positive, so Project never divides by a depth of zero. The
        // capture matrix receives this same clamped value.
        Near = std::max(double(Camera.NearClip), 0.01);
    }

    // False for points not in front of the near plane.
    bool Project(const FVector& Point, double& OutU, double& OutV, double& OutDepth) const
    {
        const FVector D = Point - Origin;
        OutDepth = Forward | D;
        // Written as a negated comparison so that a NaN depth is rejected as well. OutU and OutV
        // stay unset on this path, so callers must check the result before reading them.
        if (!(OutDepth > Near))
        {
            return false;
        }
        // U runs from 0 at the left to 1 at the right, V from 0 at the top to 1 at the bottom;
        // values outside that range are off screen. With 90 degrees, a point 100 ahead and 50 to
        // the right gets 50 * 0.5 / 100 + 0.5 = 0.75.
        OutU = (Right | D) * 0.5 / (TanHalfH * OutDepth) + 0.5;
        OutV = 0.5 - (Up | D) * 0.5 / (TanHalfV * OutDepth);
        return true;
    }
};

// Reversed depth with the far plane at infinity.
FMatrix MakeCaptureProjection(const FMotionProbeCamera& Camera, double Near)
{
    const double FOV = std::clamp(double(Camera.FOVDegrees), 0.001, 170.0);
    const double InvTan = 1.0 / std::tan(FOV * M_PI / 180.0 * 0.5);
    FMatrix M;
    for (auto& Row : M.M)
    {
        std::fill(std::begin(Row), std::end(Row), 0.0);
    }
    // Vectors multiply from the left, so the rows are view right, up, forward and translation. The
    // vertical scale is the horizontal one times width over height, the inverse of TanHalfV: 1.778
    // for 90 degrees at 1920x1080.
    M.M[0][0] = InvTan;
    M.M[1][1] = InvTan * double(std::max(Camera.OutputWidth, 1)) / double(std::max(Camera.OutputHeight, 1));
    // Clip W becomes the view depth and clip Z the constant Near, so the stored ratio is Near /
    // depth: 1 at the near plane and falling towards 0 with distance. With Near 10, a depth of
    // 1000 gives 0.01.
    M.M[2][3] = 1.0;
    M.M[3][2] = Near;
    return M;
}

// The view volume as half-spaces H with H . (P, 1) >= 0 inside: left, right, bottom, top and near.
// The far plane is at infinity.
struct FProbeFrustum
{
    double Planes[5][4] = {};

    FProbeFrustum(const FMotionProbeCamera& Camera, const FMatrix& Projection)
    {
        FMatrix Translation;
        Translation.M[3][0] = -Camera.Location.X;
        Translation.M[3][1] = -Camera.Location.Y;
        Translation.M[3][2] = -Camera.Location.Z;
        const FMatrix ViewProjection = Translation * MakeViewRotationMatrix(Camera.Rotation) * Projection;
        const auto Column = [&](int32 C, int32 Row) { return ViewProjection.M[Row][C]; };
        // Each pair is a clip column and its sign, added to the W column. W + X >= 0 is the left
        // side and W - X >= 0 the right; the last pair gives depth - Near >= 0, since clip Z is
        // always Near.
        const int32 Signs[5][2] = {{0, +1}, {0, -1}, {1, +1}, {1, -1}, {2, -1}};
        for (int32 Plane = 0; Plane < 5; ++Plane)
        {
            for (int32 Row = 0; Row < 4; ++Row)
            {
                Planes[Plane][Row] = Column(3, Row) + Signs[Plane][1] * Column(Signs[Plane][0], Row);
            }
        }
    }

    // Push is how far the box reaches towards the inside of a plane, so a box is rejected only
    // when it lies wholly outside one plane. For a camera at the origin facing +X with Near 10, a
    // box centred at X = 5 with extent 10 gives -5 + 10 and stays; with extent 4 it gives -5 + 4
    // and goes. A box outside near an edge of the volume can still pass, which costs work but
    // hides nothing. The planes are not unit length, which is fine because only the sign is used.
    bool IntersectBox(const FVector& Centre, const FVector& Extent) const
    {
        for (const auto& H : Planes)
        {
            const double Distance = H[0] * Centre.X + H[1] * Centre.Y + H[2] * Centre.Z + H[3];
            const double Push =
                std::abs(H[0]) * Extent.X + std::abs(H[1]) * Extent.Y + std::abs(H[2]) * Extent.Z;
            if (Distance + Push < 0.0)
            {
                return false;
            }
        }
        return true;
    }

    bool ContainsPoint(const FVector& Point) const { return IntersectBox(Point, FVector::ZeroVector); }
};

// A candidate that passed the frustum test. Index refers to both the caller's candidate list and
// Result.Visible, so records can be fewer than candidates without losing the link. TestPoint is
// the root location for point-only records and the box centre otherwise.
struct FCandidateRecord
{
    int32 Index = 0;
    FVector Min, Max;
    bool bPointOnly = false;
    FVector TestPoint;
};

// One registered, visible primitive that is not editor-only is enough. An actor without one has no
// drawn surface to sample, so CullByFrustum treats it as a point.
bool HasShownPrimitive(const AActor& Actor)
{
    std::vector<UPrimitiveComponent*> Primitives;
    Actor.GetComponents(Primitives);
    return std::any_of(Primitives.begin(), Primitives.end(),
                       [](const UPrimitiveComponent* Primitive) {
                           return Primitive->IsRegistered() && Primitive->IsVisible() &&
                                  !Primitive->IsEditorOnly();
                       });
}

// Draws just the listed actors and copies the red channel, which holds the depth, into OutDepth. W
// and H must be the target's size. On failure OutDepth is left as it was; Label only names the
// image in the log.
bool CaptureDepth(USceneCaptureComponent2D& Capture, UTextureRenderTarget2D& Target,
                  const std::vector<AActor*>& ShowOnly, const char* Label, int32 W, int32 H,
                  std::vector<float>& OutDepth)
{
    // The capture component is reused, so the previous list must go first, or the occluders would
    // be drawn into the candidates' image as well.
    Capture.ShowOnlyActors.clear();
    for (AActor* Actor : ShowOnly)
    {
        if (IsValid(Actor))
        {
            Capture.ShowOnlyActors.emplace_back(Actor);
        }
    }
    const int64 Expected = int64(W) * int64(H);
    std::vector<FLinearColor> Pixels;
    FTextureRenderTargetResource* Resource = Target.GameThread_GetRenderTargetResource();
    // The short circuit keeps the order: the scene is captured before the pixels are read, and a
    // failed capture never leads to reading the target's old contents.
    const bool bRead = Capture.CaptureScene() && Resource && Resource->ReadLinearColorPixels(Pixels);
    if (!bRead || int64(Pixels.size()) < Expected)
    {
        UE_LOG(LogMotionProbe, Error, "[MotionScan] %s 深度图读回失败（%dx%d 期望像素=%d 实收=%d）", Label, W,
               H, int32(Expected), int32(Pixels.size()));
        return false;
    }
    OutDepth.resize(size_t(Expected));
    for (size_t Index = 0; Index < OutDepth.size(); ++Index)
    {
        OutDepth[Index] = Pixels[Index].R;
    }
    return true;
}

// Holds references, so both vectors must outlive it. Pixels are stored row by row: with W = 960, X
// = 3 and Y = 2 is element 1923. At does no range check; callers clamp their coordinates to the
// image.
struct FDepthImages
{
    const std::vector<float>& FloorPlan;
    const std::vector<float>& Candidates;
    int32 W = 0;
    int32 H = 0;
    double At(const std::vector<float>& Image, int32 X, int32 Y) const
    {
        return Image[size_t(Y) * size_t(W) + size_t(X)];
    }
};

// Count covers every accepted sample. Count minus Occluded is the exposed part, which includes
// pixels where no occluder was drawn.
struct FSampleCounts
{
    int32 Count = 0;
    int32 Occluded = 0;
    int32 Open = 0;
};

// Casts a ray through the centre of every Step-th pixel and intersects it with the record's box.
// With bConfirm a sample counts only if the candidates' image shows a surface within the box's
// depth range there; without it the box's front face stands in for the surface.
FSampleCounts SampleRectangle(const FProbeBasis& Basis, const FCandidateRecord& Record,
                              const FDepthImages& Images, int32 X0, int32 X1, int32 Y0, int32 Y1, int32 Step,
                              bool bConfirm)
{
    FSampleCounts Counts;
    const double Lo[3] = {Record.Min.X, Record.Min.Y, Record.Min.Z};
    const double Hi[3] = {Record.Max.X, Record.Max.Y, Record.Max.Z};
    const double Org[3] = {Basis.Origin.X, Basis.Origin.Y, Basis.Origin.Z};
    for (int32 Y = Y0; Y <= Y1; Y += Step)
    {
        for (int32 X = X0; X <= X1; X += Step)
        {
            // Undoes Project at the pixel centre: with 90 degrees, a U of 0.75 gives Sx = 0.5. The
            // vertical sign is flipped because Y grows downwards.
            const double Sx = ((X + 0.5) / Images.W * 2.0 - 1.0) * Basis.TanHalfH;
            const double Sy = (0.5 - (Y + 0.5) / Images.H) * 2.0 * Basis.TanHalfV;
            const FVector Direction = Renormalise(Basis.Forward + Basis.Right * Sx + Basis.Up * Sy);
            const double Dir[3] = {Direction.X, Direction.Y, Direction.Z};
            // Entry and Exit bound the part of the ray inside the box, narrowed axis by axis.
            // Entry starts at 0, so a camera inside the box gets an entry at its own position and
            // nothing behind it counts.
            double Entry = 0.0;
            double Exit = DBL_MAX;
            bool bMiss = false;
            for (int32 Axis = 0; Axis < 3 && !bMiss; ++Axis)
            {
                // A ray parallel to a pair of faces cannot be divided by its direction there. It
                // misses unless its origin already lies between the two faces.
                if (std::abs(Dir[Axis]) >= 1e-8)
                {
                    double T0 = (Lo[Axis] - Org[Axis]) / Dir[Axis];
                    double T1 = (Hi[Axis] - Org[Axis]) / Dir[Axis];
                    if (T0 > T1)
                    {
                        std::swap(T0, T1);
                    }
                    Entry = std::max(Entry, T0);
                    Exit = std::min(Exit, T1);
                }
                else if (Org[Axis] < Lo[Axis] || Org[Axis] > Hi[Axis])
                {
                    bMiss = true;
                }
            }
            if (bMiss || Entry > Exit)
            {
                continue;
            }
            // The distances so far run along the ray, while the images hold depth along the
            // camera's forward axis. C, the cosine between the two, converts them; without it,
            // pixels towards the edges would compare as too far away.
            const double C = Basis.Forward | Direction;
            if (!(C > 1e-8 && C * Exit > 0.0))
            {
                continue;
            }
            double D = C * Entry;
            const double E = C * Exit;
            if (bConfirm)
            {
                const double Candidate = Images.At(Images.Candidates, X, Y);
                const double Tolerance = MotionProbe::DepthTolerance(E, D);
                // The image does not say which actor a pixel belongs to, so the box's depth range
                // decides. For a range of 1000 to 1100 the tolerance is 5.5 and depths from 994.5
                // to 1105.5 are accepted. Another candidate standing in front usually falls
                // outside the range, and the sample is skipped.
                if (!IsValidDepth(Candidate) || Candidate < D - Tolerance || Candidate > E + Tolerance)
                {
                    continue;
                }
                D = Candidate;
            }
            ++Counts.Count;
            const double Floor = Images.At(Images.FloorPlan, X, Y);
            if (IsValidDepth(Floor))
            {
                // The tolerance keeps objects that touch or hang on an occluder visible. With the
                // occluder at 500, a surface at 502 is not occluded, while one at 510 is, since
                // the tolerance there is 2.55.
                if (D > Floor + MotionProbe::DepthTolerance(Floor, D))
                {
                    ++Counts.Occluded;
                }
            }
            else
            {
                ++Counts.Open;
            }
        }
    }
    return Counts;
}

// True when the record's candidate is hidden behind the floor plan.
bool DecideHidden(const FProbeBasis& Basis, const FCandidateRecord& Record, const FDepthImages& Images,
                  int32& InOutTinyOnScreen)
{
    const int32 W = Images.W;
    const int32 H = Images.H;
    FSampleCounts Counts;
    int32 Step = 1;
    // A point-only record's box says nothing about where it is (a light has no drawn bounds and sits
    // at the world origin's empty box), so it goes to the point test without looking at its corners.
    if (!Record.bPointOnly)
    {
        double MinU = DBL_MAX, MaxU = -DBL_MAX, MinV = DBL_MAX, MaxV = -DBL_MAX;
        bool bAnyCorner = false;
        for (int32 Corner = 0; Corner < 8; ++Corner)
        {
            const FVector Point((Corner & 1) ? Record.Max.X : Record.Min.X,
                                (Corner & 2) ? Record.Max.Y : Record.Min.Y,
                                (Corner & 4) ? Record.Max.Z : Record.Min.Z);
            double U, V, Depth;
            // Corners at or behind the near plane have no usable image position and are left out
            // of the rectangle.
            if (Basis.Project(Point, U, V, Depth))
            {
                bAnyCorner = true;
                MinU = std::min(MinU, U);
                MaxU = std::max(MaxU, U);
                MinV = std::min(MinV, V);
                MaxV = std::max(MaxV, V);
            }
        }
        // With no corner in front of the camera there is no rectangle to sample, so the candidate
        // stays visible.
        if (!bAnyCorner)
        {
            return false;
        }
        // Clamps as a double before the cast, because a corner just past the near plane can
        // project far beyond the int32 range.
        const auto ClampPixel = [](double Value, int32 Size)
        { return int32(std::clamp(Value, 0.0, double(Size - 1))); };
        const int32 X0 = ClampPixel(std::floor(W * MinU), W);
        const int32 X1 = ClampPixel(std::ceil(W * MaxU), W);
        const int32 Y0 = ClampPixel(std::floor(H * MinV), H);
        const int32 Y1 = ClampPixel(std::ceil(H * MaxV), H);
        const int64 RectWidth = int64(X1) - X0 + 1;
        const int64 RectHeight = int64(Y1) - Y0 + 1;
        // Spaces the samples so that a rectangle takes roughly 1024 at most, whatever its size. A
        // 320x180 rectangle gives sqrt(57600 / 1024) = 7.5, so Step is 8 and 40 x 23 = 920 pixels
        // are visited.
        Step = std::max<int32>(1, int32(std::ceil(std::sqrt(double(RectWidth * RectHeight) / 1024.0))));
        // Rectangles under 4 pixels on either side give too few samples for a meaningful share and
        // are left to the point test below.
        if (RectWidth >= 4 && RectHeight >= 4)
        {
            Counts = SampleRectangle(Basis, Record, Images, X0, X1, Y0, Y1, Step, true);
            if (Counts.Count == 0)
            {
                // No pixel matched the candidate's drawn surface, for instance because other
                // candidates cover it. The box alone is then compared with the occluders.
                Counts = SampleRectangle(Basis, Record, Images, X0, X1, Y0, Y1, Step, false);
            }
        }
    }
    if (Counts.Count > 0)
    {
        const float OccludedShare = float(Counts.Occluded) / float(Counts.Count);
        // Each sample stands for Step * Step pixels. In a 960x540 image the limit is 518.4 pixels:
        // at Step 8, 8 exposed samples make 512 and the candidate may be hidden, while 9 make 576
        // and it stays visible even if 99% of it is occluded.
        const float ExposedShare =
            float(double(Counts.Count - Counts.Occluded) * Step * Step / (double(W) * H));
        return OccludedShare >= OccludedShareThreshold && ExposedShare < ExposedScreenShareThreshold;
    }

    // Counts every record that reaches the point test: lights and other point-only actors, small
    // rectangles, and boxes no sample hit.
    ++InOutTinyOnScreen;
    double U, V, Depth;
    // A point behind the near plane or off screen has no pixel to compare, so it stays visible.
    // This happens, for example, when a box reaches into view but its centre does not.
    if (!Basis.Project(Record.TestPoint, U, V, Depth) || U < 0.0 || U > 1.0 || V < 0.0 || V > 1.0)
    {
        return false;
    }
    // U may be exactly 1, which would give column W, one past the end; the clamp brings it back to
    // W - 1.
    const int32 X = std::max(0, std::min(int32(W * U), W - 1));
    const int32 Y = std::max(0, std::min(int32(H * V), H - 1));
    const double Floor = Images.At(Images.FloorPlan, X, Y);
    return IsValidDepth(Floor) && Depth > Floor + MotionProbe::DepthTolerance(Depth, Floor);
}

// Returns the cached target if its size still fits, otherwise builds a new one. The old target is
// dropped only after the new one has passed its checks, so a failure returns null and leaves the
// cache unchanged.
UTextureRenderTarget2D* AcquireTarget(int32 W, int32 H)
{
    UTextureRenderTarget2D* Target = CachedTarget.Get();
    if (IsValid(Target) && Target->SizeX == W && Target->SizeY == H &&
        Target->GameThread_GetRenderTargetResource())
    {
        return Target;
    }
    Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
    Target->RenderTargetFormat = RTF_R32f;
    Target->ClearColor = FLinearColor(0.0f, 0.0f, 0.0f, 1.0f);
    Target->bAutoGenerateMips = false;
    Target->InitAutoFormat(W, H);
    Target->UpdateResourceImmediate(true);
    // Checks what was really created: the capture code relies on the exact size for indexing and
    // on a 32-bit float red channel for depths.
    if (Target->SizeX != W || Target->SizeY != H || Target->GetFormat() != PF_R32_FLOAT)
    {
        Target->MarkAsGarbage();
        return nullptr;
    }
    Target->AddToRoot();
    if (UTextureRenderTarget2D* Old = CachedTarget.Get())
    {
        Old->RemoveFromRoot();
        Old->MarkAsGarbage();
    }
    CachedTarget = Target;
    return Target;
}

// Reuses the capture component only while it is registered in the same world; a component from
// another world would draw that world's scene. Target, matrix, position and render mode are not
// set here, because the caller sets them for every probe.
USceneCaptureComponent2D* AcquireCapture(UWorld* World)
{
    USceneCaptureComponent2D* Capture = CachedCapture.Get();
    if (IsValid(Capture) && Capture->GetWorld() == World && Capture->IsRegistered())
    {
        return Capture;
    }
    Capture = NewObject<USceneCaptureComponent2D>(World);
    if (!Capture)
    {
        return nullptr;
    }
    Capture->bCaptureEveryFrame = false;
    Capture->bCaptureOnMovement = false;
    Capture->bAlwaysPersistRenderingState = false;
    Capture->CaptureSource = SCS_SceneDepth;
    Capture->ProjectionType = ECameraProjectionMode::Perspective;
    // Makes the capture use the matrix the frustum was built from, so culling and image agree on
    // what is in view.
    Capture->bUseCustomProjectionMatrix = true;
    Capture->ProfilingEventName = "MotionVisibilityProbe";
    // Only depth is read back, so lighting and post-processing passes would be wasted work.
    for (const char* Flag :
         {"Lighting", "PostProcessing", "AntiAliasing", "TemporalAA", "MotionBlur", "Bloom", "DynamicShadows",
          "ScreenSpaceReflections", "ScreenSpaceAO", "Atmosphere", "Fog", "VolumetricFog", "Translucency",
          "Particles", "Decals", "EyeAdaptation"})
    {
        Capture->SetShowFlag(Flag, false);
    }
    Capture->RegisterComponentWithWorld(World);
    if (!Capture->IsRegistered())
    {
        Capture->MarkAsGarbage();
        return nullptr;
    }
    Capture->AddToRoot();
    if (USceneCaptureComponent2D* Old = CachedCapture.Get())
    {
        Old->UnregisterComponent();
        Old->RemoveFromRoot();
        Old->MarkAsGarbage();
    }
    CachedCapture = Capture;
    return Capture;
}

// The candidates inside the camera's frustum (their boxes, or their root's point for lights and actors
// without a shown primitive); the others, and invalid actors, are marked hidden.
std::vector<FCandidateRecord> CullByFrustum(const std::vector<AActor*>& Candidates,
                                            const FProbeFrustum& Frustum, FMotionProbeResult& Result)
{
    std::vector<FCandidateRecord> Records;
    const int32 NumCandidates = int32(Candidates.size());
    for (int32 Index = 0; Index < NumCandidates; ++Index)
    {
        AActor* Actor = Candidates[size_t(Index)];
        if (!IsValid(Actor))
        {
            // Invalid actors are hidden without being counted as culled by the frustum, so the
            // counters need not add up to the number of hidden candidates.
            Result.Visible[size_t(Index)] = false;
            continue;
        }
        const FBox Bounds = Actor->GetComponentsBoundingBox(true, true);
        const FVector Origin = Bounds.IsValid ? Bounds.GetCenter() : FVector::ZeroVector;
        const FVector Extent = Bounds.IsValid ? Bounds.GetExtent() : FVector::ZeroVector;
        // Infinite or NaN bounds can be neither culled nor sampled. The candidate gets no record
        // and keeps its initial visible state.
        if (!std::isfinite(Origin.X) || !std::isfinite(Origin.Y) || !std::isfinite(Origin.Z) ||
            !std::isfinite(Extent.X) || !std::isfinite(Extent.Y) || !std::isfinite(Extent.Z))
        {
            continue;
        }
        const FVector AbsExtent(std::abs(Extent.X), std::abs(Extent.Y), std::abs(Extent.Z));
        FCandidateRecord Record;
        Record.Index = Index;
        Record.Min = Origin - AbsExtent;
        Record.Max = Origin + AbsExtent;
        Record.bPointOnly =
            Actor->FindComponentByClass<ULightComponentBase>() != nullptr || !HasShownPrimitive(*Actor);
        bool bInView;
        if (Record.bPointOnly)
        {
            const USceneComponent* Root = Actor->GetRootComponent();
            Record.TestPoint = Root ? Root->GetComponentLocation() : FVector::ZeroVector;
            bInView = Frustum.ContainsPoint(Record.TestPoint);
        }
        else
        {
            Record.TestPoint = Origin;
            bInView = Frustum.IntersectBox(Origin, AbsExtent);
        }
        if (bInView)
        {
            Records.push_back(Record);
        }
        else
        {
            Result.Visible[size_t(Index)] = false;
            ++Result.CulledByFrustum;
        }
    }
    return Records;
}
} // namespace

namespace MotionProbe
{
// The longer output side gets R pixels and the other is scaled to keep the aspect ratio, with a
// minimum of 16. With R = 960, 1920x1080 gives 960x540 and 1080x1920 gives 540x960; 10000x100
// would give 10 rows and is raised to 16.
FIntPoint ComputeCaptureSize(int32 ProbeResolution, int32 OutputWidth, int32 OutputHeight)
{
    const int32 R = std::clamp(ProbeResolution > 0 ? ProbeResolution : 960, 64, 960);
    const int64 OW = std::max(OutputWidth, 1);
    const int64 OH = std::max(OutputHeight, 1);
    // Nearest integer with halves up, in integers so 0.5 never rounds the wrong way.
    const auto Scaled = [R](int64 Num, int64 Den)
    { return int32(std::max<int64>((2 * R * Num + Den) / (2 * Den), 16)); };
    return OW >= OH ? FIntPoint(R, Scaled(OH, OW)) : FIntPoint(Scaled(OW, OH), R);
}

// Allows 0.5% of the larger depth, between 2 and 30 units: 2 up to a depth of 400, 5 at 1000, and
// 30 from 6000 on. The order of the arguments does not matter.
double DepthTolerance(double A, double B)
{
    return std::clamp(std::max(std::abs(A), std::abs(B)) * 0.005, 2.0, 30.0);
}
} // namespace MotionProbe

FMotionProbeResult UMotionVisibilityProbe::ProbeMotionVisibility(const std::vector<AActor*>& Candidates,
                                                                 const std::vector<AActor*>& Occluders,
                                                                 const FMotionProbeCamera& Camera,
                                                                 int32 ProbeResolution)
{
    FMotionProbeResult Result;
    // Everything starts visible, so a probe that fails early hides nothing. A failure after the
    // frustum test keeps that test's results, so callers must look at bSucceeded too.
    Result.Visible.assign(Candidates.size(), true);
    if (Candidates.empty())
    {
        Result.bSucceeded = true;
        return Result;
    }
    const int32 NumCandidates = int32(Candidates.size());
    UWorld* World = nullptr;
    // The first valid candidate supplies the world for the capture. If all candidates are invalid
    // the probe fails here, before any is marked hidden.
    for (AActor* Candidate : Candidates)
    {
        if (IsValid(Candidate))
        {
            World = Candidate->GetWorld();
            break;
        }
    }
    if (!World)
    {
        Result.Error = "拿不到 World，无法探测可见性";
        UE_LOG(LogMotionProbe, Error, "[MotionScan] %s（候选=%d）", Result.Error, NumCandidates);
        return Result;
    }

    const FProbeBasis Basis(Camera);
    const FMatrix Projection = MakeCaptureProjection(Camera, Basis.Near);
    const FProbeFrustum Frustum(Camera, Projection);

    const std::vector<FCandidateRecord> Records = CullByFrustum(Candidates, Frustum, Result);

    const int32 NumOccluders = int32(Occluders.size());
    // Without occluders nothing can be hidden by depth, and without records nothing is left to
    // test. The frustum result is then complete and counts as success.
    if (Occluders.empty() || Records.empty())
    {
        Result.bSucceeded = true;
        UE_LOG(LogMotionProbe, Log, "[MotionScan] 只做视锥剔除（遮挡体=%d 候选=%d 出画=%d）", NumOccluders,
               NumCandidates, Result.CulledByFrustum);
        return Result;
    }

    const FIntPoint Size =
        MotionProbe::ComputeCaptureSize(ProbeResolution, Camera.OutputWidth, Camera.OutputHeight);
    const int32 W = Size.X;
    const int32 H = Size.Y;
    UTextureRenderTarget2D* Target = AcquireTarget(W, H);
    if (!Target)
    {
        Result.Error = "深度图 RenderTarget 创建失败";
        UE_LOG(LogMotionProbe, Error, "[MotionScan] %s（请求尺寸 %dx%d R32f）", Result.Error, W, H);
        return Result;
    }
    USceneCaptureComponent2D* Capture = AcquireCapture(World);
    if (!Capture)
    {
        Result.Error = "深度探测用的 SceneCapture 创建失败";
        UE_LOG(LogMotionProbe, Error, "[MotionScan] %s", Result.Error);
        return Result;
    }
    Capture->TextureTarget = Target;
    Capture->CustomProjectionMatrix = Projection;
    Capture->SetWorldLocationAndRotation(Camera.Location, Camera.Rotation);
    Capture->PrimitiveRenderMode = ESceneCapturePrimitiveRenderMode::PRM_UseShowOnlyList;
    if (!Target->GameThread_GetRenderTargetResource())
    {
        Result.Error = "深度图资源不可用";
        UE_LOG(LogMotionProbe, Error, "[MotionScan] %s（%dx%d）", Result.Error, W, H);
        return Result;
    }

    std::vector<float> FloorPlan;
    // Both captures draw into the same target, so the occluder depths must be copied out here
    // before the second capture overwrites them.
    if (!CaptureDepth(*Capture, *Target, Occluders, "户型", W, H, FloorPlan))
    {
        Result.Error = "户型深度图读回失败";
        return Result;
    }
    int64 ValidPixels = 0;
    double MinDepth = DBL_MAX;
    double MaxDepth = -DBL_MAX;
    for (const float Depth : FloorPlan)
    {
        if (IsValidDepth(Depth))
        {
            ++ValidPixels;
            MinDepth = std::min(MinDepth, double(Depth));
            MaxDepth = std::max(MaxDepth, double(Depth));
        }
    }
    // An empty occluder image would make every sample count as exposed, and the probe would report
    // success with nothing hidden by depth. It is reported as an error instead, which also covers
    // a list holding only invalid occluders.
    if (ValidPixels == 0)
    {
        Result.Error = "深度图里没有任何户型几何，遮挡剔除无法进行";
        UE_LOG(LogMotionProbe, Error,
               "[MotionScan] %s —— 这是 bug，请把这行日志反馈：遮挡体=%d ShowOnlyActors=%d RT=%dx%d(R32f) "
               "机位=(%.1f,%.1f,%.1f) FOV=%.1f 成片=%dx%d",
               Result.Error, NumOccluders, int32(Capture->ShowOnlyActors.size()), W, H, Camera.Location.X,
               Camera.Location.Y, Camera.Location.Z, double(Camera.FOVDegrees), Camera.OutputWidth,
               Camera.OutputHeight);
        return Result;
    }

    std::vector<AActor*> RecordActors;
    RecordActors.reserve(Records.size());
    for (const FCandidateRecord& Record : Records)
    {
        // Only candidates in view are drawn. Records and RecordActors share their order, but
        // results go back through Record.Index.
        RecordActors.push_back(Candidates[size_t(Record.Index)]);
    }
    std::vector<float> CandidateDepth;
    if (!CaptureDepth(*Capture, *Target, RecordActors, "候选物体", W, H, CandidateDepth))
    {
        Result.Error = "候选物体深度图读回失败";
        return Result;
    }

    const FDepthImages Images{FloorPlan, CandidateDepth, W, H};
    for (const FCandidateRecord& Record : Records)
    {
        if (DecideHidden(Basis, Record, Images, Result.TinyOnScreen))
        {
            Result.Visible[size_t(Record.Index)] = false;
            ++Result.CulledByDepth;
        }
    }
    Result.bSucceeded = true;
    UE_LOG(LogMotionProbe, Log,
           "[MotionScan] 深度剔除完成：候选=%d 出画=%d 被户型挡=%d 走点测试=%d 遮挡体=%d RT=%dx%d "
           "户型覆盖=%.1f%% "
           "深度范围=[%.1f,%.1f] 阈值[被挡>=%.0f%% 且 露出<%.4f%%屏]",
           NumCandidates, Result.CulledByFrustum, Result.CulledByDepth, Result.TinyOnScreen, NumOccluders, W,
           H, double(ValidPixels) * 100.0 / (double(W) * H), MinDepth, MaxDepth,
           double(OccludedShareThreshold) * 100.0, double(ExposedScreenShareThreshold) * 100.0);
    return Result;
}

// Does nothing for an object that is not cached, so repeated calls are allowed. The next probe
// that needs a depth image creates both objects again.
void UMotionVisibilityProbe::ReleaseMotionProbeResources()
{
    if (USceneCaptureComponent2D* Capture = CachedCapture.Get())
    {
        // The capture lets go of the target and the listed actors first, so it no longer refers to
        // the target when that one's resource is released below.
        Capture->TextureTarget = nullptr;
        Capture->ShowOnlyActors.clear();
        Capture->UnregisterComponent();
        Capture->RemoveFromRoot();
        Capture->MarkAsGarbage();
    }
    if (UTextureRenderTarget2D* Target = CachedTarget.Get())
    {
        Target->ReleaseResource();
        Target->RemoveFromRoot();
        Target->MarkAsGarbage();
    }
    CachedCapture.Reset();
    CachedTarget.Reset();
}
