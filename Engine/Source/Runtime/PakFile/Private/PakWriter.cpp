/*
 * Collects files in memory and writes them out as one pak. AddFile and AddFolder fill the pending
 * list, and Write turns it into header, entry data, index and footer in a single buffer. The index
 * comes after the data because each record needs an offset and a stored size that are known only
 * once the entry has been compressed and encrypted. Byte order and field order must stay in step
 * with FPakArchive::Open, which reads the same layout back.
 */
#include "PakWriter.h"

#include "PakCrypto.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/Compression.h"
#include "Misc/FileHelper.h"
#include "String/Printf.h"

#include <algorithm>
#include <cstring>

namespace
{
// Low byte first, as the reader expects: 0x1234 as uint16 is written 34 12.
template <typename T> void Put(std::vector<uint8>& Out, T Value)
{
    const uint64 V = static_cast<uint64>(Value);
    for (std::size_t I = 0; I < sizeof(T); ++I)
        Out.push_back(static_cast<uint8>(V >> (8 * I)));
}

void PutBytes(std::vector<uint8>& Out, const void* Data, std::size_t Size)
{
    const uint8* B = static_cast<const uint8*>(Data);
    Out.insert(Out.end(), B, B + Size);
}
} // namespace

FPakWriter::FPakWriter(FPakWriteOptions InOptions) : Options(std::move(InOptions)) {}

// The path limit comes from the 16-bit length in the index record. Duplicates are looked for after
// normalising, so adding "./a/b" when "a/b" is present returns false.
bool FPakWriter::AddFile(const FString& RelativePath, std::vector<uint8> Bytes)
{
    FString Path;
    if (!PakPaths::NormaliseRelative(RelativePath, Path) || Path.size() > 0xFFFF ||
        static_cast<int64>(Bytes.size()) > PakFormat::MaxEntrySize)
        return false;
    if (std::any_of(Files.begin(), Files.end(), [&](const FPending& F) { return F.Path == Path; }))
        return false;
    Files.push_back({std::move(Path), std::move(Bytes)});
    return true;
}

// Stops at the first file that cannot be read or added; files added before it stay in the list.
FPakStatus FPakWriter::AddFolder(const FString& Folder)
{
    IPlatformFile& Disk = FPlatformFileManager::GetPhysicalPlatformFile();
    FString Root = Folder;
    while (Root.size() > 1 && Root.back() == '/')
        Root.pop_back();
    if (!Disk.DirectoryExists(Root.c_str()))
        return FPakStatus::Fail(Printf("no folder %s", Root.c_str()));
    std::vector<FString> Found;
    Disk.IterateDirectoryRecursively(Root.c_str(),
                                     [&](const char* Name, bool bIsDirectory)
                                     {
                                         if (!bIsDirectory)
                                             Found.emplace_back(Name);
                                         return true;
                                     });
    // Makes the entry order independent of the order in which the directory is walked.
    std::sort(Found.begin(), Found.end());
    for (const FString& File : Found)
    {
        std::vector<uint8> Bytes;
        if (!FFileHelper::LoadFileToArray(Bytes, File.c_str()))
            return FPakStatus::Fail(Printf("cannot read %s", File.c_str()));
        const FString Relative = File.substr(Root.size() + 1);
        if (!AddFile(Relative, std::move(Bytes)))
            return FPakStatus::Fail(Printf("cannot add %s", Relative.c_str()));
    }
    return FPakStatus();
}

// Changes no member, so it can be called again; with a key the output differs between calls
// because the IVs are random.
FPakStatus FPakWriter::Write(const FString& PakPath) const
{
    const bool bEncrypt = Options.Key.has_value();
    const uint32 EntryFlags =
        (Options.bCompress ? PakFormat::FlagCompressed : 0u) | (bEncrypt ? PakFormat::FlagEncrypted : 0u);
    std::vector<uint8> Out;
    PutBytes(Out, PakFormat::HeaderMagic, 4);
    Put<uint32>(Out, PakFormat::Version);
    Put<uint64>(Out, 0); // reserved

    std::vector<uint8> Index;
    Put<uint32>(Index, static_cast<uint32>(Files.size()));
    for (const FPending& File : Files)
    {
        std::vector<uint8> Stored;
        // Compression has to come before encryption, since ciphertext hardly compresses and
        // ReadEntry decrypts first.
        if (Options.bCompress)
        {
            const int32 Size = static_cast<int32>(File.Bytes.size());
            int32 Bound = FCompression::CompressMemoryBound(NAME_Zlib, Size);
            Stored.resize(static_cast<std::size_t>(Bound));
            if (Bound <= 0 ||
                !FCompression::CompressMemory(NAME_Zlib, Stored.data(), Bound, File.Bytes.data(), Size))
                return FPakStatus::Fail(Printf("cannot compress %s", File.Path.c_str()));
            // Bound went in as the buffer's capacity and now holds the compressed size.
            Stored.resize(static_cast<std::size_t>(Bound));
        }
        else
        {
            Stored = File.Bytes;
        }
        // A fresh IV per entry keeps equal files from giving equal ciphertext under the same key.
        // Without encryption it stays zero.
        std::array<uint8, PakFormat::IvSize> Iv{};
        if (bEncrypt)
        {
            std::vector<uint8> Cipher;
            if (!PakCrypto::RandomBytes(Iv.data(), Iv.size()) ||
                !PakCrypto::Encrypt(*Options.Key, Iv.data(), Stored.data(), Stored.size(), Cipher))
                return FPakStatus::Fail(Printf("cannot encrypt %s", File.Path.c_str()));
            Stored = std::move(Cipher);
        }
        const FSHA256Signature Hash = FSHA256::HashBuffer(File.Bytes.data(), File.Bytes.size());
        Put<uint16>(Index, static_cast<uint16>(File.Path.size()));
        PutBytes(Index, File.Path.data(), File.Path.size());
        // Taken before the stored bytes are appended, so it is where they will start: 16, right
        // after the header, for the first entry.
        Put<uint64>(Index, Out.size());
        Put<uint64>(Index, Stored.size());
        Put<uint64>(Index, File.Bytes.size());
        Put<uint32>(Index, EntryFlags);
        PutBytes(Index, Iv.data(), Iv.size());
        PutBytes(Index, Hash.Signature.data(), Hash.Signature.size());
        PutBytes(Out, Stored.data(), Stored.size());
    }

    // Hashed before encryption, because Open checks the hash after decrypting.
    const FSHA256Signature IndexHash = FSHA256::HashBuffer(Index.data(), Index.size());
    std::array<uint8, PakFormat::IvSize> IndexIv{};
    if (bEncrypt)
    {
        std::vector<uint8> Cipher;
        if (!PakCrypto::RandomBytes(IndexIv.data(), IndexIv.size()) ||
            !PakCrypto::Encrypt(*Options.Key, IndexIv.data(), Index.data(), Index.size(), Cipher))
            return FPakStatus::Fail("cannot encrypt the index");
        Index = std::move(Cipher);
    }
    // Taken before the index is appended. With no files and no key the index is a 4-byte count at
    // offset 16, and the whole pak is 16 + 4 + 76 = 96 bytes.
    const uint64 IndexOffset = Out.size();
    PutBytes(Out, Index.data(), Index.size());
    PutBytes(Out, PakFormat::FooterMagic, 4);
    Put<uint32>(Out, PakFormat::Version);
    Put<uint64>(Out, IndexOffset);
    Put<uint64>(Out, Index.size());
    Put<uint32>(Out, bEncrypt ? PakFormat::FlagEncrypted : 0u);
    PutBytes(Out, IndexIv.data(), IndexIv.size());
    PutBytes(Out, IndexHash.Signature.data(), IndexHash.Signature.size());

    if (!FFileHelper::WriteFileAtomically(PakPath.c_str(), Out))
        return FPakStatus::Fail(Printf("cannot write %s", PakPath.c_str()));
    return FPakStatus();
}
