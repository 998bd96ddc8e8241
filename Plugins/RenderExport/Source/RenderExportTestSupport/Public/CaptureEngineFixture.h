// A running engine (headless, 8 x 8 viewport) for capture tests: real engine frames tick the sessions.
#pragma once
#include "RenderCaptureSession.h"
#include "RenderExportLibrary.h"
#include "TempFolder.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "LaunchEngineLoop.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

class CaptureEngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Loop.PreInit("-Project=\"" + Project.Path() + "\" -ResX=8 -ResY=8"), 0);
        Loop.Init();
        ASSERT_NE(FModuleManager::Get().LoadModule("RenderExport"), nullptr);
        ASSERT_NE(FModuleManager::Get().LoadModule("DLSS"), nullptr);
        SetCVar("r.RenderExport.CooldownFrames", "0");
        SetCVar("r.RenderExport.Log.HeartbeatSeconds", "0");
        SetCVar("r.Velmora.DirectionOnlySky", "1");
        // The depth-of-field compensation measures outputs against the viewport's height; the 8-pixel
        // test viewport would scale every kernel (and tile apron) eightfold.
        SetCVar("r.RenderExport.PostProcess.DofRefHeight", "1080");
    }

    void TearDown() override
    {
        for (const auto& [Name, Old] : Saved)
            IConsoleManager::Get().FindConsoleVariable(Name)->Unset(ECVF_SetByConsole);
        Loop.Exit();
        FPaths::SetProjectDir("");
        ResetEngineExitRequest();
    }

    void SetCVar(const FString& Name, const FString& Value)
    {
        IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
        ASSERT_NE(Variable, nullptr) << Name;
        Saved.emplace(Name, Variable->GetString());
        Variable->Set(Value, ECVF_SetByConsole);
    }

    UWorld* World() const { return GEngine ? GEngine->GetCurrentPlayWorld() : nullptr; }

    struct FCompletion
    {
        int32 Count = 0;
        ERenderCaptureResult Result = ERenderCaptureResult::Failed;
        FString Path;
    };

    // Counts completions of Session and ticks the engine until it is done (bounded).
    FCompletion RunToCompletion(URenderCaptureSession* Session, int32 MaxFrames = 2000)
    {
        auto Completion = std::make_shared<FCompletion>();
        Session->OnCaptureCompletedNative.AddLambda(
            [Completion](ERenderCaptureResult InResult, const FString& InPath)
            {
                ++Completion->Count;
                Completion->Result = InResult;
                Completion->Path = InPath;
            });
        // Frames here follow each other faster than the rendering thread draws the viewport; a short
        // pause per frame keeps it from falling ever further behind.
        for (int32 Frame = 0; Frame < MaxFrames && Session->IsRunning(); ++Frame)
        {
            Loop.Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // A few more frames: a second completion would show here.
        for (int32 Frame = 0; Frame < 3; ++Frame)
            Loop.Tick();
        return *Completion;
    }

    // Ticks until Session has left Cooldown: its viewport isolation waits for a real viewport frame
    // drawn in an earlier engine frame, so the first frames of a capture depend on the viewport.
    void TickPastCooldown(URenderCaptureSession* Session, int32 MaxFrames = 100)
    {
        for (int32 Frame = 0; Frame < MaxFrames && Session->GetState() == ERenderCaptureState::Cooldown;
             ++Frame)
            Loop.Tick();
        ASSERT_NE(Session->GetState(), ERenderCaptureState::Cooldown);
    }

    // A still of the test sky, the engine's defaults for every argument not given.
    URenderCaptureSession* Still(FIntPoint Size, FIntPoint Tiles, ERenderOutputFormat Format,
                                 const FString& Path, ERenderCaptureTech Tech = ERenderCaptureTech::Lumen,
                                 int32 Warmup = 2, bool bSkipDiskSave = false)
    {
        return URenderExportLibrary::CaptureStill(
            World(), Size, Tiles, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, Format, Path, Tech, Warmup,
            false, 1.0f, 0, -1.0f, bSkipDiskSave, 10.0f, false, EImageExportFormat::PNG, true,
            FRenderCaptureExposure(), -1.0f, -1, false, EStillUpscaleInputResolution::Auto, false, false);
    }

    FTempFolder Project;
    FEngineLoop Loop{FEngineLoopParams()};
    std::map<FString, FString> Saved;
};
