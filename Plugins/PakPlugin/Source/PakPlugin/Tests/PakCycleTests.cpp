// Packages inside an encrypted pak that name themselves or each other: UPakUtil.StaticLoad gives
// null with the loader's warning instead of recursing until the stack runs out.
#include "PakPluginTestSupport.h"

#include "Engine/AssetPackage.h"
#include "Logging/LogCapture.h"
#include "UObject/ObjectGlobals.h"

#include <filesystem>

namespace
{
// Name "PairA" with Parent "PairB" gives the property "/Game/Loop/PairB.PairB". The package is
// written directly, so no parent has to exist yet.
void WriteInstance(const FTempProject& Project, const std::string& Name, const std::string& Parent)
{
    FAssetPackageWriter Writer("MaterialInstance", Name);
    Writer.SetPropertiesJson("{\"Parent\":\"/Game/Loop/" + Parent + "." + Parent + "\"}");
    ASSERT_TRUE(Writer.Save(Project.GetRoot() + "/cooked/Loop/" + Name + ".uasset"));
}
} // namespace

TEST(PakCycles, SelfNamingPackagesInAnEncryptedPakLoadAsNull)
{
    FTempProject Project("PakCycles");
    // Starts from a fresh singleton, so mounts recorded by earlier tests play no part.
    UPakUtil::Free();
    // The setting must hold the same key the pak is created with below, or mounting would fail
    // before any package is read.
    WriteKeySetting(Project, TestKeyText(3));
    std::filesystem::create_directories(Project.GetRoot() + "/cooked/Loop");
    WriteInstance(Project, "Self", "Self");
    WriteInstance(Project, "PairA", "PairB");
    WriteInstance(Project, "PairB", "PairA");
    const std::string Pak = Project.GetRoot() + "/loop.pak";
    std::string Output;
    ASSERT_EQ(
        RunPakTool({"create", Pak, Project.GetRoot() + "/cooked", "-compress", "-key=" + TestKeyText(3)},
                   &Output),
        0)
        << Output;
    // With the loose packages gone, the pak is the one place the loads can read from.
    std::filesystem::remove_all(Project.GetRoot() + "/cooked");
    ASSERT_TRUE(UPakUtil::MountPak(Pak, Project.GetRoot() + "/Content/"));
    // Self loops in one step; PairA loops in two, through PairB and back.
    for (const char* Path : {"/Game/Loop/Self.Self", "/Game/Loop/PairA.PairA"})
    {
        SCOPED_TRACE(Path);
        FScopedLogCapture Log;
        EXPECT_EQ(UPakUtil::StaticLoad(Path, ""), nullptr);
        EXPECT_TRUE(
            Log.Contains(std::string("Package for ") + Path + " has missing or bad MaterialInstance data"));
    }
    // The singleton and the cached key outlive the test, so both are dropped for whichever test
    // runs next.
    UPakUtil::Free();
    PakEncryptionKeySetting::Reset();
}
