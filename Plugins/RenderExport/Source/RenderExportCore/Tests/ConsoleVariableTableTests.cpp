/*
 * Compares the table of export console variables with what the console manager actually holds,
 * then pins selected defaults and help texts and follows one override through the different ways
 * to read it. Defaults are checked through the current values, so the checks hold only while no
 * override is left behind; a test that sets a variable has to take its value back, as the last one
 * does.
 */
#include "RenderExportConsoleVariables.h"

#include "HAL/IConsoleManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string_view>

TEST(ConsoleVariableTableTest, EveryVariableIsRegisteredOnceWithItsTypeDefaultAndHelp)
{
    std::set<std::string_view> Names;
    for (const FExportCVarSpec& Spec : RenderExportCVars::GetSpecs())
    {
        SCOPED_TRACE(Spec.Name);
        // insert reports false for a name already in the set, which is how a duplicate entry in
        // the table shows up.
        EXPECT_TRUE(Names.insert(Spec.Name).second);
        // rfind limited to position 0 is a prefix test: it can only return 0 or npos.
        EXPECT_EQ(std::string_view(Spec.Name).rfind("r.RenderExport.", 0), 0u);
        IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Spec.Name);
        // Stops here on an unregistered name, because the checks below dereference the pointer.
        ASSERT_NE(Variable, nullptr);
        EXPECT_EQ(Variable, RenderExportCVars::Find(Spec.Name));
        EXPECT_EQ(Variable->GetHelp(), Spec.Help);
        EXPECT_FALSE(Variable->GetHelp().empty());
        // No render-thread copy: every thread reads the one current value.
        EXPECT_EQ(uint32(Variable->GetFlags()) & uint32(ECVF_RenderThreadSafe), 0u);
        // Only the default that matches the entry's type is compared. The float comparison is
        // exact, so the table value must reach the variable without a round trip through text that
        // loses bits.
        switch (Spec.Type)
        {
        case EExportCVarType::Int:
            EXPECT_EQ(Variable->GetInt(), Spec.IntDefault);
            break;
        case EExportCVarType::Float:
            EXPECT_EQ(Variable->GetFloat(), Spec.FloatDefault);
            break;
        case EExportCVarType::String:
            EXPECT_EQ(Variable->GetString(), Spec.StringDefault);
            break;
        }
    }
    // Capture, tiling, memory and diagnostics, then the path tracer and render environment, then
    // panorama (with the shared exposure meter's), video and upscale; and the path-traced pipeline's
    // slice budget.
    EXPECT_EQ(Names.size(), 34u + 39u + 30u + 1u);
}

TEST(ConsoleVariableTableTest, SpotChecksOfDefaultsAndVerbatimHelpTexts)
{
    EXPECT_EQ(RenderExportCVars::GetInt("r.RenderExport.CooldownFrames"), 10);
    EXPECT_EQ(RenderExportCVars::GetInt("r.RenderExport.FrameLag"), -1);
    EXPECT_EQ(RenderExportCVars::GetFloat("r.RenderExport.TileBlend.Percent"), 0.5f);
    EXPECT_EQ(RenderExportCVars::GetFloat("r.RenderExport.Lumen.ApronRatio"), 0.35f);
    EXPECT_EQ(RenderExportCVars::GetInt("r.RenderExport.Lumen.HighResThresholdPixels"), 8294400);
    EXPECT_EQ(RenderExportCVars::GetFloat("r.RenderExport.PathTracer.AdaptiveErrorThreshold"), 0.001f);
    EXPECT_EQ(RenderExportCVars::GetString("r.RenderExport.PostProcess.MaterialAllowList"), "M_Blur");
    EXPECT_EQ(RenderExportCVars::GetString("r.RenderExport.PostProcess.SelectionOutlineMaterial"),
              "/Game/M_SelectionOutline.M_SelectionOutline");
    // The adjacent literals join into one string, so the breaks inside the quotes add nothing;
    // only the \n escapes are line breaks in the help.
    EXPECT_EQ(
        IConsoleManager::Get().FindConsoleVariable("r.RenderExport.TileBlend")->GetHelp(),
        "Tile compositing mode for tiled captures:\n  0 = hard-cut (legacy): crop apron, blit owned rects "
        "(sharp "
        "seams).\n  1 = feather (default): cross-fade tiles over the rendered apron overlap to hide seams.");
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Vram.MaxTilesPerAxis")->GetHelp(),
              "RenderExport auto-tiling: cap on tiles per axis (backstop). Default 8.");
    EXPECT_EQ(RenderExportCVars::Find("r.RenderExport.NoSuchThing"), nullptr);
    // An unknown name reads as 0 through GetInt, the same as a variable set to 0; Find is the way
    // to tell them apart.
    EXPECT_EQ(RenderExportCVars::GetInt("r.RenderExport.NoSuchThing"), 0);
}

TEST(ConsoleVariableTableTest, AValueSetFromTheConsoleIsSeenByEveryReader)
{
    IConsoleVariable* Lag = IConsoleManager::Get().FindConsoleVariable("r.RenderExport.FrameLag");
    // 5 differs from both the default of -1 and the fallback of -7, so each read below shows which
    // source answered.
    Lag->Set(5, ECVF_SetByConsole);
    EXPECT_EQ(RenderExportCVars::GetInt("r.RenderExport.FrameLag"), 5);
    EXPECT_EQ(Lag->GetValueOnRenderThread<int32>(), 5);
    EXPECT_EQ(GetConsoleIntOr("r.RenderExport.FrameLag", -7), 5);
    // Removes only the console's value, after which the default of -1 is visible again. The
    // fallback is not used, since the variable still exists.
    Lag->Unset(ECVF_SetByConsole);
    EXPECT_EQ(GetConsoleIntOr("r.RenderExport.FrameLag", -7), -1);
    EXPECT_EQ(GetConsoleIntOr("renderexporttest.missing", -7), -7);
}
