// EXR through OpenEXR's RGBA interface: half RGBA (or float RGBA, rounded to half) in, ZIP-compressed
// scan lines out; half or float RGBA back.
#include "ImageWrapperBase.h"

#include "Math/Float16.h"

#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace
{
class FMemoryOStream final : public Imf::OStream
{
public:
    FMemoryOStream() : Imf::OStream("memory") {}
    void write(const char Data[], int Count) override
    {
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

class FMemoryIStream final : public Imf::IStream
{
public:
    FMemoryIStream(const std::vector<uint8>& InBytes) : Imf::IStream("memory"), Bytes(InBytes) {}
    bool read(char Data[], int Count) override
    {
        if (Position + size_t(Count) > Bytes.size())
            throw std::runtime_error("EXR data ends early");
        std::memcpy(Data, Bytes.data() + Position, size_t(Count));
        Position += size_t(Count);
        return Position < Bytes.size();
    }
    uint64_t tellg() override { return Position; }
    void seekg(uint64_t Pos) override { Position = size_t(Pos); }

private:
    const std::vector<uint8>& Bytes;
    size_t Position = 0;
};

class FExrImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat InFormat, int32 InBitDepth) const override
    {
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
                Imf::Header Header(Width, Height);
                Header.compression() = Imf::ZIP_COMPRESSION;
                Imf::RgbaOutputFile File(Stream, Header, Imf::WRITE_RGBA);
                File.setFrameBuffer(Pixels.data(), 1, size_t(Width));
                File.writePixels(Height);
            }
            return std::move(Stream.Bytes);
        }
        catch (const std::exception&)
        {
            return {};
        }
    }

    bool ReadHeader() override
    {
        try
        {
            FMemoryIStream Stream(Compressed);
            Imf::RgbaInputFile File(Stream);
            const Imath::Box2i Window = File.dataWindow();
            Width = Window.max.x - Window.min.x + 1;
            Height = Window.max.y - Window.min.y + 1;
            Format = ERGBFormat::RGBAF;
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
        if (!CanEncode(InFormat, InBitDepth))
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
            File.setFrameBuffer(Pixels.data() - Window.min.x - size_t(Window.min.y) * Width, 1, size_t(Width));
            File.readPixels(Window.min.y, Window.max.y);
            if (InBitDepth == 16)
            {
                OutRaw.resize(Count * 8);
                std::memcpy(OutRaw.data(), Pixels.data(), OutRaw.size());
            }
            else
            {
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
            OutRaw.clear();
            return false;
        }
    }
};
} // namespace

std::shared_ptr<IImageWrapper> MakeExrImageWrapper() { return std::make_shared<FExrImageWrapper>(); }
