/*
 * Describes graph buffers by element size, element count and usage flags; each factory only fills
 * in a description and allocates nothing. All three allow shader reads and unordered access.
 */
#include "RenderGraphResources.h"

FRDGBufferDesc FRDGBufferDesc::CreateBufferDesc(uint32 BytesPerElement, uint32 NumElements)
{
    return FRDGBufferDesc{BytesPerElement, NumElements,
                          EBufferUsageFlags::UnorderedAccess | EBufferUsageFlags::ShaderResource};
}

FRDGBufferDesc FRDGBufferDesc::CreateStructuredDesc(uint32 BytesPerElement, uint32 NumElements)
{
    return FRDGBufferDesc{BytesPerElement, NumElements,
                          EBufferUsageFlags::UnorderedAccess | EBufferUsageFlags::ShaderResource |
                              EBufferUsageFlags::StructuredBuffer};
}

FRDGBufferDesc FRDGBufferDesc::CreateIndirectDesc(uint32 NumElements)
{
    // Elements are fixed at 4 bytes, so NumElements counts single 32-bit arguments: three dispatch
    // group counts take 3 elements, 12 bytes.
    return FRDGBufferDesc{4, NumElements,
                          EBufferUsageFlags::DrawIndirect | EBufferUsageFlags::UnorderedAccess |
                              EBufferUsageFlags::ShaderResource};
}
