// The exposure a still asks for scales what every technique writes, in every format.
#include "StillImageDecode.h"

#include "CaptureEngineFixture.h"
#include "PassThroughCaptureTest.h"

#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
// Encodes one linear channel with the sRGB curve, so that a decoded PNG and its expected value can
// be compared in the space where the 8-bit steps are even.
float LinearToSrgb(float Linear)
{
    // Clamping lets bright pixels match a saturated PNG: radiance 3.0 at scale 1/1.2 gives 2.5,
    // which encodes as 1.0 just as stored white does.
    const float C = std::clamp(Linear, 0.0f, 1.0f);
    return C <= 0.0031308f ? C * 12.92f : 1.055f * std::pow(C, 1.0f / 2.4f) - 0.055f;
}

// A default-constructed request has the fixed EV off and a default exposure; the test uses it for
// the radiance baseline.
struct FExposureRequest
{
    bool bFixed = false;
    float EV100 = 1.0f;
    FRenderCaptureExposure Exposure;
};

const char* TechName(ERenderCaptureTech Tech)
{
    return Tech == ERenderCaptureTech::Lumen        ? "Lumen"
           : Tech == ERenderCaptureTech::RayTracing ? "RayTracing"
                                                    : "PathTracer";
}
} // namespace

class CaptureExposureTest : public PassThroughCaptureTest
{
protected:
    // A small still of the test sky with the given exposure; the decoded image (empty on failure).
    FLinearStill Capture(ERenderCaptureTech Tech, ERenderOutputFormat Format, const FExposureRequest& Request,
                         const FString& Name)
    {
        // The extension keeps the EXR and the PNG of one case apart, since both are captured under
        // the same name.
        const FString Path = Project.Path(Name + (Format == ERenderOutputFormat::EXR ? ".exr" : ".png"));
        return FinishStill(URenderExportLibrary::CaptureStill(
                               World(), {24, 16}, {1, 1}, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f,
                               Format, Path, Tech, 2, Request.bFixed, Request.EV100, 4, 0.0f, false, 10.0f,
                               false, EImageExportFormat::PNG, true, Request.Exposure, -1.0f, -1, false,
                               EStillUpscaleInputResolution::Auto, false, false),
                           Path);
    }
};

TEST_F(CaptureExposureTest, FixedEV100AndManualBiasScaleEveryTechniqueAndFormat)
{
    FRenderCaptureExposure ManualMinusTwo;
    ManualMinusTwo.bOverride = true;
    ManualMinusTwo.Method = AEM_Manual;
    ManualMinusTwo.Bias = -2.0f;
    struct FCase
    {
        const char* Name;
        FExposureRequest Request;
        // Expected factor from scene radiance to stored value: EV 3 gives 1 / (1.2 * 8) = 1 / 9.6,
        // and a bias of -2 gives 0.25.
        float Scale;
    };
    // EV100 fixes the scale at 1 / (1.2 * 2^EV100); a manual bias at 2^Bias.
    const FCase Cases[] = {{"ev0", {true, 0.0f, {}}, 1.0f / 1.2f},
                           {"ev3", {true, 3.0f, {}}, 1.0f / 9.6f},
                           {"ev5", {true, 5.0f, {}}, 1.0f / 38.4f},
                           {"bias-2", {false, 1.0f, ManualMinusTwo}, 0.25f}};
    for (const ERenderCaptureTech Tech :
         {ERenderCaptureTech::Lumen, ERenderCaptureTech::RayTracing, ERenderCaptureTech::PathTracer})
    {
        SCOPED_TRACE(TechName(Tech));
        // Without an exposure the still holds the scene's linear radiance.
        const FLinearStill Radiance =
            Capture(Tech, ERenderOutputFormat::EXR, {}, Printf("%s-radiance", TechName(Tech)));
        ASSERT_EQ(Radiance.Rgb.size(), size_t(24 * 16 * 3));
        // A black baseline would make each expected value zero, and then a wrong scale could not
        // be told from a right one.
        ASSERT_GT(Radiance.MeanLuminance(), 0.05);
        for (const FCase& Case : Cases)
            for (const ERenderOutputFormat Format : {ERenderOutputFormat::EXR, ERenderOutputFormat::PNG})
            {
                const bool bExr = Format == ERenderOutputFormat::EXR;
                SCOPED_TRACE(Printf("%s %s", Case.Name, bExr ? "exr" : "png"));
                const FLinearStill Image =
                    Capture(Tech, Format, Case.Request, Printf("%s-%s", TechName(Tech), Case.Name));
                // The sizes must agree before the loop indexes both images; an empty image from a
                // failed capture would otherwise pass with no mismatches.
                ASSERT_EQ(Image.Rgb.size(), Radiance.Rgb.size());
                int32 Mismatches = 0;
                for (size_t I = 0; I < Image.Rgb.size(); ++I)
                {
                    // EXR values may differ by 0.2 % of the expected value; below 0.01 the
                    // allowance stays at 2e-5, so that near-black pixels are not held to a
                    // vanishing tolerance. The PNG limit is slightly over one step to absorb float
                    // rounding.
                    const float Expected = Radiance.Rgb[I] * Case.Scale;
                    // EXR: half floats (11 bits). PNG: one 8-bit sRGB step.
                    const bool bMatch =
                        bExr
                            ? std::abs(Image.Rgb[I] - Expected) <= 2e-3f * std::max(Expected, 1e-2f)
                            : std::abs(LinearToSrgb(Image.Rgb[I]) - LinearToSrgb(Expected)) <= 1.01f / 255.0f;
                    Mismatches += bMatch ? 0 : 1;
                }
                EXPECT_EQ(Mismatches, 0);
            }
    }
}
