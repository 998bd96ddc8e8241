// The shipped upscale models: their tensor contract as the runtime declares it, and the 2x and 4x
// results on a held-out photograph against bicubic resampling and pixel repetition of the same
// reduced image.
#include "ImageCompositor.h"
#include "NeuralStillUpscaler.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "Math/Float16.h"
#include "Misc/FileHelper.h"
#include "Modules/ModuleManager.h"
#include "NNERuntime.h"
#include "NNERuntimeORT.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
std::shared_ptr<FNeuralStillUpscaler> LoadShipped(int32 Scale)
{
    SetOnnxRuntimePath(RENDEREXPORT_TEST_ORT_LIBRARY);
    FModuleManager::Get().LoadModule("NNERuntimeORT");
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(
            Bytes, Printf(RENDEREXPORT_TEST_UPSCALER_DIR "/model_x%d.onnx", Scale).c_str()))
        return nullptr;
    UNNEModelData ModelData;
    ModelData.Init("onnx", Bytes);
    auto Upscaler = std::make_shared<FNeuralStillUpscaler>();
    Upscaler->Scale = Scale;
    Upscaler->Model = CreateRendererDeviceDmlModel(&ModelData);
    return Upscaler->Model ? Upscaler : nullptr;
}

// PSNR in dB of two 8-bit images of the same size.
double Psnr(const cv::Mat& A, const cv::Mat& B)
{
    cv::Mat Difference;
    cv::absdiff(A, B, Difference);
    Difference.convertTo(Difference, CV_64F);
    const cv::Scalar Mse = cv::mean(Difference.mul(Difference));
    const double Mean = (Mse[0] + Mse[1] + Mse[2]) / 3.0;
    return 10.0 * std::log10(255.0 * 255.0 / std::max(Mean, 1e-12));
}

// Upscales an 8-bit sRGB image as a capture would: linear half floats in, linear half floats out.
cv::Mat UpscaleSrgb(FNeuralStillUpscaler& Upscaler, const cv::Mat& Low, int32 Scale)
{
    FImageCompositor Image;
    Image.Init({Low.cols, Low.rows}, PF_FloatRGBA, false);
    uint16* Pixels = reinterpret_cast<uint16*>(Image.GetPixelData());
    for (int32 Y = 0; Y < Low.rows; ++Y)
        for (int32 X = 0; X < Low.cols; ++X)
        {
            const cv::Vec3b P = Low.at<cv::Vec3b>(Y, X);
            uint16* Out = Pixels + (size_t(Y) * Low.cols + X) * 4;
            for (int32 C = 0; C < 3; ++C)
                Out[C] = FFloat16::FloatToHalfBits(FLinearColor::sRGBToLinearTable[P[2 - C]]);
            Out[3] = FFloat16::FloatToHalfBits(1.0f);
        }
    const std::atomic<bool> NoCancel{false};
    FString Error;
    uint8 Reason = 0;
    if (!RunTiledStillUpscale(Upscaler, Image, {Low.cols * Scale, Low.rows * Scale}, NoCancel, Error, Reason,
                              "", false))
    {
        ADD_FAILURE() << Error;
        return cv::Mat();
    }
    cv::Mat High(Image.Size.Y, Image.Size.X, CV_8UC3);
    const uint16* Result = reinterpret_cast<const uint16*>(Image.GetPixelData());
    for (int32 Y = 0; Y < High.rows; ++Y)
        for (int32 X = 0; X < High.cols; ++X)
        {
            const uint16* P = Result + (size_t(Y) * High.cols + X) * 4;
            const FColor C = FLinearColor(FFloat16::HalfBitsToFloat(P[0]), FFloat16::HalfBitsToFloat(P[1]),
                                          FFloat16::HalfBitsToFloat(P[2]), 1.0f)
                                 .ToFColorSRGB();
            High.at<cv::Vec3b>(Y, X) = cv::Vec3b(C.B, C.G, C.R);
        }
    return High;
}
} // namespace

TEST(ShippedUpscaleModels, DeclareTheFixedContractTheWorkerChecks)
{
    for (const int32 Scale : {2, 4})
    {
        SCOPED_TRACE(Scale);
        const std::shared_ptr<FNeuralStillUpscaler> Upscaler = LoadShipped(Scale);
        ASSERT_NE(Upscaler, nullptr);
        const std::shared_ptr<IModelInstanceGPU> Instance = Upscaler->Model->CreateModelInstanceGPU();
        ASSERT_NE(Instance, nullptr);
        const std::vector<UE::NNE::FTensorDesc> Inputs = Instance->GetInputTensorDescs();
        const std::vector<UE::NNE::FTensorDesc> Outputs = Instance->GetOutputTensorDescs();
        ASSERT_EQ(Inputs.size(), 1u);
        ASSERT_EQ(Outputs.size(), 1u);
        const int64 Tile = Scale == 2 ? 512 : 256;
        EXPECT_EQ(Inputs[0].Name, "input");
        EXPECT_EQ(Outputs[0].Name, "output");
        EXPECT_EQ(Inputs[0].DataType, UE::NNE::ENNETensorDataType::Float);
        EXPECT_EQ(Outputs[0].DataType, UE::NNE::ENNETensorDataType::Float);
        // Fixed sizes: no symbolic dimension anywhere.
        EXPECT_EQ(Inputs[0].Shape.Dimensions, (std::vector<int64>{1, 3, Tile, Tile}));
        EXPECT_EQ(Outputs[0].Shape.Dimensions, (std::vector<int64>{1, 3, 1024, 1024}));
    }
}

TEST(ShippedUpscaleModels, OnAHeldOutPhotographBothScalesBeatBicubicAndNeitherRepeatsPixels)
{
    const cv::Mat Original = cv::imread(RENDEREXPORT_TEST_HELD_OUT_DIR "/chelsea.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(Original.empty());
    struct FCase
    {
        int32 Scale;
        double MinGainDb;
    };
    // The benchmark measures every held-out photograph. Here both networks must show a clear gain
    // (4x gains less on this fur than on the other photographs); neither may come near pixel
    // repetition.
    for (const FCase& Case : {FCase{2, 0.3}, FCase{4, 0.2}})
    {
        SCOPED_TRACE(Case.Scale);
        const std::shared_ptr<FNeuralStillUpscaler> Upscaler = LoadShipped(Case.Scale);
        ASSERT_NE(Upscaler, nullptr);
        cv::Mat Low, Bicubic, Nearest;
        cv::resize(Original, Low, cv::Size(Original.cols / Case.Scale, Original.rows / Case.Scale), 0, 0,
                   cv::INTER_AREA);
        cv::resize(Low, Bicubic, Original.size(), 0, 0, cv::INTER_CUBIC);
        cv::resize(Low, Nearest, Original.size(), 0, 0, cv::INTER_NEAREST);
        const cv::Mat Ours = UpscaleSrgb(*Upscaler, Low, Case.Scale);
        ASSERT_EQ(Ours.size(), Original.size());
        const double OursDb = Psnr(Ours, Original), BicubicDb = Psnr(Bicubic, Original);
        EXPECT_GE(OursDb, BicubicDb + Case.MinGainDb) << "bicubic " << BicubicDb << " dB";
        EXPECT_GT(OursDb, Psnr(Nearest, Original) + 1.0);
    }
}
