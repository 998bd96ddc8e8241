/*
 * Checks what the render diagnostics leave behind: log lines about a capture's start and its
 * views, the Lumen evidence report, and the EXR dump of a reflection proxy. Log checks need the
 * log capture opened before the call under test, because they search the lines it has collected.
 * The file checks work in a temporary folder and read the results back from disk. One helper
 * supplies a request whose numbers reappear in the expected text, and another paints a gradient
 * that is decoded again from the EXR.
 */
#include "CaptureRenderDiagnostics.h"
#include "LogText.h"
#include "RenderExportProxy.h"
#include "ScopedCVar.h"
#include "TempFolder.h"

#include "IImageWrapper.h"
#include "IImageWrapperModule.h"
#include "Logging/LogCapture.h"
#include "Math/Float16Color.h"
#include "Modules/ModuleManager.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
// Binary mode keeps the byte order mark and the line ends as written. A file that cannot be opened
// yields an empty string.
FString ReadAll(const FString& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return FString(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The width of 1001 does not divide evenly by two tiles, so the report has to show how it rounds:
// 501x200 for each tile.
FRenderCaptureParams LumenStill(const FString& OutputPath)
{
    FRenderCaptureParams Params;
    Params.CaptureId = "0123456789ABCDEF0123456789ABCDEF";
    Params.OutputPath = OutputPath;
    Params.FullResolution = FIntPoint(1001, 600);
    Params.TileCount = FIntPoint(2, 3);
    Params.ApronRatio = 0.125f;
    Params.CameraLocation = FVector(1, 2.5, -3);
    Params.CameraRotation = FRotator(10, 20, 30);
    Params.FOV = 75.0f;
    return Params;
}

// Only half-float textures are painted, with red rising along X and green along Y so that each
// pixel tells its position. Other formats stay unpainted, since they serve only to be refused.
FTextureRHIRef ProxyTexture(int32 Width, int32 Height, EPixelFormat Format)
{
    FTextureRHIRef Texture =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("Proxy", Width, Height, Format));
    if (Format == PF_FloatRGBA)
    {
        static FRHICommandListImmediate List;
        uint32 Stride = 0;
        uint8* Data = static_cast<uint8*>(List.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Stride));
        for (int32 Y = 0; Y < Height; ++Y)
            for (int32 X = 0; X < Width; ++X)
            {
                const FFloat16Color Pixel(FLinearColor(float(X) / Width, float(Y) / Height, 0.25f, 1.0f));
                // Rows are stepped by the stride that the lock returned, which may be larger than
                // the 8 bytes per pixel times the width.
                std::memcpy(Data + size_t(Y) * Stride + size_t(X) * 8, &Pixel, 8);
            }
        List.UnlockTexture2D(Texture.get(), 0);
    }
    return Texture;
}
} // namespace

TEST(CaptureRenderDiagnosticsTest, DenoiserVariablesNameTheUnregisteredOnes)
{
    FScopedLogCapture Log;
    LogDenoiserCVars("CAP", "begin");
    ASSERT_EQ(LogCount(Log, "[CaptureRenderDiag] capture=CAP phase=begin denoiserCVars: NNEDenoiser="), 1);
    EXPECT_TRUE(LogHas(Log, " r.PathTracing.ProgressiveDenoise.Enabled="));
    // A variable that does not exist is still listed, with a placeholder for its value, so a
    // missing plugin shows in the log.
    EXPECT_TRUE(LogHas(Log, "NNEDenoiser.TemporalAsset=<unregistered>"));
}

TEST(CaptureRenderDiagnosticsTest, BeginAndViewLinesCarryTheRequestAndTheAdapter)
{
    FScopedLogCapture Log;
    FRenderCaptureParams Params = LumenStill("/out/Kitchen.png");
    LogCaptureRenderBegin("Session_1", Params, ERenderCaptureTech::Lumen, false);
    EXPECT_TRUE(LogHas(Log,
                       "[CaptureRenderDiag] capture=0123456789ABCDEF0123456789ABCDEF phase=begin schema=2 "
                       "session=Session_1 outputPath=\"/out/Kitchen.png\" tech=0 sequence=0 panoramaFace=0"));
    EXPECT_TRUE(LogHas(Log, Printf("rhiAdapter=\"%s\" vendor=0x0000 device=0x0000", GRHIAdapterName)));
    EXPECT_TRUE(LogHas(Log, " viewportWorldRenderingDisabled="));
    EXPECT_TRUE(
        LogHas(Log, "[LumenDenoise] capture=0123456789ABCDEF0123456789ABCDEF phase=before-guard rrMode="));
    EXPECT_EQ(LogCount(Log, "denoiserCVars:"), 1);

    FSceneViewFamily Family;
    FSceneView View;
    View.UnscaledViewRect = FIntRect(0, 0, 640, 360);
    // The view holds a plain pointer to the family, so the family is declared first and outlives
    // it.
    View.Family = &Family;
    LogCaptureRenderView(Params.CaptureId, Family, View, 2, false, false, 0, false);
    // The tile index is zero-based in the call and one-based in the log, so 2 appears as tile=3.
    // Three lines carry the tile; the line with the denoiser variables has none and is counted
    // separately.
    EXPECT_EQ(LogCount(Log, "phase=first-tile-view tile=3 "), 3);
    EXPECT_EQ(LogCount(Log, "phase=first-tile-view denoiserCVars:"), 1);
    EXPECT_TRUE(LogHas(Log, "view=640x360"));
    LogCaptureRenderView(Params.CaptureId, Family, View, 0, true, false, 0, false);
    EXPECT_EQ(LogCount(Log, "phase=prewarm-view tile=1 "), 3);
}

TEST(CaptureRenderDiagnosticsTest, TheEvidenceReportIsOptInUtf8WithBomAndNineLines)
{
    FTempFolder Dir;
    FRenderCaptureParams Params = LumenStill(Dir.Path("Kitchen.png"));
    EXPECT_EQ(WriteLumenEvidenceReport(Params, "rrMode=-1", true), ""); // no marker
    // The marker file beside the image switches the report on; its presence is enough, as it is
    // empty here.
    Dir.Write("CaptureDiagnostics.txt", "");
    FRenderCaptureParams Skip = Params;
    Skip.bSkipDiskSave = true;
    EXPECT_EQ(WriteLumenEvidenceReport(Skip, "rrMode=-1", true), "");
    FRenderCaptureParams NoFolder = Params;
    // A bare file name has no folder to put the report in, so nothing is written.
    NoFolder.OutputPath = "Kitchen.png";
    EXPECT_EQ(WriteLumenEvidenceReport(NoFolder, "rrMode=-1", true), "");

    const FString Path = WriteLumenEvidenceReport(Params, "rrMode=-1 dlss=0", true);
    EXPECT_EQ(Path, Dir.Path("RenderDiagnostics/0123456789ABCDEF0123456789ABCDEF.txt"));
    const FString Text = ReadAll(Path);
    ASSERT_GE(Text.size(), 3u);
    EXPECT_EQ(Text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 9);
    EXPECT_NE(Text.find("\xEF\xBB\xBF"
                        "capture=0123456789ABCDEF0123456789ABCDEF\nimage=" +
                        Params.OutputPath + "\n"),
              FString::npos);
    EXPECT_NE(Text.find("\nrender=Lumen 1001x600 tiles=2x3 owned=501x200 apronRatio=0.125000\n"),
              FString::npos);
    EXPECT_NE(
        Text.find(
            "\ncamera=X=1.000 Y=2.500 Z=-3.000 rotation=P=10.000000 Y=20.000000 R=30.000000 fov=75.000000\n"),
        FString::npos);
    EXPECT_NE(Text.find(Printf("\nGPU=%s driver=%s\n", GRHIAdapterName, GRHIAdapterUserDriverVersion)),
              FString::npos);
    EXPECT_NE(Text.find("\ndenoiser=rrMode=-1 dlss=0\nreflectionProxyRequested=1\nlogDir=/"), FString::npos);
    EXPECT_FALSE(std::filesystem::exists(Path + ".tmp"));
}

TEST(ReflectionProxyDumpTest, HalfFloatProxyBecomesAnExrOfItsExtent)
{
    FTempFolder Dir;
    // Neither folder exists yet, so the dump has to create both levels.
    const FString Path = Dir.Path("new/folder/Kitchen_refl.exr");
    FTextureRHIRef Proxy = ProxyTexture(12, 7, PF_FloatRGBA);
    FScopedLogCapture Log;
    DumpReflectionProxy(Proxy, FIntPoint(12, 7), Path);
    EXPECT_TRUE(LogHas(Log, "[Proxy] Dumped proxy 12x7 -> " + Path));
    const FString Bytes = ReadAll(Path);
    IImageWrapperModule& Module = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    std::shared_ptr<IImageWrapper> Exr = Module.CreateImageWrapper(EImageFormat::EXR);
    ASSERT_TRUE(Exr->SetCompressed(Bytes.data(), int64(Bytes.size())));
    EXPECT_EQ(Exr->GetWidth(), 12);
    EXPECT_EQ(Exr->GetHeight(), 7);
    std::vector<uint8> Raw;
    ASSERT_TRUE(Exr->GetRaw(ERGBFormat::RGBAF, 16, Raw));
    ASSERT_EQ(Raw.size(), 12u * 7 * 8);
    FFloat16Color Pixel;
    // Samples column 6 of row 3, at byte (3 * 12 + 6) * 8 = 336. The gradient gives red 6/12 = 0.5
    // and green 3/7 there, so swapped axes or a wrong row length would show.
    std::memcpy(&Pixel, Raw.data() + (3 * 12 + 6) * 8, 8);
    EXPECT_NEAR(Pixel.R.GetFloat(), 0.5f, 1e-3f);
    EXPECT_NEAR(Pixel.G.GetFloat(), 3.0f / 7.0f, 1e-3f);
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path("new/folder")))
        EXPECT_EQ(Entry.path().extension(), ".exr") << Entry.path();
}

TEST(ReflectionProxyDumpTest, BadInputAndFailedWritesKeepOldFilesAndLeaveNoTemporary)
{
    FTempFolder Dir;
    FScopedLogCapture Log;
    // An empty extent and a missing texture end in the same message, hence the count of 2.
    DumpReflectionProxy(ProxyTexture(4, 4, PF_FloatRGBA), FIntPoint(0, 100), Dir.Path("a.exr"));
    DumpReflectionProxy(nullptr, FIntPoint(4, 4), Dir.Path("a.exr"));
    EXPECT_EQ(LogCount(Log, "[Proxy] Dump: invalid RT/extent."), 2);

    DumpReflectionProxy(ProxyTexture(4, 4, PF_B8G8R8A8), FIntPoint(4, 4), Dir.Path("a.exr"));
    EXPECT_TRUE(LogHas(Log, "[Proxy] EXR readback unsupported for format 2"));
    // The unsupported format yields no pixels, and 0 is compared with the 4 * 4 = 16 that the
    // extent calls for.
    EXPECT_TRUE(LogHas(Log, "[Proxy] Dump: readback size mismatch (0 vs 16)."));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("a.exr")));

    // The target is a folder with a file in it: the move fails, the folder stays, no temporary is left.
    std::filesystem::create_directories(Dir.Path("busy.exr"));
    // The file makes the folder non-empty, so a move cannot simply replace it.
    Dir.Write("busy.exr/old.txt", "old");
    DumpReflectionProxy(ProxyTexture(4, 4, PF_FloatRGBA), FIntPoint(4, 4), Dir.Path("busy.exr"));
    EXPECT_TRUE(LogHas(Log, "[Proxy] Dump: failed to write '" + Dir.Path("busy.exr") + "'."));
    EXPECT_EQ(ReadAll(Dir.Path("busy.exr/old.txt")), "old");
    int32 Entries = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path("")))
    {
        ++Entries;
        EXPECT_NE(Entry.path().extension(), ".tmp") << Entry.path();
    }
    // Only the busy folder may remain: the refused dumps wrote no file and the failed one removed
    // its temporary.
    EXPECT_EQ(Entries, 1);
}

TEST(ReflectionProxyDumpTest, TheEvidenceReportPathDumpsWhateverTheVariableSays)
{
    // A report path wins and has the suffix appended to its full name, extension included. Without
    // one, the variable decides, and the suffix then replaces the image's extension.
    EXPECT_EQ(GetReflectionProxyDumpPath("/o/RenderDiagnostics/ID.txt", "/o/Kitchen.png"),
              "/o/RenderDiagnostics/ID.txt_refl.exr");
    EXPECT_EQ(GetReflectionProxyDumpPath("", "/o/Kitchen.png"), "");
    // Set only for this scope; the empty result above depends on the variable being off until
    // here.
    FScopedCVar Dump("r.RenderExport.ReflProxy.Dump", "1");
    EXPECT_EQ(GetReflectionProxyDumpPath("", "/o/Kitchen.png"), "/o/Kitchen_refl.exr");
    EXPECT_EQ(GetReflectionProxyDumpPath("/o/R/ID.txt", "/o/Kitchen.png"), "/o/R/ID.txt_refl.exr");
}
