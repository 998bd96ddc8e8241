// The geometry readers: packed buffers from mesh records, render data and cooked collision.
#include "AnimationCollisionLibrary.h"
#include "PackedGeometrySize.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/StaticMesh.h"
#include "LoaderBPFunctionLibrary.h"
#include "PhysicsEngine/BodySetup.h"
#include "StaticMeshResources.h"
#include "TriangleMeshFixture.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// A packed buffer taken apart again; bValid only when its length matches its header exactly.
struct FUnpacked
{
    bool bValid = false;
    uint32 Magic = 0;
    uint32 V = 0;
    uint32 N = 0;
    std::vector<float> Positions;
    std::vector<uint32> Indices;
};

// The layout it expects is three 32-bit words (magic, V, N), then 3V floats of positions, then N
// 32-bit indices. When the length disagrees with the header the three header fields are still
// filled in, so a caller has to check bValid before it trusts them.
FUnpacked Unpack(const FArrayBufferValue& Buffer)
{
    FUnpacked Out;
    const uint8* Bytes = Buffer.GetData();
    if (Buffer.Num() < 12)
    {
        return Out;
    }
    std::memcpy(&Out.Magic, Bytes, 4);
    std::memcpy(&Out.V, Bytes + 4, 4);
    std::memcpy(&Out.N, Bytes + 8, 4);
    // Widening V and N to 64 bits keeps the sum from wrapping on large header counts. A quad has V
    // = 4 and N = 6, so 4 * (3 + 12 + 6) = 84 bytes.
    if (static_cast<uint64>(Buffer.Num()) != 4 * (3 + 3 * static_cast<uint64>(Out.V) + Out.N))
    {
        return Out;
    }
    // The vectors are sized after the length check, so a wrong count in the header can neither
    // cause a huge allocation nor a read past the buffer.
    Out.Positions.resize(3 * static_cast<size_t>(Out.V));
    Out.Indices.resize(Out.N);
    std::memcpy(Out.Positions.data(), Bytes + 12, Out.Positions.size() * 4);
    std::memcpy(Out.Indices.data(), Bytes + 12 + Out.Positions.size() * 4, Out.Indices.size() * 4);
    Out.bValid = true;
    return Out;
}

// Fills the two arrays that the packed readers work from; normals, UVs and triangle groups keep
// their defaults unless a test sets them afterwards.
FMeshInfo2 MakeRecord(std::vector<FVector> Vertices, std::vector<int32> Triangles)
{
    FMeshInfo2 Info;
    Info.Vertices = std::move(Vertices);
    Info.Triangles = std::move(Triangles);
    return Info;
}

// A unit square at height Z, cut along the diagonal from corner 0 to corner 2. That gives four
// vertices and six indices, the counts the size and index checks below rely on.
FMeshInfo2 Quad(double Z)
{
    return MakeRecord({{0, 0, Z}, {1, 0, Z}, {1, 1, Z}, {0, 1, Z}}, {0, 1, 2, 0, 2, 3});
}

// LOD 0 with the given indices stored at the given width; no body setup.
UStaticMesh* MakeRenderMesh(const std::vector<FVector3f>& Positions, const std::vector<uint32>& Indices,
                            EIndexBufferStride Stride, bool bCPUAccess = true)
{
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    FStaticMeshLODResources& LOD = RenderData->LODResources.emplace_back();
    LOD.VertexBuffers.PositionVertexBuffer.Init(Positions, bCPUAccess);
    LOD.IndexBuffer.SetIndices(Indices, Stride);
    Mesh->SetRenderData(std::move(RenderData));
    // The access choice is stored twice, in the position buffer above and in this flag. Tests can
    // therefore turn the flag back on later while the buffer still lacks its CPU copy.
    Mesh->bAllowCPUAccess = bCPUAccess;
    return Mesh;
}

// The coordinates are exact in binary, 0.5 included, so the tests can compare positions with plain
// equality.
const std::vector<FVector3f> TrianglePositions = {FVector3f(0, 0, 0), FVector3f(2, 0, 0),
                                                  FVector3f(0, 3, 0.5f)};

// Polls at most 2000 times with a sleep of a millisecond or more, so a stuck cook fails the test
// after a few seconds instead of hanging it. Each turn also runs the game-thread tasks, because
// the test itself occupies that thread. The fatal assertion at the end leaves this helper and not
// the calling test, so callers check the outcome of the cook themselves.
void WaitForCook(UBodySetup* Setup)
{
    for (int32 Spin = 0; Spin < 2000 && Setup->IsCookPending(); ++Spin)
    {
        ProcessGameThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(Setup->IsCookPending());
}
} // namespace

// PackedSize answers with the byte length, or with 0 for a refusal. Zero cannot be mistaken for a
// real size, since even the header takes 12 bytes.
TEST(PackedGeometry, SizeRuleRefusesWhatTheHeaderCannotHoldWithoutWrapping)
{
    struct FCase
    {
        const char* Name;
        uint64 V;
        uint64 N;
        uint64 Bytes;
    };
    const uint64 Max32 = 0xFFFFFFFFull;
    // The largest case works out as 4 * (3 + 3 * 178956968 + 3) = 2147483640. One more vertex adds
    // 12 bytes and passes 2147483647, the top of a signed 32-bit length. In the wrapping case 3V
    // is 0xFFFFFFFF, so adding 6 in 32 bits would leave 5 words, or 20 bytes. Max32 is itself a
    // multiple of three, so the N case is refused for its size and not by the rule of threes.
    const FCase Cases[] = {
        {"one triangle", 3, 3, 4 * (3 + 9 + 3)},
        {"no vertex", 0, 3, 0},
        {"no index", 3, 0, 0},
        {"indices not in threes", 3, 4, 0},
        // 2147483640 bytes fit; one more vertex would pass the limit.
        {"largest buffer", 178956968, 3, 2147483640},
        {"one vertex too many", 178956969, 3, 0},
        {"V at 32 bits", Max32, 3, 0},
        {"V beyond 32 bits", Max32 + 1, 3, 0},
        {"N at 32 bits", 3, Max32 - (Max32 % 3), 0},
        // 3 + 3V + N in 32 bits would wrap to a small size here.
        {"wrapping sum", 0x55555555ull, 3, 0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(PackedGeometry::PackedSize(Case.V, Case.N), Case.Bytes);
    }
    // Ties the literal in the table to the library's own limit, so lowering MaxBytes below that
    // size shows up here as well.
    EXPECT_LE(PackedGeometry::PackedSize(178956968, 3), PackedGeometry::MaxBytes);
}

// The header takes 12 bytes, four vertices take 48 and six indices take 24, which makes 84.
TEST(PackedGeometry, OneQuadRecordIsEightyFourBytes)
{
    const FArrayBufferValue Buffer = UAnimationCollisionLibrary::ReadMeshInfosPacked({Quad(0.25)}, 0);
    ASSERT_EQ(Buffer.Num(), 84);
    // Comparing raw bytes pins the order in memory. Unpack copies into a native integer and so
    // could not show the byte order by itself.
    const uint8 Magic[4] = {0x31, 0x4D, 0x43, 0x41};
    EXPECT_EQ(std::memcmp(Buffer.GetData(), Magic, 4), 0) << "little-endian magic";
    const FUnpacked Out = Unpack(Buffer);
    ASSERT_TRUE(Out.bValid);
    EXPECT_EQ(Out.Magic, UAnimationCollisionLibrary::PackedGeometryMagic);
    EXPECT_EQ(Out.V, 4u);
    EXPECT_EQ(Out.N, 6u);
    EXPECT_EQ(Out.Positions, std::vector<float>({0, 0, 0.25f, 1, 0, 0.25f, 1, 1, 0.25f, 0, 1, 0.25f}));
    EXPECT_EQ(Out.Indices, std::vector<uint32>({0, 1, 2, 0, 2, 3}));
}

// Section -1 joins all records and any other valid value picks one. Joined, the second record's
// indices 2, 1, 0 move up by the four vertices before them and become 6, 5, 4; picked alone, they
// stay as they are.
TEST(PackedGeometry, SectionsSelectRecordsAndShiftTheirIndices)
{
    const std::vector<FMeshInfo2> Infos = {Quad(0), MakeRecord({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {2, 1, 0})};
    const FUnpacked All = Unpack(UAnimationCollisionLibrary::ReadMeshInfosPacked(Infos, -1));
    ASSERT_TRUE(All.bValid);
    EXPECT_EQ(All.V, 7u);
    EXPECT_EQ(All.Indices, std::vector<uint32>({0, 1, 2, 0, 2, 3, 6, 5, 4}));
    const FUnpacked Second = Unpack(UAnimationCollisionLibrary::ReadMeshInfosPacked(Infos, 1));
    ASSERT_TRUE(Second.bValid);
    EXPECT_EQ(Second.V, 3u);
    EXPECT_EQ(Second.Indices, std::vector<uint32>({2, 1, 0}));
    EXPECT_EQ(Second.Positions[0], 5.f);

    // With two records the valid sections are -1, 0 and 1. The other negative values must not be
    // taken as "all records" too.
    for (const int32 Section : {-2, 2, 100, -1000})
    {
        SCOPED_TRACE(Section);
        EXPECT_TRUE(UAnimationCollisionLibrary::ReadMeshInfosPacked(Infos, Section).IsEmpty());
    }
}

// Each index is checked against the vertex count of its own record, while the rule of threes
// applies to the total over the selected records. One broken record empties the whole result, even
// when a good one follows it.
TEST(PackedGeometry, RecordsThatBreakTheRulesGiveAnEmptyBuffer)
{
    struct FCase
    {
        const char* Name;
        std::vector<FMeshInfo2> Infos;
        bool bPacked;
    };
    const FCase Cases[] = {
        {"no records", {}, false},
        {"no vertices", {MakeRecord({}, {})}, false},
        {"no indices", {MakeRecord({{0, 0, 0}}, {})}, false},
        {"index equal to its record's vertex count",
         {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3})},
         false},
        // Below the total vertex count, but it belongs to the first record, which has three.
        {"index into the next record",
         {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}), Quad(1)},
         false},
        {"negative index", {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, -1, 2})}, false},
        {"total not in threes", {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0})}, false},
        // Four indices and two: only the total must come in threes.
        {"records split a triangle",
         {MakeRecord({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0}),
          MakeRecord({{0, 0, 1}, {1, 0, 1}}, {1, 0})},
         true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FArrayBufferValue Buffer = UAnimationCollisionLibrary::ReadMeshInfosPacked(Case.Infos, -1);
        EXPECT_EQ(!Buffer.IsEmpty(), Case.bPacked);
        if (Case.bPacked)
        {
            const FUnpacked Out = Unpack(Buffer);
            ASSERT_TRUE(Out.bValid);
            // The first record keeps 0, 1, 2, 0. The second record's 1, 0 moves up by three
            // vertices to 4, 3, which completes the second triangle across the border between the
            // records.
            EXPECT_EQ(Out.Indices, std::vector<uint32>({0, 1, 2, 0, 4, 3}));
        }
    }
}

TEST(PackedGeometry, RenderDataIsReadAtEitherIndexWidth)
{
    for (const EIndexBufferStride Stride : {EIndexBufferStride::Force16Bit, EIndexBufferStride::Force32Bit})
    {
        SCOPED_TRACE(Stride == EIndexBufferStride::Force16Bit ? "16-bit" : "32-bit");
        UStaticMesh* Mesh = MakeRenderMesh(TrianglePositions, {0, 1, 2, 2, 1, 0}, Stride);
        // Confirms that the buffer really holds the requested width; otherwise one pass of the
        // loop could repeat the other without anyone noticing.
        ASSERT_EQ(Mesh->GetRenderData()->LODResources[0].IndexBuffer.Is32Bit(),
                  Stride == EIndexBufferStride::Force32Bit);
        const FUnpacked Out = Unpack(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, false));
        ASSERT_TRUE(Out.bValid);
        EXPECT_EQ(Out.V, 3u);
        EXPECT_EQ(Out.Positions, std::vector<float>({0, 0, 0, 2, 0, 0, 0, 3, 0.5f}));
        EXPECT_EQ(Out.Indices, std::vector<uint32>({0, 1, 2, 2, 1, 0}));

        // An index equal to V anywhere gives nothing rather than a partial buffer.
        UStaticMesh* Bad = MakeRenderMesh(TrianglePositions, {0, 1, 2, 0, 1, 3}, Stride);
        // The bad value sits in the last of six places, so a reader that stopped checking early or
        // returned what it had copied so far would fail here.
        EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Bad, false).IsEmpty());
    }
}

TEST(PackedGeometry, RenderDataWithoutCPUCopiesOrMeshGivesNothing)
{
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(nullptr, false).IsEmpty());
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(nullptr, true).IsEmpty());
    UStaticMesh* NoAccess =
        MakeRenderMesh(TrianglePositions, {0, 1, 2}, EIndexBufferStride::Force32Bit, false);
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(NoAccess, false).IsEmpty());
    // The flag alone is not enough: the position buffer must keep its CPU copy.
    NoAccess->bAllowCPUAccess = true;
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(NoAccess, false).IsEmpty());
    UStaticMesh* Unbuilt = NewObject<UStaticMesh>();
    Unbuilt->bAllowCPUAccess = true;
    // This mesh permits CPU access but was never given render data, so the reader has to test for
    // that before it looks for LOD 0.
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Unbuilt, false).IsEmpty());
    UStaticMesh* NoIndices = MakeRenderMesh(TrianglePositions, {}, EIndexBufferStride::Force32Bit);
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(NoIndices, false).IsEmpty());
    UStaticMesh* Garbage = MakeRenderMesh(TrianglePositions, {0, 1, 2}, EIndexBufferStride::Force32Bit);
    // The same mesh must read successfully first. Only then does the empty result below prove that
    // the garbage mark is the cause.
    ASSERT_FALSE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Garbage, false).IsEmpty());
    Garbage->MarkAsGarbage();
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Garbage, false).IsEmpty());
}

// Runs a record through the mesh builder and back through the render-data reader, so the two have
// to agree on how geometry is stored.
TEST(PackedGeometry, MeshBuiltFromRecordsReadsBackItsTriangles)
{
    FReturnedData Data;
    Data.bSuccess = true;
    Data.MeshInfos = {Quad(2)};
    Data.MeshInfos[0].Normals.assign(4, FVector3f(0, 0, 1));
    Data.MeshInfos[0].TriangleGroups = {0, 0};
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, true);
    const FUnpacked Out = Unpack(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, false));
    ASSERT_TRUE(Out.bValid);
    EXPECT_EQ(Out.N, 6u);
    // The index count is exact, but the vertex count has only a lower bound, so a builder that
    // splits shared corners would still pass.
    ASSERT_GE(Out.V, 4u);
    // Positions are packed as x, y, z, so 3 * I + 2 is the height of vertex I. Every vertex must
    // lie at the quad's height of 2, however many there are.
    for (uint32 I = 0; I < Out.V; ++I)
    {
        EXPECT_EQ(Out.Positions[3 * I + 2], 2.f);
    }
}

// Follows one mesh from uncooked to cooked and then to a damaged cook, so the steps depend on
// their order. A box has 8 corners and 12 triangles, hence 36 indices.
TEST(PackedGeometry, CookedReadersFollowTheCook)
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    TestSupport::AppendBoxTriangles(FVector3f(0, 0, 0), FVector3f(1, 2, 3), Positions, Indices);
    UStaticMesh* Mesh = TestSupport::MakeTriangleStaticMesh(Positions, Indices, false);
    UBodySetup* Setup = Mesh->GetBodySetup();
    // Before any cook there is nothing to read.
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, true).IsEmpty());
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadCookedTriangles(Mesh).Vertices.empty());

    Setup->CreatePhysicsMeshesAsync(nullptr);
    WaitForCook(Setup);
    ASSERT_TRUE(Setup->HasCookedTriMesh());
    const FUnpacked Out = Unpack(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, true));
    ASSERT_TRUE(Out.bValid);
    EXPECT_EQ(Out.V, 8u);
    EXPECT_EQ(Out.N, 36u);
    EXPECT_EQ(Out.Indices, Indices);
    // Corner 7 is the box's far corner (1, 2, 3), stored in floats 21 to 23. Three different
    // values would expose swapped axes.
    EXPECT_EQ(Out.Positions[3 * 7 + 0], 1.f);
    EXPECT_EQ(Out.Positions[3 * 7 + 1], 2.f);
    EXPECT_EQ(Out.Positions[3 * 7 + 2], 3.f);

    const FMeshInfo2 Info = UAnimationCollisionLibrary::ReadCookedTriangles(Mesh);
    ASSERT_EQ(Info.Vertices.size(), 8u);
    EXPECT_EQ(Info.Vertices[7], FVector(1, 2, 3));
    EXPECT_EQ(Info.Triangles, std::vector<int32>(Indices.begin(), Indices.end()));
    // The cooked mesh supplies vertices and triangles and nothing else, so the remaining fields of
    // the record must stay at their defaults.
    EXPECT_TRUE(Info.Normals.empty());
    EXPECT_TRUE(Info.UV0.empty());
    EXPECT_TRUE(Info.TriangleGroups.empty());
    EXPECT_TRUE(Info.RelativeTransform.Equals(FTransform::Identity));

    // A cooked index equal to V: the packed reader refuses it, the record reader passes it on.
    Setup->GetTriMesh()->Indices[4] = 8;
    // Eight vertices allow indices 0 to 7, so 8 is the first value out of range. Code that takes
    // triangles from the record reader has to check the indices itself.
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, true).IsEmpty());
    EXPECT_EQ(UAnimationCollisionLibrary::ReadCookedTriangles(Mesh).Triangles[4], 8);
}

TEST(PackedGeometry, FailedOrMissingCooksGiveNothing)
{
    UStaticMesh* Mesh = TestSupport::MakeTriangleStaticMesh(TrianglePositions, {0, 1, 2}, true);
    // Shows that a cook existed before the forced failure. The empty results below then mean that
    // a failed cook also drops the earlier triangles.
    ASSERT_FALSE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, true).IsEmpty());
    // This switch is static and would affect the cooks of later tests too, so it is turned off
    // before the assertions below.
    UBodySetup::SetFailCooksForTesting(true);
    Mesh->GetBodySetup()->CreatePhysicsMeshesAsync(nullptr);
    WaitForCook(Mesh->GetBodySetup());
    UBodySetup::SetFailCooksForTesting(false);
    EXPECT_FALSE(Mesh->GetBodySetup()->HasCookedTriMesh());
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Mesh, true).IsEmpty());
    const FMeshInfo2 Info = UAnimationCollisionLibrary::ReadCookedTriangles(Mesh);
    EXPECT_TRUE(Info.Vertices.empty());
    EXPECT_TRUE(Info.Triangles.empty());

    // No body setup at all.
    UStaticMesh* Plain = MakeRenderMesh(TrianglePositions, {0, 1, 2}, EIndexBufferStride::Force32Bit);
    // Guards the fixture: if it ever created a body setup, the checks below would no longer cover
    // the missing one.
    ASSERT_EQ(Plain->GetBodySetup(), nullptr);
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadStaticMeshPacked(Plain, true).IsEmpty());
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadCookedTriangles(Plain).Vertices.empty());
    EXPECT_TRUE(UAnimationCollisionLibrary::ReadCookedTriangles(nullptr).Vertices.empty());
}
