/*
 * Loads the module against a temporary project directory and looks up the recorded mapping. The
 * directory is set before the load because startup builds the folder path then; it is cleared
 * again at the end.
 */
#include "ShaderDirectoryMappings.h"

#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <gtest/gtest.h>

TEST(QMShaderTest, StartupMapsTheProjectShaderPathToThePluginsShadersFolder)
{
    FPaths::SetProjectDir("/tmp/QMShaderProject");
    ASSERT_NE(FModuleManager::Get().LoadModule("QMShader"), nullptr);
    const auto& Mappings = GetShaderSourceDirectoryMappings();
    const auto It = Mappings.find("/Project");
    ASSERT_NE(It, Mappings.end());
    EXPECT_EQ(It->second, FPaths::Combine(FPaths::ProjectPluginsDir(), "QMShader", "Shaders"));
    EXPECT_NE(It->second.find("QMShader/Shaders"), FString::npos);
    FModuleManager::Get().UnloadModule("QMShader");
    FPaths::SetProjectDir("");
}
