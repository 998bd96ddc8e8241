// Cube faces rendered on the CPU from a direction-only sky, the resampler tests' oracle: a pixel of
// the panorama must show the sky's colour along that pixel's own direction.
#pragma once
#include "Math/Color.h"
#include "PanoramaFaces.h"

#include <cmath>
#include <functional>
#include <vector>

namespace PanoramaTestSky
{
using FSky = std::function<FLinearColor(double X, double Y, double Z)>;

// The direction-only sky of the CPU renderer's test environment.
inline FLinearColor RendererSky(double X, double Y, double Z)
{
    return FLinearColor(float(0.5 + 0.5 * X), float(0.5 + 0.5 * Y), float(0.5 + 0.5 * Z), 1.0f);
}

// A smooth sky: every channel varies slowly with direction and stays well inside 0..1.
inline FLinearColor SmoothSky(double X, double Y, double Z)
{
    return FLinearColor(float(0.5 + 0.3 * X + 0.1 * Y * Z), float(0.5 + 0.3 * Y - 0.1 * X * Z),
                        float(0.5 + 0.35 * Z), 1.0f);
}

// Six faces of Size texels covering HalfFovDeg either side of each face's forward axis.
inline std::vector<FPanoramaFaceImage> RenderFaces(int32 Size, double HalfFovDeg, const FSky& Sky)
{
    std::vector<FPanoramaFaceImage> Faces(PanoramaFaceCount);
    const double Tan = std::tan(HalfFovDeg * M_PI / 180.0);
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        const FPanoramaCubeFace& F = GetPanoramaCubeFace(K);
        Faces[size_t(K)].Size = Size;
        Faces[size_t(K)].Pixels.resize(size_t(Size) * size_t(Size));
        for (int32 Y = 0; Y < Size; ++Y)
        {
            for (int32 X = 0; X < Size; ++X)
            {
                const double A = (2.0 * (X + 0.5) / Size - 1.0) * Tan;
                const double B = (1.0 - 2.0 * (Y + 0.5) / Size) * Tan;
                FVector D = F.Forward + F.Right * A + F.Up * B;
                const double L = std::sqrt(D.X * D.X + D.Y * D.Y + D.Z * D.Z);
                Faces[size_t(K)].Pixels[size_t(Y) * Size + X] = FFloat16Color(Sky(D.X / L, D.Y / L, D.Z / L));
            }
        }
    }
    return Faces;
}

// Faces of one flat colour each.
inline std::vector<FPanoramaFaceImage> FlatFaces(int32 Size, const std::vector<FLinearColor>& Colors)
{
    std::vector<FPanoramaFaceImage> Faces(PanoramaFaceCount);
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        Faces[size_t(K)].Size = Size;
        Faces[size_t(K)].Pixels.assign(size_t(Size) * size_t(Size), FFloat16Color(Colors[size_t(K)]));
    }
    return Faces;
}

// The direction of output pixel (I, J) of a W x H panorama centred on YawDeg.
inline void PixelDirection(int32 I, int32 J, int32 W, int32 H, double YawDeg, double& X, double& Y, double& Z)
{
    const double Phi = M_PI / 2.0 - M_PI * (J + 0.5) / H;
    const double Lambda = 2.0 * M_PI * (I + 0.5) / W + YawDeg * M_PI / 180.0 - M_PI;
    X = std::cos(Phi) * std::cos(Lambda);
    Y = std::cos(Phi) * std::sin(Lambda);
    Z = std::sin(Phi);
}
} // namespace PanoramaTestSky
