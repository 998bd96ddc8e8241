// Binary archives: one stream that either loads or saves, little-endian, with a sticky error state
// so a caller can stream a whole record and check once at the end. Owner's thread.
#pragma once
#include "CoreTypes.h"
#include <cstdio>
#include <vector>

class FArchive
{
public:
    virtual ~FArchive() = default;

    bool IsLoading() const { return bIsLoading; }
    bool IsSaving() const { return !bIsLoading; }
    // Set by a short read, a failed write or a value the reader refuses; never cleared.
    bool IsError() const { return bError; }
    void SetError() { bError = true; }

    // Moves Num bytes between Data and the stream. Reading past the end fills zeros and sets the
    // error state.
    virtual void Serialize(void* Data, int64 Num) = 0;
    virtual int64 Tell() { return 0; }
    virtual int64 TotalSize() { return -1; }
    // Flushes and closes; false when anything written was not stored.
    virtual bool Close() { return !bError; }

    FArchive& operator<<(uint8& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    FArchive& operator<<(int32& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    FArchive& operator<<(uint32& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    FArchive& operator<<(int64& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    FArchive& operator<<(uint64& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    FArchive& operator<<(float& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    FArchive& operator<<(double& Value) { return ByteOrdered(&Value, sizeof(Value)); }
    // A bool travels as a 32-bit 0 or 1; any other stored value sets the error state and reads
    // as true.
    FArchive& operator<<(bool& Value);
    // A 32-bit signed count, then the bytes. A negative count or one past the stream's end sets the
    // error state and leaves the array empty.
    FArchive& operator<<(std::vector<uint8>& Bytes);

protected:
    explicit FArchive(bool bInIsLoading) : bIsLoading(bInIsLoading) {}

private:
    FArchive& ByteOrdered(void* Data, int64 Num);

    bool bIsLoading;
    bool bError = false;
};

// Writes a file or reads one through the C library's buffered streams.
class FArchiveFileWriter : public FArchive
{
public:
    // Opens Path for writing, replacing it; null when it cannot be opened.
    static FArchiveFileWriter* Open(const char* Path);
    ~FArchiveFileWriter() override;
    void Serialize(void* Data, int64 Num) override;
    int64 Tell() override { return Position; }
    int64 TotalSize() override { return Position; }
    bool Close() override;

private:
    explicit FArchiveFileWriter(std::FILE* InFile) : FArchive(false), File(InFile) {}
    std::FILE* File;
    int64 Position = 0;
};

class FArchiveFileReader : public FArchive
{
public:
    // Opens a regular file for reading; null when it is missing, a folder or unreadable.
    static FArchiveFileReader* Open(const char* Path);
    ~FArchiveFileReader() override;
    void Serialize(void* Data, int64 Num) override;
    int64 Tell() override { return Position; }
    int64 TotalSize() override { return Size; }
    bool Close() override;

private:
    FArchiveFileReader(std::FILE* InFile, int64 InSize) : FArchive(true), File(InFile), Size(InSize) {}
    std::FILE* File;
    int64 Size;
    int64 Position = 0;
};
