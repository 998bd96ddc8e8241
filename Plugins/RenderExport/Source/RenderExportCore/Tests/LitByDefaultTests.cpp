// A scene built the way a script builds it (web-import box meshes without a material, one light at
// its defaults) renders lit in every technique, as bright as the path tracer's reference.
#include "BoxRecord.h"
#include "StillImageDecode.h"

#include "CaptureEngineFixture.h"
#include "PassThroughCaptureTest.h"

#include "Components/LightComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "GameFramework/Actor.h"
#include "PathTracingDenoiser.h"
#include "QMStaticMeshActor.h"
#include "RenderGraphUtils.h"

#include <cmath>

namespace
{
enum class ELightSetup
{
    PointDefaults,
    PointTenCandelas,
    DirectionalDefaults,
};
} // namespace

class LitByDefaultTest : public PassThroughCaptureTest, public testing::WithParamInterface<ELightSetup>
{
protected:
    void SetUp() override
    {
        PassThroughCaptureTest::SetUp();
        // No sky: the light alone lights the scene, as in the script's scene.
        SetCVar("r.Velmora.DirectionOnlySky", "0");
    }

    AQMStaticMeshActor* SpawnBox(const FVector& Min, const FVector& Max)
    {
        AQMStaticMeshActor* Actor = World()->SpawnActor<AQMStaticMeshActor>();
        Actor->MeshInfos = {BoxRecord(Min, Max)};
        Actor->InitMesh();
        return Actor;
    }

    void SpawnLight(ELightSetup Setup)
    {
        AActor* Actor = World()->SpawnActor<AActor>();
        if (Setup == ELightSetup::DirectionalDefaults)
        {
            Actor->AddComponentByClass(UDirectionalLightComponent::StaticClass(), false, FTransform(), false);
            Actor->SetActorRotation(FRotator(-50, 30, 0));
            return;
        }
        auto* Point = Cast<UPointLightComponent>(
            Actor->AddComponentByClass(UPointLightComponent::StaticClass(), false, FTransform(), false));
        ASSERT_NE(Point, nullptr);
        if (Setup == ELightSetup::PointTenCandelas)
        {
            Point->SetIntensityUnits(ELightUnits::Candelas);
            Point->SetIntensity(10.0f);
        }
        Actor->SetActorLocation(FVector(0, 0, 300));
    }

    // The camera of the script's stills (at half their size); EXR keeps the radiance unclipped for the
    // comparison.
    FLinearStill Capture(ERenderCaptureTech Tech, const FString& Name, int32 Spp, int32 MaxBounces)
    {
        const FString Path = Project.Path(Name + ".exr");
        return FinishStill(URenderExportLibrary::CaptureStill(
                               World(), {160, 90}, {1, 1}, FVector(-600, 0, 250), FRotator(-20, 0, 0), 90.0f,
                               ERenderOutputFormat::EXR, Path, Tech, 4, false, 1.0f, Spp, 0.0f, false, 10.0f,
                               false, EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f,
                               MaxBounces, false, EStillUpscaleInputResolution::Auto, false, false),
                           Path);
    }
};

TEST_P(LitByDefaultTest, EveryTechniqueMatchesThePathTracedReference)
{
    AQMStaticMeshActor* Floor = SpawnBox(FVector(-500, -500, -10), FVector(500, 500, 0));
    AQMStaticMeshActor* Cube = SpawnBox(FVector(-50, -50, 0), FVector(50, 50, 100));
    SpawnLight(GetParam());
    for (int32 Frame = 0; Frame < 5; ++Frame)
        Loop.Tick();
    for (AQMStaticMeshActor* Actor : {Floor, Cube})
    {
        const UStaticMesh* Mesh = Actor->GetStaticMeshComponent()->GetStaticMesh();
        ASSERT_TRUE(Mesh && Mesh->HasValidRenderData());
        // The script assigned no material: the slot is empty and the default material draws it.
        EXPECT_EQ(Actor->GetStaticMeshComponent()->GetMaterial(0), nullptr);
    }

    // Converged references: all bounces for the path tracer and Lumen's stand-in, direct light only
    // for RayTracing, which has no diffuse interreflection.
    const FLinearStill Converged = Capture(ERenderCaptureTech::PathTracer, "reference", 64, -1);
    const FLinearStill DirectOnly = Capture(ERenderCaptureTech::PathTracer, "reference-direct", 64, 1);
    ASSERT_EQ(Converged.Rgb.size(), size_t(160 * 90 * 3));
    ASSERT_EQ(DirectOnly.Rgb.size(), Converged.Rgb.size());
    // Lit, not black: a mean of a fiftieth of white is some 40 of 255 in an sRGB still.
    ASSERT_GT(Converged.MeanLuminance(), 0.02);
    ASSERT_LT(DirectOnly.MeanLuminance(), Converged.MeanLuminance());

    struct FCase
    {
        ERenderCaptureTech Tech;
        const char* Name;
        const FLinearStill* Reference;
        int32 Spp;
        // Relative: the path tracer at 16 samples within its noise; RayTracing's direct light within
        // its soft-shadow noise; Lumen within what its one diffuse bounce leaves out.
        double Tolerance;
    };
    for (const FCase& Case : {FCase{ERenderCaptureTech::PathTracer, "PathTracer", &Converged, 16, 0.04},
                              FCase{ERenderCaptureTech::RayTracing, "RayTracing", &DirectOnly, 0, 0.05},
                              FCase{ERenderCaptureTech::Lumen, "Lumen", &Converged, 0, 0.15}})
    {
        SCOPED_TRACE(Case.Name);
        const FLinearStill Image = Capture(Case.Tech, Case.Name, Case.Spp, -1);
        ASSERT_EQ(Image.Rgb.size(), Converged.Rgb.size());
        const double Expected = Case.Reference->MeanLuminance();
        EXPECT_NEAR(Image.MeanLuminance(), Expected, Expected * Case.Tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, LitByDefaultTest,
                         testing::Values(ELightSetup::PointDefaults, ELightSetup::PointTenCandelas,
                                         ELightSetup::DirectionalDefaults),
                         [](const testing::TestParamInfo<ELightSetup>& Info)
                         {
                             switch (Info.param)
                             {
                             case ELightSetup::PointDefaults:
                                 return "PointAtDefaults";
                             case ELightSetup::PointTenCandelas:
                                 return "PointTenCandelas";
                             default:
                                 return "DirectionalAtDefaults";
                             }
                         });
