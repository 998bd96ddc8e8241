// AES text, digests, Base64 and compressed text, checked against outside tools where one exists.
#include "PlatformHelper.h"

#include "Misc/Base64.h"
#include "TempFolder.h"
#include "TestProcess.h"
#include <gtest/gtest.h>

#include <zlib.h>

namespace
{
// Reads two digits per step, so "603d" becomes the bytes 0x60 and 0x3d. The condition tests
// Digit[0] before Digit[1], so it never reads past the terminator, and a lone last digit is
// dropped. The input must be plain hex, since std::stoi throws when a pair starts with something
// else.
FString FromHex(const char* Hex)
{
    FString Bytes;
    for (const char* Digit = Hex; Digit[0] && Digit[1]; Digit += 2)
    {
        Bytes += static_cast<char>(std::stoi(std::string(Digit, 2), nullptr, 16));
    }
    return Bytes;
}

// A non-zero exit code is recorded as a failure together with the tool's output, but the output is
// still returned, so the caller's own comparison runs as well.
std::string RunTool(const std::string& Program, const std::vector<std::string>& Arguments)
{
    FTestProcess Tool(Program, Arguments, {});
    EXPECT_EQ(Tool.WaitForExitCode(30000), 0) << Tool.GetOutput();
    return Tool.GetOutput();
}

FString Base64Of(const std::vector<uint8>& Bytes)
{
    return FBase64::Encode(Bytes);
}
} // namespace

// The key is 32 bytes and the text exactly one 16-byte block, so no padding enters the result.
// Encryption writes upper-case hex, while decryption has to accept both cases.
TEST(PlatformData, AesMatchesThePublishedEcbVector)
{
    // NIST SP 800-38A, F.1.5 ECB-AES256.Encrypt, block 1.
    const FString Key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const FString Plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
    EXPECT_EQ(UPlatformHelper::AESEncrypt(Plain, Key), "F3EED1BDB5D2A03C064B5A7E3DB181F8");
    EXPECT_EQ(UPlatformHelper::AESDecrypt("F3EED1BDB5D2A03C064B5A7E3DB181F8", Key), Plain);
    EXPECT_EQ(UPlatformHelper::AESDecrypt("f3eed1bdb5d2a03c064b5a7e3db181f8", Key), Plain);
}

TEST(PlatformData, AesTextCases)
{
    EXPECT_EQ(UPlatformHelper::AESEncrypt("abc", ""), "616263");
    EXPECT_EQ(UPlatformHelper::AESDecrypt("616263", ""), "abc");
    EXPECT_EQ(UPlatformHelper::AESEncrypt("", "pw"), "");
    // 16 bytes fill one block and give 32 hex digits; 17 bytes need a second block and give 64. A
    // text that ends on a block boundary gets no extra padding block.
    EXPECT_EQ(UPlatformHelper::AESEncrypt("0123456789abcdef", "pw").size(), 32u);
    EXPECT_EQ(UPlatformHelper::AESEncrypt("0123456789abcdefg", "pw").size(), 64u);

    const FString Long = "0123456789abcdef0123456789abcdefEXTRA-IGNORED";
    // Only the first 32 bytes of a key count, so the 13 characters after them change nothing.
    EXPECT_EQ(UPlatformHelper::AESEncrypt("text", Long),
              UPlatformHelper::AESEncrypt("text", Long.substr(0, 32)));
    // A short key is filled up with zero bytes: 5 characters plus 27 zeros make 32.
    EXPECT_EQ(UPlatformHelper::AESEncrypt("text", "short"),
              UPlatformHelper::AESEncrypt("text", FString("short") + FString(27, '\0')));
    EXPECT_NE(UPlatformHelper::AESEncrypt("text", "short"), UPlatformHelper::AESEncrypt("text", "shorT"));

    // Longer than one cipher chunk (4096 bytes), with and without a partial last block.
    FString Long4112(4112, 'a'), Long5000(5000, 'b');
    // 4112 is 4096 + 16, one whole block past the chunk, and 5000 is 312 blocks plus 8 bytes, so
    // it ends in a partial block. Sizes are in UTF-8 bytes, which is why text outside ASCII is
    // included.
    for (const FString& Text :
         {FString("0123456789abcdef"), FString("中文和 emoji 🎨"), FString("x"), Long4112, Long5000})
    {
        SCOPED_TRACE(Text.substr(0, 20));
        const FString Cipher = UPlatformHelper::AESEncrypt(Text, "密码");
        // Rounds up to whole blocks and counts 32 digits for each: 1 byte gives 32 digits, and
        // 5000 bytes give 313 blocks or 10016 digits.
        EXPECT_EQ(Cipher.size(), (Text.size() + 15) / 16 * 32);
        EXPECT_EQ(Cipher.find_first_not_of("0123456789ABCDEF"), FString::npos);
        // The round trip must return the original length, so whatever filled the last block has to
        // be gone again.
        EXPECT_EQ(UPlatformHelper::AESDecrypt(Cipher, "密码"), Text);
    }
    // Odd length is not whole bytes; a pair stops at its first non-digit.
    EXPECT_EQ(UPlatformHelper::AESDecrypt("61626", ""), "");
    // "6x" yields the value 6 and "62" yields 'b'. The expected literal is split in two because
    // "\x06b" would be read as a single, longer hex escape.
    EXPECT_EQ(UPlatformHelper::AESDecrypt("6x62", ""), "\x06"
                                                       "b");
    EXPECT_EQ(UPlatformHelper::AESDecrypt("zz62", ""), "");
}

TEST(PlatformData, Md5MatchesTheCommandLineTool)
{
    FTempFolder Temp("Md5Test");
    for (const std::string& Text : {std::string(""), std::string("abc"), std::string("非 ASCII 文本 ✓\n")})
    {
        SCOPED_TRACE(Text);
        // The tool hashes a file, so the text is written out first and both sides see the same
        // bytes.
        const std::string File = Temp.Write("in.txt", Text);
        const std::string Output = RunTool("/usr/bin/openssl", {"dgst", "-md5", "-r", File});
        // With -r the digest comes first on the line, followed by the file name, so the first 32
        // characters are the whole MD5 in hex.
        EXPECT_EQ(UPlatformHelper::GetMD5(Text), Output.substr(0, 32));
    }
}

TEST(PlatformData, Base64BothWays)
{
    const std::vector<uint8> Bytes{0, 1, 2, 250, 255};
    EXPECT_EQ(UPlatformHelper::DataToBase64(Bytes), "AAEC+v8=");
    EXPECT_EQ(UPlatformHelper::Base64ToData("AAEC+v8="), Bytes);
    // Text that does not decode gives an empty array and no partial bytes. "AAE" uses valid
    // characters, but its length is not a multiple of four, so it is refused too.
    EXPECT_TRUE(UPlatformHelper::Base64ToData("not base64!").empty());
    EXPECT_TRUE(UPlatformHelper::Base64ToData("AAE").empty());
}

TEST(PlatformData, ZipStreamIsReadBackByPython)
{
    FTempFolder Temp("ZipTest");
    const FString Text = "压缩 text, repeated repeated repeated repeated";
    const FString Zipped = UPlatformHelper::Zip(Text);
    std::vector<uint8> Bytes;
    ASSERT_TRUE(FBase64::Decode(Zipped, Bytes));
    // This has to be an ASSERT: the next check indexes the first four bytes and must not run on a
    // shorter buffer.
    ASSERT_GT(Bytes.size(), 4u);
    // The stream starts with the unpacked size as four bytes, lowest first. It counts UTF-8 bytes,
    // so each of the two Chinese characters adds three.
    EXPECT_EQ(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | Bytes[3] << 24, static_cast<int32>(Text.size()));
    const std::string File = Temp.Write("zipped.txt", Zipped);
    // Python reads the same layout independently: a signed little-endian size, then a zlib stream.
    // Its assert on the size ends in a non-zero exit code, which RunTool reports.
    const std::string Output = RunTool(
        "/usr/bin/python3", {"-c",
                             "import base64,struct,sys,zlib; b=base64.b64decode(open(sys.argv[1]).read()); "
                             "n=struct.unpack('<i', b[:4])[0]; t=zlib.decompress(b[4:]); assert len(t)==n; "
                             "sys.stdout.buffer.write(t)",
                             File});
    EXPECT_EQ(Output, Text);
    EXPECT_EQ(UPlatformHelper::Unzip(Zipped), Text);
    EXPECT_EQ(UPlatformHelper::Zip(""), "");
}

TEST(PlatformData, UnzipRefusesWhatCannotBeHonest)
{
    // Builds the layout that Unzip reads, but with any size the caller likes, so the header can
    // disagree with the stream. The cast to uint32 makes the shifts well defined for negative
    // sizes: -5 becomes FB FF FF FF.
    auto WithHeader = [](int32 Size, const std::vector<uint8>& Stream)
    {
        std::vector<uint8> Bytes;
        for (int32 Shift = 0; Shift < 32; Shift += 8)
        {
            Bytes.push_back(static_cast<uint8>(static_cast<uint32>(Size) >> Shift));
        }
        for (uint8 Byte : Stream)
        {
            Bytes.push_back(Byte);
        }
        return Base64Of(Bytes);
    };
    // compressBound gives room for the worst case, and compress then stores the real length in
    // StreamSize. Cutting the vector to that length keeps unused bytes out of the test input.
    std::vector<uint8> Stream(compressBound(3));
    uLongf StreamSize = Stream.size();
    ASSERT_EQ(compress(Stream.data(), &StreamSize, reinterpret_cast<const Bytef*>("abc"), 3), Z_OK);
    Stream.resize(StreamSize);
    std::vector<uint8> Corrupt = Stream;
    // XOR with a non-zero value is certain to change the byte, while the length and the announced
    // size stay right. Only the stream itself can give this case away.
    Corrupt[Corrupt.size() / 2] ^= 0x5A;

    struct FCase
    {
        const char* Name;
        FString Input;
        FString Expected;
    };
    // Every refusal gives the same empty result, so the cases differ only in which check they
    // reach. In the last one the stream is intact but unpacks to 3 bytes where the header
    // announces 4.
    const FCase Cases[] = {
        {"honest", WithHeader(3, Stream), "abc"},
        {"empty", "", ""},
        {"not base64", "@@@@", ""},
        {"three bytes", Base64Of({3, 0, 0}), ""},
        {"header only", Base64Of({3, 0, 0, 0}), ""},
        {"zero size", WithHeader(0, Stream), ""},
        {"negative size", WithHeader(-5, Stream), ""},
        // 2 GiB announced by 8 bytes of input: refused before anything is allocated.
        {"above the zlib bound", WithHeader(0x7fffffff, {1, 2, 3, 4}), ""},
        {"corrupt stream", WithHeader(3, Corrupt), ""},
        {"size that does not match", WithHeader(4, Stream), ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(UPlatformHelper::Unzip(Case.Input), Case.Expected);
    }
}

TEST(PlatformData, MachineIdHasThreeParts)
{
    const FString Id = UPlatformHelper::GetMachineID();
    const size_t First = Id.find(" | ");
    ASSERT_NE(First, FString::npos);
    // The search resumes three characters on, past the first separator, so it cannot find the same
    // one again.
    const size_t Second = Id.find(" | ", First + 3);
    ASSERT_NE(Second, FString::npos);
    // The first part is either missing or exactly 32 characters long. The separators are present
    // in both cases, so the id still splits into three.
    EXPECT_TRUE(First == 0 || First == 32);
    EXPECT_EQ(Id.substr(Second + 3), "Velmora CPU Renderer");
    const FString Address = UPlatformHelper::GetIP();
    EXPECT_TRUE(Address.empty() || Address.find('.') != FString::npos);
    // Single-digit fields must come out padded with a zero, for example month 3 as "03".
    EXPECT_EQ(UPlatformHelper::GetTimeStr(FDateTime(2024, 3, 5, 7, 8, 9), "%Y-%m-%d %H:%M:%S"),
              "2024-03-05 07:08:09");
}
