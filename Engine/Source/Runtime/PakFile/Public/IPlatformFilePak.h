// FPakPlatformFile: the platform-file layer named "PakFile". Reads of a path under a mount point
// come from the highest-order mounted pak that holds it; everything else goes to the lower layer.
// Writes always go to the lower layer. Any thread; mounting and reading may overlap.
#pragma once
#include "CoreTypes.h"
#include "HAL/PlatformFile.h"
#include "PakFormat.h"
#include <memory>
#include <shared_mutex>
#include <vector>

class FPakPlatformFile : public IPlatformFile
{
public:
    static const char* GetTypeName() { return "PakFile"; }

    FPakPlatformFile();
    ~FPakPlatformFile() override;

    bool Initialize(IPlatformFile* Inner, const char* CmdLine) override;
    IPlatformFile* GetLowerLevel() override { return LowerLevel; }
    void SetLowerLevel(IPlatformFile* NewLowerLevel) override { LowerLevel = NewLowerLevel; }
    const char* GetName() const override { return GetTypeName(); }

    // Opens and checks the pak (asking FCoreDelegates::GetPakEncryptionKeyDelegate for the key when
    // it is encrypted) and mounts it at MountPoint (empty: the entries' own paths). A bigger
    // Order wins where paks hold the same path. False, with one log line and earlier mounts
    // untouched, when the pak is missing, damaged or needs a key that is absent or wrong.
    // bLoadIndex is accepted for callers; the index is always read, since it is checked.
    bool Mount(const char* InPakFilename, uint32 PakOrder, const char* InPath = nullptr,
               bool bLoadIndex = true);
    bool Unmount(const char* InPakFilename);
    int32 GetNumMountedPaks() const;

    bool FileExists(const char* Filename) override;
    int64 FileSize(const char* Filename) override;
    bool DeleteFile(const char* Filename) override;
    bool MoveFile(const char* To, const char* From) override;
    bool MoveFileReplace(const char* To, const char* From) override;
    FFileTimePoint GetTimeStamp(const char* Filename) override;
    bool SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp) override;
    std::unique_ptr<IFileHandle> OpenRead(const char* Filename) override;
    std::unique_ptr<IFileHandle> OpenWrite(const char* Filename, bool bAppend = false,
                                           bool bAllowRead = false) override;
    std::unique_ptr<IFileHandle> OpenWriteExclusive(const char* Filename) override;
    bool DirectoryExists(const char* Directory) override;
    bool CreateDirectory(const char* Directory) override;
    bool DeleteDirectory(const char* Directory) override;
    bool IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor) override;

private:
    struct FMountedPak;
    struct FFound
    {
        std::shared_ptr<FMountedPak> Pak;
        const FPakEntry* Entry = nullptr;
    };
    // The entry for Filename of the highest-order pak, or an empty result.
    FFound FindEntry(const char* Filename) const;

    IPlatformFile* LowerLevel = nullptr;
    mutable std::shared_mutex MountsMutex;
    std::vector<std::shared_ptr<FMountedPak>> Mounts; // highest order first
};
