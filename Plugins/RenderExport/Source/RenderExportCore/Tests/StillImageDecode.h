// Written stills read back as linear RGB, whatever their format, for tests that compare brightness.
#pragma once
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "IImageWrapperModule.h"
#include "Math/SrgbCurve.h"
#include "Misc/FileHelper.h"
#include "Modules/ModuleManager.h"

#include <cstring>
#include <vector>

struct FLinearStill
{
    int32 Width = 0;
    int32 Height = 0;
    std::vector<float> Rgb; // linear, three floats a pixel
    bool bEightBit = false; // PNG: the values went through 8-bit sRGB

    float Luminance(size_t Pixel) const
    {
        return 0.2126f * Rgb[Pixel * 3] + 0.7152f * Rgb[Pixel * 3 + 1] + 0.0722f * Rgb[Pixel * 3 + 2];
    }
    double MeanLuminance() const
    {
        double Sum = 0.0;
        const size_t Count = size_t(Width) * size_t(Height);
        for (size_t I = 0; I < Count; ++I)
            Sum += Luminance(I);
        return Count ? Sum / double(Count) : 0.0;
    }
};

inline bool IsExrPath(const FString& Path)
{
    return Path.size() > 4 && Path.substr(Path.size() - 4) == ".exr";
}

// An EXR's pixels as 32-bit float RGBA; false (outputs untouched) when the file does not decode.
inline bool ReadExrRgba(const FString& Path, int32& Width, int32& Height, std::vector<float>& Rgba)
{
    std::vector<uint8> File;
    FFileHelper::LoadFileToArray(File, Path.c_str());
    auto Exr = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper")
                   .CreateImageWrapper(EImageFormat::EXR);
    std::vector<uint8> Raw;
    if (!Exr->SetCompressed(File.data(), int64(File.size())) || !Exr->GetRaw(ERGBFormat::RGBAF, 32, Raw))
        return false;
    Width = Exr->GetWidth();
    Height = Exr->GetHeight();
    Rgba.resize(Raw.size() / 4);
    std::memcpy(Rgba.data(), Raw.data(), Raw.size());
    return true;
}

// An empty record (zero size) when the file does not decode.
inline FLinearStill ReadLinearStill(const FString& Path)
{
    FLinearStill Out;
    if (IsExrPath(Path))
    {
        std::vector<float> Rgba;
        if (!ReadExrRgba(Path, Out.Width, Out.Height, Rgba))
            return Out;
        for (size_t I = 0; I + 3 < Rgba.size(); I += 4)
            Out.Rgb.insert(Out.Rgb.end(), {Rgba[I], Rgba[I + 1], Rgba[I + 2]});
        return Out;
    }
    const cv::Mat Image = cv::imread(Path, cv::IMREAD_COLOR);
    if (Image.empty() || Image.depth() != CV_8U)
        return Out;
    Out.Width = Image.cols;
    Out.Height = Image.rows;
    Out.bEightBit = true;
    for (int32 Y = 0; Y < Image.rows; ++Y)
        for (int32 X = 0; X < Image.cols; ++X)
        {
            const cv::Vec3b P = Image.at<cv::Vec3b>(Y, X);
            Out.Rgb.insert(Out.Rgb.end(),
                           {FSrgbCurve::Decode(P[2] / 255.0f), FSrgbCurve::Decode(P[1] / 255.0f),
                            FSrgbCurve::Decode(P[0] / 255.0f)});
        }
    return Out;
}
