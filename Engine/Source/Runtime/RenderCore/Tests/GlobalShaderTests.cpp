/*
 * Checks that a global shader can be looked up once its virtual source path resolves to a file on
 * disk, and not before. The same registered class is requested with no directory mapping, then
 * with a mapping but no file, and last with the file written.
 */
#include "GlobalShader.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
class FTestShaderCS : public FGlobalShader
{
public:
    DECLARE_GLOBAL_SHADER(FTestShaderCS)
    int32 Answer() const { return 42; }
};
IMPLEMENT_GLOBAL_SHADER(FTestShaderCS, "/Plugin/ShaderTest/Private/Test.usf", "MainCS");
} // namespace

TEST(GlobalShaderMap, ShaderIsFoundOnlyWhileItsSourceResolves)
{
    // The mappings are global state, so they are cleared here and again at the end of the test.
    ResetShaderSourceDirectoryMappingsForTests();
    FGlobalShaderMap* Map = GetGlobalShaderMap(ERHIFeatureLevel::SM6);
    ASSERT_NE(Map, nullptr);
    EXPECT_EQ(Map->GetShader<FTestShaderCS>(), nullptr);

    const FTempFolder Temp("velmora-shader-test");
    const std::filesystem::path Root = Temp.Dir();
    std::filesystem::create_directories(Root / "Private");
    AddShaderSourceDirectoryMapping("/Plugin/ShaderTest", Root.string());
    EXPECT_EQ(Map->GetShader<FTestShaderCS>(), nullptr) << "mapped, but the file is missing";
    std::ofstream(Root / "Private/Test.usf") << "// kernel\n";
    EXPECT_EQ(GetShaderSourceFilePath("/Plugin/ShaderTest/Private/Test.usf"),
              (Root / "Private/Test.usf").string());
    // Shares its leading text with the mapped "/Plugin/ShaderTest" but is another directory, so a
    // plain prefix match would fail here.
    EXPECT_EQ(GetShaderSourceFilePath("/Plugin/ShaderTestOther/Private/Test.usf"), "");
    // The two failed lookups above must not be remembered: the same map now has to find the
    // shader.
    const FTestShaderCS* Shader = Map->GetShader<FTestShaderCS>();
    ASSERT_NE(Shader, nullptr);
    EXPECT_EQ(Shader->Answer(), 42);
    EXPECT_EQ(Map->GetShader<FTestShaderCS>(), Shader);
    EXPECT_STREQ(FTestShaderCS::StaticType.GetEntryPoint(), "MainCS");
    EXPECT_EQ(GetShaderPlatformTypedUAVRestriction(GMaxRHIShaderPlatform), 0);
    ResetShaderSourceDirectoryMappingsForTests();
}
