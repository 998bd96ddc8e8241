// The pak layout: writer and reader round trips, cross-checked by an independent reader, and the
// refusal of damaged or hostile paks.
#include "PakCrypto.h"
#include "PakFormat.h"
#include "PakTestSupport.h"
#include "PakWriter.h"

#include "Misc/SecureHash.h"
#include "TempFolder.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

namespace
{
// A file that cannot be opened comes back as an empty vector, not as an error, so callers assert
// first that the pak was written.
std::vector<uint8> ReadBytes(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the caller opens it. Opening truncates, so a path reused by the next case keeps no tail
// of the previous one.
void WriteBytes(const std::string& Path, const std::vector<uint8>& Bytes)
{
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

// Hex is the form in which both the Python reader and the openssl command line take the key.
std::string KeyHex(const FPakKey& Key)
{
    return BytesToHexLower(Key.data(), Key.size());
}

// Runs the independent reader; returns its "<path> <sha256>" lines keyed by path.
std::map<std::string, std::string> ReadWithPython(const std::string& Pak, const std::string& KeyText)
{
    FTestProcess Reader("/usr/bin/env", {"python3", PAK_TEST_SCRIPT_DIR "/read_pak.py", Pak, KeyText}, {});
    const int Code = Reader.WaitForExitCode(60000);
    const std::string Output = Reader.GetOutput();
    std::map<std::string, std::string> Lines;
    std::size_t Start = 0;
    while (Start < Output.size())
    {
        // On a last line without a newline End is npos, and substr cuts the huge count down to
        // what is left.
        const std::size_t End = Output.find('\n', Start);
        const std::string Line = Output.substr(Start, End - Start);
        // Splitting at the last space keeps a path that itself contains spaces whole, since the
        // hash has none.
        const std::size_t Space = Line.rfind(' ');
        if (Space != std::string::npos)
            Lines[Line.substr(0, Space)] = Line.substr(Space + 1);
        // Without this break, npos + 1 would wrap to 0 and the loop would start again from the
        // first line.
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. The output is printed
    // to show why the script failed.
    EXPECT_EQ(Code, 0) << Output;
    return Lines;
}

// Decodes a little-endian field: bytes 10 27 followed by six zeros give 0x2710, which is 10000.
// Nothing checks the range, so At + 7 must lie inside B.
int64 ReadU64(const std::vector<uint8>& B, std::size_t At)
{
    uint64 V = 0;
    // The cast comes before the shift because shifting a 32-bit int by 32 or more is undefined.
    for (int I = 0; I < 8; ++I)
        V |= uint64(B[At + I]) << (8 * I);
    return static_cast<int64>(V);
}
} // namespace

TEST(PakPaths, NormaliseRelativeTable)
{
    struct FCase
    {
        const char* In;
        bool bOk;
        const char* Out;
    };
    // Repeated and leading slashes drop out, backslashes turn into slashes and "." parts vanish. A
    // path with nothing left, such as "/", is refused, and so is "a/..", although it never climbs
    // above its start. "a/...b" passes because only a part that is exactly ".." means the parent.
    const FCase Cases[] = {{"a/b.txt", true, "a/b.txt"},
                           {"/a//b.txt", true, "a/b.txt"},
                           {"a\\b.txt", true, "a/b.txt"},
                           {"./a/./b", true, "a/b"},
                           {"../a", false, ""},
                           {"a/../../b", false, ""},
                           {"a/..", false, ""},
                           {"..\\x", false, ""},
                           {"", false, ""},
                           {"/", false, ""},
                           {"C:/Windows/x", false, ""},
                           {"a/...b", true, "a/...b"}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.In);
        FString Out;
        EXPECT_EQ(PakPaths::NormaliseRelative(Case.In, Out), Case.bOk);
        // Out is compared for accepted paths only; its content after a refusal is left open.
        if (Case.bOk)
        {
            EXPECT_EQ(Out, Case.Out);
        }
    }
}

TEST(PakWriter, RefusesPathsThatEscapeAndDuplicates)
{
    FPakWriter Writer;
    EXPECT_TRUE(Writer.AddFile("Textures/T.uasset", {1, 2, 3}));
    EXPECT_FALSE(Writer.AddFile("../outside.txt", {1}));
    EXPECT_FALSE(Writer.AddFile("a/../../outside.txt", {1}));
    // Duplicates are found on the normalised path: the doubled slash collapses, so this names the
    // same entry as the first call.
    EXPECT_FALSE(Writer.AddFile("Textures//T.uasset", {4}));
}

// The pair holds compression first and encryption second; the test body and the name generator
// both rely on that order.
class PakRoundTrip : public testing::TestWithParam<std::pair<bool, bool>>
{
};

TEST_P(PakRoundTrip, ReaderAndIndependentReaderGetTheOriginalBytes)
{
    const auto [bCompress, bEncrypt] = GetParam();
    FTempFolder Folder("PakRoundTrip");
    const FPakKey Key = MakeTestKey(3);
    FPakWriteOptions Options;
    Options.bCompress = bCompress;
    if (bEncrypt)
        Options.Key = Key;
    FPakWriter Writer(Options);
    // The sizes sit at edges: none at all, 17 as one byte past a 16-byte cipher block, and 70000
    // as more than 16 bits can count.
    const std::map<std::string, std::vector<uint8>> Files = {{"a.txt", MakeTestBytes(1000, 1)},
                                                             {"Dir/Sub/b.bin", MakeTestBytes(70000, 2)},
                                                             {"empty.dat", {}},
                                                             {"odd.bin", MakeTestBytes(17, 9)}};
    for (const auto& [Path, Bytes] : Files)
        ASSERT_TRUE(Writer.AddFile(Path, Bytes));
    const std::string Pak = Folder.Path("test.pak");
    ASSERT_TRUE(Writer.Write(Pak));

    FPakStatus Status;
    // A plain pak is opened without a key, so the null pointer must be enough when nothing is
    // encrypted.
    std::unique_ptr<FPakArchive> Archive = FPakArchive::Open(Pak.c_str(), bEncrypt ? &Key : nullptr, Status);
    ASSERT_TRUE(Archive) << Status.Message;
    EXPECT_EQ(Archive->IsIndexEncrypted(), bEncrypt);
    ASSERT_EQ(Archive->GetEntries().size(), Files.size());
    for (const auto& [Path, Bytes] : Files)
    {
        SCOPED_TRACE(Path);
        const FPakEntry* Entry = Archive->Find(Path);
        ASSERT_NE(Entry, nullptr);
        std::vector<uint8> Read;
        ASSERT_TRUE(Archive->ReadEntry(*Entry, Read));
        EXPECT_EQ(Read, Bytes);
        // Only b.bin gets here, as a.txt has exactly 1000 bytes. Its letters come in runs of
        // seven, so compression must make it smaller; for tiny or empty entries no gain is
        // promised.
        if (bCompress && Bytes.size() > 1000)
        {
            EXPECT_LT(Entry->StoredSize, Entry->Size);
        }
    }

    // A second reader catches a layout mistake that the C++ writer and reader share and that a
    // round trip between them would hide. "-" stands for no key.
    const std::map<std::string, std::string> Independent = ReadWithPython(Pak, bEncrypt ? KeyHex(Key) : "-");
    ASSERT_EQ(Independent.size(), Files.size());
    // The hash is taken from the original bytes, not from what the archive returned. A path the
    // script did not report makes at() throw, which also fails the test.
    for (const auto& [Path, Bytes] : Files)
        EXPECT_EQ(Independent.at(Path), FSHA256::HashBuffer(Bytes.data(), Bytes.size()).ToString()) << Path;
}

INSTANTIATE_TEST_SUITE_P(Modes, PakRoundTrip,
                         testing::Values(std::make_pair(false, false), std::make_pair(true, false),
                                         std::make_pair(false, true), std::make_pair(true, true)),
                         [](const auto& Info)
                         {
                             // Gives names such as CompressedPlain or StoredEncrypted, built from
                             // letters only, as gtest accepts no spaces or punctuation in them.
                             return std::string(Info.param.first ? "Compressed" : "Stored") +
                                    (Info.param.second ? "Encrypted" : "Plain");
                         });

TEST(PakArchive, DamagedPaksAreRefusedWithAReason)
{
    FTempFolder Folder("PakDamaged");
    const FPakKey Key = MakeTestKey(5);
    FPakWriter Plain;
    ASSERT_TRUE(Plain.AddFile("a.txt", MakeTestBytes(500, 1)));
    ASSERT_TRUE(Plain.Write(Folder.Path("plain.pak")));
    FPakWriteOptions Encrypted;
    Encrypted.Key = Key;
    FPakWriter Secret(Encrypted);
    ASSERT_TRUE(Secret.AddFile("a.txt", MakeTestBytes(500, 1)));
    ASSERT_TRUE(Secret.Write(Folder.Path("secret.pak")));
    const std::vector<uint8> Good = ReadBytes(Folder.Path("plain.pak"));
    const std::size_t Footer = Good.size() - PakFormat::FooterSize;
    // The footer holds the index offset at byte 8, the index size at 16 and the index hash at 44.
    const int64 IndexOffset = ReadU64(Good, Footer + 8);

    struct FCase
    {
        const char* Name;
        std::function<std::vector<uint8>()> Make;
        const char* Reason;
    };
    // Makes a case builder that changes one byte in a fresh copy of Good, so damage never adds up
    // between cases. At and Value are captured by value because they are gone once Patched
    // returns, while Good outlives the loop.
    auto Patched = [&](std::size_t At, uint8 Value)
    {
        return [&, At, Value]
        {
            std::vector<uint8> B = Good;
            B[At] = Value;
            return B;
        };
    };
    // Each case must be stopped by its own check. Half a file keeps its header, but its last bytes
    // are no footer. Footer + 8 + 7 is the top byte of the little-endian offset, so 0x7F moves the
    // index to about 9.15e18, still positive as int64. IndexOffset + 6 skips the count (4) and
    // path length (2) and hits the first letter of "a.txt", which only the hash notices.
    const FCase Cases[] = {
        {"bad header magic", Patched(0, 'X'), "bad magic"},
        {"bad footer magic", Patched(Footer, 'X'), "bad magic"},
        {"truncated", [&] { return std::vector<uint8>(Good.begin(), Good.begin() + Good.size() / 2); },
         "bad magic"},
        {"too short", [&] { return std::vector<uint8>(Good.begin(), Good.begin() + 20); }, "too short"},
        {"index outside the file", Patched(Footer + 8 + 7, 0x7F), "index outside the file"},
        {"index hash mismatch", Patched(static_cast<std::size_t>(IndexOffset) + 6, 'Z'),
         "index hash mismatch"},
        {"empty file", [] { return std::vector<uint8>(); }, "too short"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const std::string Path = Folder.Path("case.pak");
        WriteBytes(Path, Case.Make());
        FPakStatus Status;
        EXPECT_EQ(FPakArchive::Open(Path.c_str(), nullptr, Status), nullptr);
        EXPECT_FALSE(Status.bOk);
        // The reason is searched for as a part of the message, so the reader may add details
        // around it.
        EXPECT_NE(Status.Message.find(Case.Reason), FString::npos) << Status.Message;
    }

    // A wrong key and a missing key must be told apart in the message. For a missing file only the
    // refusal is checked.
    FPakStatus Status;
    const FPakKey Wrong = MakeTestKey(6);
    EXPECT_EQ(FPakArchive::Open(Folder.Path("secret.pak").c_str(), &Wrong, Status), nullptr);
    EXPECT_NE(Status.Message.find("wrong key"), FString::npos) << Status.Message;
    EXPECT_EQ(FPakArchive::Open(Folder.Path("secret.pak").c_str(), nullptr, Status), nullptr);
    EXPECT_NE(Status.Message.find("no key"), FString::npos) << Status.Message;
    EXPECT_EQ(FPakArchive::Open(Folder.Path("missing.pak").c_str(), nullptr, Status), nullptr);
}

// A pak built elsewhere may name entries outside its mount point; the reader refuses the whole pak.
TEST(PakArchive, RefusesEntryPathsThatEscapeTheMountPoint)
{
    FTempFolder Folder("PakEscape");
    FPakWriter Writer;
    // The folder has two letters so that ".." can replace it in place: the path length and every
    // later offset in the index stay valid.
    ASSERT_TRUE(Writer.AddFile("aa/evil.txt", MakeTestBytes(10, 1)));
    ASSERT_TRUE(Writer.Write(Folder.Path("escape.pak")));
    std::vector<uint8> B = ReadBytes(Folder.Path("escape.pak"));
    const std::size_t Footer = B.size() - PakFormat::FooterSize;
    const std::size_t IndexOffset = static_cast<std::size_t>(ReadU64(B, Footer + 8));
    const std::size_t IndexSize = static_cast<std::size_t>(ReadU64(B, Footer + 16));
    // Index: count (4), path length (2), then the path.
    std::memcpy(&B[IndexOffset + 6], "..", 2);
    // The index hash has to be renewed, or Open would stop at the mismatch and never reach the
    // path check.
    const FSHA256Signature Hash = FSHA256::HashBuffer(&B[IndexOffset], IndexSize);
    std::memcpy(&B[Footer + 44], Hash.Signature.data(), 32);
    WriteBytes(Folder.Path("escape.pak"), B);

    FPakStatus Status;
    EXPECT_EQ(FPakArchive::Open(Folder.Path("escape.pak").c_str(), nullptr, Status), nullptr);
    EXPECT_NE(Status.Message.find("escapes the mount point"), FString::npos) << Status.Message;
}

TEST(PakArchive, ADamagedEntryFailsOnlyItself)
{
    FTempFolder Folder("PakEntry");
    FPakWriter Writer;
    ASSERT_TRUE(Writer.AddFile("first.txt", MakeTestBytes(100, 1)));
    ASSERT_TRUE(Writer.AddFile("second.txt", MakeTestBytes(100, 2)));
    ASSERT_TRUE(Writer.Write(Folder.Path("p.pak")));
    std::vector<uint8> B = ReadBytes(Folder.Path("p.pak"));
    // Entry data starts right after the header, in the order the files were added. XOR with 0xFF
    // changes the byte whatever its value was.
    B[PakFormat::HeaderSize + 5] ^= 0xFF; // inside the first entry's bytes
    WriteBytes(Folder.Path("p.pak"), B);

    FPakStatus Status;
    std::unique_ptr<FPakArchive> Archive = FPakArchive::Open(Folder.Path("p.pak").c_str(), nullptr, Status);
    // Opening still succeeds because the index hash covers the index alone; an entry's own hash is
    // checked when it is read.
    ASSERT_TRUE(Archive);
    std::vector<uint8> Bytes;
    const FPakStatus First = Archive->ReadEntry(*Archive->Find("first.txt"), Bytes);
    EXPECT_FALSE(First.bOk);
    EXPECT_EQ(First.Message, "entry hash mismatch");
    // A failed read must hand out no damaged bytes, and the same vector then serves the next read.
    EXPECT_TRUE(Bytes.empty());
    EXPECT_TRUE(Archive->ReadEntry(*Archive->Find("second.txt"), Bytes));
    EXPECT_EQ(Bytes, MakeTestBytes(100, 2));
}

TEST(PakCrypto, MatchesTheCommandLineCipher)
{
    FTempFolder Folder("PakCipher");
    const FPakKey Key = MakeTestKey(9);
    uint8 Iv[16];
    ASSERT_TRUE(PakCrypto::RandomBytes(Iv, sizeof(Iv)));
    const std::vector<uint8> Plain = MakeTestBytes(33, 4);
    std::vector<uint8> Cipher;
    ASSERT_TRUE(PakCrypto::Encrypt(Key, Iv, Plain.data(), Plain.size(), Cipher));
    // 33 bytes are two full blocks and one byte; padding fills the third block, which gives 48.
    EXPECT_EQ(Cipher.size(), 48u);
    WriteBytes(Folder.Path("c.bin"), Cipher);
    // With -K and -iv openssl uses the raw key and derives nothing from a password, and it strips
    // the standard padding itself. Equal output therefore proves the cipher mode, the key use and
    // the padding.
    FTestProcess Openssl("/usr/bin/openssl",
                         {"enc", "-d", "-aes-256-cbc", "-K", KeyHex(Key), "-iv", BytesToHexLower(Iv, 16),
                          "-in", Folder.Path("c.bin"), "-out", Folder.Path("p.bin")},
                         {});
    EXPECT_EQ(Openssl.WaitForExitCode(30000), 0) << Openssl.GetOutput();
    EXPECT_EQ(ReadBytes(Folder.Path("p.bin")), Plain);
    std::vector<uint8> Back;
    EXPECT_TRUE(PakCrypto::Decrypt(Key, Iv, Cipher.data(), Cipher.size(), Back));
    EXPECT_EQ(Back, Plain);
    // A wrong key can by chance leave valid-looking padding, so Decrypt alone may return true.
    // What must not happen is success together with the right text; && makes sure Back is compared
    // after the call has run.
    EXPECT_FALSE(PakCrypto::Decrypt(MakeTestKey(10), Iv, Cipher.data(), Cipher.size(), Back) &&
                 Back == Plain);
}
