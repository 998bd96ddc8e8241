/*
 * Reads a reflection proxy texture back to the CPU and writes it out as an EXR image. The dump
 * queues the pixel read as a render command, flushes so the shared pixel buffer is complete,
 * checks the pixel count, encodes, and hands the bytes to a writer that goes through a temporary
 * file. Each failing step logs a warning and returns, so nothing reaches the target path unless
 * all earlier steps succeeded. The path helper decides separately whether a dump is wanted and
 * where it goes.
 */
#include "RenderExportProxy.h"

#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "IImageWrapper.h"
#include "IImageWrapperModule.h"
#include "Misc/Guid.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"
#include "RHICommandList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
// Writes Bytes to a uniquely named sibling of Path and renames it over Path. Being in the same
// folder keeps the rename on one volume, and the GUID keeps two writers of the same target from
// sharing a temporary file.
bool WriteThroughTemporary(const FString& Path, const std::vector<uint8>& Bytes)
{
    std::error_code Error;
    const std::filesystem::path Target(Path);
    // An error here is not tested: if the folder is still missing, opening the stream below fails
    // and the function returns false.
    if (Target.has_parent_path())
        std::filesystem::create_directories(Target.parent_path(), Error);
    const FString Temp = Path + "." + FGuid::NewGuid().ToString(EGuidFormats::Digits) + ".tmp";
    bool bOk = false;
    {
        std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
        if (Out)
        {
            Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
            // Closing before the test matters, because buffered data may only reach the disk now
            // and a full disk then shows up in the stream state. The handle must also be released
            // before the rename.
            Out.close();
            bOk = bool(Out);
        }
    }
    if (bOk)
    {
        std::filesystem::rename(Temp, Target, Error);
        bOk = !Error;
    }
    // Covers a failed open, write or rename, so no partial temporary file stays behind. The result
    // of the removal does not change the return value.
    if (!bOk)
        std::filesystem::remove(Temp, Error);
    return bOk;
}
} // namespace

void ReadReflectionProxyPixels(const FTextureRHIRef& Proxy, FIntPoint Extent,
                               std::vector<FFloat16Color>& OutPixels, FRHICommandListImmediate& RHICmdList)
{
    if (!Proxy)
        return;
    const EPixelFormat Format = Proxy->GetFormat();
    // Half-float surfaces are copied as they are; the renderer's full-float proxy is read as linear
    // colours and each channel converted to half (nearest, overflow to infinity, NaN kept).
    if (Format != PF_FloatRGBA && Format != PF_A32B32G32R32F)
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] EXR readback unsupported for format %d", int32(Format));
        return;
    }
    const FIntPoint Size = Proxy->GetSizeXY();
    // Clamps the copy to the surface so no row or column beyond it is read. With an extent of
    // 1920x1080 on a 1280x720 surface, 921600 pixels come back instead of 2073600, which
    // DumpReflectionProxy reports as a size mismatch.
    const int32 W = std::min(Extent.X, Size.X), H = std::min(Extent.Y, Size.Y);
    uint32 Stride = 0;
    const uint8* Data =
        static_cast<const uint8*>(RHICmdList.LockTexture2D(Proxy.get(), 0, RLM_ReadOnly, Stride));
    if (!Data)
        return;
    OutPixels.resize(size_t(W) * size_t(H));
    for (int32 Y = 0; Y < H; ++Y)
    {
        // Stride is in bytes and may exceed the pixel data of a row because of padding, so source
        // rows step by Stride while output rows are packed at W pixels.
        const uint8* Row = Data + size_t(Y) * Stride;
        FFloat16Color* Out = OutPixels.data() + size_t(Y) * W;
        if (Format == PF_FloatRGBA)
        {
            std::memcpy(static_cast<void*>(Out), Row, size_t(W) * sizeof(FFloat16Color));
            continue;
        }
        for (int32 X = 0; X < W; ++X)
        {
            FLinearColor Color;
            // Copying into a local avoids assuming that the mapped row is aligned for
            // FLinearColor.
            std::memcpy(&Color, Row + size_t(X) * sizeof(FLinearColor), sizeof(FLinearColor));
            Out[X] = FFloat16Color(Color);
        }
    }
    RHICmdList.UnlockTexture2D(Proxy.get(), 0);
}

void DumpReflectionProxy(const FTextureRHIRef& Proxy, FIntPoint Extent, const FString& Path)
{
    if (!Proxy || Extent.X <= 0 || Extent.Y <= 0)
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] Dump: invalid RT/extent.");
        return;
    }
    // The lambda shares ownership of the buffer and holds its own texture reference, so both
    // outlive the command wherever it runs.
    auto Pixels = std::make_shared<std::vector<FFloat16Color>>();
    // On the rendering thread (or without one) the command runs inline and the flush returns at once.
    ENQUEUE_RENDER_COMMAND(RenderExportProxyDump)
    ([Proxy, Extent, Pixels](FRHICommandListImmediate& RHICmdList)
     { ReadReflectionProxyPixels(Proxy, Extent, *Pixels, RHICmdList); });
    // Pixels must not be touched before this returns, since the rendering thread may still be
    // filling it.
    FlushRenderingCommands();
    const long long Expected = (long long)Extent.X * Extent.Y;
    if ((long long)Pixels->size() != Expected)
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] Dump: readback size mismatch (%d vs %lld).",
               int32(Pixels->size()), Expected);
        return;
    }
    IImageWrapperModule& Module = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    const std::shared_ptr<IImageWrapper> Exr = Module.CreateImageWrapper(EImageFormat::EXR);
    if (!Exr)
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] Dump: could not create EXR wrapper.");
        return;
    }
    // Eight bytes per pixel is four channels of 16 bits, matching the RGBAF layout and bit depth
    // passed here.
    if (!Exr->SetRaw(Pixels->data(), int64(Pixels->size()) * 8, Extent.X, Extent.Y, ERGBFormat::RGBAF, 16))
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] Dump: SetRaw failed.");
        return;
    }
    const std::vector<uint8> Bytes = Exr->GetCompressed(100);
    if (Bytes.empty())
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] Dump: GetCompressed produced no data.");
        return;
    }
    if (!WriteThroughTemporary(Path, Bytes))
    {
        UE_LOG(LogRenderExport, Warning, "[Proxy] Dump: failed to write '%s'.", Path);
        return;
    }
    UE_LOG(LogRenderExport, Log, "[Proxy] Dumped proxy %dx%d -> %s", Extent.X, Extent.Y, Path);
}

FString GetReflectionProxyDumpPath(const FString& EvidenceReportPath, const FString& OutputPath)
{
    // A report path takes precedence, and the console variable is then not consulted.
    if (!EvidenceReportPath.empty())
        return EvidenceReportPath + "_refl.exr";
    if (RenderExportCVars::GetInt("r.RenderExport.ReflProxy.Dump") == 0 || OutputPath.empty())
        return FString();
    return FPaths::Combine(FPaths::GetPath(OutputPath), FPaths::GetBaseFilename(OutputPath) + "_refl.exr");
}
