// Textures and buffers of one render graph. Created ones get device memory only when the first pass
// that uses them executes, and lose it when the graph ends unless extracted; registered external ones
// wrap a resource that outlives the graph. Rendering thread.
#pragma once
#include "CoreTypes.h"
#include "RHIResources.h"
#include <utility>
#include <vector>

using FRDGTextureDesc = FRHITextureDesc;

struct FRDGBufferDesc
{
    uint32 BytesPerElement = 4;
    uint32 NumElements = 1;
    EBufferUsageFlags Usage = EBufferUsageFlags::None;

    // Typed elements shaders read and write.
    static FRDGBufferDesc CreateBufferDesc(uint32 BytesPerElement, uint32 NumElements);
    static FRDGBufferDesc CreateStructuredDesc(uint32 BytesPerElement, uint32 NumElements);
    // 4-byte words a dispatch can take its arguments from.
    static FRDGBufferDesc CreateIndirectDesc(uint32 NumElements);
    uint64 GetSize() const { return uint64(BytesPerElement) * NumElements; }
};

class FRDGTexture
{
public:
    const FString Name;
    const FRDGTextureDesc Desc;

    // The device texture while the graph's passes execute (and after it ran, for extracted and external
    // ones); null before, and when its memory could not be allocated.
    FRHITexture* GetRHI() const { return Resource.get(); }

private:
    friend class FRDGBuilder;
    FRDGTexture(FString InName, const FRDGTextureDesc& InDesc) : Name(std::move(InName)), Desc(InDesc) {}

    FTextureRHIRef Resource;
    bool bExternal = false;
    bool bAllocationFailed = false;
};

class FRDGBuffer
{
public:
    const FString Name;
    const FRDGBufferDesc Desc;

    FRHIBuffer* GetRHI() const { return Resource.get(); }

private:
    friend class FRDGBuilder;
    FRDGBuffer(FString InName, const FRDGBufferDesc& InDesc) : Name(std::move(InName)), Desc(InDesc) {}

    FBufferRHIRef Resource;
    std::vector<uint8> PendingUpload;
    bool bExternal = false;
    bool bAllocationFailed = false;
};

using FRDGTextureRef = FRDGTexture*;
using FRDGBufferRef = FRDGBuffer*;
