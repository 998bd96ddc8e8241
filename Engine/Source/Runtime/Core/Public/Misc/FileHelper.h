// Whole-file reads and writes. Every write goes to a temporary file beside the target and is
// renamed over it only when complete, so a reader never sees a half-written file. Any thread.
#pragma once
#include "CoreTypes.h"
#include <span>
#include <string_view>
#include <vector>

// Outcome of a file operation the caller must act on.
struct FFileResult
{
    bool bOk = false;
    int32 ErrorCode = 0; // errno of the failing step, 0 on success
    FString Message;     // "<what> '<path>': <reason>", empty on success

    explicit operator bool() const { return bOk; }
};

class FFileHelper
{
public:
    enum class EEncodingOptions
    {
        AutoDetect, // UTF-8 without a byte-order mark
        ForceUTF8,  // UTF-8 with a byte-order mark
        ForceUTF8WithoutBOM,
    };

    // Text file into UTF-8: a UTF-8 byte-order mark is dropped and UTF-16 LE/BE text (with its
    // mark) is converted. False when the file cannot be read or its UTF-16 is malformed.
    static bool LoadFileToString(FString& Result, const char* Filename);
    static bool LoadFileToArray(std::vector<uint8>& Result, const char* Filename);

    static bool SaveStringToFile(std::string_view String, const char* Filename,
                                 EEncodingOptions EncodingOptions = EEncodingOptions::AutoDetect);
    static bool SaveArrayToFile(std::span<const uint8> Array, const char* Filename);

    // The one atomic writer: "<Path>.tmp-<pid>-<tid>", written, synced, renamed over Path. On
    // failure Path keeps its previous content and no temporary file is left.
    static FFileResult WriteFileAtomically(const char* Path, std::span<const uint8> Bytes);
    // Creates Path with Bytes only when nothing exists there yet (ErrorCode EEXIST otherwise).
    static FFileResult CreateFileExclusive(const char* Path, std::span<const uint8> Bytes);

    // Text decoding used by LoadFileToString, for callers that already hold the bytes.
    static bool BytesToString(std::span<const uint8> Bytes, FString& OutText);
};
