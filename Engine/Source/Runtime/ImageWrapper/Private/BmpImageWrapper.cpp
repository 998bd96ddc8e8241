// BMP through OpenCV's decoder (decode only), and the icon containers built on it: ICO (BMP or PNG
// entries, the largest taken) and ICNS (PNG-payload entries, the largest taken).
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageWrapperBase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Building the value from bytes works at any alignment and on any host byte order. The caller must
// have checked that four bytes are there.
uint32 ReadLE32(const uint8* B)
{
    return uint32(B[0]) | uint32(B[1]) << 8 | uint32(B[2]) << 16 | uint32(B[3]) << 24;
}
uint16 ReadLE16(const uint8* B)
{
    return uint16(B[0] | B[1] << 8);
}
uint32 ReadBE32(const uint8* B)
{
    return uint32(B[0]) << 24 | uint32(B[1]) << 16 | uint32(B[2]) << 8 | uint32(B[3]);
}

constexpr uint8 PngMagic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The size is tested first, so memcmp does not read past a short buffer.
bool IsPng(const uint8* Data, size_t Size)
{
    return Size >= 8 && std::memcmp(Data, PngMagic, 8) == 0;
}

// Decodes a whole BMP file with OpenCV into 8-bit RGBA or BGRA.
bool DecodeBmpFile(const std::vector<uint8>& File, ERGBFormat Format, int32& OutWidth, int32& OutHeight,
                   std::vector<uint8>& OutRaw)
{
    cv::Mat Decoded;
    try
    {
        // The Mat wraps the file bytes without copying; its constructor takes a non-const pointer,
        // hence the cast. IMREAD_UNCHANGED keeps the stored channel count, so alpha survives and
        // the switch below can tell the layouts apart.
        Decoded =
            cv::imdecode(cv::Mat(1, static_cast<int>(File.size()), CV_8U, const_cast<uint8*>(File.data())),
                         cv::IMREAD_UNCHANGED);
    }
    catch (const cv::Exception&)
    {
        return false;
    }
    // imdecode reports data it cannot decode with an empty Mat as well as with exceptions, so both
    // paths must return false.
    if (Decoded.empty() || Decoded.depth() != CV_8U)
        return false;
    cv::Mat Out;
    const bool bRgba = Format == ERGBFormat::RGBA;
    // OpenCV orders colour as B, G, R. Grey and three-channel images gain an opaque alpha in the
    // conversion.
    switch (Decoded.channels())
    {
    case 1:
        cv::cvtColor(Decoded, Out, bRgba ? cv::COLOR_GRAY2RGBA : cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        cv::cvtColor(Decoded, Out, bRgba ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2BGRA);
        break;
    case 4:
        // BGRA is already the decoder's order, so Out just shares Decoded's pixels by reference
        // count.
        if (bRgba)
            cv::cvtColor(Decoded, Out, cv::COLOR_BGRA2RGBA);
        else
            Out = Decoded;
        break;
    default:
        return false;
    }
    OutWidth = Out.cols;
    OutHeight = Out.rows;
    // Copying the pixels as one run needs rows without padding, which holds for matrices OpenCV
    // has just allocated.
    OutRaw.assign(Out.data, Out.data + Out.total() * 4);
    return true;
}

// The BMP file header and info header's size, read from a file; false when it is not a BMP.
bool ReadBmpSize(const uint8* Data, size_t Size, int32& OutWidth, int32& OutHeight)
{
    // Width is at byte 18 and height at byte 22, each four bytes long, so 26 bytes are the least
    // that can be read.
    if (Size < 26 || Data[0] != 'B' || Data[1] != 'M')
        return false;
    // A negative height marks top-down rows; negated in 64 bits, as INT32_MIN has no positive int32.
    const int64 Width = static_cast<int32>(ReadLE32(Data + 18));
    const int64 Height = std::abs(int64(static_cast<int32>(ReadLE32(Data + 22))));
    // The upper bound catches one case: INT32_MIN, whose magnitude 2147483648 is one more than an
    // int32 can hold.
    if (Width <= 0 || Height <= 0 || Height > INT32_MAX)
        return false;
    OutWidth = static_cast<int32>(Width);
    OutHeight = static_cast<int32>(Height);
    return true;
}

// ReadHeader takes the size from the header without decoding pixels, and Decode later runs the
// whole file through OpenCV.
class FBmpImageWrapper : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat, int32) const override { return false; }
    std::vector<uint8> Encode(int32) override { return {}; }
    bool ReadHeader() override
    {
        // The native format is BGRA8 whatever the file's own bit depth, because DecodeBmpFile
        // expands each layout it accepts to four channels.
        Format = ERGBFormat::BGRA;
        BitDepth = 8;
        return ReadBmpSize(Compressed.data(), Compressed.size(), Width, Height);
    }
    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        if ((InFormat != ERGBFormat::RGBA && InFormat != ERGBFormat::BGRA) || InBitDepth != 8)
            return false;
        int32 W = 0, H = 0;
        // The decoded size must equal the one already reported from the header, or a caller's
        // buffer sizes would be wrong.
        return DecodeBmpFile(Compressed, InFormat, W, H, OutRaw) && W == Width && H == Height;
    }
};

// One icon picked from a container: a PNG, or a BMP file rebuilt from an ICO's DIB entry.
struct FIconChoice
{
    // An owned copy, so the choice does not depend on the container's buffer.
    std::vector<uint8> Bytes;
    bool bPng = false;
    // The size read from the headers, which DecodeIcon compares with the decoded result.
    int32 Width = 0;
    int32 Height = 0;
};

bool DecodeIcon(const FIconChoice& Choice, ERGBFormat Format, int32 InBitDepth, std::vector<uint8>& OutRaw)
{
    if ((Format != ERGBFormat::RGBA && Format != ERGBFormat::BGRA) || InBitDepth != 8)
        return false;
    if (Choice.bPng)
    {
        // A PNG payload is a complete file, so a fresh PNG wrapper decodes it. The chain stops at
        // the first failure and compares sizes last, once the pixels have been read.
        std::shared_ptr<IImageWrapper> Png = MakePngImageWrapper();
        return Png->SetCompressed(Choice.Bytes.data(), int64(Choice.Bytes.size())) &&
               Png->GetRaw(Format, 8, OutRaw) && Png->GetWidth() == Choice.Width &&
               Png->GetHeight() == Choice.Height;
    }
    int32 W = 0, H = 0;
    return DecodeBmpFile(Choice.Bytes, Format, W, H, OutRaw) && W == Choice.Width && H == Choice.Height;
}

// A PNG's first chunk holds the width at byte 16 and the height at byte 20, hence the 24-byte
// minimum. Sides of 2^31 or more turn negative in the cast and are refused.
bool PngSize(const uint8* Data, size_t Size, int32& OutWidth, int32& OutHeight)
{
    if (!IsPng(Data, Size) || Size < 24)
        return false;
    OutWidth = static_cast<int32>(ReadBE32(Data + 16));
    OutHeight = static_cast<int32>(ReadBE32(Data + 20));
    return OutWidth > 0 && OutHeight > 0;
}

// ReadHeader picks the entry and stores it in Choice; Decode works from that copy, so it must come
// after a successful ReadHeader.
class FIcoImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat, int32) const override { return false; }
    std::vector<uint8> Encode(int32) override { return {}; }
    bool ReadHeader() override
    {
        const uint8* B = Compressed.data();
        const size_t Size = Compressed.size();
        // The first field is reserved as 0 and the second is the type, where 1 means icon and 2
        // would be a cursor.
        if (Size < 6 || ReadLE16(B) != 0 || ReadLE16(B + 2) != 1)
            return false;
        const uint16 Count = ReadLE16(B + 4);
        if (Count == 0 || Size < 6 + size_t(Count) * 16)
            return false;
        Choice = FIconChoice();
        int64 BestArea = 0;
        for (uint16 I = 0; I < Count; ++I)
        {
            // The size fields in the directory entry are ignored, and the dimensions come from the
            // payload itself.
            const uint8* Entry = B + 6 + size_t(I) * 16;
            const uint32 Bytes = ReadLE32(Entry + 8);
            const uint32 Offset = ReadLE32(Entry + 12);
            // Comparing Bytes with Size - Offset avoids the overflow that Offset + Bytes could
            // cause. With Size 100 and Offset 90, an entry of 20 bytes is skipped. The 40-byte
            // minimum covers the info header fields read below.
            if (Offset > Size || Bytes > Size - Offset || Bytes < 40)
                continue;
            const uint8* Data = B + Offset;
            FIconChoice Candidate;
            if (IsPng(Data, Bytes))
            {
                if (!PngSize(Data, Bytes, Candidate.Width, Candidate.Height))
                    continue;
                Candidate.bPng = true;
                Candidate.Bytes.assign(Data, Data + Bytes);
            }
            else
            {
                // A DIB whose height counts the colour rows and the mask rows: rebuild a BMP file
                // of the colour rows.
                const uint32 HeaderSize = ReadLE32(Data);
                const int32 W = static_cast<int32>(ReadLE32(Data + 4));
                const int32 H2 = static_cast<int32>(ReadLE32(Data + 8));
                const uint16 Bpp = ReadLE16(Data + 14);
                uint32 Colours = ReadLE32(Data + 32);
                if (HeaderSize < 40 || HeaderSize > Bytes || W <= 0 || H2 <= 0 || H2 % 2 != 0)
                    continue;
                // Zero colours means a full palette at 8 bits or fewer: 4 bits per pixel gives 16
                // entries.
                if (Colours == 0 && Bpp <= 8)
                    Colours = 1u << Bpp;
                // Pixels follow the 14-byte file header, the info header and four bytes per
                // palette entry. A 40-byte header with 16 colours puts them at 14 + 40 + 64 = 118.
                const uint32 PixelOffset = 14 + HeaderSize + Colours * 4;
                std::vector<uint8> File(14);
                File[0] = 'B';
                File[1] = 'M';
                const uint32 FileSize = 14 + Bytes;
                // File size goes at byte 2 and pixel offset at byte 10, both little-endian. The
                // reserved bytes between them stay zero.
                for (int K = 0; K < 4; ++K)
                {
                    File[2 + K] = uint8(FileSize >> (8 * K));
                    File[10 + K] = uint8(PixelOffset >> (8 * K));
                }
                File.insert(File.end(), Data, Data + Bytes);
                const int32 H = H2 / 2;
                // Halving the height, for example 64 to 32, makes the decoder stop before the mask
                // rows, which are still in the copied data. Byte 22 is the same field ReadBmpSize
                // reads.
                for (int K = 0; K < 4; ++K)
                    File[14 + 8 + K] = uint8(uint32(H) >> (8 * K));
                Candidate.Width = W;
                Candidate.Height = H;
                Candidate.Bytes = std::move(File);
            }
            const int64 Area = int64(Candidate.Width) * Candidate.Height;
            // The comparison is strict, so among entries of equal area the first one is kept.
            if (Area > BestArea)
            {
                BestArea = Area;
                Choice = std::move(Candidate);
            }
        }
        Width = Choice.Width;
        Height = Choice.Height;
        Format = ERGBFormat::BGRA;
        BitDepth = 8;
        // The area stays 0 when no entry was usable, and one bad entry does not reject the others.
        return BestArea > 0;
    }
    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        return DecodeIcon(Choice, InFormat, InBitDepth, OutRaw);
    }

private:
    FIconChoice Choice;
};

// An ICNS file is a run of elements, each with a four-byte type and a big-endian length. The type
// is not examined; the payload's PNG signature decides whether it is a candidate.
class FIcnsImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat, int32) const override { return false; }
    std::vector<uint8> Encode(int32) override { return {}; }
    bool ReadHeader() override
    {
        const uint8* B = Compressed.data();
        const size_t Size = Compressed.size();
        if (Size < 8 || std::memcmp(B, "icns", 4) != 0 || ReadBE32(B + 4) > Size)
            return false;
        // The declared length counts the 8-byte file header and bounds the walk, so bytes after it
        // are ignored.
        const size_t End = ReadBE32(B + 4);
        Choice = FIconChoice();
        int64 BestArea = 0;
        for (size_t Pos = 8; Pos + 8 <= End;)
        {
            const uint32 Length = ReadBE32(B + Pos + 4);
            // Length includes the element's own 8-byte header. A length of 0 would keep Pos in
            // place forever, so the walk stops there but keeps the best icon found so far.
            if (Length < 8 || Length > End - Pos)
                break;
            const uint8* Data = B + Pos + 8;
            const size_t Bytes = Length - 8;
            FIconChoice Candidate;
            // PngSize fails for payloads in other encodings, which are passed over.
            if (PngSize(Data, Bytes, Candidate.Width, Candidate.Height) &&
                int64(Candidate.Width) * Candidate.Height > BestArea)
            {
                BestArea = int64(Candidate.Width) * Candidate.Height;
                Candidate.bPng = true;
                Candidate.Bytes.assign(Data, Data + Bytes);
                Choice = std::move(Candidate);
            }
            Pos += Length;
        }
        Width = Choice.Width;
        Height = Choice.Height;
        Format = ERGBFormat::BGRA;
        BitDepth = 8;
        return BestArea > 0;
    }
    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        return DecodeIcon(Choice, InFormat, InBitDepth, OutRaw);
    }

private:
    // Replaced on each ReadHeader, so a reused wrapper does not keep an icon from earlier data.
    FIconChoice Choice;
};
} // namespace

std::shared_ptr<IImageWrapper> MakeBmpImageWrapper()
{
    return std::make_shared<FBmpImageWrapper>();
}
std::shared_ptr<IImageWrapper> MakeIcoImageWrapper()
{
    return std::make_shared<FIcoImageWrapper>();
}
std::shared_ptr<IImageWrapper> MakeIcnsImageWrapper()
{
    return std::make_shared<FIcnsImageWrapper>();
}
