/*
 * Compresses text with FCompression, restores it, and feeds the decompressor streams that are
 * damaged or don't match the announced size. Two helpers handle the buffers: one returns a stream
 * cut to its real length, the other asks for an exact number of bytes back. One test decodes with
 * zlib itself, so the format can't drift into something only this code reads.
 */
#include "Misc/Compression.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

namespace
{
std::vector<uint8> Compress(const std::string& Text)
{
    const int32 Size = static_cast<int32>(Text.size());
    // The bound is the worst case, so the buffer has room even for text that doesn't shrink.
    std::vector<uint8> Buffer(FCompression::CompressMemoryBound(NAME_Zlib, Size));
    // Goes in as the buffer's capacity and comes back as the bytes written, which the resize below
    // uses to cut off the unused tail.
    int32 CompressedSize = static_cast<int32>(Buffer.size());
    EXPECT_TRUE(FCompression::CompressMemory(NAME_Zlib, Buffer.data(), CompressedSize, Text.data(), Size));
    Buffer.resize(CompressedSize);
    return Buffer;
}

// Size must be the exact original length: the caller has to know it, since a larger or smaller one
// makes the call fail.
bool Uncompress(const std::vector<uint8>& Compressed, int32 Size, std::string& OutText)
{
    OutText.assign(Size, '\0');
    return FCompression::UncompressMemory(NAME_Zlib, OutText.data(), Size, Compressed.data(),
                                          static_cast<int32>(Compressed.size()));
}

std::string SampleText()
{
    std::string Text;
    for (int Index = 0; Index < 2000; ++Index)
    {
        // The number repeats every 101 rows (row 3 gives 111 % 101 = 10), so the text compresses
        // well without being a single repeated line. The Chinese characters add multi-byte input.
        Text += "row " + std::to_string(Index * 37 % 101) + " 价格;";
    }
    return Text;
}
} // namespace

TEST(Compression, RoundTripsTextOfEverySize)
{
    // The empty text matters: even zero bytes of input must give a stream that can be restored.
    const std::string Texts[] = {"", "a", "hello hello hello hello", SampleText()};
    for (const std::string& Text : Texts)
    {
        SCOPED_TRACE(Text.size());
        const std::vector<uint8> Compressed = Compress(Text);
        std::string Restored;
        ASSERT_TRUE(Uncompress(Compressed, static_cast<int32>(Text.size()), Restored));
        EXPECT_EQ(Restored, Text);
    }
}

TEST(Compression, WritesStandardZlibStreams)
{
    // The stream must be readable by any RFC 1950 reader, not only by UncompressMemory.
    const std::string Text = SampleText();
    const std::vector<uint8> Compressed = Compress(Text);
    std::string Restored(Text.size(), '\0');
    // zlib reads this as the room available and overwrites it with the restored length.
    uLongf RestoredSize = Restored.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Restored.data()), &RestoredSize, Compressed.data(),
                         Compressed.size()),
              Z_OK);
    EXPECT_EQ(Restored, Text);
    EXPECT_LT(Compressed.size(), Text.size() / 4);
}

TEST(Compression, CompressFailsWithoutEnoughRoomAndKeepsTheSize)
{
    const std::string Text = SampleText();
    // Eight bytes are far too few for this text, which forces the failure.
    std::vector<uint8> Buffer(8);
    int32 CompressedSize = static_cast<int32>(Buffer.size());
    EXPECT_FALSE(FCompression::CompressMemory(NAME_Zlib, Buffer.data(), CompressedSize, Text.data(),
                                              static_cast<int32>(Text.size())));
    // On failure the size still holds the capacity passed in, not a partial count.
    EXPECT_EQ(CompressedSize, 8);
}

TEST(Compression, UncompressRejectsDamagedOrMismatchedStreams)
{
    const std::string Text = SampleText();
    const int32 Size = static_cast<int32>(Text.size());
    const std::vector<uint8> Good = Compress(Text);
    std::vector<uint8> Corrupt = Good;
    Corrupt[Corrupt.size() / 2] ^= 0x5A;
    std::vector<uint8> BadChecksum = Good;
    // A zlib stream ends with a four-byte checksum of the original text. Changing its last byte
    // leaves the compressed data intact, so only the checksum comparison can catch it.
    BadChecksum.back() ^= 0x01;
    const std::vector<uint8> Truncated(Good.begin(), Good.begin() + Good.size() / 2);
    // Drops exactly those four bytes: all the data is present, but the stream is incomplete.
    const std::vector<uint8> NoTrailer(Good.begin(), Good.end() - 4);
    const std::vector<uint8> Garbage = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};

    struct FCase
    {
        const char* Name;
        const std::vector<uint8>* Stream;
        int32 Size;
    };
    // The last two cases use an undamaged stream and miss the size by one byte each way.
    const FCase Cases[] = {{"corrupt body", &Corrupt, Size},
                           {"bad checksum", &BadChecksum, Size},
                           {"truncated", &Truncated, Size},
                           {"no trailer", &NoTrailer, Size},
                           {"not a zlib stream", &Garbage, Size},
                           {"destination too small", &Good, Size - 1},
                           {"fewer bytes than announced", &Good, Size + 1}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        std::string Restored;
        EXPECT_FALSE(Uncompress(*Case.Stream, Case.Size, Restored));
    }
}

TEST(Compression, RefusesUnknownFormatsAndBadSizes)
{
    const std::string Text = "payload";
    std::vector<uint8> Buffer(64);
    int32 CompressedSize = static_cast<int32>(Buffer.size());
    EXPECT_FALSE(FCompression::CompressMemory("Oodle", Buffer.data(), CompressedSize, Text.data(), 7));
    EXPECT_FALSE(FCompression::CompressMemory(NAME_Zlib, Buffer.data(), CompressedSize, Text.data(), -1));
    EXPECT_EQ(FCompression::CompressMemoryBound("Oodle", 7), 0);
    EXPECT_EQ(FCompression::CompressMemoryBound(NAME_Zlib, -1), 0);
    // The worst case for the largest int32 input doesn't fit in an int32, so the bound is 0, as
    // for other refused input.
    EXPECT_EQ(FCompression::CompressMemoryBound(NAME_Zlib, std::numeric_limits<int32>::max()), 0);
    EXPECT_GE(FCompression::CompressMemoryBound(NAME_Zlib, 7), 7);

    // A valid stream for the seven bytes of "payload", so each call below fails because of its one
    // wrong argument: the format, the output size or the input size.
    const std::vector<uint8> Good = Compress(Text);
    char Out[7];
    EXPECT_FALSE(
        FCompression::UncompressMemory("Oodle", Out, 7, Good.data(), static_cast<int32>(Good.size())));
    EXPECT_FALSE(
        FCompression::UncompressMemory(NAME_Zlib, Out, -1, Good.data(), static_cast<int32>(Good.size())));
    EXPECT_FALSE(FCompression::UncompressMemory(NAME_Zlib, Out, 7, Good.data(), 0));
}
