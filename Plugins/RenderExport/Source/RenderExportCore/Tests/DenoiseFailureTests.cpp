// A path-traced still whose denoise cannot run fails as a denoise failure and keeps the old file.
#include "CaptureEngineFixture.h"
#include "LogText.h"
#include "TestDenoisers.h"

#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"

#include <filesystem>

namespace
{
// Works through a scratch copy of the tile, as the neural denoiser does with its tile input.
class FScratchDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        FRDGTextureRef Scratch = GraphBuilder.CreateTexture(Inputs.Color->Desc, "TestDenoiser.Scratch");
        AddCopyTexturePass(GraphBuilder, Inputs.Color, Scratch);
        AddCopyTexturePass(GraphBuilder, Scratch, Inputs.Output);
    }
};
} // namespace

class DenoiseFailureTest : public CaptureEngineTest
{
protected:
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "0");
        RegisterPathTracingSpatialDenoiser(std::make_unique<FScratchDenoiser>(), TestDenoiserName);
    }
    void TearDown() override
    {
        UnregisterPathTracingDenoiser(TestDenoiserName);
        CaptureEngineTest::TearDown();
    }
};

TEST_F(DenoiseFailureTest, PassesSkippedForMemoryFailTheCaptureAndKeepTheOldFile)
{
    // 3 MB of video memory holds the capture target and a tile's radiance, not the denoiser's copies.
    SetCVar("r.RHI.SimulatedVideoMemoryMB", "3");
    Project.Write("still.png", "old");
    const FString Path = Project.Path("still.png");
    FScopedLogCapture Log;
    URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
        World(), {641, 359}, {3, 2}, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, ERenderOutputFormat::PNG,
        Path, ERenderCaptureTech::PathTracer, 0, false, 1.0f, 16, 0.0f, false, 10.0f, false,
        EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1, false,
        EStillUpscaleInputResolution::Auto, false, false);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    const FCompletion Done = RunToCompletion(Session);
    ASSERT_TRUE(LogHas(Log, "of render graph 'PathTracer.Denoise' skipped"));
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::DenoiseFailed);
    EXPECT_NE(Session->GetLastError().find("路径追踪降噪失败：显存不足"), FString::npos)
        << Session->GetLastError();
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
    EXPECT_FALSE(HasTemporaryFile(Project.Path()));
}
