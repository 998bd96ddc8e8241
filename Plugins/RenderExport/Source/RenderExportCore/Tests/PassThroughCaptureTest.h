// The engine fixture for path-traced stills whose denoise is a plain copy and whose sample count is
// fixed, so a still is a pure function of its rays.
#pragma once
#include "StillImageDecode.h"

#include "CaptureEngineFixture.h"
#include "TestDenoisers.h"

class PassThroughCaptureTest : public CaptureEngineTest
{
protected:
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "0");
        RegisterPassThroughDenoiser();
    }
    void TearDown() override
    {
        UnregisterPathTracingDenoiser(TestDenoiserName);
        CaptureEngineTest::TearDown();
    }

    // Runs a started still to its end and reads what it wrote to Path; empty when it did not start.
    FLinearStill FinishStill(URenderCaptureSession* Session, const FString& Path)
    {
        if (!Session)
        {
            ADD_FAILURE() << URenderExportLibrary::GetLastCaptureStartError();
            return FLinearStill();
        }
        const FCompletion Done = RunToCompletion(Session);
        EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
        return ReadLinearStill(Path);
    }
};
