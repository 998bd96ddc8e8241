// Post-process materials of a capture: the allow-list, the per-frame suppression with exact weights
// back, the depth-of-field kernel compensation, the export's own outline and the blur drawn.
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureBlendableAllowList.h"
#include "CaptureEngineFixture.h"
#include "CaptureMode.h"
#include "CaptureOutlineBlendable.h"
#include "LogText.h"

#include "Engine/GameViewportClient.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/Viewport.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

namespace
{
// Builds post-process materials and volumes in the running engine's world and remembers the
// registered asset paths, so that no test leaves a material behind for the next one to find.
class CaptureBlendablesTest : public CaptureEngineTest
{
protected:
    void TearDown() override
    {
        // The outline code keeps its instance, or the record of a failed load, from call to call.
        // Dropping it here lets the next test load its material afresh.
        ReleaseCaptureOutlineMaterial();
        for (const FString& Path : Assets)
            UnregisterAsset(Path);
        CaptureEngineTest::TearDown();
    }

    // Creates a material in the transient package but registers it under a /Game path, where code
    // that loads by path finds it. The two kernel parameters get defaults because the compensation
    // tests compare the values before and after.
    UMaterial* Material(const FString& Name, EMaterialDomain Domain = MD_PostProcess)
    {
        UMaterial* M = NewObject<UMaterial>(GetTransientPackage(), Name);
        M->MaterialDomain = Domain;
        M->ScalarParameterDefaults["KernelScale"] = 1.0f;
        M->ScalarParameterDefaults["KernelTapCap"] = 32.0f;
        // An object path names the package and then the object in it, hence the name twice:
        // "/Game/M_Blur.M_Blur".
        const FString Path = "/Game/" + Name + "." + Name;
        RegisterAsset(Path, M);
        Assets.push_back(Path);
        return M;
    }
    // The entries keep the order they are given in, which the tests rely on when they read weights
    // back by index.
    APostProcessVolume* Volume(std::vector<FWeightedBlendable> Blendables)
    {
        APostProcessVolume* V =
            Cast<APostProcessVolume>(World()->SpawnActor(APostProcessVolume::StaticClass()));
        V->Settings.WeightedBlendables.Array = std::move(Blendables);
        return V;
    }
    std::vector<FString> Assets;
};
} // namespace

TEST_F(CaptureBlendablesTest, AllowListParsingAndMatchingIgnoreCase)
{
    // Both commas and semicolons separate names, surrounding blanks are trimmed and blank entries
    // dropped. The spelling stays as typed, since case is ignored only when names are matched.
    SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "  m_blur ;M_Other, ,");
    EXPECT_EQ(ParseMaterialAllowList(), (std::vector<FString>{"m_blur", "M_Other"}));
    UMaterial* Blur = Material("M_Blur");
    UMaterialInstanceDynamic* Instance = UMaterialInstanceDynamic::Create(Blur, nullptr);
    // The lookup goes through the instance to its parent, so one entry in the list covers every
    // instance made from that material.
    EXPECT_EQ(GetBaseMaterialName(Instance), "M_Blur");
    EXPECT_EQ(GetBaseMaterialName(nullptr), "");
    SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "M_BLUR");
    EXPECT_TRUE(IsAllowListedMaterial(Instance));
    EXPECT_TRUE(IsAllowListedMaterial(Blur));
    EXPECT_FALSE(IsAllowListedMaterial(Material("M_Vignette")));
    EXPECT_FALSE(IsAllowListedMaterial(nullptr));
    SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "");
    EXPECT_FALSE(IsAllowListedMaterial(Blur));
}

// Applies the allow-list, checks the weights a frame would see, then restores them and expects the
// original values.
TEST_F(CaptureBlendablesTest, FramesZeroWhatMayNotRenderAndGiveTheExactWeightsBack)
{
    UMaterialInstanceDynamic* Blur = UMaterialInstanceDynamic::Create(Material("M_Blur"), nullptr);
    UMaterial* Other = Material("M_Other");
    // Covers the four kinds of entry: an allowed material, another one, one whose weight is zero
    // already, and a slot with no object, which is zeroed as well even when materials are allowed.
    APostProcessVolume* V =
        Volume({{0.37f, Blur}, {0.81f, Other}, {0.0f, Material("M_Off")}, {0.5f, nullptr}});
    struct FCase
    {
        // The allow-list, the capture's own permission, the four weights while the suppression is
        // in force, and a piece of the log line. An entry keeps its weight only when the
        // permission is given and the list names its material.
        const char* AllowList;
        bool bAllow;
        std::vector<float> During;
        const char* Line;
    };
    const FCase Cases[] = {
        {"M_Blur", true, {0.37f, 0.0f, 0.0f, 0.0f}, "本次放行=是 | 放行 1 张: M_Blur(obj="},
        {"M_Blur",
         false,
         {0.0f, 0.0f, 0.0f, 0.0f},
         "本次放行=否(全压 0 = 老行为) | 放行 0 张: 无 | 压 0 3 张:"},
        // An empty list: the older behaviour, every post-process material suppressed.
        {"", true, {0.0f, 0.0f, 0.0f, 0.0f}, "白名单=\"\" 本次放行=否(全压 0 = 老行为)"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.AllowList);
        SetCVar("r.RenderExport.PostProcess.MaterialAllowList", Case.AllowList);
        FScopedLogCapture Log;
        std::vector<FBlendableWeightRestore> Restore;
        ApplyBlendableAllowList(Restore, World(), Case.bAllow, true);
        std::vector<float> Weights;
        for (const FWeightedBlendable& B : V->Settings.WeightedBlendables.Array)
            Weights.push_back(B.Weight);
        // Compared without tolerance, which is possible because weights are either left alone or
        // set to exactly zero.
        EXPECT_EQ(Weights, Case.During);
        EXPECT_TRUE(LogHas(Log, Case.Line)) << Case.Line;
        // A material that was at zero before the capture is reported separately, so the log tells
        // a switched-off effect from one the export suppressed.
        EXPECT_TRUE(LogHas(Log, "权重本来就 0(未参与, 景深开关关掉就是这个): M_Off (PPV 1 个"));
        // Restoring also empties the record, so a second call would have no old weights to write
        // over later changes.
        RestoreBlendableWeights(Restore);
        EXPECT_TRUE(Restore.empty());
        Weights.clear();
        for (const FWeightedBlendable& B : V->Settings.WeightedBlendables.Array)
            Weights.push_back(B.Weight);
        EXPECT_EQ(Weights, (std::vector<float>{0.37f, 0.81f, 0.0f, 0.5f}));
    }
    // A restore record for a blendable that went away is skipped.
    std::vector<FBlendableWeightRestore> Restore;
    ApplyBlendableAllowList(Restore, World(), false, false);
    // Drops the last three entries while the record still describes them. The restore has to pass
    // over those without writing beyond the array and still give the surviving entry its 0.37.
    V->Settings.WeightedBlendables.Array.resize(1);
    RestoreBlendableWeights(Restore);
    EXPECT_EQ(V->Settings.WeightedBlendables.Array[0].Weight, 0.37f);
}

// The automatic scale is output height over reference height, held between 1 and 8: 2160 / 1080
// gives 2, 20000 / 1080 is about 18.5 and becomes 8, and 720 / 1080 is below 1 and becomes 1. A
// forced value may go up to 16, so 40 becomes 16. The logged reach is 18 pixels times the scale,
// 36 at 2 and 288 at 16.
TEST_F(CaptureBlendablesTest, KernelScaleFollowsTheOutputAgainstTheReferenceHeight)
{
    struct FCase
    {
        // Forced "0" selects the automatic scale and RefHeight "0" takes the reference from the
        // game viewport. A null Line means that no kernel line may be logged, as for an output
        // height of zero, which must not lead to a scale of zero.
        const char* AllowList;
        const char* Forced;
        const char* RefHeight;
        int32 OutputHeight;
        float Scale;
        const char* Line;
    };
    const FCase Cases[] = {
        {"M_Blur", "0", "0", 2160, 2.0f,
         "kernel scale: 2.00 (output 2160px / ref 1080px [game-viewport]), tap cap 64 => reach ~36px"},
        {"M_Blur", "0", "0", 20000, 8.0f, "[game-viewport]"},
        {"M_Blur", "0", "0", 720, 1.0f, "kernel scale: 1.00 (output 720px"},
        {"M_Blur", "0", "540", 2160, 4.0f, "ref 540px [cvar]"},
        {"M_Blur", "1", "0", 2160, 1.0f,
         "kernel scale: 1.00 (cvar=1 补偿关闭, 与视口同像素尺度; 设 0 回自动) => reach ~18px"},
        {"M_Blur", "40", "0", 2160, 16.0f, "kernel scale: 16.00 (cvar 强制) => reach ~288px"},
        {"", "0", "0", 2160, 1.0f, nullptr},
        {"M_Blur", "0", "0", 0, 1.0f, nullptr},
    };
    // Supplies the reference of 1080 for the cases without a height of their own.
    GEngine->GameViewport->GetViewport()->Resize(1920, 1080);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Line ? Case.Line : Case.AllowList);
        SetCVar("r.RenderExport.PostProcess.MaterialAllowList", Case.AllowList);
        SetCVar("r.RenderExport.PostProcess.DofKernelScale", Case.Forced);
        SetCVar("r.RenderExport.PostProcess.DofRefHeight", Case.RefHeight);
        FScopedLogCapture Log;
        // The width stays at 100 throughout; the expected scales follow from the heights alone.
        EXPECT_FLOAT_EQ(ComputeDofKernelScale({100, Case.OutputHeight}), Case.Scale);
        if (Case.Line)
            EXPECT_TRUE(LogHas(Log, Case.Line)) << Case.Line;
        else
            EXPECT_FALSE(LogHas(Log, "kernel scale"));
    }
}

// Writes the scaled kernel parameters into the instances a volume really uses and puts the old
// values back. The weightless instance and the plain material, which is no dynamic instance, stay
// untouched although the list names both.
TEST_F(CaptureBlendablesTest, CompensationWritesAllowedInstancesAndRestoresThem)
{
    UMaterialInstanceDynamic* Blur = UMaterialInstanceDynamic::Create(Material("M_Blur"), nullptr);
    UMaterialInstanceDynamic* Unweighted = UMaterialInstanceDynamic::Create(Material("M_Blur2"), nullptr);
    // An override unlike the material's default of 1.0 shows that the restore returns to the
    // instance's own value.
    Blur->SetScalarParameterValue("KernelScale", 1.5f);
    Volume({{1.0f, Blur}, {0.0f, Unweighted}, {1.0f, Material("M_Plain")}});
    SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "M_Blur,M_Blur2,M_Plain");
    // The tap cap grows with the scale: 4 times 2 gives the 8 expected below, in place of the
    // default 32.
    SetCVar("r.RenderExport.PostProcess.DofTapCap", "4");
    {
        FScopedLogCapture Log;
        std::vector<FDofParamRestore> Restore;
        ApplyDofKernelCompensation(Restore, World(), 2.0f, true);
        ApplyDofKernelCompensation(Restore, World(), 2.0f, true); // never stacks
        // Two records for one instance, one for each parameter. The second call adds none;
        // otherwise it would have saved the already scaled 2.0 as the old value and the restore
        // would bring that back.
        ASSERT_EQ(Restore.size(), 2u);
        EXPECT_EQ(Restore[0].ParameterName, "KernelScale");
        EXPECT_EQ(Restore[0].OldValue, 1.5f);
        // The scale replaces the value and does not multiply it: 1.5 becomes 2.0, not 3.0.
        EXPECT_EQ(Blur->K2_GetScalarParameterValue("KernelScale"), 2.0f);
        EXPECT_EQ(Blur->K2_GetScalarParameterValue("KernelTapCap"), 8.0f);
        EXPECT_EQ(Unweighted->K2_GetScalarParameterValue("KernelScale"), 1.0f);
        EXPECT_TRUE(LogHas(Log, "[DOF-M_Blur] 分辨率补偿: 写入 1 张 MID | " + Blur->GetName() +
                                    ": KernelScale 1.500->2.000, KernelTapCap 32.000->8.000"));
        RestoreDofKernelParams(Restore);
        EXPECT_EQ(Blur->K2_GetScalarParameterValue("KernelScale"), 1.5f);
        // The instance had no tap cap of its own before, so the value to come back to is the
        // material's default of 32.
        EXPECT_EQ(Blur->K2_GetScalarParameterValue("KernelTapCap"), 32.0f);
    }
    {
        FScopedLogCapture Log;
        std::vector<FDofParamRestore> Restore;
        // At a scale of 1 there is nothing to compensate, so no parameter is written and the
        // restore list stays empty.
        ApplyDofKernelCompensation(Restore, World(), 1.0f, true);
        EXPECT_TRUE(Restore.empty());
        EXPECT_TRUE(LogHas(Log, "[DOF-M_Blur] 分辨率补偿: 不写（scale=1.00<=1 或白名单为空）"));
        // Now the scale would call for a write but no material matches. The log then reports zero
        // instances with the likely causes, instead of staying silent.
        SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "M_Nothing");
        ApplyDofKernelCompensation(Restore, World(), 3.0f, true);
        EXPECT_TRUE(
            LogHas(Log, "写入 0 张 MID（一张都没写到：景深权重 0 / 没跑 InitDOFMID / 白名单没匹配上）"));
    }
}

// Walks the outline material through three states in turn: not found, found with the wrong domain,
// and usable. The release between the blocks matters because the outcome of an attempt is
// remembered.
TEST_F(CaptureBlendablesTest, OutlineMountsItsOwnInstanceOrReportsOnce)
{
    FSceneViewFamily Family;
    FSceneView View;
    View.Family = &Family;
    const FString Path = "/Game/M_Outline.M_Outline";
    SetCVar("r.RenderExport.PostProcess.SelectionOutlineMaterial", Path);
    {
        FScopedLogCapture Log;
        FCaptureViewSettings Settings;
        ApplyCaptureOutline(View, Settings, true);
        // The second call stands for a later frame of the same capture; it must fail quietly, so
        // the count below stays at one.
        ApplyCaptureOutline(View, Settings, true);
        EXPECT_TRUE(Settings.Blendables.empty());
        EXPECT_EQ(
            LogCount(Log,
                     "[Capture-Outline] 描边材质加载不到，本次出图不画描边: \"/Game/M_Outline.M_Outline\""),
            1);
        // Forgets the failed load, without which the material registered next would not be tried.
        ReleaseCaptureOutlineMaterial();
    }
    // The asset can now be loaded, but a surface material cannot serve as a post-process blendable
    // and has to be turned down.
    Material("M_Outline", MD_Surface);
    {
        FScopedLogCapture Log;
        FCaptureViewSettings Settings;
        ApplyCaptureOutline(View, Settings, true);
        EXPECT_TRUE(Settings.Blendables.empty());
        EXPECT_TRUE(LogHas(Log, "不是后处理材质(Material Domain != Post Process)"));
        ReleaseCaptureOutlineMaterial();
    }
    // Changes the registered material in place, so the same path now leads to a usable one.
    Cast<UMaterial>(FindRegisteredAsset(Path))->MaterialDomain = MD_PostProcess;
    {
        FScopedLogCapture Log;
        FCaptureViewSettings Settings;
        ApplyCaptureOutline(View, Settings, true);
        ASSERT_EQ(Settings.Blendables.size(), 1u);
        EXPECT_EQ(Settings.Blendables[0].Weight, 1.0f);
        UMaterialInstanceDynamic* Instance = Cast<UMaterialInstanceDynamic>(Settings.Blendables[0].Object);
        ASSERT_NE(Instance, nullptr);
        // The root set keeps the instance from being garbage-collected while the outline code
        // holds it between frames.
        EXPECT_TRUE(Instance->IsRooted());
        // r.CustomDepth is 1 here: mounted, with the warning suffix.
        EXPECT_TRUE(LogHas(Log,
                           "[Capture-Outline] 挂上自己的描边材质 \"/Game/M_Outline.M_Outline\" (location=0, "
                           "r.CustomDepth=1 ← 不是 3，stencil 没写，描边会是空的)"));
        // With the variable at 0 a new view gets no outline, even though the instance mounted
        // before still exists.
        SetCVar("r.RenderExport.PostProcess.SelectionOutline", "0");
        FCaptureViewSettings Off;
        ApplyCaptureOutline(View, Off, false);
        EXPECT_TRUE(Off.Blendables.empty());
        ReleaseCaptureOutlineMaterial();
        // The release takes the instance out of the root set. Reading it here relies on the object
        // not having been collected yet.
        EXPECT_FALSE(Instance->IsRooted());
    }
}

// Separates two lifetimes: kernel parameters are written once and stay until the session is
// released, whereas weights are zeroed only around a frame and are back in place between frames.
TEST_F(CaptureBlendablesTest, ACaptureSuppressesPerFrameAndRestoresTheKernelAtRelease)
{
    // A viewport 16 pixels high against an output of 32 gives the kernel scale of 2 expected
    // below.
    GEngine->GameViewport->GetViewport()->Resize(16, 16);
    SetCVar("r.RenderExport.PostProcess.DofRefHeight", "0");
    UMaterialInstanceDynamic* Blur = UMaterialInstanceDynamic::Create(Material("M_Blur"), nullptr);
    APostProcessVolume* V = Volume({{1.0f, Blur}, {0.6f, Material("M_Other")}});
    FScopedLogCapture Log;
    URenderCaptureSession* Session = Still({32, 32}, {1, 1}, ERenderOutputFormat::PNG, Project.Path("pp.png"),
                                           ERenderCaptureTech::Lumen, 2);
    ASSERT_NE(Session, nullptr);
    EXPECT_FLOAT_EQ(Session->GetDofKernelScale(), 2.0f);
    TickPastCooldown(Session);
    // The compensation is in place once the cooldown has passed and stays for the rest of the
    // capture.
    EXPECT_EQ(Blur->K2_GetScalarParameterValue("KernelScale"), 2.0f);
    // Between frames the volume holds its own weights.
    EXPECT_EQ(V->Settings.WeightedBlendables.Array[1].Weight, 0.6f);
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Success);
    // Back to the material's default, as the instance had no override when the capture began.
    EXPECT_EQ(Blur->K2_GetScalarParameterValue("KernelScale"), 1.0f);
    EXPECT_EQ(V->Settings.WeightedBlendables.Array[1].Weight, 0.6f);
    // The allow-list line comes with the first frame only.
    EXPECT_EQ(LogCount(Log, "[DOF-M_Blur] 后处理材质: 白名单=\"M_Blur\" 本次放行=是 | 放行 1 张"), 1);
    EXPECT_TRUE(LogHas(Log, "压 0 1 张: M_Other(w=0.60)"));
}

// The renderer draws an allowed depth-of-field material of a volume into the export: the sky, being
// infinitely far, is blurred by the full reach; suppressed or weightless, the image is the plain one.
TEST_F(CaptureBlendablesTest, AnExportDrawsTheAllowedBlurOfAVolume)
{
    // Its own package: the renderer picks the pass by the base material's exact name.
    UMaterial* Blur = NewObject<UMaterial>(CreatePackage("/Game/CaptureBlurTest"), "M_Blur");
    Blur->MaterialDomain = MD_PostProcess;
    // Puts the material right after the engine's depth-of-field step in the post-process chain.
    Blur->BlendableLocation = BL_SceneColorAfterDOF;
    Blur->ScalarParameterDefaults = {{"KernelScale", 1.0f}, {"KernelTapCap", 64.0f},
                                     {"Instensity", 1.0f},  {"FocalDistance", 0.0f},
                                     {"Width", 0.0f},       {"TransitionWidth", 100.0f}};
    UMaterialInstanceDynamic* Focus = UMaterialInstanceDynamic::Create(Blur, nullptr);
    // Overrides the material's default of 0 on the instance alone, so the focus lies at 200 and
    // the sky far behind it.
    Focus->SetScalarParameterValue("FocalDistance", 200.0f);
    APostProcessVolume* V = Volume({{1.0f, Focus}});
    // An unbound volume applies everywhere, so the capture camera need not stand inside it.
    V->bUnbound = true;
    // Runs one still to its end and reads the written file back, so the comparisons cover the
    // saved image and not just the render target.
    const auto Capture = [&](const FString& Name)
    {
        URenderCaptureSession* Session = Still(FIntPoint(48, 32), FIntPoint(1, 1), ERenderOutputFormat::PNG,
                                               Project.Path(Name), ERenderCaptureTech::Lumen, 1);
        EXPECT_NE(Session, nullptr);
        // An EXPECT does not end the function, and an ASSERT cannot be used in one that returns a
        // value, so a failed start leaves here with an empty image.
        if (!Session)
            return cv::Mat();
        EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success) << Session->GetLastError();
        return cv::imread(Project.Path(Name), cv::IMREAD_COLOR);
    };
    const cv::Mat Blurred = Capture("blurred.png");
    SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "");
    const cv::Mat Suppressed = Capture("suppressed.png");
    SetCVar("r.RenderExport.PostProcess.MaterialAllowList", "M_Blur");
    // The material is allowed again but has no weight, which must look the same as suppressing it.
    V->Settings.WeightedBlendables.Array[0].Weight = 0.0f;
    const cv::Mat Weightless = Capture("weightless.png");
    // These two stop the test, because the norms below cannot be taken over an empty image or over
    // images of different sizes.
    ASSERT_FALSE(Blurred.empty());
    ASSERT_EQ(Blurred.size(), Suppressed.size());
    // The infinity norm is the largest difference of any channel, so zero means that the two
    // images are identical.
    EXPECT_EQ(cv::norm(Suppressed, Weightless, cv::NORM_INF), 0.0);
    // The sky's gradient is smoothed: neighbouring pixels differ less, and the image is not the plain one.
    EXPECT_GT(cv::norm(Blurred, Suppressed, cv::NORM_L1) / double(Blurred.total()), 1.0);
    cv::Mat BlurredDx, PlainDx;
    // The derivative is stored as floats because falling edges give negative values, which an
    // 8-bit image would clip to zero.
    cv::Sobel(Blurred, BlurredDx, CV_32F, 1, 0);
    cv::Sobel(Suppressed, PlainDx, CV_32F, 1, 0);
    // Compares the summed strength of the horizontal edges. A change in brightness alone could
    // pass the difference check above, but a blur must also lower this sum.
    EXPECT_LT(cv::norm(BlurredDx, cv::NORM_L1), cv::norm(PlainDx, cv::NORM_L1));
}
