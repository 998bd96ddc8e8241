/*
 * Sends values through file archives and compares the exact bytes on disk before reading them
 * back, then covers paths and contents that must be refused. Saving and loading both use the <<
 * operator, so a read has to name the same types in the same order as the write. A last test holds
 * the random stream to its seed: equal seeds give equal sequences.
 */
#include "HAL/FileManager.h"
#include "Math/RandomStream.h"
#include "Serialization/Archive.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace
{
std::vector<uint8> ReadAll(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    // The stream-buffer iterators copy raw bytes, whitespace included, which >> would skip. A file
    // that can't be opened gives an empty vector, so the comparison fails rather than the read.
    return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

TEST(Archive, WritesLittleEndianAndReadsBack)
{
    FTempFolder Folder("ArchiveTests");
    const std::string Path = Folder.Path("values.bin");
    {
        // The inner block ends the writer's life before the file is read below.
        std::unique_ptr<FArchive> Writer(IFileManager::Get().CreateFileWriter(Path.c_str()));
        ASSERT_NE(Writer, nullptr);
        EXPECT_TRUE(Writer->IsSaving());
        int32 Int = -2;
        uint32 Unsigned = 0x01020304u;
        float Float = 1.5f;
        bool bFlag = true;
        uint8 Byte = 7;
        std::vector<uint8> Bytes = {9, 8};
        *Writer << Int << Unsigned << Float << bFlag << Byte << Bytes;
        EXPECT_TRUE(Writer->Close());
    }
    // -2 is FE FF FF FF, and 1.5f is 0x3FC00000, stored low byte first. The bool takes four bytes,
    // the uint8 one, and the vector a four-byte count (2) before its elements: 4+4+4+4+1+4+2 = 23
    // bytes.
    const std::vector<uint8> Expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                                         0x00, 0x00, 0xC0, 0x3F, 0x01, 0x00, 0x00, 0x00,
                                         0x07, 0x02, 0x00, 0x00, 0x00, 9,    8};
    EXPECT_EQ(ReadAll(Path), Expected);

    std::unique_ptr<FArchive> Reader(IFileManager::Get().CreateFileReader(Path.c_str()));
    ASSERT_NE(Reader, nullptr);
    EXPECT_TRUE(Reader->IsLoading());
    EXPECT_EQ(Reader->TotalSize(), static_cast<int64>(Expected.size()));
    int32 Int = 0;
    uint32 Unsigned = 0;
    float Float = 0;
    bool bFlag = false;
    uint8 Byte = 0;
    std::vector<uint8> Bytes;
    *Reader << Int << Unsigned << Float << bFlag << Byte << Bytes;
    EXPECT_FALSE(Reader->IsError());
    EXPECT_EQ(Int, -2);
    EXPECT_EQ(Unsigned, 0x01020304u);
    EXPECT_EQ(Float, 1.5f);
    EXPECT_TRUE(bFlag);
    EXPECT_EQ(Byte, 7);
    EXPECT_EQ(Bytes, (std::vector<uint8>{9, 8}));
    // Starts at 5 so that the 0 expected below shows the failed read cleared it.
    uint32 PastTheEnd = 5;
    *Reader << PastTheEnd;
    EXPECT_TRUE(Reader->IsError());
    EXPECT_EQ(PastTheEnd, 0u);
}

TEST(Archive, ReaderRefusals)
{
    FTempFolder Folder("ArchiveTests");
    EXPECT_EQ(IFileManager::Get().CreateFileReader(Folder.Path("missing").c_str()), nullptr);
    EXPECT_EQ(IFileManager::Get().CreateFileReader(Folder.Path().c_str()), nullptr) << "a folder is no file";
    EXPECT_EQ(IFileManager::Get().CreateFileWriter(Folder.Path("no/such/folder.bin").c_str()), nullptr);

    const std::string Path = Folder.Path("counts.bin");
    // The length is explicit because the literal contains zero bytes. The temporary stream closes
    // at the end of the statement, so the readers below see all nine bytes.
    std::ofstream(Path, std::ios::binary).write("\x02\x00\x00\x00\x05\x00\x00\x00\x01", 9);
    std::unique_ptr<FArchive> Reader(IFileManager::Get().CreateFileReader(Path.c_str()));
    bool bFlag = false;
    *Reader << bFlag;
    EXPECT_TRUE(Reader->IsError()) << "a stored bool other than 0 or 1";
    // The stored 2 raises the error but still loads as true.
    EXPECT_TRUE(bFlag);

    // A fresh reader starts at offset 0. Skipping four bytes puts the count 5 next, with only one
    // byte left behind it.
    std::unique_ptr<FArchive> Counts(IFileManager::Get().CreateFileReader(Path.c_str()));
    uint32 Skip = 0;
    *Counts << Skip;
    std::vector<uint8> Bytes = {1};
    *Counts << Bytes;
    EXPECT_TRUE(Counts->IsError()) << "a count past the end of the file";
    EXPECT_TRUE(Bytes.empty());
}

TEST(RandomStream, SeededAndInTheUnitInterval)
{
    FRandomStream A(0);
    FRandomStream B(0);
    FRandomStream C(1);
    std::set<float> Seen;
    bool bDiffers = false;
    for (int32 I = 0; I < 1000; ++I)
    {
        const float X = A.GetFraction();
        EXPECT_EQ(X, B.GetFraction());
        bDiffers |= X != C.GetFraction();
        EXPECT_GE(X, 0.0f);
        EXPECT_LT(X, 1.0f);
        Seen.insert(X);
    }
    EXPECT_TRUE(bDiffers);
    // A few of the 1000 draws may collide as floats, so the test doesn't ask for 1000 distinct
    // values.
    EXPECT_GT(Seen.size(), 990u);
    A.Reset();
    FRandomStream D(0);
    EXPECT_EQ(A.GetFraction(), D.GetFraction());
}
} // namespace
