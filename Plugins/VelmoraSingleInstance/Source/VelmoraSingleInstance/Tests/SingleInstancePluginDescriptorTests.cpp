/*
 * Loads the plugin's real descriptor and checks that it names one module, that this module is
 * registered and loadable here, and that it starts early enough.
 */
#include "PluginDescriptor.h"

#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

TEST(VelmoraSingleInstancePlugin, DescriptorStartsTheModuleBeforeTheGameStarts)
{
    FPluginDescriptor Descriptor;
    FString Error;
    ASSERT_TRUE(Descriptor.Load(VELMORA_SINGLE_INSTANCE_PLUGIN_DIR "/VelmoraSingleInstance.uplugin", Error))
        << Error;
    EXPECT_EQ(Descriptor.EnabledByDefault, EPluginEnabledByDefault::Enabled);
    // Fatal on a mismatch, because the checks below index the first module.
    ASSERT_EQ(Descriptor.Modules.size(), 1u);
    EXPECT_EQ(Descriptor.Modules[0].Name, "VelmoraSingleInstance");
    EXPECT_TRUE(FModuleManager::Get().ModuleExists(Descriptor.Modules[0].Name))
        << "the module registers itself under the name the descriptor gives";
    EXPECT_TRUE(Descriptor.Modules[0].IsLoadedInThisProgram());
    // Loading phases compare in start-up order, so less than PreDefault means an earlier phase.
    EXPECT_LT(Descriptor.Modules[0].LoadingPhase, ELoadingPhase::PreDefault)
        << "the guard must run before the game window and the game instance exist";
}
