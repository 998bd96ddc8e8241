// 8-bit sRGB images through the still upscale the way a capture sends them, and their PSNR, for the
// tests and benchmarks that judge the upscale models against the originals.
#pragma once
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/core.hpp>

#include "ImageCompositor.h"
#include "NeuralStillUpscaler.h"

#include "Math/Float16.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// PSNR in dB of two 8-bit images of the same size.
inline double Psnr(const cv::Mat& A, const cv::Mat& B)
{
    cv::Mat Difference;
    cv::absdiff(A, B, Difference);
    Difference.convertTo(Difference, CV_64F);
    const cv::Scalar Mse = cv::mean(Difference.mul(Difference));
    const double Mean = (Mse[0] + Mse[1] + Mse[2]) / 3.0;
    return 10.0 * std::log10(255.0 * 255.0 / std::max(Mean, 1e-12));
}

// Linear half floats in, the tiled upscale, linear half floats back to 8-bit sRGB; false with Error set
// when the upscale fails.
inline bool UpscaleSrgb(FNeuralStillUpscaler& Upscaler, const cv::Mat& Low, int32 Scale, cv::Mat& High,
                        FString& Error)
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
    uint8 Reason = 0;
    if (!RunTiledStillUpscale(Upscaler, Image, {Low.cols * Scale, Low.rows * Scale}, NoCancel, Error, Reason,
                              "", false))
        return false;
    High.create(Image.Size.Y, Image.Size.X, CV_8UC3);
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
    return true;
}
