/*
 * Wraps zlib's one-shot compression and decompression for memory buffers, accepting only the zlib
 * format name. A caller sizes its buffer with CompressMemoryBound, compresses, and must keep the
 * uncompressed size itself, because UncompressMemory needs the exact figure. Bad arguments are
 * turned away before zlib is called.
 */
#include "Misc/Compression.h"

#include <zlib.h>

#include <limits>

// Gives the worst-case output size. Zero means the format is not supported, the size is negative,
// or the bound does not fit in an int32.
int32 FCompression::CompressMemoryBound(std::string_view FormatName, int32 UncompressedSize)
{
    if (FormatName != NAME_Zlib || UncompressedSize < 0)
    {
        return 0;
    }
    const uLong Bound = compressBound(static_cast<uLong>(UncompressedSize));
    return Bound > static_cast<uLong>(std::numeric_limits<int32>::max()) ? 0 : static_cast<int32>(Bound);
}

// CompressedSize goes in as the buffer's capacity and comes out as the number of bytes written. It
// is left unchanged on failure, including when the buffer is too small. Empty input is allowed and
// may come with a null pointer.
bool FCompression::CompressMemory(std::string_view FormatName, void* CompressedBuffer, int32& CompressedSize,
                                  const void* UncompressedBuffer, int32 UncompressedSize)
{
    if (FormatName != NAME_Zlib || CompressedSize <= 0 || UncompressedSize < 0 ||
        CompressedBuffer == nullptr || (UncompressedSize > 0 && UncompressedBuffer == nullptr))
    {
        return false;
    }
    uLongf DestLength = static_cast<uLongf>(CompressedSize);
    const int Result =
        compress(static_cast<Bytef*>(CompressedBuffer), &DestLength,
                 static_cast<const Bytef*>(UncompressedBuffer), static_cast<uLong>(UncompressedSize));
    if (Result != Z_OK)
    {
        return false;
    }
    CompressedSize = static_cast<int32>(DestLength);
    return true;
}

bool FCompression::UncompressMemory(std::string_view FormatName, void* UncompressedBuffer,
                                    int32 UncompressedSize, const void* CompressedBuffer,
                                    int32 CompressedSize)
{
    if (FormatName != NAME_Zlib || UncompressedSize < 0 || CompressedSize <= 0 ||
        CompressedBuffer == nullptr || (UncompressedSize > 0 && UncompressedBuffer == nullptr))
    {
        return false;
    }
    // zlib wants a non-null output even for an empty result.
    Bytef EmptyOutput = 0;
    Bytef* Output = UncompressedSize > 0 ? static_cast<Bytef*>(UncompressedBuffer) : &EmptyOutput;

    z_stream Stream{};
    if (inflateInit(&Stream) != Z_OK)
    {
        return false;
    }
    Stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(CompressedBuffer));
    Stream.avail_in = static_cast<uInt>(CompressedSize);
    Stream.next_out = Output;
    Stream.avail_out = static_cast<uInt>(UncompressedSize);
    // One call with all input and all room: anything short of Z_STREAM_END is a corrupt or truncated
    // stream, or one that needs more room than announced.
    const int Result = inflate(&Stream, Z_FINISH);
    // The size is compared as well because a stream can end properly yet hold fewer bytes than
    // announced.
    const bool bComplete = Result == Z_STREAM_END && Stream.total_out == static_cast<uLong>(UncompressedSize);
    // Releases zlib's internal state on success and failure alike, so it must come before the
    // return.
    inflateEnd(&Stream);
    return bComplete;
}
