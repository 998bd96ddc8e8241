// What the technique baseline and the capture-mode recipes pin, as tables of variable names and values.
#include "CaptureMode.h"
#include "LogText.h"
#include "RenderCaptureEnv.h"

#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
// Owns one pin set and a list of the variables a test set by hand, and undoes both after the test.
// Pinned and PinnedNames report what Env has recorded, while Value reads what a variable holds
// now, so tests can check the two separately.
class TechniqueBaselineTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Pins go first. They lie at the same console priority as the values from Set, so
        // restoring them after the Unset calls could write those values back.
        Env.RestoreAll();
        // A name appears once for each Set call, so loops list it repeatedly; the later Unset
        // calls then find nothing left to remove.
        for (const FString& Name : Touched)
            IConsoleManager::Get().FindConsoleVariable(Name)->Unset(ECVF_SetByConsole);
    }
    // The name is recorded only after the lookup succeeds, which lets TearDown use its own lookup
    // unchecked. A failed ASSERT leaves this helper but not the calling test.
    void Set(const FString& Name, const FString& Value)
    {
        IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
        ASSERT_NE(Variable, nullptr) << Name;
        Variable->Set(Value, ECVF_SetByConsole);
        Touched.push_back(Name);
    }
    // Integer pins come first and float pins after them, so a comparison with a list checks the
    // order within each type but not how the two were interleaved.
    std::vector<FString> PinnedNames() const
    {
        std::vector<FString> Names;
        for (const auto& Pin : Env.GetIntPins())
            Names.push_back(Pin.Name);
        for (const auto& Pin : Env.GetFloatPins())
            Names.push_back(Pin.Name);
        return Names;
    }
    bool Pinned(const FString& Name) const
    {
        const std::vector<FString> Names = PinnedNames();
        return std::find(Names.begin(), Names.end(), Name) != Names.end();
    }
    // The name must belong to a registered variable, since the lookup result is used directly.
    static int32 Value(const char* Name)
    {
        return IConsoleManager::Get().FindConsoleVariable(Name)->GetInt();
    }

    // Shared by all cases of a test's loop, so a case has to call RestoreAll before the next one
    // looks at the pins.
    FRenderCaptureEnv Env;
    std::vector<FString> Touched;
};
} // namespace

// With the baseline switched off, Lumen with bOrdinary set is the one case here that still gets
// pins. Lumen without it and the other two techniques leave Env empty, yet the log line is
// expected in all four cases.
TEST_F(TechniqueBaselineTest, BaselineOffStillPinsTheOrdinaryLumenStillOnly)
{
    Set("r.RenderExport.Baseline", "0");
    struct FCase
    {
        ERenderCaptureTech Tech;
        bool bOrdinary;
        bool bPins;
    };
    for (const FCase Case :
         {FCase{ERenderCaptureTech::Lumen, true, true}, FCase{ERenderCaptureTech::Lumen, false, false},
          FCase{ERenderCaptureTech::RayTracing, true, false},
          FCase{ERenderCaptureTech::PathTracer, true, false}})
    {
        SCOPED_TRACE(int32(Case.Tech));
        FScopedLogCapture Log;
        ApplyTechniqueBaseline(Case.Tech, {3840, 2160}, Case.bOrdinary, Env);
        EXPECT_TRUE(
            LogHas(Log, "Baseline: optional quality overrides disabled by r.RenderExport.Baseline=0."));
        if (Case.bPins)
        {
            // The whole list is compared, so a pin that is added, dropped or moved within its type
            // fails here.
            EXPECT_EQ(PinnedNames(),
                      (std::vector<FString>{
                          "r.NGX.DLSS.Enable", "r.SampledLighting.Direct", "r.SampledLighting.Indirect",
                          "r.Lumen.ScreenProbeGather.ShortRangeAO", "r.Lumen.Reflections.BilateralFilter",
                          "r.Lumen.Reflections.ScreenSpaceReconstruction", "r.Lumen.Reflections.Temporal",
                          "r.Shadow.Denoiser", "r.NGX.DLSS.DenoiserMode", "r.TemporalAA.Upscaler"}));
            EXPECT_EQ(Value("r.Shadow.Denoiser"), 2);
            EXPECT_EQ(Value("r.NGX.DLSS.Enable"), 0);
        }
        else
        {
            EXPECT_TRUE(Env.IsEmpty());
        }
        Env.RestoreAll();
    }
}

// The limit is inclusive: 3840 x 2160 is 8294400 pixels, which pins at a threshold of 8294400 but
// not at 8294401. Zero and negative thresholds pin even a 1 x 1 or an empty output, as 1 >= 0 and
// 0 >= -5.
TEST_F(TechniqueBaselineTest, ProbeOctahedronIsPinnedFromTheThresholdOn)
{
    struct FCase
    {
        const char* Threshold;
        FIntPoint Size;
        bool bPinned;
    };
    for (const FCase Case : {FCase{"8294400", {3840, 2160}, true}, FCase{"8294401", {3840, 2160}, false},
                             FCase{"0", {1, 1}, true}, FCase{"-5", {0, 0}, true}})
    {
        SCOPED_TRACE(Case.Threshold);
        Set("r.RenderExport.Lumen.HighResThresholdPixels", Case.Threshold);
        FScopedLogCapture Log;
        ApplyTechniqueBaseline(ERenderCaptureTech::RayTracing, Case.Size, true, Env);
        EXPECT_EQ(Pinned("r.Lumen.ScreenProbeGather.TracingOctahedronResolution"), Case.bPinned);
        EXPECT_EQ(LogHas(Log, "Baseline: probe octahedron cvar pinned to 64 for output"), Case.bPinned);
        EXPECT_EQ(LogHas(Log, "Baseline: probe octahedron NOT pinned"), !Case.bPinned);
        // This line is expected whether or not the octahedron was pinned.
        EXPECT_TRUE(LogHas(Log, "Baseline(RayTracing): sampledIndirect="));
        Env.RestoreAll();
    }
    // Once the last case is restored the variable reads its unpinned 8 again, not the 64 named in
    // the log.
    EXPECT_EQ(Value("r.Lumen.ScreenProbeGather.TracingOctahedronResolution"), 8);
}

TEST_F(TechniqueBaselineTest, RayTracingRecipeDenoisersAndTheMissingSampledLightingDenoiser)
{
    struct FCase
    {
        const char* Name;
        bool bRR;
        const char* SampledLightingDenoiser;
        int32 ExpectedD;
        int32 ExpectedShadowDenoiser;
        int32 ExpectedReflectionFilters;
        int32 ExpectedSampledIndirect;
        const char* Denoising;
    };
    // Asking for 2 ends with the sampled lighting denoiser at 0, while -1 leaves it at 1, the
    // value it also has outside the recipe. Ray reconstruction takes the shadow denoiser and the
    // three reflection filters to 0 and turns sampled indirect lighting on.
    const FCase Cases[] = {
        // The "NRD" module is not part of this program: 2 falls back to the engine's denoisers.
        {"NRD asked, absent", false, "2", 0, 2, 1, 0, "denoising=Engine nrdLoaded=0"},
        {"project value", false, "-1", 1, 2, 1, 0, "denoising=Engine"},
        {"ray reconstruction overrides", true, "0", 0, 0, 0, 1, "denoising=DLSSRR"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Set("r.RenderExport.RayTracing.SampledLightingDenoiser", Case.SampledLightingDenoiser);
        FRenderCaptureParams Params;
        Params.bExpectRayReconstruction = Case.bRR;
        Params.CaptureId = "CAPTUREID";
        const std::shared_ptr<ICaptureMode> Mode = MakeCaptureMode(ERenderCaptureTech::RayTracing);
        // A new capture for each case keeps the first case's "denoising=Engine" text from
        // satisfying the second case's search.
        FScopedLogCapture Log;
        Mode->ApplyRecipe(Params, Env);
        EXPECT_EQ(Value("r.SampledLighting.Denoiser"), Case.ExpectedD);
        EXPECT_EQ(Value("r.Shadow.Denoiser"), Case.ExpectedShadowDenoiser);
        for (const char* Filter : {"r.Lumen.Reflections.ScreenSpaceReconstruction",
                                   "r.Lumen.Reflections.Temporal", "r.Lumen.Reflections.BilateralFilter"})
            EXPECT_EQ(Value(Filter), Case.ExpectedReflectionFilters) << Filter;
        EXPECT_EQ(Value("r.SampledLighting.Indirect"), Case.ExpectedSampledIndirect);
        EXPECT_EQ(Value("r.NGX.DLSS.DenoiserMode"), Case.bRR ? 1 : 0);
        EXPECT_TRUE(LogHas(Log, Case.Denoising)) << Case.Denoising;
        EXPECT_TRUE(LogHas(Log, "capture=CAPTUREID"));
        Env.RestoreAll();
        // Both variables must be back at 1 here, or a leftover pin could decide the next case's
        // result.
        EXPECT_EQ(Value("r.SampledLighting.Denoiser"), 1);
        EXPECT_EQ(Value("r.Shadow.Denoiser"), 1);
    }
}

TEST_F(TechniqueBaselineTest, LumenAndPathTracingRecipes)
{
    FRenderCaptureParams Params;
    Params.TileCount = {2, 1};
    // The 2 x 1 grid adds the AsyncCompute pin; the 1 x 1 grid below gets the downsample pin
    // alone.
    MakeCaptureMode(ERenderCaptureTech::Lumen)->ApplyRecipe(Params, Env);
    EXPECT_EQ(PinnedNames(), (std::vector<FString>{"r.Lumen.Reflections.DownsampleFactor",
                                                   "r.Lumen.Reflections.AsyncCompute"}));
    // Without this the second recipe's pins would be added to the first's and the exact list below
    // would not match.
    Env.RestoreAll();
    Params.TileCount = {1, 1};
    MakeCaptureMode(ERenderCaptureTech::Lumen)->ApplyRecipe(Params, Env);
    EXPECT_EQ(PinnedNames(), (std::vector<FString>{"r.Lumen.Reflections.DownsampleFactor"}));
    Env.RestoreAll();
    FScopedLogCapture Log;
    // These pins are left for TearDown to restore.
    MakeCaptureMode(ERenderCaptureTech::PathTracer)->ApplyRecipe(Params, Env);
    EXPECT_EQ(Value("r.PathTracing.Denoiser"), 1);
    EXPECT_EQ(Value("r.PathTracing.ProgressiveDenoise.Enabled"), 0);
    EXPECT_TRUE(LogHas(Log, "[PTSetup] spp="));
}
