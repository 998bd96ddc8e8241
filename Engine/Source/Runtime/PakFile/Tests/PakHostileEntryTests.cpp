// Entries whose index records lie about their size, in paks whose index hashes still hold: refused
// with the reader's own reason, in bounded memory. And empty entries, which read as zero bytes.
#include "IPlatformFilePak.h"
#include "PakFormat.h"
#include "PakTestSupport.h"
#include "PakWriter.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/FileHelper.h"
#include "PeakMemory.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
// Builds a real one-entry compressed pak and then changes only the size its index record claims.
// The stored bytes and their hash stay true, so a refusal can come only from the claim.
std::vector<uint8> CompressedPakClaiming(int64 ClaimedSize, std::vector<uint8> Content)
{
    // No key is set because FPlainPakIndex can find the fields only in an unencrypted index.
    FPakWriter Writer(FPakWriteOptions{true, std::nullopt});
    EXPECT_TRUE(Writer.AddFile("big.bin", std::move(Content)));
    FTempFolder Folder("PakClaim");
    EXPECT_TRUE(Writer.Write(Folder.Path("p.pak")));
    std::vector<uint8> Pak;
    EXPECT_TRUE(FFileHelper::LoadFileToArray(Pak, Folder.Path("p.pak").c_str()));
    FPlainPakIndex Index;
    EXPECT_TRUE(Index.Parse(Pak));
    EXPECT_EQ(Index.Records.size(), 1u);
    // A failed EXPECT does not stop the function, so this guards the access to Records[0].
    if (Index.Records.size() == 1)
    {
        FPlainPakIndex::PutU64(Pak, Index.Records[0].SizeAt, uint64(ClaimedSize));
        // Without a new index hash Open would refuse the pak, and the size claim would never be
        // tested.
        Index.Rehash(Pak);
    }
    return Pak;
}
} // namespace

TEST(PakArchive, ClaimedSizesTheStoredBytesCannotGiveAreRefusedWithoutAllocating)
{
    // Random bytes hardly compress: the stored entry is about as large as the content.
    std::vector<uint8> Noise(2600);
    // A fixed start value gives the same bytes on every run. The top byte is taken because the low
    // bits of such a generator repeat after short periods.
    uint32 State = 12345;
    for (uint8& Byte : Noise)
        Byte = static_cast<uint8>((State = State * 1103515245u + 12345u) >> 24);
    // Deflate can expand its input about 1032 times at most, so some 2600 stored bytes cannot give
    // 2700 * 1032 + 4096 = 2790496. Claims of 2601 and 2599 are well within that ratio and come to
    // light only when the output is compared with the claimed size.
    const struct
    {
        const char* Name;
        int64 ClaimedSize;
    } Cases[] = {{"2 GiB claim", PakFormat::MaxEntrySize},
                 {"just past deflate's ratio", int64(2700) * 1032 + 4096},
                 {"one byte too many", int64(Noise.size()) + 1},
                 {"one byte too few", int64(Noise.size()) - 1}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTempFolder Folder("PakClaim");
        ASSERT_TRUE(FFileHelper::SaveArrayToFile(CompressedPakClaiming(Case.ClaimedSize, Noise),
                                                 Folder.Path("p.pak").c_str()));
        FPakStatus Status;
        std::unique_ptr<FPakArchive> Archive =
            FPakArchive::Open(Folder.Path("p.pak").c_str(), nullptr, Status);
        // The pak itself must open: a false size is found when the entry is read, not at mount
        // time.
        ASSERT_TRUE(Archive) << Status.Message;
        // A peak never falls again, so it is sampled right before the read and the difference is
        // what the read added.
        const int64_t PeakBefore = PeakResidentBytes();
        std::vector<uint8> Bytes;
        const FPakStatus Read = Archive->ReadEntry(*Archive->Find("big.bin"), Bytes);
        EXPECT_FALSE(Read.bOk);
        EXPECT_EQ(Read.Message, "cannot decompress entry");
        EXPECT_TRUE(Bytes.empty());
        // Only the 2 GiB claim could break this limit; the other claims stay below 3 MiB even if
        // fully allocated.
        EXPECT_LT(PeakResidentBytes() - PeakBefore, 64 * MiB);
    }
    // The true size still reads.
    FTempFolder Folder("PakClaim");
    // Counter-check: the same patching and rehashing with the true size reads well, so the
    // refusals above come from the claim and not from the rewriting.
    ASSERT_TRUE(FFileHelper::SaveArrayToFile(CompressedPakClaiming(int64(Noise.size()), Noise),
                                             Folder.Path("p.pak").c_str()));
    FPakStatus Status;
    std::unique_ptr<FPakArchive> Archive = FPakArchive::Open(Folder.Path("p.pak").c_str(), nullptr, Status);
    ASSERT_TRUE(Archive);
    std::vector<uint8> Bytes;
    EXPECT_TRUE(Archive->ReadEntry(*Archive->Find("big.bin"), Bytes));
    EXPECT_EQ(Bytes, Noise);
}

TEST(PakArchive, HighlyCompressibleEntriesWithinDeflatesRatioStillRead)
{
    // 8 MiB of zeros deflates to about 8 KiB, a ratio near the format's limit.
    const std::vector<uint8> Zeros(8 << 20, 0);
    FTempFolder Folder("PakZeros");
    ASSERT_TRUE(FFileHelper::SaveArrayToFile(CompressedPakClaiming(int64(Zeros.size()), Zeros),
                                             Folder.Path("p.pak").c_str()));
    FPakStatus Status;
    std::unique_ptr<FPakArchive> Archive = FPakArchive::Open(Folder.Path("p.pak").c_str(), nullptr, Status);
    ASSERT_TRUE(Archive);
    std::vector<uint8> Bytes;
    EXPECT_TRUE(Archive->ReadEntry(*Archive->Find("big.bin"), Bytes));
    EXPECT_EQ(Bytes.size(), Zeros.size());
}

TEST(PakPlatformFile, AnEmptyEntryReadsAsZeroBytes)
{
    FTempFolder Folder("PakEmpty");
    FPakWriter Writer;
    ASSERT_TRUE(Writer.AddFile("empty.txt", {}));
    ASSERT_TRUE(Writer.Write(Folder.Path("e.pak")));
    FPakPlatformFile Layer;
    ASSERT_TRUE(Layer.Initialize(&FPlatformFileManager::GetPhysicalPlatformFile(), ""));
    // The folder mnt is never created on disk; the mount point is just a path prefix and ends with
    // a slash.
    ASSERT_TRUE(Layer.Mount(Folder.Path("e.pak").c_str(), 1, (Folder.Path("mnt") + "/").c_str()));
    std::unique_ptr<IFileHandle> Handle = Layer.OpenRead((Folder.Path("mnt") + "/empty.txt").c_str());
    ASSERT_TRUE(Handle);
    EXPECT_EQ(Handle->Size(), 0);
    // A marker value, to show that the failed one-byte read below leaves the buffer alone.
    uint8 Byte = 0x5A;
    // Asking for nothing at the end of the data succeeds, while asking for one byte fails instead
    // of reporting a short read.
    EXPECT_TRUE(Handle->Read(&Byte, 0));
    EXPECT_FALSE(Handle->Read(&Byte, 1));
    EXPECT_EQ(Byte, 0x5A);
}
