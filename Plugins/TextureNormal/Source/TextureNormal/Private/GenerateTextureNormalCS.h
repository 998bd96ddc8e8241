// The normal-map compute shader: its parameters, the size and dispatch rules of a job, and the CPU
// kernel that runs one 8 x 8 thread group. Render thread (the kernel itself is thread-safe).
#pragma once
#include "CoreTypes.h"
#include "GlobalShader.h"
#include "Math/IntPoint.h"
#include "Math/IntVector.h"
#include "RenderGraphResources.h"

class FGenerateTextureNormalCS : public FGlobalShader
{
public:
    DECLARE_GLOBAL_SHADER(FGenerateTextureNormalCS)
    static constexpr int32 ThreadGroupSize = 8;

    struct FSamplerState
    {
        bool bBilinear = true;
        bool bClampUVW = true;
    };

    struct FParameters
    {
        FRDGTextureRef SourceTexture = nullptr; // linear RGBA floats, registered as "NormalSource"
        FSamplerState SourceSampler;
        FRDGTextureRef OutputTexture = nullptr; // PF_FloatRGBA, mip 0 through its UAV, "GeneratedNormal"
        FIntPoint OutputSize{1, 1};
        FIntPoint SourceSize{1, 1};
        FIntPoint AddressMode{0, 0}; // 0 wrap, 1 clamp, 2 mirror
        float ConversionScale = 1.f;
    };

    // Plain views of the two textures while the pass runs.
    struct FTexels
    {
        const float* Source = nullptr; // four floats per texel
        uint32 SourceStride = 0;       // bytes per row
        uint8* Output = nullptr;       // four half floats per texel
        uint32 OutputStride = 0;
    };

    // Writes every pixel of the group that lies inside OutputSize, nothing outside.
    void RunGroup(const FParameters& Parameters, const FTexels& Texels, int32 GroupX, int32 GroupY) const;
};

// The map size: the longer side at most MaxSize (16 .. 2048), never larger than the source.
FIntPoint ComputeTextureNormalSize(int32 SourceWidth, int32 SourceHeight, int32 MaxSize);
FIntVector ComputeTextureNormalGroups(FIntPoint OutputSize);
// 0 .. 32; NaN stays NaN (the caller refuses it).
float ClampTextureNormalScale(float Scale);
// The texel index an address mode gives for Index on an axis of Size texels.
int32 AddressTextureNormalTexel(int32 Index, int32 Size, int32 Mode);
