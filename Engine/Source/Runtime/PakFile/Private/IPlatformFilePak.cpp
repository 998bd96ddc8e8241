/*
 * Lays mounted pak archives over a lower file layer, so that reads find pak entries first and fall
 * back to the files below. Mount opens an archive and puts it into a list sorted by order, and the
 * lookups walk that list from the front, so the first match wins. OpenRead loads a whole entry
 * into memory and returns a handle over those bytes. MountsMutex guards the list, and a mutex in
 * each pak guards its archive reads. Initialize supplies the lower layer; without it only pak
 * content can be found.
 */
#include "IPlatformFilePak.h"

#include "PakFileLog.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/CoreDelegates.h"

#include <algorithm>
#include <cstring>
#include <mutex>

DEFINE_LOG_CATEGORY(LogPakFile);

// One mounted archive. It is held by shared pointer, so a read in progress can finish after
// Unmount has taken it off the list.
struct FPakPlatformFile::FMountedPak
{
    FString PakFilename;
    FString MountPoint; // ends with "/", or empty
    uint32 Order = 0;
    std::unique_ptr<FPakArchive> Archive;
    // Reads of one pak therefore run one after another, while different paks can be read in
    // parallel.
    std::mutex ReadMutex; // one file handle per pak
};

namespace
{
// An opened pak entry: its checked bytes, held whole.
class FPakEntryHandle final : public IFileHandle
{
public:
    explicit FPakEntryHandle(std::vector<uint8> InBytes) : Bytes(std::move(InBytes)) {}
    int64 Tell() override { return Position; }
    bool Seek(int64 NewPosition) override
    {
        // A position equal to the size is allowed and means the end of the file.
        if (NewPosition < 0 || NewPosition > Size())
            return false;
        Position = NewPosition;
        return true;
    }
    bool SeekFromEnd(int64 RelativePositionFromEnd) override
    {
        // The offset is added, so it is normally negative: -4 in a 10-byte entry gives position 6.
        // A positive offset lands past the end and Seek refuses it.
        return Seek(Size() + RelativePositionFromEnd);
    }
    bool Read(uint8* Destination, int64 BytesToRead) override
    {
        // A read is all or nothing. With 10 bytes and position 8, asking for 3 fails because only
        // 2 are left, and the position does not move. Subtracting on the right avoids the overflow
        // that Position + BytesToRead could have.
        if (BytesToRead < 0 || BytesToRead > Size() - Position)
            return false;
        // An empty entry holds no buffer: memcpy from its null data pointer is undefined.
        if (BytesToRead == 0)
            return true;
        std::memcpy(Destination, Bytes.data() + Position, static_cast<std::size_t>(BytesToRead));
        Position += BytesToRead;
        return true;
    }
    bool Write(const uint8*, int64) override { return false; }
    bool Flush(bool) override { return true; }
    int64 Size() override { return static_cast<int64>(Bytes.size()); }

private:
    std::vector<uint8> Bytes;
    int64 Position = 0;
};

// Made at start-up so the manager can hand the layer out by name before anyone stacks it.
const bool bRegistered = []
{
    FPlatformFileManager::Get().RegisterPlatformFile(std::make_unique<FPakPlatformFile>());
    return true;
}();

FString ToSlashes(const char* Filename)
{
    FString Path = Filename ? Filename : "";
    std::replace(Path.begin(), Path.end(), '\\', '/');
    return Path;
}
} // namespace

FPakPlatformFile::FPakPlatformFile() = default;
FPakPlatformFile::~FPakPlatformFile() = default;

bool FPakPlatformFile::Initialize(IPlatformFile* Inner, const char* CmdLine)
{
    (void)CmdLine;
    (void)bRegistered;
    // Taking itself as the lower layer would make every fallback call recurse without end.
    if (!Inner || Inner == this)
        return false;
    LowerLevel = Inner;
    return true;
}

// The archive is opened completely before the list is touched, so a failure leaves the existing
// mounts as they were.
bool FPakPlatformFile::Mount(const char* InPakFilename, uint32 PakOrder, const char* InPath, bool bLoadIndex)
{
    (void)bLoadIndex;
    const FString PakFilename = InPakFilename ? InPakFilename : "";
    // Mounting also works before Initialize, by reading the pak through the physical file layer.
    IPlatformFile* Files = LowerLevel ? LowerLevel : &FPlatformFileManager::GetPhysicalPlatformFile();
    FPakKey Key{};
    // Whether a key exists is tracked apart from its bytes, so Open receives null when no delegate
    // is bound or the delegate supplies none.
    bool bHasKey = false;
    FCoreDelegates::FPakEncryptionKeyDelegate& KeyDelegate = FCoreDelegates::GetPakEncryptionKeyDelegate();
    if (KeyDelegate.IsBound())
        bHasKey = KeyDelegate.Execute(Key.data());
    FPakStatus Status;
    std::unique_ptr<FPakArchive> Archive =
        FPakArchive::Open(PakFilename.c_str(), bHasKey ? &Key : nullptr, Status, Files);
    // Done before the result is examined, so the local key bytes are overwritten on the failure
    // path too.
    Key.fill(0);
    if (!Archive)
    {
        UE_LOG(LogPakFile, Error, "Failed to mount pak \"%s\": %s", PakFilename.c_str(),
               Status.Message.c_str());
        return false;
    }
    auto Mounted = std::make_shared<FMountedPak>();
    Mounted->PakFilename = PakFilename;
    Mounted->MountPoint = PakPaths::NormaliseMountPoint(InPath ? InPath : "");
    Mounted->Order = PakOrder;
    Mounted->Archive = std::move(Archive);
    {
        // Taken only now, so lookups in other paks are not held up while the archive is being
        // opened.
        std::unique_lock Lock(MountsMutex);
        // Later mounts of the same order win, as the most recent content should.
        auto Where =
            std::find_if(Mounts.begin(), Mounts.end(),
                         [&](const std::shared_ptr<FMountedPak>& P) { return P->Order <= PakOrder; });
        // The list runs from high order to low. Adding order 2 to 4, 2, 1 inserts before the
        // existing 2 and gives 4, new 2, 2, 1.
        Mounts.insert(Where, Mounted);
    }
    UE_LOG(LogPakFile, Display, "Mounted pak \"%s\" at \"%s\" (%d entries)", PakFilename.c_str(),
           Mounted->MountPoint.c_str(), static_cast<int32>(Mounted->Archive->GetEntries().size()));
    return true;
}

// The name must be spelt exactly as it was given to Mount. One call removes one mount, so a pak
// mounted twice needs two calls, and the one nearer the front goes first.
bool FPakPlatformFile::Unmount(const char* InPakFilename)
{
    std::unique_lock Lock(MountsMutex);
    auto It =
        std::find_if(Mounts.begin(), Mounts.end(),
                     [&](const std::shared_ptr<FMountedPak>& P) { return P->PakFilename == InPakFilename; });
    if (It == Mounts.end())
        return false;
    Mounts.erase(It);
    return true;
}

int32 FPakPlatformFile::GetNumMountedPaks() const
{
    std::shared_lock Lock(MountsMutex);
    return static_cast<int32>(Mounts.size());
}

FPakPlatformFile::FFound FPakPlatformFile::FindEntry(const char* Filename) const
{
    const FString Path = ToSlashes(Filename);
    std::shared_lock Lock(MountsMutex);
    for (const std::shared_ptr<FMountedPak>& Pak : Mounts)
    {
        const FString& Mount = Pak->MountPoint;
        // The path must be longer than the mount point and start with it. As a mount point ends
        // with a slash, "Game/" matches "Game/a.bin" but not "GameData/a.bin". An empty one
        // matches any path that is not empty.
        if (Path.size() <= Mount.size() || Path.compare(0, Mount.size(), Mount) != 0)
            continue;
        FString Relative;
        // A remainder that cannot be normalised rules out only this pak, and the search goes on.
        if (!PakPaths::NormaliseRelative(Path.substr(Mount.size()), Relative))
            continue;
        // The pak is returned with its entry, so the caller can use the archive after the list
        // lock is released, even if the pak is unmounted meanwhile.
        if (const FPakEntry* Entry = Pak->Archive->Find(Relative))
            return {Pak, Entry};
    }
    return {};
}

bool FPakPlatformFile::FileExists(const char* Filename)
{
    return FindEntry(Filename).Entry || (LowerLevel && LowerLevel->FileExists(Filename));
}

// An entry's size comes from the index without reading its data. -1 means there is no entry and no
// lower layer to ask.
int64 FPakPlatformFile::FileSize(const char* Filename)
{
    if (FFound Found = FindEntry(Filename); Found.Entry)
        return Found.Entry->Size;
    return LowerLevel ? LowerLevel->FileSize(Filename) : -1;
}

FFileTimePoint FPakPlatformFile::GetTimeStamp(const char* Filename)
{
    // Entries report the time of the pak file that contains them, so all entries of one pak share
    // one time stamp.
    if (FFound Found = FindEntry(Filename); Found.Entry)
        return LowerLevel ? LowerLevel->GetTimeStamp(Found.Pak->PakFilename.c_str()) : FFileTimePoint::min();
    return LowerLevel ? LowerLevel->GetTimeStamp(Filename) : FFileTimePoint::min();
}

std::unique_ptr<IFileHandle> FPakPlatformFile::OpenRead(const char* Filename)
{
    FFound Found = FindEntry(Filename);
    if (!Found.Entry)
        return LowerLevel ? LowerLevel->OpenRead(Filename) : nullptr;
    std::vector<uint8> Bytes;
    FPakStatus Status;
    {
        // Only the archive read is serialised. The list lock was released inside FindEntry, so a
        // slow read does not hold up Mount or Unmount.
        std::lock_guard Lock(Found.Pak->ReadMutex);
        Status = Found.Pak->Archive->ReadEntry(*Found.Entry, Bytes);
    }
    // A failed read ends here. It does not fall back to a lower pak or to the disk, which could
    // silently return different content.
    if (!Status)
    {
        UE_LOG(LogPakFile, Error, "Failed to read \"%s\" from pak \"%s\": %s", Found.Entry->Path.c_str(),
               Found.Pak->PakFilename.c_str(), Status.Message.c_str());
        return nullptr;
    }
    return std::make_unique<FPakEntryHandle>(std::move(Bytes));
}

// A directory exists in a pak only through the entries below it, so every entry path is tested for
// the prefix.
bool FPakPlatformFile::DirectoryExists(const char* Directory)
{
    FString Dir = ToSlashes(Directory);
    // Without the closing slash, "Game" would also match entries under "GameData/".
    if (!Dir.empty() && Dir.back() != '/')
        Dir += '/';
    {
        std::shared_lock Lock(MountsMutex);
        for (const std::shared_ptr<FMountedPak>& Pak : Mounts)
        {
            for (const FPakEntry& Entry : Pak->Archive->GetEntries())
            {
                const FString Full = Pak->MountPoint + Entry.Path;
                if (Full.size() > Dir.size() && Full.compare(0, Dir.size(), Dir) == 0)
                    return true;
            }
        }
    }
    return LowerLevel && LowerLevel->DirectoryExists(Directory);
}

bool FPakPlatformFile::IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor)
{
    FString Dir = ToSlashes(Directory);
    if (!Dir.empty() && Dir.back() != '/')
        Dir += '/';
    // Items are gathered first and visited later, so the visitor runs without the list lock and
    // may itself call Mount or Unmount.
    std::vector<std::pair<FString, bool>> Found;
    {
        std::shared_lock Lock(MountsMutex);
        for (const std::shared_ptr<FMountedPak>& Pak : Mounts)
        {
            for (const FPakEntry& Entry : Pak->Archive->GetEntries())
            {
                const FString Full = Pak->MountPoint + Entry.Path;
                if (Full.size() <= Dir.size() || Full.compare(0, Dir.size(), Dir) != 0)
                    continue;
                const FString Rest = Full.substr(Dir.size());
                const std::size_t Slash = Rest.find('/');
                // For Dir "Game/" and entry "Game/Maps/a.bin" the rest is "Maps/a.bin", so the
                // item is the directory "Game/Maps". When there is no slash, substr up to npos
                // takes the whole rest and the item is a file.
                const FString Item = Dir + Rest.substr(0, Slash);
                const bool bIsDir = Slash != FString::npos;
                // Many entries can share one subdirectory, and several paks can hold the same
                // file. Each name is kept once, as it was first seen in mount order.
                if (std::none_of(Found.begin(), Found.end(), [&](const auto& F) { return F.first == Item; }))
                    Found.emplace_back(Item, bIsDir);
            }
        }
    }
    bool bLowerOk = true;
    if (LowerLevel && LowerLevel->DirectoryExists(Directory))
    {
        bLowerOk = LowerLevel->IterateDirectory(
            Directory,
            [&](const char* Name, bool bIsDir)
            {
                // Names are compared as whole strings, so a disk item merges with a pak item only
                // when the lower layer spells the path the same way.
                if (std::none_of(Found.begin(), Found.end(), [&](const auto& F) { return F.first == Name; }))
                    Found.emplace_back(Name, bIsDir);
                return true;
            });
    }
    // A failure below counts only when nothing at all was found; otherwise the items already
    // gathered are still visited.
    if (Found.empty() && !bLowerOk)
        return false;
    for (const auto& [Name, bIsDir] : Found)
    {
        // The visitor can stop the walk by returning false, and the caller then sees false as
        // well.
        if (!Visitor(Name.c_str(), bIsDir))
            return false;
    }
    return true;
}

// Writes and changes go to the disk below: paks are read-only.
bool FPakPlatformFile::DeleteFile(const char* Filename)
{
    return LowerLevel && LowerLevel->DeleteFile(Filename);
}
bool FPakPlatformFile::MoveFile(const char* To, const char* From)
{
    return LowerLevel && LowerLevel->MoveFile(To, From);
}
bool FPakPlatformFile::MoveFileReplace(const char* To, const char* From)
{
    return LowerLevel && LowerLevel->MoveFileReplace(To, From);
}
bool FPakPlatformFile::SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp)
{
    return LowerLevel && LowerLevel->SetTimeStamp(Filename, TimeStamp);
}
// A file written to a path that a mounted pak also holds stays hidden from OpenRead, because pak
// entries are looked up first.
std::unique_ptr<IFileHandle> FPakPlatformFile::OpenWrite(const char* Filename, bool bAppend, bool bAllowRead)
{
    return LowerLevel ? LowerLevel->OpenWrite(Filename, bAppend, bAllowRead) : nullptr;
}
std::unique_ptr<IFileHandle> FPakPlatformFile::OpenWriteExclusive(const char* Filename)
{
    return LowerLevel ? LowerLevel->OpenWriteExclusive(Filename) : nullptr;
}
bool FPakPlatformFile::CreateDirectory(const char* Directory)
{
    return LowerLevel && LowerLevel->CreateDirectory(Directory);
}
// Success here concerns the lower layer only: DirectoryExists still returns true while a mounted
// pak has entries under that path.
bool FPakPlatformFile::DeleteDirectory(const char* Directory)
{
    return LowerLevel && LowerLevel->DeleteDirectory(Directory);
}
