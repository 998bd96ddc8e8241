// Packages whose references lead back to themselves load as null instead of recursing.
#include "Engine/AssetPackage.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"

#include "Logging/LogCapture.h"
#include "TempProject.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

namespace
{
// One package to be written: Name serves as both the file name and the object name, and Properties
// is the raw JSON stored in it.
struct FPackageFile
{
    const char* Name;  // file and object name under Content/
    const char* Class; // "Material" or "MaterialInstance"
    std::string Properties;
};

// Writes each entry as a .uasset under the project's Content folder. ASSERT_TRUE needs a void
// function and leaves only this one, so after a failed save the calling test still carries on.
void WritePackages(const FTempProject& Project, const std::vector<FPackageFile>& Files)
{
    for (const FPackageFile& File : Files)
    {
        FAssetPackageWriter Writer(File.Class, File.Name);
        Writer.SetPropertiesJson(File.Properties);
        ASSERT_TRUE(Writer.Save(Project.GetRoot() + "/Content/" + File.Name + ".uasset"));
    }
}

std::string Parent(const std::string& Name)
{
    // Builds the JSON for an instance's parent link. Parent("Mid") gives
    // {"Parent":"/Game/Mid.Mid"}, which works because package and object share one name.
    return "{\"Parent\":\"/Game/" + Name + "." + Name + "\"}";
}

} // namespace

TEST(AssetPackage, CyclicReferencesGiveNullWithTheBadDataWarning)
{
    const struct
    {
        const char* Name;
        std::vector<FPackageFile> Files;
        const char* Load;
        const char* Class;
    } Cases[] = {
        {"instance naming itself",
         {{"Self", "MaterialInstance", Parent("Self")}},
         "/Game/Self.Self",
         "MaterialInstance"},
        {"two instances naming each other",
         {{"PairA", "MaterialInstance", Parent("PairB")}, {"PairB", "MaterialInstance", Parent("PairA")}},
         "/Game/PairA.PairA",
         "MaterialInstance"},
        {"material whose texture parameter names itself",
         {{"SelfTex", "Material", "{\"TextureParameters\":{\"Base\":\"/Game/SelfTex.SelfTex\"}}"}},
         "/Game/SelfTex.SelfTex",
         "Material"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTempProject Project("VelmoraCycle");
        WritePackages(Project, Case.Files);
        // Capture starts after the packages are written, so the messages checked below come from
        // the load itself.
        FScopedLogCapture Log;
        // Asking for plain UObject rules out a class mismatch as the cause of the null.
        EXPECT_EQ(LoadObject<UObject>(nullptr, Case.Load), nullptr);
        const std::string Prefix = std::string("Package for ") + Case.Load;
        // Both messages must name the package that was asked for. With the pair, PairA needs
        // PairB, PairB needs PairA again, and that second request finds PairA still loading.
        EXPECT_TRUE(Log.Contains(Prefix + " refers back to a package still being loaded"));
        EXPECT_TRUE(Log.Contains(Prefix + " has missing or bad " + Case.Class + " data"));
    }
}

TEST(AssetPackage, ANonCyclicChainOfInstancesStillLoads)
{
    FTempProject Project("VelmoraChain");
    WritePackages(Project, {{"Base", "Material", "{}"},
                            {"Mid", "MaterialInstance", Parent("Base")},
                            {"Top", "MaterialInstance", Parent("Mid")}});
    // Only Top is asked for by path. Mid and Base have to arrive through the parent links, which
    // the casts below follow one step at a time.
    auto* Top = dynamic_cast<UMaterialInstanceDynamic*>(LoadObject<UObject>(nullptr, "/Game/Top.Top"));
    ASSERT_NE(Top, nullptr);
    auto* Mid = dynamic_cast<UMaterialInstanceDynamic*>(Top->GetParent());
    ASSERT_NE(Mid, nullptr);
    EXPECT_NE(dynamic_cast<UMaterial*>(Mid->GetParent()), nullptr);
}
