// Memory-to-memory compression by format name; "Zlib" (RFC 1950 streams) is the one format. Any thread.
#pragma once
#include "CoreTypes.h"

#include <string_view>

inline constexpr std::string_view NAME_Zlib = "Zlib";

class FCompression
{
public:
    // Worst-case compressed size of UncompressedSize bytes; 0 for an unknown format, a negative size,
    // or a bound that does not fit in int32.
    static int32 CompressMemoryBound(std::string_view FormatName, int32 UncompressedSize);

    // CompressedSize holds the room at CompressedBuffer on entry and the bytes written on success.
    // Returns false (CompressedSize unchanged) for an unknown format, bad arguments or too little room.
    static bool CompressMemory(std::string_view FormatName, void* CompressedBuffer, int32& CompressedSize,
                               const void* UncompressedBuffer, int32 UncompressedSize);

    // Succeeds only when the stream is complete and intact and yields exactly UncompressedSize bytes.
    // On failure the contents of UncompressedBuffer are unspecified.
    static bool UncompressMemory(std::string_view FormatName, void* UncompressedBuffer,
                                 int32 UncompressedSize, const void* CompressedBuffer, int32 CompressedSize);
};
