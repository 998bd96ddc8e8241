// The bottom platform-file layer: the local disk through POSIX calls. Any thread.
#pragma once
#include "HAL/PlatformFile.h"

class FPhysicalPlatformFile final : public IPlatformFile
{
public:
    bool Initialize(IPlatformFile* Inner, const char* CmdLine) override;
    IPlatformFile* GetLowerLevel() override { return nullptr; }
    void SetLowerLevel(IPlatformFile*) override {}
    const char* GetName() const override { return "PhysicalFile"; }

    bool FileExists(const char* Filename) override;
    int64 FileSize(const char* Filename) override;
    bool DeleteFile(const char* Filename) override;
    bool MoveFile(const char* To, const char* From) override;
    bool MoveFileReplace(const char* To, const char* From) override;
    FFileTimePoint GetTimeStamp(const char* Filename) override;
    bool SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp) override;
    std::unique_ptr<IFileHandle> OpenRead(const char* Filename) override;
    std::unique_ptr<IFileHandle> OpenWrite(const char* Filename, bool bAppend, bool bAllowRead) override;
    std::unique_ptr<IFileHandle> OpenWriteExclusive(const char* Filename) override;
    bool DirectoryExists(const char* Directory) override;
    bool CreateDirectory(const char* Directory) override;
    bool DeleteDirectory(const char* Directory) override;
    bool IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor) override;
    bool CopyFile(const char* To, const char* From, bool bReplace) override;
};
