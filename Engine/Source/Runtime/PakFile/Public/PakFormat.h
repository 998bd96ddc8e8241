// The pak archive: layout constants, the index record of one entry, and FPakArchive, which opens
// and checks a pak file and reads its entries back. The layout is described in README.md.
// Any thread; one FPakArchive is used by one thread at a time unless the caller serialises reads.
#pragma once
#include "CoreTypes.h"
#include "Misc/SecureHash.h"
#include <array>
#include <memory>
#include <vector>

class IFileHandle;
class IPlatformFile;

namespace PakFormat
{
inline constexpr uint8 HeaderMagic[4] = {'V', 'P', 'A', 'K'};
inline constexpr uint8 FooterMagic[4] = {'V', 'P', 'K', 'I'};
inline constexpr uint32 Version = 1;
inline constexpr int64 HeaderSize = 16;
// Magic, version, index offset, index stored size, flags, IV, SHA-256 of the plain index.
inline constexpr int64 FooterSize = 4 + 4 + 8 + 8 + 4 + 16 + 32;
inline constexpr uint32 FlagCompressed = 1; // entry: zlib stream
inline constexpr uint32 FlagEncrypted = 2;  // entry or index: AES-256-CBC, PKCS#7 padding
inline constexpr int32 KeySize = 32;
inline constexpr int32 IvSize = 16;
// Larger entries are refused: they would not fit the 32-bit compression interface.
inline constexpr int64 MaxEntrySize = 0x7FFFFFFF;
} // namespace PakFormat

using FPakKey = std::array<uint8, PakFormat::KeySize>;

struct FPakEntry
{
    FString Path; // relative to the mount point, "/" separated, no "." or ".." parts
    int64 Offset = 0;
    int64 StoredSize = 0;
    int64 Size = 0;
    uint32 Flags = 0;
    std::array<uint8, PakFormat::IvSize> Iv{};
    FSHA256Signature Hash; // of the original bytes
};

// A small result: Ok, or the reason it failed (never holds key bytes).
struct FPakStatus
{
    bool bOk = true;
    FString Message;
    static FPakStatus Fail(FString InMessage) { return {false, std::move(InMessage)}; }
    explicit operator bool() const { return bOk; }
};

class FPakArchive
{
public:
    ~FPakArchive();

    // Opens PakPath through Files (the physical layer when null) and reads and checks the index.
    // Key is needed only when the index is encrypted. Null with OutStatus saying why otherwise.
    static std::unique_ptr<FPakArchive> Open(const char* PakPath, const FPakKey* Key, FPakStatus& OutStatus,
                                             IPlatformFile* Files = nullptr);

    const std::vector<FPakEntry>& GetEntries() const { return Entries; }
    // The entry of that mount-relative path, or null.
    const FPakEntry* Find(const FString& RelativePath) const;
    // Reads, decrypts, decompresses and hash-checks one entry. A damaged entry fails only itself.
    FPakStatus ReadEntry(const FPakEntry& Entry, std::vector<uint8>& OutBytes);
    bool IsIndexEncrypted() const { return bIndexEncrypted; }

private:
    FPakArchive() = default;
    std::unique_ptr<IFileHandle> Handle;
    int64 FileSize = 0;
    std::vector<FPakEntry> Entries;
    std::vector<std::size_t> SortedIndex; // positions in Entries, by path
    FPakKey KeyBytes{};
    bool bHasKey = false;
    bool bIndexEncrypted = false;
};

namespace PakPaths
{
// Normalises a mount-relative path: "\" becomes "/", leading "/" and "./" parts go. False for an
// empty path, an absolute one after normalising, or any ".." part: such a path would escape the
// mount point.
bool NormaliseRelative(const FString& Path, FString& OutPath);
// A mount point as an absolute folder ending with "/"; empty stays empty (paths then match the
// entries' own paths).
FString NormaliseMountPoint(const FString& MountPoint);
} // namespace PakPaths
