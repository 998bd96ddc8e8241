// The shipped upscale models: their tensor contract as the runtime declares it, and the 2x and 4x
// results on a held-out photograph against bicubic resampling and pixel repetition of the same
// reduced image.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "NeuralStillUpscaler.h"
#include "SrgbUpscale.h"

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

// The capture's upscale of an 8-bit sRGB image; empty when it fails.
cv::Mat UpscaleSrgb(FNeuralStillUpscaler& Upscaler, const cv::Mat& Low, int32 Scale)
{
    cv::Mat High;
    FString Error;
    if (!::UpscaleSrgb(Upscaler, Low, Scale, High, Error))
    {
        ADD_FAILURE() << Error;
        return cv::Mat();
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
