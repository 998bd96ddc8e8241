// The post-process material passes: the depth-of-field blur against OpenCV's convolution with the same
// disc, its focus band and tiling, the outline ring against OpenCV's dilation, and the passes drawn
// from a view's blendables over a real scene.
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgproc.hpp>

#include "PostProcessMaterialPasses.h"

#include "RenderTestScenes.h"
#include "SceneDepthPass.h"

#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace RendererTest;

namespace
{
// The disc of taps dx^2 + dy^2 <= r^2 as a normalised OpenCV kernel.
cv::Mat DiscKernel(float Radius, bool bNormalise)
{
    const int32 Half = int32(std::floor(Radius));
    cv::Mat Kernel = cv::Mat::zeros(2 * Half + 1, 2 * Half + 1, CV_32F);
    for (int32 Y = -Half; Y <= Half; ++Y)
        for (int32 X = -Half; X <= Half; ++X)
            if (double(X) * X + double(Y) * Y <= double(Radius) * Radius)
                Kernel.at<float>(Y + Half, X + Half) = 1.0f;
    if (bNormalise)
        Kernel /= cv::sum(Kernel)[0];
    return Kernel;
}

FRenderImage StepEdge(int32 W, int32 H, int32 EdgeX)
{
    FRenderImage Image(W, H);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Image.At(X, Y) =
                X < EdgeX ? FLinearColor(0.1f, 0.2f, 0.3f, 1.0f) : FLinearColor(2.0f, 1.0f, 0.5f, 1.0f);
    return Image;
}

// A blur whose radius is Radius everywhere at depth 1000 (focus at 100, no band).
FBlurPassParams FixedRadius(float Radius)
{
    FBlurPassParams Params;
    Params.FocalDistance = 100.0f;
    Params.Width = 0.0f;
    Params.TransitionWidth = 1.0f;
    Params.KernelScale = Radius / 18.0f;
    return Params;
}
} // namespace

TEST(BlurPass, AStepEdgeAtOneDepthEqualsOpenCVsConvolutionWithTheSameDisc)
{
    constexpr int32 W = 48, H = 20;
    for (const float Radius : {1.0f, 2.5f, 6.0f, 11.3f})
    {
        SCOPED_TRACE(Radius);
        const FRenderImage In = StepEdge(W, H, 21);
        const std::vector<float> Depth(size_t(W) * H, 1000.0f);
        FRenderImage Out;
        ApplyBlurPass(In, Depth, FixedRadius(Radius), Out);
        cv::Mat Src(H, W, CV_32FC4, const_cast<FLinearColor*>(In.Pixels.data()));
        cv::Mat Expected;
        cv::filter2D(Src, Expected, -1, DiscKernel(Radius, true), cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        double Worst = 0.0;
        for (int32 Y = 0; Y < H; ++Y)
            for (int32 X = 0; X < W; ++X)
            {
                const cv::Vec4f E = Expected.at<cv::Vec4f>(Y, X);
                const FLinearColor& G = Out.At(X, Y);
                Worst = std::max({Worst, double(std::fabs(E[0] - G.R)), double(std::fabs(E[1] - G.G)),
                                  double(std::fabs(E[2] - G.B)), double(std::fabs(E[3] - G.A))});
            }
        EXPECT_LT(Worst, 1e-5); // float kernel weights against a double sum
    }
}

TEST(BlurPass, RadiusFollowsTheFocusBandAndTheKernelScale)
{
    FBlurPassParams Params;
    Params.FocalDistance = 500.0f;
    Params.Width = 50.0f;
    Params.TransitionWidth = 100.0f;
    struct FCase
    {
        float Depth;
        float Radius;
    };
    const FCase Cases[] = {
        {500.0f, 0.0f},  {550.0f, 0.0f},  {449.0f, 0.18f},          {600.0f, 9.0f},
        {650.0f, 18.0f}, {300.0f, 18.0f}, {SceneDepthNoHit, 18.0f}, // the sky is infinitely far
    };
    for (const FCase& Case : Cases)
        EXPECT_NEAR(ComputeBlurRadius(Params, Case.Depth), Case.Radius, 1e-4f) << Case.Depth;

    // An export twice as tall writes twice the kernel scale: every radius doubles.
    FBlurPassParams Doubled = Params;
    Doubled.KernelScale = 2.0f;
    for (const FCase& Case : Cases)
        EXPECT_NEAR(ComputeBlurRadius(Doubled, Case.Depth), 2.0f * Case.Radius, 2e-4f) << Case.Depth;

    // Intensity scales, a step without a transition, and no focal distance switches it off.
    FBlurPassParams Half = Params;
    Half.Intensity = 0.5f;
    EXPECT_NEAR(ComputeBlurRadius(Half, 1000.0f), 9.0f, 1e-4f);
    FBlurPassParams Step = Params;
    Step.TransitionWidth = 0.0f;
    EXPECT_EQ(ComputeBlurRadius(Step, 551.0f), 18.0f);
    EXPECT_EQ(ComputeBlurRadius(Step, 549.0f), 0.0f);
    FBlurPassParams Off = Params;
    Off.FocalDistance = 0.0f;
    EXPECT_EQ(ComputeBlurRadius(Off, 5000.0f), 0.0f);

    // Pixels in the band stay exactly as they were; those beyond it are blurred.
    constexpr int32 W = 40, H = 8;
    const FRenderImage In = StepEdge(W, H, 20);
    std::vector<float> Depth(size_t(W) * H);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Depth[size_t(Y) * W + X] = Y < H / 2 ? 520.0f : 2000.0f;
    FRenderImage Out;
    ApplyBlurPass(In, Depth, Params, Out);
    EXPECT_EQ(Out.At(20, 1).R, In.At(20, 1).R);
    EXPECT_EQ(Out.At(19, 1).R, In.At(19, 1).R);
    EXPECT_NE(Out.At(20, 6).R, In.At(20, 6).R);
}

TEST(BlurPass, BadParametersAreCleaned)
{
    const float NaN = std::nanf("");
    struct FCase
    {
        const char* Name;
        FBlurPassParams In;
        FBlurPassParams Expected;
    };
    const auto With = [](auto Set)
    {
        FBlurPassParams P;
        Set(P);
        return P;
    };
    const FCase Cases[] = {
        {"scale 0", With([](auto& P) { P.KernelScale = 0.0f; }), With([](auto& P) { P.KernelScale = 1.0f; })},
        {"scale -3", With([](auto& P) { P.KernelScale = -3.0f; }),
         With([](auto& P) { P.KernelScale = 1.0f; })},
        {"scale NaN", With([&](auto& P) { P.KernelScale = NaN; }),
         With([](auto& P) { P.KernelScale = 1.0f; })},
        {"tap cap 4", With([](auto& P) { P.KernelTapCap = 4.0f; }),
         With([](auto& P) { P.KernelTapCap = 8.0f; })},
        {"intensity 3", With([](auto& P) { P.Intensity = 3.0f; }), With([](auto& P) { P.Intensity = 1.0f; })},
        {"intensity -1", With([](auto& P) { P.Intensity = -1.0f; }),
         With([](auto& P) { P.Intensity = 0.0f; })},
        {"focus inf", With([](auto& P) { P.FocalDistance = INFINITY; }), FBlurPassParams()},
    };
    for (const FCase& Case : Cases)
    {
        const FBlurPassParams Got = SanitizeBlurParams(Case.In);
        EXPECT_EQ(Got.KernelScale, Case.Expected.KernelScale) << Case.Name;
        EXPECT_EQ(Got.KernelTapCap, Case.Expected.KernelTapCap) << Case.Name;
        EXPECT_EQ(Got.Intensity, Case.Expected.Intensity) << Case.Name;
        EXPECT_EQ(Got.FocalDistance, Case.Expected.FocalDistance) << Case.Name;
    }
    // A depth buffer of the wrong size leaves the image as it was.
    const FRenderImage In = StepEdge(8, 4, 4);
    FRenderImage Out;
    ApplyBlurPass(In, std::vector<float>(3, 1000.0f), FixedRadius(3.0f), Out);
    EXPECT_EQ(Out.Pixels.size(), In.Pixels.size());
    EXPECT_EQ(Out.At(3, 2).R, In.At(3, 2).R);
}

// Tiles rendered with an apron at least the blur's reach give the untiled image in their core.
TEST(BlurPass, ATileWithItsApronEqualsTheUntiledImage)
{
    constexpr int32 W = 64, H = 40, Apron = 14; // reach 18 x 0.7 = 12.6
    FRenderImage In(W, H);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            In.At(X, Y) = FLinearColor(float((X * 7 + Y * 3) % 11), float(X % 5), float(Y % 3), 1.0f);
    std::vector<float> Depth(size_t(W) * H);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Depth[size_t(Y) * W + X] = 300.0f + 20.0f * float(X % 9);
    FBlurPassParams Params;
    Params.FocalDistance = 320.0f;
    Params.Width = 10.0f;
    Params.TransitionWidth = 60.0f;
    Params.KernelScale = 0.7f;
    FRenderImage Whole;
    ApplyBlurPass(In, Depth, Params, Whole);

    // The tile whose core is columns 32..63, rows 0..19, rendered with its apron clipped to the frame.
    const int32 X0 = 32 - Apron, Y0 = 0, TW = W - X0, TH = 20 + Apron;
    FRenderImage Tile(TW, TH);
    std::vector<float> TileDepth(size_t(TW) * TH);
    for (int32 Y = 0; Y < TH; ++Y)
        for (int32 X = 0; X < TW; ++X)
        {
            Tile.At(X, Y) = In.At(X0 + X, Y0 + Y);
            TileDepth[size_t(Y) * TW + X] = Depth[size_t(Y0 + Y) * W + X0 + X];
        }
    FRenderImage TileOut;
    ApplyBlurPass(Tile, TileDepth, Params, TileOut);
    for (int32 Y = 0; Y < 20; ++Y)
        for (int32 X = 32; X < W; ++X)
        {
            const FLinearColor& A = Whole.At(X, Y);
            const FLinearColor& B = TileOut.At(X - X0, Y - Y0);
            ASSERT_NEAR(A.R, B.R, 1e-5f) << X << "," << Y;
            ASSERT_NEAR(A.G, B.G, 1e-5f) << X << "," << Y;
        }
}

namespace
{
// Outlines a background image over Stencil and counts the pixels that differ from OpenCV's dilation of
// the stencil mask with the same disc, minus the silhouette; RingPixels is the dilation's ring size.
int32 OutlineMismatches(const std::vector<int32>& Stencil, int32 W, int32 H, int32 Width, int32& RingPixels)
{
    cv::Mat Mask = cv::Mat::zeros(H, W, CV_8U);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Mask.at<uint8>(Y, X) = Stencil[size_t(Y) * W + X] != 0;
    const FLinearColor Background(0.2f, 0.2f, 0.2f, 1.0f);
    FRenderImage Image(W, H, Background);
    FOutlinePassParams Params;
    Params.Width = Width;
    ApplyOutlinePass(Image, Stencil, Params);
    cv::Mat Element;
    DiscKernel(float(Width), false).convertTo(Element, CV_8U);
    cv::Mat Dilated;
    cv::dilate(Mask, Dilated, Element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    int32 Mismatches = 0;
    RingPixels = 0;
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            const bool bRing = Dilated.at<uint8>(Y, X) && !Mask.at<uint8>(Y, X);
            RingPixels += bRing;
            const FLinearColor Expected = bRing ? Params.Color : Background;
            Mismatches += !(Image.At(X, Y) == Expected);
        }
    return Mismatches;
}
} // namespace

TEST(OutlinePass, TheRingAroundTheStencilEqualsOpenCVsDilationMinusTheSilhouette)
{
    constexpr int32 W = 50, H = 36;
    std::vector<int32> Stencil(size_t(W) * H, 0);
    // A disc, a thin bar touching the border and a single pixel.
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            const bool bDisc = (X - 15) * (X - 15) + (Y - 18) * (Y - 18) <= 49;
            const bool bBar = X >= 30 && X <= 32 && Y <= 20;
            const bool bDot = X == 44 && Y == 30;
            if (bDisc || bBar || bDot)
                Stencil[size_t(Y) * W + X] = bDot ? 7 : 1;
        }
    for (const int32 Width : {1, 2, 3, 5, 12})
    {
        SCOPED_TRACE(Width);
        int32 RingPixels = 0;
        EXPECT_EQ(OutlineMismatches(Stencil, W, H, Width, RingPixels), 0);
        EXPECT_GT(RingPixels, 0);
    }
    // Width 0 draws nothing; widths above 64 are clamped.
    const FLinearColor Background(0.2f, 0.2f, 0.2f, 1.0f);
    FRenderImage Image(W, H, Background);
    FOutlinePassParams None;
    None.Width = 0;
    ApplyOutlinePass(Image, Stencil, None);
    EXPECT_TRUE(Image.At(15, 9) == Background);
}

// The pass works in bands of rows over rows padded to whole chunks: rings crossing band edges, rows
// whose width is no whole number of chunks, stencil at every border and stencil-free bands between.
TEST(OutlinePass, RingsAcrossBandsAndRaggedRowsEqualOpenCVsDilation)
{
    constexpr int32 W = 301, H = 389;
    std::vector<int32> Stencil(size_t(W) * H, 0);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            const bool bBlock = (X / 23) % 3 == 0 && (Y / 17) % 4 == 0 && (X * 7 + Y * 13) % 29 > 3;
            const bool bDot = (X * 31 + Y * 17) % 997 == 0;
            const bool bBorder = (X == 0 || X == W - 1 || Y == 0 || Y == H - 1) && (X + Y) % 41 < 5;
            const bool bGap = Y >= 200 && Y < 330; // a stencil-free stretch wider than a band
            if ((bBlock || bDot || bBorder) && !bGap)
                Stencil[size_t(Y) * W + X] = 1 + (X + Y) % 3;
        }
    for (const int32 Width : {1, 2, 8, 9, 31, 64})
    {
        SCOPED_TRACE(Width);
        int32 RingPixels = 0;
        EXPECT_EQ(OutlineMismatches(Stencil, W, H, Width, RingPixels), 0);
        EXPECT_GT(RingPixels, 0);
    }
}

// The passes a view's blendables ask for, over a real scene: a box drawn into custom depth.
class PostProcessMaterialsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        FMeshPrimitiveDesc Box = MakeBox(FVector3f(10, 30, 30), MakeDiffuse(0.5f));
        Box.LocalToWorld = FTransform(FVector(300, 0, 0));
        Box.bRenderCustomDepth = true;
        Box.CustomDepthStencilValue = 2;
        BoxId = Scene.AddPrimitive(Box);
        ASSERT_NE(BoxId, 0u);
        CustomDepth = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth");
        if (!CustomDepth)
            CustomDepth = IConsoleManager::Get().RegisterConsoleVariable("r.CustomDepth", 1, "test stand-in");
        OldCustomDepth = CustomDepth->GetInt();
    }
    void TearDown() override { CustomDepth->Set(OldCustomDepth); }

    FRenderImage Grey(int32 W, int32 H) const
    {
        return FRenderImage(W, H, FLinearColor(0.3f, 0.3f, 0.3f, 1.0f));
    }

    FScene Scene;
    FPrimitiveId BoxId = 0;
    IConsoleVariable* CustomDepth = nullptr;
    int32 OldCustomDepth = 1;
};

TEST_F(PostProcessMaterialsTest, TheOutlineNeedsCustomDepthThreeAndRingsTheStencilledBox)
{
    constexpr int32 W = 64, H = 48;
    auto View = MakeView(W, H, FVector::ZeroVector, FRotator::ZeroRotator, 60.0);
    FFinalPostProcessBlendable Outline;
    Outline.BaseMaterialName = "M_SelectionOutline";
    Outline.MaterialDomain = 4;
    View->View.FinalPostProcessSettings.Blendables = {Outline};

    std::vector<int32> Stencil;
    RenderCustomDepthStencil(Scene, View->View, Stencil);
    ASSERT_EQ(Stencil.size(), size_t(W) * H);
    EXPECT_EQ(Stencil[size_t(H / 2) * W + W / 2], 2);
    EXPECT_EQ(Stencil[0], 0);

    CustomDepth->Set(1);
    FRenderImage Image = Grey(W, H);
    ApplyPostProcessMaterials(Scene, View->View, Image);
    EXPECT_EQ(Image.Pixels, Grey(W, H).Pixels); // no stencil written, nothing drawn

    CustomDepth->Set(3);
    ApplyPostProcessMaterials(Scene, View->View, Image);
    FRenderImage Expected = Grey(W, H);
    ApplyOutlinePass(Expected, Stencil, FOutlinePassParams());
    EXPECT_EQ(Image.Pixels, Expected.Pixels);
    EXPECT_NE(Image.Pixels, Grey(W, H).Pixels);

    // Half weight mixes; other domains are skipped.
    View->View.FinalPostProcessSettings.Blendables[0].Weight = 0.5f;
    Image = Grey(W, H);
    ApplyPostProcessMaterials(Scene, View->View, Image);
    for (size_t I = 0; I < Image.Pixels.size(); ++I)
        ASSERT_NEAR(Image.Pixels[I].G, 0.5f * Expected.Pixels[I].G + 0.15f, 1e-6f);
    View->View.FinalPostProcessSettings.Blendables[0].MaterialDomain = 0;
    Image = Grey(W, H);
    ApplyPostProcessMaterials(Scene, View->View, Image);
    EXPECT_EQ(Image.Pixels, Grey(W, H).Pixels);
}

TEST_F(PostProcessMaterialsTest, TheBlurReadsTheViewsDepthAndItsParameters)
{
    constexpr int32 W = 64, H = 48;
    auto View = MakeView(W, H, FVector::ZeroVector, FRotator::ZeroRotator, 60.0);
    FRenderImage Image(W, H);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Image.At(X, Y) = FLinearColor(float(X % 2), float(Y % 2), 0.0f, 1.0f);
    FFinalPostProcessBlendable Blur;
    Blur.BaseMaterialName = "M_Blur";
    Blur.MaterialDomain = 4;
    Blur.BlendableLocation = 1;
    Blur.ScalarParameters = {
        {"FocalDistance", 290.0f}, {"Width", 5.0f}, {"TransitionWidth", 50.0f}, {"KernelScale", 0.25f}};
    View->View.FinalPostProcessSettings.Blendables = {Blur};
    std::vector<float> Depth;
    RenderSceneDepth(Scene, View->View, nullptr, Depth);
    FBlurPassParams Params;
    Params.FocalDistance = 290.0f;
    Params.Width = 5.0f;
    Params.TransitionWidth = 50.0f;
    Params.KernelScale = 0.25f;
    FRenderImage Expected;
    ApplyBlurPass(Image, Depth, Params, Expected);
    ApplyPostProcessMaterials(Scene, View->View, Image);
    EXPECT_EQ(Image.Pixels, Expected.Pixels);
    // The box face is in focus, the sky around it is not.
    EXPECT_EQ(Image.At(W / 2, H / 2).R, float((W / 2) % 2));
    EXPECT_NEAR(Image.At(1, 1).R, 0.5f, 0.2f);
}
