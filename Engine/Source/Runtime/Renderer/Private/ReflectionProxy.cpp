#include "ReflectionProxy.h"

#include "ReflectionProxyInternal.h"

#include "RHICommandList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
// Touched only on the rendering thread, so no lock.
FReflectionProxyState GReflectionProxy;
} // namespace

FReflectionProxyState& GetReflectionProxyState()
{
    return GReflectionProxy;
}

void ArmReflectionProxyCapture()
{
    GReflectionProxy.bCaptureArmed = true;
}

void DisarmReflectionProxyCapture()
{
    GReflectionProxy.bCaptureArmed = false;
}

FTextureRHIRef GetReflectionProxyTexture()
{
    return GReflectionProxy.ProxyTexture;
}

void ArmReflectionProxyInject(const FVector2f& UVScale, const FVector2f& UVOffset)
{
    GReflectionProxy.UVScale = UVScale;
    GReflectionProxy.UVOffset = UVOffset;
    GReflectionProxy.bInjectArmed = true;
}

void DisarmReflectionProxyInject()
{
    GReflectionProxy.bInjectArmed = false;
}

void ResetReflectionProxy()
{
    GReflectionProxy.bCaptureArmed = false;
    GReflectionProxy.bInjectArmed = false;
    // Clear the slot before the last reference goes, so nothing sees a texture being destroyed.
    FTextureRHIRef Released = std::move(GReflectionProxy.ProxyTexture);
    GReflectionProxy.ProxyTexture.reset();
    Released.reset();
    GReflectionProxy.UVScale = FVector2f(1.0f, 1.0f);
    GReflectionProxy.UVOffset = FVector2f(0.0f, 0.0f);
    GReflectionProxy.CapturedViewRect = FIntRect();
}

void CaptureReflectionProxy(FRDGBuilder& GraphBuilder, FRDGTextureRef ReflectionTexture,
                            const FIntRect& ViewRect)
{
    if (!GReflectionProxy.bCaptureArmed || !ReflectionTexture)
        return;
    // Queueing a new extraction drops the previous proxy when the graph executes.
    GraphBuilder.QueueTextureExtraction(ReflectionTexture, &GReflectionProxy.ProxyTexture);
    GReflectionProxy.CapturedViewRect = ViewRect;
}

namespace
{
FLinearColor LoadTexel(const uint8* Data, uint32 Stride, int32 X, int32 Y)
{
    float V[4];
    std::memcpy(V, Data + static_cast<size_t>(Y) * Stride + static_cast<size_t>(X) * 16, 16);
    return FLinearColor(V[0], V[1], V[2], V[3]);
}

void ResampleReflectionProxy(FRHICommandListImmediate& CmdList,
                             const FReflectionProxyResampleParameters& Params)
{
    FRHITexture* Source = Params.ProxyReflection->GetRHI();
    FRHITexture* Dest = Params.OutReflection->GetRHI();
    uint32 SourceStride = 0, DestStride = 0;
    const uint8* In = static_cast<const uint8*>(CmdList.LockTexture2D(Source, 0, RLM_ReadOnly, SourceStride));
    uint8* Out = static_cast<uint8*>(CmdList.LockTexture2D(Dest, 0, RLM_WriteOnly, DestStride));
    if (In && Out)
    {
        const FIntPoint E = Source->GetSizeXY();
        const int32 Width = std::min(Params.OutputExtent.X, Dest->GetSizeXY().X);
        const int32 Height = std::min(Params.OutputExtent.Y, Dest->GetSizeXY().Y);
        for (int32 Y = 0; Y < Height; ++Y)
            for (int32 X = 0; X < Width; ++X)
            {
                const float U =
                    Params.ProxyUVBias.X +
                    Params.ProxyUVScale.X * ((static_cast<float>(X) + 0.5f) / Params.OutputExtent.X);
                const float V =
                    Params.ProxyUVBias.Y +
                    Params.ProxyUVScale.Y * ((static_cast<float>(Y) + 0.5f) / Params.OutputExtent.Y);
                // Texel centres sit at half-integer coordinates.
                const float PX = U * E.X - 0.5f, PY = V * E.Y - 0.5f;
                const float FX = std::floor(PX), FY = std::floor(PY);
                const float WX = PX - FX, WY = PY - FY;
                const int32 X0 = std::clamp(static_cast<int32>(FX), 0, E.X - 1);
                const int32 Y0 = std::clamp(static_cast<int32>(FY), 0, E.Y - 1);
                const int32 X1 = std::clamp(static_cast<int32>(FX) + 1, 0, E.X - 1);
                const int32 Y1 = std::clamp(static_cast<int32>(FY) + 1, 0, E.Y - 1);
                const FLinearColor C00 = LoadTexel(In, SourceStride, X0, Y0);
                const FLinearColor C10 = LoadTexel(In, SourceStride, X1, Y0);
                const FLinearColor C01 = LoadTexel(In, SourceStride, X0, Y1);
                const FLinearColor C11 = LoadTexel(In, SourceStride, X1, Y1);
                auto Mix = [&](float A, float B, float Cc, float D)
                {
                    const float Top = WX == 0.0f ? A : A + (B - A) * WX;
                    const float Bottom = WX == 0.0f ? Cc : Cc + (D - Cc) * WX;
                    return WY == 0.0f ? Top : Top + (Bottom - Top) * WY;
                };
                const float Texel[4] = {Mix(C00.R, C10.R, C01.R, C11.R), Mix(C00.G, C10.G, C01.G, C11.G),
                                        Mix(C00.B, C10.B, C01.B, C11.B), Mix(C00.A, C10.A, C01.A, C11.A)};
                std::memcpy(Out + static_cast<size_t>(Y) * DestStride + static_cast<size_t>(X) * 16, Texel,
                            16);
            }
    }
    CmdList.UnlockTexture2D(Source, 0);
    CmdList.UnlockTexture2D(Dest, 0);
}
} // namespace

FRDGTextureRef AddReflectionProxyResamplePass(FRDGBuilder& GraphBuilder, const FIntPoint& OutputExtent,
                                              const FIntRect& ViewRect)
{
    const FReflectionProxyState& State = GReflectionProxy;
    if (!State.bInjectArmed || !State.ProxyTexture || OutputExtent.X <= 0 || OutputExtent.Y <= 0 ||
        ViewRect.Width() <= 0 || ViewRect.Height() <= 0)
        return nullptr;
    FRDGTextureRef Proxy = GraphBuilder.RegisterExternalTexture(State.ProxyTexture);
    const FIntPoint E = Proxy ? Proxy->Desc.Extent : FIntPoint(0, 0);
    if (E.X <= 0 || E.Y <= 0 || Proxy->Desc.Format != PF_A32B32G32R32F)
        return nullptr;
    FIntRect Source = State.CapturedViewRect;
    if (Source.Width() * Source.Height() < 1)
        Source = FIntRect(FIntPoint(0, 0), E);

    FRDGTextureDesc Desc = Proxy->Desc;
    Desc.Extent = OutputExtent;
    Desc.Flags |= ETextureCreateFlags::UAV | ETextureCreateFlags::ShaderResource;
    FRDGTextureRef Output = GraphBuilder.CreateTexture(Desc, "RenderExport.ReflProxyResampled");

    const float Sw = static_cast<float>(Source.Width()) / static_cast<float>(E.X);
    const float Sh = static_cast<float>(Source.Height()) / static_cast<float>(E.Y);
    FReflectionProxyResampleParameters Params;
    Params.ProxyReflection = Proxy;
    Params.OutReflection = Output;
    Params.ProxyUVScale = FVector2f(Sw * State.UVScale.X, Sh * State.UVScale.Y);
    Params.ProxyUVBias = FVector2f(static_cast<float>(Source.Min.X) / E.X + Sw * State.UVOffset.X,
                                   static_cast<float>(Source.Min.Y) / E.Y + Sh * State.UVOffset.Y);
    Params.OutputExtent = FIntPoint(ViewRect.Width(), ViewRect.Height());
    // One thread per output texel in groups of 8 x 8; the CPU kernel walks the same area.
    GraphBuilder.AddPass(RDG_EVENT_NAME("FReflectionProxyResampleCS %dx%d", (Params.OutputExtent.X + 7) / 8,
                                        (Params.OutputExtent.Y + 7) / 8),
                         FRDGPassParameters().Read(Proxy).Write(Output), ERDGPassFlags::Compute,
                         [Params](FRHICommandListImmediate& CmdList)
                         { ResampleReflectionProxy(CmdList, Params); });
    return Output;
}
