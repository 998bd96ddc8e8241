// EXR through OpenEXR's RGBA interface: half RGBA (or float RGBA, rounded to half) in, ZIP-compressed
// scan lines out; half or float RGBA back, or 8-bit RGBA/BGRA with the colour sRGB-encoded.
#include "ImageWrapperBase.h"

#include "Math/Color.h"
#include "Math/Float16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <stdexcept>
#include <string>

namespace
{
// A growing byte buffer with a movable write position. OpenEXR needs the seeking because it goes
// back to fill in the line offset table once the pixels are written.
class FMemoryOStream final : public Imf::OStream
{
public:
    FMemoryOStream() : Imf::OStream("memory") {}
    void write(const char Data[], int Count) override
    {
        // The buffer grows only when a write passes its end. A write after seeking back replaces
        // bytes in place and keeps what follows.
        if (Position + size_t(Count) > Bytes.size())
            Bytes.resize(Position + size_t(Count));
        std::memcpy(Bytes.data() + Position, Data, size_t(Count));
        Position += size_t(Count);
    }
    uint64_t tellp() override { return Position; }
    void seekp(uint64_t Pos) override { Position = size_t(Pos); }

    std::vector<uint8> Bytes;

private:
    size_t Position = 0;
};

// Reads from a vector it does not own, which must outlive the stream and keep its size.
class FMemoryIStream final : public Imf::IStream
{
public:
    FMemoryIStream(const std::vector<uint8>& InBytes) : Imf::IStream("memory"), Bytes(InBytes) {}
    bool read(char Data[], int Count) override
    {
        // OpenEXR expects a short read to be reported by an exception. The wrapper's methods catch
        // it and return false.
        if (Position + size_t(Count) > Bytes.size())
            throw std::runtime_error("EXR data ends early");
        std::memcpy(Data, Bytes.data() + Position, size_t(Count));
        Position += size_t(Count);
        // False here means that the last byte has been consumed, not that the read failed.
        return Position < Bytes.size();
    }
    uint64_t tellg() override { return Position; }
    void seekg(uint64_t Pos) override { Position = size_t(Pos); }

private:
    const std::vector<uint8>& Bytes;
    size_t Position = 0;
};

// OpenEXR sizes its line buffers from the data window as soon as a file is opened, so a header
// claiming a huge window costs memory before any pixel is read. Sides above this are refused.
constexpr int64 MaxExrSide = int64(1) << 16;

// Signed, because window corners may be negative. A negative attribute size is refused by the
// caller.
int32 ReadLE32(const uint8* B)
{
    return static_cast<int32>(uint32(B[0]) | uint32(B[1]) << 8 | uint32(B[2]) << 16 | uint32(B[3]) << 24);
}

// Walks the first header's attribute list (name, type name, size, value) to its "dataWindow".
bool ReadExrDataWindow(const std::vector<uint8>& Bytes, int64& OutWidth, int64& OutHeight)
{
    constexpr uint8 Magic[4] = {0x76, 0x2f, 0x31, 0x01};
    const size_t Size = Bytes.size();
    if (Size < 8 || std::memcmp(Bytes.data(), Magic, 4) != 0)
        return false;
    // Reads a zero-terminated string and moves Pos past the terminator. It fails when no
    // terminator is left, including at Pos == Size, where the search length is zero.
    const auto ReadText = [&](size_t& Pos, std::string& Out)
    {
        const uint8* End = static_cast<const uint8*>(std::memchr(Bytes.data() + Pos, 0, Size - Pos));
        if (!End)
            return false;
        Out.assign(reinterpret_cast<const char*>(Bytes.data() + Pos), End - (Bytes.data() + Pos));
        Pos += Out.size() + 1;
        return true;
    };
    // Attributes begin at byte 8, after the magic number and the four-byte version field.
    size_t Pos = 8;
    std::string Name, Type;
    // An empty name marks the end of the header, so reaching it means no usable window was found.
    while (Pos < Size && ReadText(Pos, Name) && !Name.empty())
    {
        if (!ReadText(Pos, Type) || Size - Pos < 4)
            return false;
        const int32 Length = ReadLE32(Bytes.data() + Pos);
        Pos += 4;
        // The sign is tested before the cast, and the length is compared with the bytes left so
        // that Pos cannot pass Size.
        if (Length < 0 || size_t(Length) > Size - Pos)
            return false;
        if (Name == "dataWindow" && Type == "box2i" && Length == 16)
        {
            const uint8* Box = Bytes.data() + Pos;
            // The box stores min x, min y, max x, max y with inclusive corners, hence the + 1:
            // from -10 to 629 is 640 pixels. Working in 64 bits keeps extreme corners from
            // overflowing.
            OutWidth = int64(ReadLE32(Box + 8)) - ReadLE32(Box) + 1;
            OutHeight = int64(ReadLE32(Box + 12)) - ReadLE32(Box + 4) + 1;
            return true;
        }
        Pos += size_t(Length);
    }
    return false;
}

// NaN is replaced first, because clamp would pass it through and lround has no defined result for
// it. 0.5 gives 127.5, which rounds to 128.
uint8 LinearToByte(float Value)
{
    return uint8(std::lround(std::isnan(Value) ? 0.0 : std::clamp(double(Value), 0.0, 1.0) * 255.0));
}

// Encode turns Raw into a file in memory. ReadHeader and Decode each open the compressed bytes
// afresh, so no OpenEXR object is kept between calls.
class FExrImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat InFormat, int32 InBitDepth) const override
    {
        // Decode uses this same test for its float outputs, so a change here also changes what can
        // be decoded.
        return InFormat == ERGBFormat::RGBAF && (InBitDepth == 16 || InBitDepth == 32);
    }

    std::vector<uint8> Encode(int32 /*Quality*/) override
    {
        try
        {
            const size_t Count = size_t(Width) * Height;
            std::vector<Imf::Rgba> Pixels(Count);
            if (BitDepth == 16)
            {
                static_assert(sizeof(Imf::Rgba) == 8, "half RGBA is four 16-bit values");
                std::memcpy(Pixels.data(), Raw.data(), Count * sizeof(Imf::Rgba));
            }
            else
            {
                // Each float is rounded to half bits in R, G, B, A order, the order of Rgba's
                // members, and the four are copied over the pixel.
                const float* Source = reinterpret_cast<const float*>(Raw.data());
                for (size_t I = 0; I < Count; ++I)
                {
                    uint16 Bits[4];
                    for (int C = 0; C < 4; ++C)
                        Bits[C] = FFloat16::FloatToHalfBits(Source[I * 4 + C]);
                    std::memcpy(&Pixels[I], Bits, sizeof(Bits));
                }
            }
            FMemoryOStream Stream;
            {
                // This block must end before the bytes are taken: the file's destructor completes
                // the output, and it writes through Stream, which therefore has to outlive it.
                Imf::Header Header(Width, Height);
                Header.compression() = Imf::ZIP_COMPRESSION;
                Imf::RgbaOutputFile File(Stream, Header, Imf::WRITE_RGBA);
                // Strides are counted in pixels, not bytes: 1 between columns and Width between
                // rows.
                File.setFrameBuffer(Pixels.data(), 1, size_t(Width));
                File.writePixels(Height);
            }
            // Bytes is a member of a local, so without std::move it would be copied.
            return std::move(Stream.Bytes);
        }
        catch (const std::exception&)
        {
            return {};
        }
    }

    bool ReadHeader() override
    {
        int64 WindowWidth = 0, WindowHeight = 0;
        // The limits are applied before OpenEXR sees the data, since opening the file is what
        // allocates by window size.
        if (!ReadExrDataWindow(Compressed, WindowWidth, WindowHeight) || WindowWidth < 1 ||
            WindowHeight < 1 || WindowWidth > MaxExrSide || WindowHeight > MaxExrSide)
        {
            return false;
        }
        try
        {
            FMemoryIStream Stream(Compressed);
            Imf::RgbaInputFile File(Stream);
            const Imath::Box2i Window = File.dataWindow();
            // The library's window must agree with the one found by the walk, as the side limit
            // was checked against the latter.
            if (int64(Window.max.x) - Window.min.x + 1 != WindowWidth ||
                int64(Window.max.y) - Window.min.y + 1 != WindowHeight)
            {
                return false;
            }
            Width = int32(WindowWidth);
            Height = int32(WindowHeight);
            Format = ERGBFormat::RGBAF;
            // Half is the native depth; float output is widened from it on request.
            BitDepth = 16;
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        const bool bEightBit =
            (InFormat == ERGBFormat::RGBA || InFormat == ERGBFormat::BGRA) && InBitDepth == 8;
        if (!CanEncode(InFormat, InBitDepth) && !bEightBit)
        {
            return false;
        }
        try
        {
            FMemoryIStream Stream(Compressed);
            Imf::RgbaInputFile File(Stream);
            const Imath::Box2i Window = File.dataWindow();
            const size_t Count = size_t(Width) * Height;
            std::vector<Imf::Rgba> Pixels(Count);
            // OpenEXR addresses a pixel by its absolute window coordinates, so the base is shifted
            // back by the window's corner. With a corner at (10, 20) and Width 100 the shift is
            // 2010, and pixel (10, 20) lands on Pixels[0].
            File.setFrameBuffer(Pixels.data() - Window.min.x - size_t(Window.min.y) * Width, 1,
                                size_t(Width));
            // Both row bounds are inclusive.
            File.readPixels(Window.min.y, Window.max.y);
            if (bEightBit)
            {
                // Linear scene values to the sRGB codes an 8-bit sRGB texture expects; alpha linear.
                OutRaw.resize(Count * 4);
                const bool bRgba = InFormat == ERGBFormat::RGBA;
                for (size_t I = 0; I < Count; ++I)
                {
                    // NaN becomes 0 before the colour conversion, as LinearToByte does for alpha.
                    const auto Channel = [](half V) { return std::isnan(float(V)) ? 0.f : float(V); };
                    const FColor Color =
                        FLinearColor(Channel(Pixels[I].r), Channel(Pixels[I].g), Channel(Pixels[I].b), 0.f)
                            .ToFColorSRGB();
                    uint8* Dest = OutRaw.data() + I * 4;
                    Dest[0] = bRgba ? Color.R : Color.B;
                    Dest[1] = Color.G;
                    Dest[2] = bRgba ? Color.B : Color.R;
                    // Alpha bypasses the sRGB curve: a linear 0.5 becomes 188 in a colour channel
                    // but 128 here.
                    Dest[3] = LinearToByte(Pixels[I].a);
                }
            }
            else if (InBitDepth == 16)
            {
                OutRaw.resize(Count * 8);
                std::memcpy(OutRaw.data(), Pixels.data(), OutRaw.size());
            }
            else
            {
                // Four floats take 16 bytes per pixel. Every half value fits a float exactly, so
                // widening loses nothing.
                OutRaw.resize(Count * 16);
                float* Dest = reinterpret_cast<float*>(OutRaw.data());
                for (size_t I = 0; I < Count; ++I)
                {
                    Dest[I * 4 + 0] = Pixels[I].r;
                    Dest[I * 4 + 1] = Pixels[I].g;
                    Dest[I * 4 + 2] = Pixels[I].b;
                    Dest[I * 4 + 3] = Pixels[I].a;
                }
            }
            return true;
        }
        catch (const std::exception&)
        {
            // Clearing keeps a failed call from leaving earlier or partial pixels in the output.
            OutRaw.clear();
            return false;
        }
    }
};
} // namespace

std::shared_ptr<IImageWrapper> MakeExrImageWrapper()
{
    return std::make_shared<FExrImageWrapper>();
}
