// The platform-file layer: an open file handle and the file-system interface that layers (the
// physical disk, a pak reader) implement and stack through their lower layer. Any thread; one
// handle is used by one thread at a time.
#pragma once
#include "CoreTypes.h"
#include <chrono>
#include <functional>
#include <memory>

class IFileHandle
{
public:
    virtual ~IFileHandle() = default;
    virtual int64 Tell() = 0;
    virtual bool Seek(int64 NewPosition) = 0;
    virtual bool SeekFromEnd(int64 RelativePositionFromEnd = 0) = 0;
    virtual bool Read(uint8* Destination, int64 BytesToRead) = 0;    // false unless all bytes were read
    virtual bool Write(const uint8* Source, int64 BytesToWrite) = 0; // false unless all were written
    virtual bool Flush(bool bFullFlush = false) = 0;                 // bFullFlush also syncs to disk
    virtual int64 Size() = 0;
};

// Visits one entry with its full path; returns whether to go on.
using FDirectoryVisitorFunc = std::function<bool(const char* FilenameOrDirectory, bool bIsDirectory)>;
using FFileTimePoint = std::chrono::system_clock::time_point;

class IPlatformFile
{
public:
    virtual ~IPlatformFile() = default;

    // Stacks this layer on Inner; false when it cannot run.
    virtual bool Initialize(IPlatformFile* Inner, const char* CmdLine) = 0;
    // Called once this layer has become the current one.
    virtual void InitializeAfterSetActive() {}
    virtual IPlatformFile* GetLowerLevel() = 0;
    virtual void SetLowerLevel(IPlatformFile* NewLowerLevel) = 0;
    virtual const char* GetName() const = 0;

    virtual bool FileExists(const char* Filename) = 0;
    virtual int64 FileSize(const char* Filename) = 0; // -1 when absent or not a file
    virtual bool DeleteFile(const char* Filename) = 0;
    // Moves From to To and never replaces: fails when anything exists at To.
    virtual bool MoveFile(const char* To, const char* From) = 0;
    // Moves From over an existing file To.
    virtual bool MoveFileReplace(const char* To, const char* From) = 0;
    // FFileTimePoint::min() when absent.
    virtual FFileTimePoint GetTimeStamp(const char* Filename) = 0;
    virtual bool SetTimeStamp(const char* Filename, FFileTimePoint TimeStamp) = 0;

    virtual std::unique_ptr<IFileHandle> OpenRead(const char* Filename) = 0;
    // Truncates unless bAppend. Null on failure.
    virtual std::unique_ptr<IFileHandle> OpenWrite(const char* Filename, bool bAppend = false,
                                                   bool bAllowRead = false) = 0;
    // Creates the file only when nothing exists at Filename; null otherwise.
    virtual std::unique_ptr<IFileHandle> OpenWriteExclusive(const char* Filename) = 0;

    virtual bool DirectoryExists(const char* Directory) = 0;
    virtual bool CreateDirectory(const char* Directory) = 0; // true when it exists afterwards
    virtual bool DeleteDirectory(const char* Directory) = 0; // only an empty folder
    // Visits the entries directly in Directory (not "." or ".."); false when it cannot be read
    // or the visitor stopped.
    virtual bool IterateDirectory(const char* Directory, const FDirectoryVisitorFunc& Visitor) = 0;

    // Built from the operations above; layers may override them.
    virtual bool IterateDirectoryRecursively(const char* Directory, const FDirectoryVisitorFunc& Visitor);
    virtual bool CreateDirectoryTree(const char* Directory);
    virtual bool DeleteDirectoryRecursively(const char* Directory);
    // Copies through a temporary file, so To is never left half written.
    virtual bool CopyFile(const char* To, const char* From, bool bReplace = true);
};
