// UPakUtil: mounting once per path, the key setting, and loading cooked content from paks.
#include "PakPluginTestSupport.h"

#include "Engine/StaticMesh.h"
#include "Engine/Texture2D.h"
#include "IPlatformFilePak.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "ShaderCodeLibrary.h"
#include "StaticMeshResources.h"

#include "HAL/PlatformFileManager.h"
#include "Logging/LogCapture.h"
#include "Misc/CommandLine.h"
#include "UObject/ObjectGlobals.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
// Looks for Part inside each captured line, so callers need not know the full message.
bool LogHas(const FScopedLogCapture& Log, const std::string& Part)
{
    for (const FCapturedLogLine& Line : Log.GetLines())
        if (Line.Text.find(Part) != FString::npos)
            return true;
    return false;
}

// Every test starts with a fresh singleton and a project whose key setting is the seed 1 key.
// Tests that need another key write it themselves.
struct FPakUtilTest : testing::Test
{
    FTempProject Project{"PakUtil"};
    void SetUp() override
    {
        // The singleton belongs to the process, so mounts recorded by an earlier test would
        // otherwise still count here.
        UPakUtil::Free();
        WriteKeySetting(Project, TestKeyText(1));
    }
    void TearDown() override
    {
        UPakUtil::Free();
        // The cached key came from this test's project, and the next test must read its own.
        PakEncryptionKeySetting::Reset();
        // Loaded assets stay registered for the process; the next test must not find these.
        for (const char* Path :
             {"/Game/Cooked/T_Brick.T_Brick", "/Game/Cooked/M_Base.M_Base", "/Game/Cooked/MI_Red.MI_Red",
              "/Game/Cooked/SM_Quad.SM_Quad", "/Game/Bad/T.T"})
            UnregisterAsset(Path);
    }
    // A pak of Folder built by the tool; empty on failure.
    std::string MakePak(const std::string& Name, const std::string& Folder,
                        const std::vector<std::string>& Flags = {})
    {
        // Name and Folder are relative to the project root. The flags follow the two positional
        // arguments.
        std::vector<std::string> Args = {"create", Project.GetRoot() + "/" + Name,
                                         Project.GetRoot() + "/" + Folder};
        Args.insert(Args.end(), Flags.begin(), Flags.end());
        std::string Output;
        EXPECT_EQ(RunPakTool(Args, &Output), 0) << Output;
        return Project.GetRoot() + "/" + Name;
    }
};
} // namespace

TEST_F(FPakUtilTest, MountPakMountsOncePerPathWhateverTheCaseOrMountPoint)
{
    Project.Write("src/a.txt", "A");
    const std::string Pak = MakePak("One.pak", "src");
    const std::string Mount = Project.GetRoot() + "/Mount/";
    ASSERT_TRUE(UPakUtil::MountPak(Pak, Mount));
    // Kept as a raw pointer to compare with the singleton that replaces it after Free.
    UPakUtil* Util = UPakUtil::GetInstance();
    // The map goes from the pak's path to its mount point.
    EXPECT_EQ(Util->PakMountMap.at(Pak), Mount);

    FString Upper = Pak;
    // "One.pak" is 7 characters long and so is its replacement, so only the file name changes case
    // and the folder keeps its spelling.
    Upper.replace(Upper.size() - 7, 7, "ONE.PAK");
    const struct
    {
        const char* Name;
        FString Path;
        FString MountPoint;
    } Cases[] = {
        {"same again", Pak, Mount}, {"other case", Upper, Mount}, {"other mount point", Pak, "/Elsewhere/"}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The upper-case name does not exist on this file system; only the recorded one does.
        if (Case.Path == Upper)
            std::filesystem::copy_file(Pak, Upper);
        // Mounting again counts as success but adds nothing. Even when "/Elsewhere/" is asked for,
        // the map keeps the first mount point.
        EXPECT_TRUE(UPakUtil::MountPak(Case.Path, Case.MountPoint));
        EXPECT_EQ(Util->MountFiles.size(), 1u);
        EXPECT_EQ(Util->PakMountMap.size(), 1u);
        EXPECT_EQ(Util->PakMountMap.at(Pak), Mount);
    }
    // Being rooted keeps the singleton from garbage collection; Free has to undo it, as checked
    // below.
    EXPECT_TRUE(Util->IsRooted());
    // Puts something into the map so that finding it empty after Free means something.
    Util->PakTypeMap["x"] = EPakType::MESH;

    auto* Layer = dynamic_cast<FPakPlatformFile*>(FPlatformFileManager::Get().GetPlatformFile("PakFile"));
    ASSERT_NE(Layer, nullptr);
    // Counted before Free. The count is one higher after the new mount, which shows that Free
    // forgets the records but leaves the pak mounted in the layer.
    const int32 MountedBefore = Layer->GetNumMountedPaks();
    UPakUtil::Free();
    EXPECT_FALSE(Util->IsRooted());
    // A new singleton starts empty and hands the pak to the layer again.
    ASSERT_TRUE(UPakUtil::MountPak(Pak, Mount));
    EXPECT_EQ(Layer->GetNumMountedPaks(), MountedBefore + 1);
    // Comparing addresses works because no garbage collection is asked for in between; the memory
    // of a collected object could be used again for the new one.
    EXPECT_NE(UPakUtil::GetInstance(), Util);
    EXPECT_EQ(UPakUtil::GetInstance()->MountFiles.count(Pak), 1u);
    EXPECT_TRUE(UPakUtil::GetInstance()->PakTypeMap.empty());
}

TEST_F(FPakUtilTest, FailedMountsAreReportedAndNotRecorded)
{
    // A missing file fails without leaving an entry that would make a later attempt look already
    // mounted.
    EXPECT_FALSE(UPakUtil::MountPak(Project.GetRoot() + "/missing.pak", "/M/"));
    EXPECT_TRUE(UPakUtil::GetInstance()->MountFiles.empty());

    Project.Write("src/secret.txt", "S");
    // The pak is encrypted with the seed 2 key while the setting from SetUp still holds the seed 1
    // key.
    const std::string Pak = MakePak("enc.pak", "src", {"-key=" + TestKeyText(2)});
    {
        FScopedLogCapture Log;
        EXPECT_FALSE(UPakUtil::MountPak(Pak, Project.GetRoot() + "/E/"));
        EXPECT_TRUE(LogHas(Log, "wrong key"));
        // Neither the configured key nor the pak's own key may appear in any line, even though the
        // message is about keys.
        for (const FCapturedLogLine& Line : Log.GetLines())
        {
            EXPECT_EQ(Line.Text.find(TestKeyText(1)), FString::npos);
            EXPECT_EQ(Line.Text.find(TestKeyText(2)), FString::npos);
        }
    }
    EXPECT_TRUE(UPakUtil::GetInstance()->MountFiles.empty());
    EXPECT_TRUE(UPakUtil::GetInstance()->PakMountMap.empty());
    // With the right key set the same path mounts: the failure was not remembered.
    WriteKeySetting(Project, TestKeyText(2));
    // Writing the setting also drops the cached key; without that, the seed 1 key would be tried
    // again.
    EXPECT_TRUE(UPakUtil::MountPak(Pak, Project.GetRoot() + "/E/"));
}

TEST_F(FPakUtilTest, KeySettingsThatAreMissingOrNotThirtyTwoBytesGiveNoKeyAndOneError)
{
    // A 32-byte key is 44 Base64 characters. The short case keeps 24 of them, which is 18 bytes,
    // and the long one adds four after the padding. The last case has a good key under a section
    // that must be ignored.
    const struct
    {
        const char* Name;
        std::string Ini;
    } Cases[] = {{"missing", "[/Script/PakPlugin.PakUtil]\n"},
                 {"short", "[/Script/PakPlugin.PakUtil]\nPakEncryptionKey=" +
                               FBase64::Encode(TestKeyBytes(1)).substr(0, 24) + "\n"},
                 {"long", "[/Script/PakPlugin.PakUtil]\nPakEncryptionKey=" + TestKeyText(1) + "AAAA\n"},
                 {"not base64", "[/Script/PakPlugin.PakUtil]\nPakEncryptionKey=!!!!\n"},
                 {"other section", "[/Script/Other]\nPakEncryptionKey=" + TestKeyText(1) + "\n"}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Project.Write("Config/DefaultGame.ini", Case.Ini);
        // The outcome of the previous case is cached, so the new file would not be read without
        // this.
        PakEncryptionKeySetting::Reset();
        FScopedLogCapture Log;
        uint8 Key[32] = {};
        EXPECT_FALSE(UPakUtil::ProvidePakEncryptionKey(Key));
        // The second call must fail as well but log nothing, since the failure is cached. That is
        // why exactly one line is expected for two calls.
        EXPECT_FALSE(UPakUtil::ProvidePakEncryptionKey(Key));
        EXPECT_EQ(Log.GetLines().size(), 1u);
        EXPECT_EQ(Log.GetLines().at(0).Verbosity, ELogVerbosity::Error);
    }

    // The file written here also has an entry of the same name with another value in an earlier
    // section, so a lookup that ignores sections would fail.
    WriteKeySetting(Project, TestKeyText(7));
    uint8 Key[32] = {};
    ASSERT_TRUE(UPakUtil::ProvidePakEncryptionKey(Key));
    EXPECT_EQ(std::vector<uint8>(Key, Key + 32), TestKeyBytes(7));

    // The command line wins over the file.
    const FString Saved = FCommandLine::Get();
    FCommandLine::Set("-PakEncryptionKey=" + TestKeyText(8));
    // Drops the cached seed 7 key. The file still holds that key, so getting seed 8 proves which
    // source wins.
    PakEncryptionKeySetting::Reset();
    ASSERT_TRUE(UPakUtil::ProvidePakEncryptionKey(Key));
    EXPECT_EQ(std::vector<uint8>(Key, Key + 32), TestKeyBytes(8));
    FCommandLine::Set(Saved);
}

TEST_F(FPakUtilTest, CookedTextureMaterialAndMeshLoadFromAnEncryptedCompressedPak)
{
    // Width and height differ, and each channel has its own gradient, so swapped axes or channels
    // change the bytes compared later.
    const cv::Mat Image = MakeTestImage(7, 5);
    std::filesystem::create_directories(Project.GetRoot() + "/src");
    ASSERT_TRUE(cv::imwrite(Project.GetRoot() + "/src/brick.png", Image));
    // The material sets four things. The instance below overrides only Tint, so the other three
    // must come through from its parent.
    Project.Write("src/M_Base.json", R"({"Class":"Material","TwoSided":true,
        "ScalarParameters":{"Roughness":0.25},"VectorParameters":{"Tint":[1,0.5,0.25,1]},
        "TextureParameters":{"Albedo":"/Game/Cooked/T_Brick.T_Brick"}})");
    Project.Write("src/MI_Red.json", R"({"Class":"MaterialInstance","Parent":"/Game/Cooked/M_Base.M_Base",
        "VectorParameters":{"Tint":[1,0,0,1]}})");
    // A square of side 100 with one four-cornered face, which has to be split into two triangles.
    Project.Write("src/quad.obj",
                  "v 0 0 0\nv 100 0 0\nv 100 100 0\nv 0 100 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                  "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n");
    // The outer folder is what gets packed; the inner one becomes part of the asset path. With the
    // pak mounted at Content/, cooked/Cooked/T_Brick.uasset is found as /Game/Cooked/T_Brick.
    std::filesystem::create_directories(Project.GetRoot() + "/cooked/Cooked");
    const std::pair<const char*, const char*> Cooks[] = {{"brick.png", "T_Brick"},
                                                         {"M_Base.json", "M_Base"},
                                                         {"MI_Red.json", "MI_Red"},
                                                         {"quad.obj", "SM_Quad"}};
    for (const auto& [Source, Package] : Cooks)
    {
        std::string Output;
        ASSERT_EQ(RunPakTool({"cook", Project.GetRoot() + "/src/" + Source,
                              Project.GetRoot() + "/cooked/Cooked/" + Package + ".uasset"},
                             &Output),
                  0)
            << Output;
    }
    const std::string Pak = MakePak("content.pak", "cooked", {"-compress", "-key=" + TestKeyText(1)});
    // Leaves the pak as the only source of the packages.
    std::filesystem::remove_all(Project.GetRoot() + "/cooked");

    // The current platform file is compared by address after each step, since mounting and loading
    // must leave it as they found it.
    IPlatformFile* Before = &FPlatformFileManager::Get().GetPlatformFile();
    ASSERT_TRUE(UPakUtil::MountPak(Pak, Project.GetRoot() + "/Content/"));
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), Before);

    // Mounted packages load by path from any caller, and the pak layer still is not made current.
    EXPECT_NE(StaticLoadObject(UObject::StaticClass(), nullptr, "/Game/Cooked/T_Brick.T_Brick"), nullptr);
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), Before);

    auto* Texture = dynamic_cast<UTexture2D*>(UPakUtil::StaticLoad("/Game/Cooked/T_Brick.T_Brick", ""));
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), Before);
    ASSERT_NE(Texture, nullptr);
    ASSERT_EQ(Texture->GetSizeX(), 7);
    ASSERT_EQ(Texture->GetSizeY(), 5);
    ASSERT_EQ(Texture->GetPixelFormat(), PF_B8G8R8A8);
    // The reference is the PNG read back with its alpha channel. PNG is lossless, so these are the
    // source pixels.
    const cv::Mat Decoded = cv::imread(Project.GetRoot() + "/src/brick.png", cv::IMREAD_UNCHANGED);
    // The comparison below counts on four bytes per pixel in blue, green, red, alpha order, the
    // order of the texture's format.
    ASSERT_EQ(Decoded.type(), CV_8UC4);
    const FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    // 7 x 5 pixels of 4 bytes are 140 bytes, so the rows have no padding and one memcmp covers the
    // whole image.
    ASSERT_EQ(Bulk.GetBulkDataSize(), 7 * 5 * 4);
    EXPECT_EQ(std::memcmp(Bulk.LockReadOnly(), Decoded.data, 7 * 5 * 4), 0);
    // Each lock on bulk data has to be released before it can be locked again.
    Bulk.Unlock();
    // A load through the engine must find the object already in memory and not build a second one.
    EXPECT_EQ(LoadObject<UTexture2D>(nullptr, "/Game/Cooked/T_Brick.T_Brick"), Texture);

    auto* Instance =
        dynamic_cast<UMaterialInstanceDynamic*>(UPakUtil::StaticLoad("/Game/Cooked/MI_Red.MI_Red", ""));
    ASSERT_NE(Instance, nullptr);
    // The instance names its parent only by path, so a material here means that M_Base was loaded
    // from the pak along with it.
    ASSERT_NE(Instance->GetMaterial(), nullptr);
    // The instance's own source does not mention TwoSided; the value comes from M_Base.
    EXPECT_TRUE(Instance->IsTwoSided());
    FLinearColor Tint;
    ASSERT_TRUE(Instance->GetVectorParameterValue("Tint", Tint));
    // The instance's own value replaces the parent's (1, 0.5, 0.25, 1).
    EXPECT_EQ(Tint, FLinearColor(1, 0, 0, 1));
    float Roughness = 0;
    ASSERT_TRUE(Instance->GetScalarParameterValue("Roughness", Roughness));
    EXPECT_FLOAT_EQ(Roughness, 0.25f);
    UTexture* Albedo = nullptr;
    ASSERT_TRUE(Instance->GetTextureParameterValue("Albedo", Albedo));
    // The texture reached through the parent's path must be the very object loaded earlier, not a
    // copy.
    EXPECT_EQ(Albedo, Texture);

    auto* Mesh = dynamic_cast<UStaticMesh*>(UPakUtil::StaticLoad("/Game/Cooked/SM_Quad.SM_Quad", ""));
    ASSERT_NE(Mesh, nullptr);
    ASSERT_TRUE(Mesh->HasValidRenderData());
    const FStaticMeshLODResources& LOD = Mesh->GetRenderData()->LODResources[0];
    // Two triangles have six corners, but the two on the shared diagonal are stored once, which
    // leaves 4 vertices.
    EXPECT_EQ(LOD.GetNumVertices(), 4);
    EXPECT_EQ(LOD.GetNumTriangles(), 2);
    ASSERT_EQ(LOD.Sections.size(), 1u);
    EXPECT_EQ(LOD.Sections[0].NumTriangles, 2u);
    // Vertex 2 is the third "v" line, so the file's order and axes are kept.
    EXPECT_EQ(LOD.VertexBuffers.PositionVertexBuffer.VertexPosition(2), FVector3f(100, 100, 0));
    // The second "vt" line is "1 0". A flipped V would give (1, 1) here.
    EXPECT_EQ(LOD.VertexBuffers.StaticMeshVertexBuffer.GetVertexUV(1, 0), FVector2f(1, 0));
    // The extent is half the size: X runs from 0 to 100, so 50.
    EXPECT_NEAR(Mesh->GetBounds().BoxExtent.X, 50.0, 1e-6);
}

TEST_F(FPakUtilTest, PackagesWithUnknownClassesOrMissingPayloadsGiveNull)
{
    // The second case does name a parent, but no package exists at that path.
    const struct
    {
        const char* Name;
        std::string Json;
    } Cases[] = {{"unknown class", R"({"Class":"Blueprint"})"},
                 {"instance without parent", R"({"Class":"MaterialInstance","Parent":"/Game/None.None"})"}};
    std::filesystem::create_directories(Project.GetRoot() + "/Content/Bad");
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Project.Write("src/bad.json", Case.Json);
        // The exit code is not checked: whether the tool refuses the source or writes a package,
        // the load must give null.
        RunPakTool(
            {"cook", Project.GetRoot() + "/src/bad.json", Project.GetRoot() + "/Content/Bad/P.uasset"});
        EXPECT_EQ(UPakUtil::StaticLoad("/Game/Bad/P.P", ""), nullptr);
    }
    // A texture package cut short loses its pixels.
    std::filesystem::create_directories(Project.GetRoot() + "/src");
    ASSERT_TRUE(cv::imwrite(Project.GetRoot() + "/src/t.png", MakeTestImage(4, 4)));
    ASSERT_EQ(
        RunPakTool({"cook", Project.GetRoot() + "/src/t.png", Project.GetRoot() + "/Content/Bad/T.uasset"}),
        0);
    // Read in binary mode, as the bytes are written out again below and must match exactly.
    const std::string Bytes = [&]
    {
        std::ifstream In(Project.GetRoot() + "/Content/Bad/T.uasset", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }();
    // The last 10 bytes are dropped. The cut copy gets its own name, so the whole package stays
    // available for comparison.
    Project.Write("Content/Bad/T2.uasset", Bytes.substr(0, Bytes.size() - 10));
    EXPECT_EQ(UPakUtil::StaticLoad("/Game/Bad/T2.T2", ""), nullptr);
    // The whole package loads, so the bytes were good before the cut.
    EXPECT_NE(UPakUtil::StaticLoad("/Game/Bad/T.T", ""), nullptr);
    // Paths that climb out of the content folder are never read.
    Project.Write("Outside.uasset", Bytes);
    // The file outside Content holds the same good bytes, so null here comes from the path and not
    // from the content.
    EXPECT_EQ(UPakUtil::StaticLoad("/Game/../Outside.Outside", ""), nullptr);
}

TEST_F(FPakUtilTest, ShaderLibrariesOpenFromPaksOnlyWhileTheLibraryRuns)
{
    const uint8 Header[8] = {'V', 'S', 'H', 'C', 1, 0, 0, 0};
    // The length is passed because the header contains zero bytes; as a C string it would end
    // after the fifth.
    Project.Write("shaders/ShaderArchive-Global-Linux.ushaderbytecode",
                  std::string(reinterpret_cast<const char*>(Header), 8));
    Project.Write("shaders/ShaderArchive-Bad-Linux.ushaderbytecode", "not a shader archive");
    const std::string Pak = MakePak("shaders.pak", "shaders");
    const std::string Mount = Project.GetRoot() + "/Shaders/";
    ASSERT_TRUE(UPakUtil::MountPak(Pak, Mount));

    // Stops the library whatever state earlier tests left it in, so the first attempt really runs
    // without it.
    FShaderCodeLibrary::Shutdown();
    EXPECT_FALSE(UPakUtil::LoadShaderbytecode("Global", Mount));
    // The pak stays mounted from before. Only the state of the library changes between the refused
    // call and the one that works.
    FShaderCodeLibrary::InitForRuntime();
    IPlatformFile* Before = &FPlatformFileManager::Get().GetPlatformFile();
    // The name "Global" stands for the file ShaderArchive-Global-Linux.ushaderbytecode under the
    // mount point.
    EXPECT_TRUE(UPakUtil::LoadShaderbytecode("Global", Mount));
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), Before);
    // This archive is in the pak but its content is not valid; the next one is not in the pak at
    // all.
    EXPECT_FALSE(UPakUtil::LoadShaderbytecode("Bad", Mount));
    EXPECT_FALSE(UPakUtil::LoadShaderbytecode("Missing", Mount));
    // Without the pak layer the archive is not there.
    EXPECT_FALSE(FShaderCodeLibrary::OpenLibrary("Global", Mount));
    FShaderCodeLibrary::Shutdown();
}

TEST_F(FPakUtilTest, WithThePakLayerAlreadyCurrentTheSwitchesChangeNothing)
{
    Project.Write("src/a.txt", "A");
    const std::string Pak = MakePak("p.pak", "src");
    // Taken before the switch, as it is needed to put the disk layer back at the end.
    IPlatformFile& Physical = FPlatformFileManager::Get().GetPlatformFile();
    IPlatformFile* Layer = FPlatformFileManager::Get().GetPlatformFile("PakFile");
    ASSERT_NE(Layer, nullptr);
    FPlatformFileManager::Get().SetPlatformFile(*Layer);
    // The singleton made in SetUp captured the disk layer, so it has to go before a new one can
    // capture the pak layer.
    UPakUtil::Free();
    UPakUtil::GetInstance(); // captures the pak layer as the previous one
    EXPECT_TRUE(UPakUtil::MountPak(Pak, Project.GetRoot() + "/P/"));
    // Restoring the previous layer means setting the pak layer again, so nothing changes. The
    // failed load below must leave it the same way.
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), Layer);
    EXPECT_EQ(UPakUtil::StaticLoad("/Game/None.None", ""), nullptr);
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), Layer);
    // Back to the disk layer for the other tests, captured by a fresh singleton.
    FPlatformFileManager::Get().SetPlatformFile(Physical);
    // The disk layer is current again by now. In the opposite order the new singleton would
    // capture the pak layer and hand it on to later tests.
    UPakUtil::Free();
    UPakUtil::GetInstance();
    EXPECT_EQ(&FPlatformFileManager::Get().GetPlatformFile(), &Physical);
}
