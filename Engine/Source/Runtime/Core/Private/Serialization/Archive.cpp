/*
 * Moves bools, byte arrays and raw memory through one set of operators for both saving and
 * loading, with stdio files as the backing store. The operators reduce a value to a fixed-width
 * integer plus raw bytes and pass these to Serialize. Failures are recorded in the archive's error
 * state, which Close reports, so a caller can serialize a whole run of values and check once at
 * the end.
 */
#include "Serialization/Archive.h"

#include "HAL/FileManager.h"

#include <bit>
#include <cstring>
#include <memory>
#include <sys/stat.h>

static_assert(std::endian::native == std::endian::little, "archives store little-endian values as they are");

FArchive& FArchive::ByteOrdered(void* Data, int64 Num)
{
    Serialize(Data, Num);
    return *this;
}

FArchive& FArchive::operator<<(bool& Value)
{
    // A bool takes four bytes in the stream. On load, a stored 2 sets the error yet still yields
    // true.
    uint32 Stored = Value ? 1u : 0u;
    *this << Stored;
    if (IsLoading())
    {
        if (Stored > 1u)
        {
            SetError();
        }
        Value = Stored != 0u;
    }
    return *this;
}

FArchive& FArchive::operator<<(std::vector<uint8>& Bytes)
{
    int32 Num = static_cast<int32>(Bytes.size());
    *this << Num;
    if (IsLoading())
    {
        Bytes.clear();
        // The count is checked before the resize: with 10 bytes left, a count of 11 is refused and
        // the array stays empty. A negative TotalSize switches off this upper bound.
        const int64 Remaining = TotalSize() - Tell();
        if (Num < 0 || IsError() || (TotalSize() >= 0 && Num > Remaining))
        {
            SetError();
            return *this;
        }
        Bytes.resize(static_cast<size_t>(Num));
    }
    if (Num > 0)
    {
        Serialize(Bytes.data(), Num);
    }
    return *this;
}

FArchiveFileWriter* FArchiveFileWriter::Open(const char* Path)
{
    std::FILE* File = Path ? std::fopen(Path, "wb") : nullptr;
    return File ? new FArchiveFileWriter(File) : nullptr;
}

FArchiveFileWriter::~FArchiveFileWriter()
{
    Close();
}

void FArchiveFileWriter::Serialize(void* Data, int64 Num)
{
    if (!File || Num <= 0)
    {
        return;
    }
    if (std::fwrite(Data, 1, static_cast<size_t>(Num), File) != static_cast<size_t>(Num))
    {
        SetError();
    }
    Position += Num;
}

bool FArchiveFileWriter::Close()
{
    if (File)
    {
        if (std::fflush(File) != 0)
        {
            SetError();
        }
        if (std::fclose(File) != 0)
        {
            SetError();
        }
        // Clearing the pointer makes a second Close, such as the destructor's, skip the file.
        File = nullptr;
    }
    return !IsError();
}

FArchiveFileReader* FArchiveFileReader::Open(const char* Path)
{
    struct stat Info;
    if (!Path || ::stat(Path, &Info) != 0 || !S_ISREG(Info.st_mode))
    {
        return nullptr;
    }
    std::FILE* File = std::fopen(Path, "rb");
    return File ? new FArchiveFileReader(File, static_cast<int64>(Info.st_size)) : nullptr;
}

FArchiveFileReader::~FArchiveFileReader()
{
    Close();
}

void FArchiveFileReader::Serialize(void* Data, int64 Num)
{
    if (Num <= 0)
    {
        return;
    }
    // After an error nothing more is read. If 8 bytes are asked for and 3 remain, those 3 are
    // kept, 5 are zeroed and Position advances by 3.
    const size_t Read = File && !IsError() ? std::fread(Data, 1, static_cast<size_t>(Num), File) : 0;
    if (Read != static_cast<size_t>(Num))
    {
        std::memset(static_cast<uint8*>(Data) + Read, 0, static_cast<size_t>(Num) - Read);
        SetError();
    }
    Position += static_cast<int64>(Read);
}

bool FArchiveFileReader::Close()
{
    if (File)
    {
        std::fclose(File);
        File = nullptr;
    }
    return !IsError();
}

FArchive* IFileManager::CreateFileWriter(const char* Filename, uint32 /*WriteFlags*/)
{
    return FArchiveFileWriter::Open(Filename);
}

FArchive* IFileManager::CreateFileReader(const char* Filename, uint32 /*ReadFlags*/)
{
    return FArchiveFileReader::Open(Filename);
}
