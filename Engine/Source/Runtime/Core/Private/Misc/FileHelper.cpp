/*
 * Loads and saves whole files, leaving the system calls to PosixFileOps and handling text
 * encodings and error messages itself. Loaded text is brought to UTF-8 according to its byte order
 * mark. The save helpers go through WriteFileAtomically and reduce its detailed result to a bool,
 * so callers who need the reason for a failure should call it directly.
 */
#include "Misc/FileHelper.h"

#include "HAL/PosixFileOps.h"
#include "String/Printf.h"
#include "String/Utf.h"

#include <cerrno>
#include <cstring>

namespace
{
// Takes an errno-style code, where 0 means success and sets no message. A null path is shown as
// empty text.
FFileResult MakeResult(int Error, const char* What, const char* Path)
{
    FFileResult Result;
    Result.bOk = Error == 0;
    Result.ErrorCode = Error;
    if (Error != 0)
        Result.Message =
            Printf("%s '%s': %s", What, FString(Path ? Path : ""), FString(std::strerror(Error)));
    return Result;
}

// Strict: an odd byte count or an unpaired surrogate fails instead of producing wrong text.
bool Utf16ToUtf8(std::span<const uint8> Bytes, bool bBigEndian, FString& OutText)
{
    if (Bytes.size() % 2 != 0)
        return false;
    FString Text;
    Text.reserve(Bytes.size());
    // Joins two bytes into one 16-bit unit: 3D D8 is 0xD83D in little-endian order.
    const auto Unit = [&](size_t Index) -> uint32
    {
        const uint32 A = Bytes[Index * 2], B = Bytes[Index * 2 + 1];
        return bBigEndian ? (A << 8 | B) : (B << 8 | A);
    };
    const size_t Count = Bytes.size() / 2;
    for (size_t I = 0; I < Count; ++I)
    {
        const uint32 First = Unit(I);
        // A low surrogate is valid only after a high one, and those are consumed together below,
        // so meeting one here means it is unpaired.
        if (First >= 0xDC00 && First <= 0xDFFF)
            return false;
        if (First >= 0xD800 && First <= 0xDBFF)
        {
            if (I + 1 >= Count)
                return false;
            const uint32 Second = Unit(I + 1);
            if (Second < 0xDC00 || Second > 0xDFFF)
                return false;
            // Each half carries ten bits above 0x10000. D83D and DE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            Utf::AppendUtf8(Text, 0x10000 + ((First - 0xD800) << 10) + (Second - 0xDC00));
            // Skips the second half, which would otherwise be refused as unpaired on the next
            // pass.
            ++I;
            continue;
        }
        Utf::AppendUtf8(Text, First);
    }
    // Assigned only after everything has converted, so a failure leaves the caller's text as it
    // was.
    OutText = std::move(Text);
    return true;
}

} // namespace

// Picks the encoding from the byte order mark and removes the mark. Without one the bytes are
// taken as they are, with no check that they form valid UTF-8, so only the UTF-16 paths can fail.
bool FFileHelper::BytesToString(std::span<const uint8> Bytes, FString& OutText)
{
    if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
    {
        OutText.assign(reinterpret_cast<const char*>(Bytes.data()) + 3, Bytes.size() - 3);
        return true;
    }
    if (Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE)
        return Utf16ToUtf8(Bytes.subspan(2), false, OutText);
    if (Bytes.size() >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF)
        return Utf16ToUtf8(Bytes.subspan(2), true, OutText);
    OutText.assign(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    return true;
}

bool FFileHelper::LoadFileToString(FString& Result, const char* Filename)
{
    std::vector<uint8> Bytes;
    return PosixFileOps::ReadWholeFile(Filename, Bytes) == 0 && BytesToString(Bytes, Result);
}

// Gives the raw bytes: a byte order mark stays in and nothing is converted.
bool FFileHelper::LoadFileToArray(std::vector<uint8>& Result, const char* Filename)
{
    return PosixFileOps::ReadWholeFile(Filename, Result) == 0;
}

bool FFileHelper::SaveStringToFile(std::string_view String, const char* Filename,
                                   EEncodingOptions EncodingOptions)
{
    std::vector<uint8> Bytes;
    // Puts the UTF-8 byte order mark in front, which BytesToString strips again on loading. Other
    // options write the text without a mark.
    if (EncodingOptions == EEncodingOptions::ForceUTF8)
        Bytes = {0xEF, 0xBB, 0xBF};
    Bytes.insert(Bytes.end(), String.begin(), String.end());
    return static_cast<bool>(WriteFileAtomically(Filename, Bytes));
}

bool FFileHelper::SaveArrayToFile(std::span<const uint8> Array, const char* Filename)
{
    return static_cast<bool>(WriteFileAtomically(Filename, Array));
}

FFileResult FFileHelper::WriteFileAtomically(const char* Path, std::span<const uint8> Bytes)
{
    // A null or empty path is reported as ENOENT here and does not reach the file layer.
    if (Path == nullptr || *Path == '\0')
        return MakeResult(ENOENT, "Cannot write file", Path);
    return MakeResult(PosixFileOps::WriteFileAtomic(Path, Bytes), "Cannot write file", Path);
}

// Uses the same path check and result form as WriteFileAtomically, but goes through the
// exclusive-create operation.
FFileResult FFileHelper::CreateFileExclusive(const char* Path, std::span<const uint8> Bytes)
{
    if (Path == nullptr || *Path == '\0')
        return MakeResult(ENOENT, "Cannot create file", Path);
    return MakeResult(PosixFileOps::CreateFileExclusive(Path, Bytes), "Cannot create file", Path);
}
