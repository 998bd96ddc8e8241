// Six cube faces to one 2:1 equirectangular image, with a smoothstep cross-fade over the faces' guard
// band and optional measurement of how much overlapping faces disagree. Core only. Called on any thread;
// rows run on the task workers while the caller waits.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "PanoramaFaces.h"
#include <array>
#include <vector>

// One cube edge: overlap between two adjacent faces, differences in 8-bit sRGB codes.
struct FPanoramaSeamEdge
{
    uint8 FaceA = 255;
    uint8 FaceB = 255;
    int64 Count = 0;
    float MeanDc = 0.0f; // signed mean, FaceA minus FaceB
    float Median = 0.0f;
    float Max = 0.0f;
};

inline constexpr int32 PanoramaEdgeCount = 12;

struct FPanoramaSeamStats
{
    int64 TotalPixels = 0;
    int64 BlendedPixels = 0;
    int64 OverlapPixels = 0;
    float MaxDiff = 0.0f;
    float MeanDiff = 0.0f;
    std::array<FPanoramaSeamEdge, PanoramaEdgeCount> Edges{};
};

// The face pair of cube edge Index (0..11), first face first.
void GetPanoramaEdgeFaces(int32 Index, uint8& OutFaceA, uint8& OutFaceB);

struct FPanoramaResampleOptions
{
    float HalfFovDeg = 45.0f; // clamped to 1..89
    float BlendNorm = 0.0f;   // cross-fade width as a fraction of the face side
    float YawDeg = 0.0f;      // world yaw at the image centre
    FPanoramaSeamStats* SeamStats = nullptr;
    std::vector<FLinearColor>* SeamMap = nullptr;
    bool bForceSingleThread = false;
};

// The face whose forward axis is closest to Direction; an exact tie goes to the lower face index.
int32 FindDominantPanoramaFace(double Dx, double Dy, double Dz);

// Scratch bytes per output row while statistics are collected.
inline constexpr uint64 PanoramaRowScratchBytes = 6304;

// The callers' blend width: max(EdgeBlend, 0) x the guard band as a fraction of the face side.
float ComputePanoramaBlendNorm(float EdgeBlend, float HalfFovDeg);

// False for unusable input (not six faces, an empty, non-square or mismatched face, or an output too
// large to count or allocate); the outputs are then untouched. RequestedWidth <= 0 picks round(pi x Size).
bool ResampleCubeToEquirect(const std::vector<FPanoramaFaceImage>& Faces, int32 RequestedWidth,
                            int32& OutWidth, int32& OutHeight, std::vector<FLinearColor>& OutPixels,
                            const FPanoramaResampleOptions& Options = {});
