/*
 * Opens a pak from both ends inwards: the fixed-size header and footer are read first, the footer
 * locates the index, and the index locates each entry. Open returns an archive once the index has
 * been decrypted if needed, matched against its hash and checked record by record. Find then looks
 * up a record by path, and ReadEntry undoes the writer's steps in reverse order: decrypt,
 * decompress, compare the hash. The path helpers at the end give writer and reader one spelling
 * per path.
 */
#include "PakFormat.h"

#include "PakCrypto.h"

#include "HAL/PlatformFile.h"
#include "HAL/PlatformFileManager.h"
#include "Misc/Compression.h"
#include "String/Printf.h"

#include <algorithm>
#include <cstring>

namespace
{
// Little-endian reads over a bounded buffer; every read fails once past the end.
class FByteReader
{
public:
    FByteReader(const uint8* InData, std::size_t InSize) : Data(InData), Size(InSize) {}
    bool Bytes(void* Out, std::size_t Count)
    {
        // Pos never exceeds Size, so the subtraction cannot wrap, while Pos + Count could with a
        // huge Count. A failed read leaves Pos and Out as they were.
        if (Count > Size - Pos)
            return false;
        std::memcpy(Out, Data + Pos, Count);
        Pos += Count;
        return true;
    }
    template <typename T> bool Value(T& Out)
    {
        uint8 Raw[sizeof(T)];
        if (!Bytes(Raw, sizeof(T)))
            return false;
        // Built byte by byte, so the host's byte order does not matter: 34 12 read as uint16 gives
        // 0x1234.
        uint64 V = 0;
        for (std::size_t I = 0; I < sizeof(T); ++I)
            V |= static_cast<uint64>(Raw[I]) << (8 * I);
        Out = static_cast<T>(V);
        return true;
    }
    bool AtEnd() const { return Pos == Size; }

private:
    const uint8* Data;
    std::size_t Size;
    std::size_t Pos = 0;
};

// Count must not be negative, as it is cast to an unsigned size; Open rejects negative sizes
// before they get here. A zero count skips Read, since an empty vector may have no buffer to pass.
bool ReadAt(IFileHandle& Handle, int64 Offset, int64 Count, std::vector<uint8>& Out)
{
    Out.resize(static_cast<std::size_t>(Count));
    return Handle.Seek(Offset) && (Count == 0 || Handle.Read(Out.data(), Count));
}
} // namespace

// Defined here because the header only forward-declares IFileHandle, and destroying the unique_ptr
// needs the full type.
FPakArchive::~FPakArchive() = default;

std::unique_ptr<FPakArchive> FPakArchive::Open(const char* PakPath, const FPakKey* Key, FPakStatus& OutStatus,
                                               IPlatformFile* Files)
{
    IPlatformFile& Layer = Files ? *Files : FPlatformFileManager::GetPhysicalPlatformFile();
    std::unique_ptr<FPakArchive> Pak(new FPakArchive());
    Pak->Handle = Layer.OpenRead(PakPath);
    if (!Pak->Handle)
    {
        OutStatus = FPakStatus::Fail("cannot open the file");
        return nullptr;
    }
    Pak->FileSize = Pak->Handle->Size();
    // At least 16 + 76 = 92 bytes, which also keeps the footer's offset from going negative.
    if (Pak->FileSize < PakFormat::HeaderSize + PakFormat::FooterSize)
    {
        OutStatus = FPakStatus::Fail("file too short to be a pak");
        return nullptr;
    }
    std::vector<uint8> Header;
    std::vector<uint8> Footer;
    if (!ReadAt(*Pak->Handle, 0, PakFormat::HeaderSize, Header) ||
        !ReadAt(*Pak->Handle, Pak->FileSize - PakFormat::FooterSize, PakFormat::FooterSize, Footer))
    {
        OutStatus = FPakStatus::Fail("read error");
        return nullptr;
    }
    uint32 HeaderVersion = 0;
    FByteReader HeaderReader(Header.data() + 4, Header.size() - 4);
    if (std::memcmp(Header.data(), PakFormat::HeaderMagic, 4) != 0 ||
        std::memcmp(Footer.data(), PakFormat::FooterMagic, 4) != 0)
    {
        OutStatus = FPakStatus::Fail("bad magic");
        return nullptr;
    }
    // The buffers have fixed sizes, so these reads cannot run short: the footer holds 4 + 8 + 8 +
    // 4 + 16 + 32 = 72 bytes after its magic.
    HeaderReader.Value(HeaderVersion);
    FByteReader FooterReader(Footer.data() + 4, Footer.size() - 4);
    uint32 FooterVersion = 0, IndexFlags = 0;
    int64 IndexOffset = 0, IndexStored = 0;
    std::array<uint8, PakFormat::IvSize> IndexIv{};
    FSHA256Signature IndexHash;
    FooterReader.Value(FooterVersion);
    FooterReader.Value(IndexOffset);
    FooterReader.Value(IndexStored);
    FooterReader.Value(IndexFlags);
    FooterReader.Bytes(IndexIv.data(), IndexIv.size());
    FooterReader.Bytes(IndexHash.Signature.data(), IndexHash.Signature.size());
    if (HeaderVersion != PakFormat::Version || FooterVersion != PakFormat::Version)
    {
        OutStatus = FPakStatus::Fail(Printf("unsupported version %u", HeaderVersion));
        return nullptr;
    }
    const int64 DataEnd = Pak->FileSize - PakFormat::FooterSize;
    // The length is compared with DataEnd - IndexOffset because adding two values from the file
    // could overflow. In a 1000-byte file DataEnd is 924, so an index at 900 may take at most 24
    // bytes.
    if (IndexOffset < PakFormat::HeaderSize || IndexStored < 0 || IndexOffset > DataEnd ||
        IndexStored > DataEnd - IndexOffset || IndexStored > PakFormat::MaxEntrySize)
    {
        OutStatus = FPakStatus::Fail("index outside the file");
        return nullptr;
    }
    std::vector<uint8> Index;
    if (!ReadAt(*Pak->Handle, IndexOffset, IndexStored, Index))
    {
        OutStatus = FPakStatus::Fail("read error");
        return nullptr;
    }
    Pak->bIndexEncrypted = (IndexFlags & PakFormat::FlagEncrypted) != 0;
    if (Key)
    {
        Pak->KeyBytes = *Key;
        Pak->bHasKey = true;
    }
    if (Pak->bIndexEncrypted)
    {
        if (!Key)
        {
            OutStatus = FPakStatus::Fail("encrypted and no key is set");
            return nullptr;
        }
        std::vector<uint8> Plain;
        if (!PakCrypto::Decrypt(*Key, IndexIv.data(), Index.data(), Index.size(), Plain))
        {
            OutStatus = FPakStatus::Fail("wrong key or damaged index");
            return nullptr;
        }
        Index = std::move(Plain);
    }
    // The hash covers the plain index, so it is checked after decryption. It also catches a wrong
    // key whose output happens to end in valid padding, which Decrypt alone would accept.
    if (FSHA256::HashBuffer(Index.data(), Index.size()) != IndexHash)
    {
        OutStatus =
            FPakStatus::Fail(Pak->bIndexEncrypted ? "wrong key or damaged index" : "index hash mismatch");
        return nullptr;
    }
    FByteReader Reader(Index.data(), Index.size());
    uint32 Count = 0;
    // A record takes 78 bytes even with an empty path, so a count above the index's byte size must
    // be wrong. Refusing it here bounds the reserve below.
    if (!Reader.Value(Count) || Count > Index.size())
    {
        OutStatus = FPakStatus::Fail("damaged index");
        return nullptr;
    }
    Pak->Entries.reserve(Count);
    for (uint32 I = 0; I < Count; ++I)
    {
        FPakEntry Entry;
        uint16 PathLength = 0;
        FString RawPath;
        bool bRead = Reader.Value(PathLength);
        RawPath.resize(PathLength);
        bRead = bRead && Reader.Bytes(RawPath.data(), PathLength) && Reader.Value(Entry.Offset) &&
                Reader.Value(Entry.StoredSize) && Reader.Value(Entry.Size) && Reader.Value(Entry.Flags) &&
                Reader.Bytes(Entry.Iv.data(), Entry.Iv.size()) &&
                Reader.Bytes(Entry.Hash.Signature.data(), Entry.Hash.Signature.size());
        if (!bRead)
        {
            OutStatus = FPakStatus::Fail("damaged index");
            return nullptr;
        }
        // The stored path must already be in normal form: "a//b" is refused because it normalises
        // to "a/b". Find compares exactly and would miss it under its normal name.
        if (!PakPaths::NormaliseRelative(RawPath, Entry.Path) || Entry.Path != RawPath)
        {
            OutStatus = FPakStatus::Fail(Printf("entry path escapes the mount point: %s", RawPath.c_str()));
            return nullptr;
        }
        // Entry data must lie between the header and the index: with the index at 500, an entry at
        // 480 may store up to 20 bytes. The limit on Size also keeps ReadEntry's cast to int32 in
        // range.
        if (Entry.Offset < PakFormat::HeaderSize || Entry.StoredSize < 0 || Entry.Size < 0 ||
            Entry.Size > PakFormat::MaxEntrySize || Entry.Offset > IndexOffset ||
            Entry.StoredSize > IndexOffset - Entry.Offset)
        {
            OutStatus = FPakStatus::Fail(Printf("entry outside the file: %s", Entry.Path.c_str()));
            return nullptr;
        }
        Pak->Entries.push_back(std::move(Entry));
    }
    if (!Reader.AtEnd())
    {
        OutStatus = FPakStatus::Fail("damaged index");
        return nullptr;
    }
    // Sorting positions instead of records leaves Entries in index order for GetEntries.
    Pak->SortedIndex.resize(Pak->Entries.size());
    for (std::size_t I = 0; I < Pak->SortedIndex.size(); ++I)
        Pak->SortedIndex[I] = I;
    std::sort(Pak->SortedIndex.begin(), Pak->SortedIndex.end(),
              [&](std::size_t A, std::size_t B) { return Pak->Entries[A].Path < Pak->Entries[B].Path; });
    OutStatus = FPakStatus();
    return Pak;
}

// Binary search using the same comparison that sorted SortedIndex. The match is exact and
// case-sensitive, so the path should be normalised first. The pointer refers into Entries and
// lasts as long as the archive.
const FPakEntry* FPakArchive::Find(const FString& RelativePath) const
{
    auto It = std::lower_bound(SortedIndex.begin(), SortedIndex.end(), RelativePath,
                               [&](std::size_t A, const FString& Path) { return Entries[A].Path < Path; });
    if (It == SortedIndex.end() || Entries[*It].Path != RelativePath)
        return nullptr;
    return &Entries[*It];
}

// OutBytes is empty after any failure. The call moves the shared handle's position, so overlapping
// calls could read at each other's offsets. Ranges are not checked again here, so Entry should
// come from this archive's own index.
FPakStatus FPakArchive::ReadEntry(const FPakEntry& Entry, std::vector<uint8>& OutBytes)
{
    OutBytes.clear();
    std::vector<uint8> Stored;
    if (!ReadAt(*Handle, Entry.Offset, Entry.StoredSize, Stored))
        return FPakStatus::Fail("read error");
    if (Entry.Flags & PakFormat::FlagEncrypted)
    {
        if (!bHasKey)
            return FPakStatus::Fail("encrypted entry and no key");
        std::vector<uint8> Plain;
        if (!PakCrypto::Decrypt(KeyBytes, Entry.Iv.data(), Stored.data(), Stored.size(), Plain))
            return FPakStatus::Fail("cannot decrypt entry");
        Stored = std::move(Plain);
    }
    if (Entry.Flags & PakFormat::FlagCompressed)
    {
        // Deflate cannot expand a byte past 1032 (a 258-byte match per two bits), so a claim beyond
        // that ratio is refused before the output is allocated: a few kilobytes must not cost 2 GiB.
        constexpr int64 MaxDeflateRatio = 1032;
        constexpr int64 StreamOverhead = 64;
        // Ten stored bytes allow a claim of up to 10 * 1032 + 64 = 10384 bytes.
        if (Entry.Size > static_cast<int64>(Stored.size()) * MaxDeflateRatio + StreamOverhead)
            return FPakStatus::Fail("cannot decompress entry");
        OutBytes.resize(static_cast<std::size_t>(Entry.Size));
        if (Stored.size() > static_cast<std::size_t>(PakFormat::MaxEntrySize) ||
            !FCompression::UncompressMemory(NAME_Zlib, OutBytes.data(), static_cast<int32>(Entry.Size),
                                            Stored.data(), static_cast<int32>(Stored.size())))
        {
            OutBytes.clear();
            return FPakStatus::Fail("cannot decompress entry");
        }
    }
    else
    {
        if (static_cast<int64>(Stored.size()) != Entry.Size)
            return FPakStatus::Fail("entry size mismatch");
        OutBytes = std::move(Stored);
    }
    if (FSHA256::HashBuffer(OutBytes.data(), OutBytes.size()) != Entry.Hash)
    {
        OutBytes.clear();
        return FPakStatus::Fail("entry hash mismatch");
    }
    return FPakStatus();
}

namespace PakPaths
{
// Splits at either slash and joins the kept parts with "/": "/a/./b\c" becomes "a/b/c". On false
// OutPath may hold a partial path, so it must not be used.
bool NormaliseRelative(const FString& Path, FString& OutPath)
{
    OutPath.clear();
    FString Part;
    // Runs at each separator and once after the loop for the last part. Dropping empty parts
    // removes leading, doubled and trailing slashes.
    auto Flush = [&]() -> bool
    {
        if (Part == "..")
            return false;
        if (!Part.empty() && Part != ".")
        {
            if (!OutPath.empty())
                OutPath += '/';
            OutPath += Part;
        }
        Part.clear();
        return true;
    };
    for (char C : Path)
    {
        if (C == '\0')
            return false;
        if (C == '/' || C == '\\')
        {
            if (!Flush())
                return false;
        }
        else
        {
            Part += C;
        }
    }
    if (!Flush())
        return false;
    // A drive-letter form ("C:") would be absolute on some systems.
    if (OutPath.size() >= 2 && OutPath[1] == ':')
        return false;
    return !OutPath.empty();
}

FString NormaliseMountPoint(const FString& MountPoint)
{
    // Without this an empty mount point would become "/", and back() needs a non-empty string.
    if (MountPoint.empty())
        return FString();
    FString Result = MountPoint;
    std::replace(Result.begin(), Result.end(), '\\', '/');
    if (Result.back() != '/')
        Result += '/';
    return Result;
}
} // namespace PakPaths
