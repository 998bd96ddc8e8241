/*
 * Calls the static functions of the export library directly and checks what they answer before or
 * without a capture: tile grids, output paths, exposure settings, queries and refusals for a null
 * world. The project folder and the console variables used here are process-wide, so the tests
 * that change them put them back as their last step.
 */
#include "RenderExportConsoleVariables.h"
#include "RenderExportLibrary.h"

#include "TempFolder.h"

#include "HAL/IConsoleManager.h"
#include "Misc/Paths.h"
#include "RHI.h"

#include <gtest/gtest.h>

#include <regex>

TEST(RenderExportLibraryTest, LumenTileGridTiles4KAndLargerOnly)
{
    // The expected grids fit one tile per 1280 columns and 720 rows, rounded up and at least 1:
    // 5000 / 720 = 6.9 gives 7 rows. A width of 3839 stays in one piece although 2160 rows would
    // make three, and so does 8000 x 8000 when tiling is not allowed.
    struct FCase
    {
        FIntPoint Resolution;
        bool bAllow;
        FIntPoint Expected;
    } Cases[] = {
        {{3840, 2160}, true, {3, 3}}, {{3839, 2160}, true, {1, 1}},  {{7680, 100}, true, {6, 1}},
        {{0, 5000}, true, {1, 7}},    {{8000, 8000}, false, {1, 1}},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(URenderExportLibrary::ComputeLumenTileGrid(Case.Resolution, Case.bAllow), Case.Expected)
            << Case.Resolution.X << "x" << Case.Resolution.Y;
}

TEST(RenderExportLibraryTest, ExportPathsResolveBelowTheProjectsSavedFolder)
{
    FTempFolder Project;
    // Must come before Folder is built, because the saved folder is derived from the project
    // folder.
    FPaths::SetProjectDir(Project.Path());
    const FString Folder =
        FPaths::ConvertRelativePathToFull(FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport"));
    EXPECT_EQ(URenderExportLibrary::ResolveExportPath("shots/a.png"), Folder + "/shots/a.png");
    // A path that climbs with ".." is not placed below the export folder but made absolute by
    // itself. Absolute and empty paths come back unchanged.
    EXPECT_EQ(URenderExportLibrary::ResolveExportPath("../a.png"),
              FPaths::ConvertRelativePathToFull("../a.png"));
    EXPECT_EQ(URenderExportLibrary::ResolveExportPath("/abs/x.png"), "/abs/x.png");
    EXPECT_EQ(URenderExportLibrary::ResolveExportPath(""), "");
    const FString Default = URenderExportLibrary::MakeDefaultStillOutputPath(EImageExportFormat::WebP);
    EXPECT_TRUE(std::regex_match(Default, std::regex(".*/Saved/RenderExport/RE_[0-9]{8}_[0-9]{6}\\.webp")))
        << Default;
    // The two names have the same length up to the dot. Default ends in "webp", so its size minus
    // 4 is the position just after the dot, where this name has "jpg".
    EXPECT_EQ(
        URenderExportLibrary::MakeDefaultStillOutputPath(EImageExportFormat::JPEG).substr(Default.size() - 4),
        "jpg");
    FPaths::SetProjectDir("");
}

TEST(RenderExportLibraryTest, QueriesAnswerWithoutACapture)
{
    const FRenderCaptureExposure Manual =
        URenderExportLibrary::MakeCaptureExposure(true, 2, true, 1.5f, -1, 2, 30, 200, 8);
    EXPECT_EQ(Manual.Method, AEM_Manual);
    EXPECT_TRUE(Manual.bApplyPhysicalCameraExposure);
    EXPECT_EQ(Manual.CameraISO, 200.0f);
    // Method numbers outside the known range, 3 above and -1 below, fall back to the method with
    // value 0.
    EXPECT_EQ(URenderExportLibrary::MakeCaptureExposure(true, 3, false, 0, -10, 20, 60, 100, 4).Method,
              EAutoExposureMethod(0));
    EXPECT_EQ(URenderExportLibrary::MakeCaptureExposure(true, -1, false, 0, -10, 20, 60, 100, 4).Method,
              EAutoExposureMethod(0));
    EXPECT_FALSE(URenderExportLibrary::IsAnyCaptureRunning());
    const FString Profile = URenderExportLibrary::GetPathTraceTimingProfile();
    // The last field is r.PathTracing.MaxBounces, -1 where the renderer does not register it.
    EXPECT_EQ(Profile, FString(GRHIAdapterName) + "/" + GRHIAdapterUserDriverVersion + "/1/64/32/" +
                           std::to_string(GetConsoleIntOr("r.PathTracing.MaxBounces", -1)))
        << Profile;
    EXPECT_EQ(URenderExportLibrary::GetStillUpscaleUnavailableReason(ERenderCaptureTech::PathTracer,
                                                                     EStillUpscaleInputResolution::Scale2x),
              "缺少图片超分模型文件，请检查安装包。");
    // Starts non-empty so that the check below proves the refused call clears it.
    FString Saved = "x";
    EXPECT_EQ(URenderExportLibrary::CaptureViewportFrameToDesktop(nullptr, "/tmp", Saved), nullptr);
    EXPECT_TRUE(Saved.empty());
    // Without a world the screenshot's own reason reaches the start error.
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "当前场景不可用，无法启动截图。");
    EXPECT_EQ(URenderExportLibrary::CaptureViewportFrameBase64(nullptr, 16385, 16385), "");
    EXPECT_GT(URenderExportLibrary::GetDedicatedVideoMemoryMB(), 0);
}

TEST(RenderExportLibraryTest, ApronFloorFollowsTheAllowListAndTheKernelScale)
{
    IConsoleVariable* List =
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.PostProcess.MaterialAllowList");
    IConsoleVariable* Floor =
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.PostProcess.ApronFloorPx");
    // While the floor variable is untouched the result follows the kernel scale; once it is set to
    // 7, that value is used as it stands.
    EXPECT_EQ(ApronFloorPixels(4.2f), 80);
    EXPECT_EQ(ApronFloorPixels(0.5f), 22);
    Floor->Set(7, ECVF_SetByConsole);
    EXPECT_EQ(ApronFloorPixels(4.2f), 7);
    // Separators and blanks alone count as an empty list.
    List->Set(" ;, ", ECVF_SetByConsole);
    EXPECT_EQ(ApronFloorPixels(4.2f), 0); // no allowed material: no floor, whatever the setting
    List->Unset(ECVF_SetByConsole);
    Floor->Unset(ECVF_SetByConsole);
}
