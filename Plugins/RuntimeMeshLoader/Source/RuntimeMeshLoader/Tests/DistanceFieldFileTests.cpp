/*
 * Saves the distance field volume of a mesh's first LOD to a file and loads it back, to pin down
 * the byte layout and the cases that are refused. MeshWithVolume makes meshes with known values,
 * and PackExpected writes the same values independently, so a saved file can be compared byte for
 * byte. The layout has 205 fixed bytes plus two payloads, and the offsets patched in the load test
 * are counted from it, so a change of layout must be carried into both places. A refused load has
 * to leave a volume that was already there as it was.
 */
#include "LoaderBPFunctionLibrary.h"

#include "DistanceFieldAtlas.h"
#include "Engine/StaticMesh.h"
#include "StaticMeshResources.h"
#include "TempFolder.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace
{
// Binary mode keeps line-break bytes unchanged. A file that cannot be opened gives an empty vector
// rather than an error.
std::vector<uint8> ReadBytes(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& Path, const std::vector<uint8>& Bytes)
{
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// A mesh with a one-triangle LOD 0 and, when asked, a distance field with known members.
UStaticMesh* MeshWithVolume(bool bWithVolume, const std::vector<uint8>& AlwaysLoaded = {1, 2, 3},
                            const std::vector<uint8>& Streamed = {10, 20, 30, 40, 50})
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    // Without a volume the mesh still has LOD 0, with a null distance field. That differs from a
    // bare NewObject<UStaticMesh>(), which has no render data set, and the tests use both.
    RenderData->LODResources.emplace_back();
    if (bWithVolume)
    {
        auto Volume = std::make_unique<FDistanceFieldVolumeData>();
        // Six different numbers, so that two swapped components would show up in the byte
        // comparison.
        Volume->LocalSpaceMeshBounds = FBox3f(FVector3f(-1.5f, -2.0f, -3.0f), FVector3f(4.0f, 5.0f, 6.25f));
        Volume->bMostlyTwoSided = true;
        for (int32 MipIndex = 0; MipIndex < DistanceField_NumMips; ++MipIndex)
        {
            FSparseDistanceFieldMip& Mip = Volume->Mips[MipIndex];
            // Built from the index so that mips cannot be mistaken for one another: mip 0 gets (1,
            // 2, 3) and mip 1 gets (2, 3, 4) with 7 bricks.
            Mip.IndirectionDimensions = FIntVector(MipIndex + 1, MipIndex + 2, MipIndex + 3);
            Mip.NumDistanceFieldBricks = 7 * MipIndex;
            Mip.VolumeToVirtualUVScale = FVector3f(0.5f, 0.25f, 0.125f);
            Mip.VolumeToVirtualUVAdd = FVector3f(0.1f * MipIndex, 0.2f, 0.3f);
            Mip.DistanceFieldToVolumeScaleBias = FVector2f(2.0f, -1.0f);
        }
        // Splits the streamed bytes between the first two mips without a gap. Five bytes give mip
        // 0 the range 0 to 1, and mip 1 offset 2 and size 3, which ends exactly at the end of the
        // stream.
        Volume->Mips[0].BulkOffset = 0;
        Volume->Mips[0].BulkSize = 2;
        Volume->Mips[1].BulkOffset = 2;
        Volume->Mips[1].BulkSize = static_cast<uint32>(Streamed.size() >= 2 ? Streamed.size() - 2 : 0);
        // Fewer than two bytes cannot fill mip 0's range, so both ranges become empty and none
        // points past the stream.
        if (Streamed.size() < 2)
        {
            Volume->Mips[0].BulkSize = 0;
            Volume->Mips[1].BulkOffset = 0;
        }
        Volume->AlwaysLoadedMip = AlwaysLoaded;
        // The bulk data has to be locked for writing while it is resized and filled, and unlocked
        // before anyone else uses it.
        Volume->StreamableMips.Lock(LOCK_READ_WRITE);
        uint8* Payload =
            static_cast<uint8*>(Volume->StreamableMips.Realloc(static_cast<int64>(Streamed.size())));
        // Realloc may give null for a size of zero, and memcpy must not be handed a null pointer
        // even to copy nothing.
        if (Payload)
            std::memcpy(Payload, Streamed.data(), Streamed.size());
        Volume->StreamableMips.Unlock();
        RenderData->LODResources[0].DistanceFieldData = std::move(Volume);
    }
    Mesh->SetRenderData(std::move(RenderData));
    return Mesh;
}

// Needs a mesh with render data and a LOD 0. The pointer is null when the LOD has no volume; the
// mesh keeps ownership, and a load that replaces the volume would leave an older pointer dangling.
FDistanceFieldVolumeData* VolumeOf(UStaticMesh* Mesh)
{
    return Mesh->GetRenderData()->LODResources[0].DistanceFieldData.get();
}

// The file as its layout says, packed field by field.
std::vector<uint8> PackExpected(const FDistanceFieldVolumeData& Volume, const std::vector<uint8>& Streamed)
{
    // Packs single fields instead of copying structs, because a struct may contain padding. In the
    // file the one-byte flag at offset 24 is followed directly by a four-byte one at offset 25.
    std::vector<uint8> Bytes;
    const auto Put = [&](const void* Data, size_t Size)
    {
        const uint8* Begin = static_cast<const uint8*>(Data);
        Bytes.insert(Bytes.end(), Begin, Begin + Size);
    };
    const FBox3f& B = Volume.LocalSpaceMeshBounds;
    const float Floats[6] = {B.Min.X, B.Min.Y, B.Min.Z, B.Max.X, B.Max.Y, B.Max.Z};
    Put(Floats, sizeof(Floats));
    const uint8 Valid = B.IsValid ? 1 : 0;
    Put(&Valid, 1);
    const uint32 TwoSided = Volume.bMostlyTwoSided ? 1 : 0;
    Put(&TwoSided, 4);
    // Each mip takes 16 + 32 + 8 = 56 bytes, and the first starts at offset 29.
    for (const FSparseDistanceFieldMip& Mip : Volume.Mips)
    {
        const int32 Ints[4] = {Mip.IndirectionDimensions.X, Mip.IndirectionDimensions.Y,
                               Mip.IndirectionDimensions.Z, Mip.NumDistanceFieldBricks};
        Put(Ints, sizeof(Ints));
        const float MipFloats[8] = {
            Mip.VolumeToVirtualUVScale.X,         Mip.VolumeToVirtualUVScale.Y,
            Mip.VolumeToVirtualUVScale.Z,         Mip.VolumeToVirtualUVAdd.X,
            Mip.VolumeToVirtualUVAdd.Y,           Mip.VolumeToVirtualUVAdd.Z,
            Mip.DistanceFieldToVolumeScaleBias.X, Mip.DistanceFieldToVolumeScaleBias.Y};
        Put(MipFloats, sizeof(MipFloats));
        const uint32 Bulk[2] = {Mip.BulkOffset, Mip.BulkSize};
        Put(Bulk, sizeof(Bulk));
    }
    // Three mips end at 29 + 3 * 56 = 197, where this count stands. The second count comes after
    // the first payload, so its place varies: with three bytes loaded it is at 204.
    const int32 N = static_cast<int32>(Volume.AlwaysLoadedMip.size());
    Put(&N, 4);
    Put(Volume.AlwaysLoadedMip.data(), Volume.AlwaysLoadedMip.size());
    const int32 M = static_cast<int32>(Streamed.size());
    Put(&M, 4);
    Put(Streamed.data(), Streamed.size());
    return Bytes;
}

TEST(DistanceFieldFiles, SaveMatchesTheLayoutAndRoundTripsByteForByte)
{
    FTempFolder Folder("DistanceFieldFiles");
    const std::vector<uint8> Streamed = {10, 20, 30, 40, 50};
    UStaticMesh* Source = MeshWithVolume(true, {1, 2, 3}, Streamed);
    const std::string First = Folder.Path("first.df");
    ASSERT_TRUE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(Source, First));
    const std::vector<uint8> Saved = ReadBytes(First);
    // 24 for the bounds, 1 and 4 for the flags, 168 for three mips and 4 for each count make 205,
    // followed by the two payloads.
    EXPECT_EQ(Saved.size(), 205u + 3u + 5u);
    EXPECT_EQ(Saved, PackExpected(*VolumeOf(Source), Streamed));
    EXPECT_FALSE(std::filesystem::exists(First + ".tmp"));

    // Starts without a volume, so whatever is found after loading must have come from the file.
    UStaticMesh* Target = MeshWithVolume(false);
    ASSERT_TRUE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(Target, First));
    const FDistanceFieldVolumeData& Loaded = *VolumeOf(Target);
    EXPECT_EQ(Loaded.LocalSpaceMeshBounds, VolumeOf(Source)->LocalSpaceMeshBounds);
    EXPECT_TRUE(Loaded.bMostlyTwoSided);
    EXPECT_EQ(Loaded.Mips[1].VolumeToVirtualUVAdd.X, VolumeOf(Source)->Mips[1].VolumeToVirtualUVAdd.X);
    EXPECT_EQ(Loaded.AlwaysLoadedMip, VolumeOf(Source)->AlwaysLoadedMip);
    EXPECT_EQ(Loaded.StreamableMips.GetBulkDataSize(), 5);
    EXPECT_NE(Loaded.StreamableMips.GetBulkDataFlags() & BULKDATA_Force_NOT_InlinePayload, 0u);

    const std::string Second = Folder.Path("second.df");
    ASSERT_TRUE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(Target, Second));
    // Equal bytes after a second save cover the fields not compared one by one above.
    EXPECT_EQ(ReadBytes(Second), Saved);
}

// Both payloads are empty, so the file is just its fixed part. It must still load, since a count
// of zero is valid.
TEST(DistanceFieldFiles, EmptyVolumeIs205Bytes)
{
    FTempFolder Folder("DistanceFieldFiles");
    UStaticMesh* Mesh = MeshWithVolume(true, {}, {});
    const std::string Path = Folder.Path("empty.df");
    ASSERT_TRUE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(Mesh, Path));
    EXPECT_EQ(ReadBytes(Path).size(), 205u);
    EXPECT_TRUE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(MeshWithVolume(false), Path));
}

// Each refused save has to return false without leaving a file. The reasons are a volume still
// being built, no volume, no render data, no mesh, a parent folder that does not exist (and must
// not be created), and a target that is a folder.
TEST(DistanceFieldFiles, SaveRefusals)
{
    FTempFolder Folder("DistanceFieldFiles");
    UStaticMesh* Building = MeshWithVolume(true);
    VolumeOf(Building)->bAsyncBuilding = true;
    EXPECT_FALSE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(Building, Folder.Path("building.df")));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path("building.df")));
    EXPECT_FALSE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(MeshWithVolume(false), Folder.Path("none.df")));
    EXPECT_FALSE(
        ULoaderBPFunctionLibrary::SaveStaticMeshDF(NewObject<UStaticMesh>(), Folder.Path("norender.df")));
    EXPECT_FALSE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(nullptr, Folder.Path("null.df")));
    EXPECT_FALSE(
        ULoaderBPFunctionLibrary::SaveStaticMeshDF(MeshWithVolume(true), Folder.Path("missing/parent.df")));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path("missing")));

    // A target that cannot be replaced keeps what was there and leaves no temporary file behind.
    std::filesystem::create_directory(Folder.Path("taken.df"));
    // A file inside makes the folder non-empty, so a rename cannot simply take its place, and its
    // content shows that nothing was removed on the way.
    WriteBytes(Folder.Path("taken.df/keep"), {9});
    EXPECT_FALSE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(MeshWithVolume(true), Folder.Path("taken.df")));
    EXPECT_EQ(ReadBytes(Folder.Path("taken.df/keep")), std::vector<uint8>{9});
    EXPECT_FALSE(std::filesystem::exists(Folder.Path("taken.df.tmp")));
}

TEST(DistanceFieldFiles, LoadRefusesFilesThatDoNotFit)
{
    FTempFolder Folder("DistanceFieldFiles");
    const std::string Good = Folder.Path("good.df");
    ASSERT_TRUE(ULoaderBPFunctionLibrary::SaveStaticMeshDF(MeshWithVolume(true), Good));
    const std::vector<uint8> Bytes = ReadBytes(Good);
    // Works on a fresh copy of the good bytes, so a case has a single fault and its refusal can be
    // traced to that field.
    const auto Patched = [&](size_t Offset, const void* Value, size_t Size)
    {
        std::vector<uint8> Copy = Bytes;
        std::memcpy(Copy.data() + Offset, Value, Size);
        return Copy;
    };
    const int32 Negative = -1;
    const int32 Huge = 1 << 30;
    const uint32 TwoSidedTwo = 2;
    const uint8 ValidTwo = 2;
    const uint32 BeyondStream = 4;
    // Mip 1 begins at 29 + 56, and its size follows 16 bytes of integers, 32 of floats and the
    // 4-byte offset. Changing that size from 3 to 4 makes the range end at 2 + 4 = 6 in a stream
    // of 5 bytes.
    constexpr size_t Mip1BulkSize = 29 + 56 + 52;
    struct FCase
    {
        const char* Name;
        std::vector<uint8> File;
    };
    std::vector<uint8> Truncated(Bytes.begin(), Bytes.end() - 1);
    std::vector<uint8> Oversized = Bytes;
    Oversized.push_back(0);
    // The good file has 213 bytes, so one byte less and one byte more are both refused: the length
    // must match the counts exactly. A flag of 2 is refused because the layout stores 0 or 1.
    const FCase Cases[] = {
        {"truncated", Truncated},
        {"oversized", Oversized},
        {"short header", std::vector<uint8>(Bytes.begin(), Bytes.begin() + 100)},
        {"empty", {}},
        {"negative n", Patched(197, &Negative, 4)},
        {"huge n", Patched(197, &Huge, 4)},
        {"two-sided flag 2", Patched(25, &TwoSidedTwo, 4)},
        {"valid flag 2", Patched(24, &ValidTwo, 1)},
        {"mip beyond the stream", Patched(Mip1BulkSize, &BeyondStream, 4)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::string Path = Folder.Path("bad.df");
        WriteBytes(Path, Case.File);
        // Its payloads, {7} and two streamed bytes, differ from the good file's three and five, so
        // a load that wrote part of the volume before refusing would be noticed.
        UStaticMesh* Mesh = MeshWithVolume(true, {7}, {8, 9});
        const std::vector<uint8> Before = VolumeOf(Mesh)->AlwaysLoadedMip;
        EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(Mesh, Path));
        EXPECT_EQ(VolumeOf(Mesh)->AlwaysLoadedMip, Before);
        EXPECT_EQ(VolumeOf(Mesh)->StreamableMips.GetBulkDataSize(), 2);
        EXPECT_EQ(VolumeOf(Mesh)->Mips[0].IndirectionDimensions.X, 1);
    }

    UStaticMesh* Fresh = MeshWithVolume(false);
    EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(Fresh, Folder.Path("missing.df")));
    ASSERT_NE(VolumeOf(Fresh), nullptr) << "the empty volume made before opening stays";
    EXPECT_EQ(VolumeOf(Fresh)->AlwaysLoadedMip.size(), 0u);
    EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(MeshWithVolume(false), Folder.Path()));
    EXPECT_FALSE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(NewObject<UStaticMesh>(), Good));
    EXPECT_TRUE(ULoaderBPFunctionLibrary::LoadStaticMeshDF(MeshWithVolume(true, {4}, {}), Good))
        << "a sound file from another mesh is accepted";
}
} // namespace
