// Writes seed inputs for the engine-side fuzz targets, each in the form its target reads (see the
// targets' first comments): paks made by the pak writer (whole, and split for the structured mode),
// packages made by the package writer, images with their ending byte, input-script lines, HTTP
// responses, WebSocket frame streams, packed buffers and an OBJ file. Usage: MakeEngineFuzzSeeds <out>
#include "Engine/AssetPackage.h"
#include "PakFormat.h"
#include "PakWriter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Root of the seed folders; main sets it before any seed function runs.
std::filesystem::path Out;

// Creates the folder when needed and replaces a file of the same name, so the tool can be run
// again over its own output.
void Write(const std::string& Folder, const std::string& Name, const std::vector<uint8>& Bytes)
{
    std::filesystem::create_directories(Out / Folder);
    std::ofstream(Out / Folder / Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Copies the text byte for byte, without a terminator or any line-ending change.
void Write(const std::string& Folder, const std::string& Name, const std::string& Text)
{
    Write(Folder, Name, std::vector<uint8>(Text.begin(), Text.end()));
}

// Puts the selector byte, by which a target picks its mode, format or client, in front of the
// data.
std::vector<uint8> Prefixed(uint8 First, const std::vector<uint8>& Rest)
{
    std::vector<uint8> Bytes{First};
    Bytes.insert(Bytes.end(), Rest.begin(), Rest.end());
    return Bytes;
}

// Reads eight bytes, lowest first, whatever the host's byte order: 0x2C, 0x01 and six zeros give
// 0x2C + 0x100 = 300. The caller must make sure that At + 8 does not pass the end of the buffer.
uint64 ReadU64(const std::vector<uint8>& B, size_t At)
{
    uint64 V = 0;
    for (int I = 0; I < 8; ++I)
        V |= uint64(B[At + I]) << (8 * I);
    return V;
}

// Builds a pak per mode in a temporary file and reads it back, since the writer works on a path.
// Despite its name, Folder is the path of that file.
void PakSeeds()
{
    const std::string Folder = std::filesystem::temp_directory_path() / "velmora-fuzz-seed.pak";
    FPakKey Key;
    // The bytes run 1, 8, 15 and so on. They must stay equal to the target's key, or the keyed
    // seed could not be opened there.
    for (int32 I = 0; I < PakFormat::KeySize; ++I)
        Key[I] = uint8(I * 7 + 1); // the fuzz target's key
    const FPakWriteOptions Modes[] = {{false, std::nullopt}, {true, std::nullopt}, {true, Key}};
    int Index = 0;
    for (const FPakWriteOptions& Mode : Modes)
    {
        FPakWriter Writer(Mode);
        // The three entries cover a long run of one value, an entry of no bytes and a path with
        // nested folders.
        Writer.AddFile("Textures/T.txt", std::vector<uint8>(300, 'a'));
        Writer.AddFile("empty.bin", {});
        Writer.AddFile("Dir/Sub/M.uasset", {'V', 'U', 'A', 'S', 1, 0, 0, 0, 2, 0, 0, 0, '{', '}'});
        // A mode that fails to write is skipped before Index advances, so the seed names stay
        // consecutive.
        if (!Writer.Write(Folder))
            continue;
        std::ifstream In(Folder, std::ios::binary);
        const std::vector<uint8> Pak((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        const std::string Name = "pak" + std::to_string(Index++);
        Write("pak", Name + "-whole", Prefixed(0, Pak));
        // The structured form carries a plain index, so the keyed pak is written only whole.
        if (Mode.Key)
            continue;
        // Structured: data length, the entry data, the plain index (the target adds the footer).
        const size_t Footer = Pak.size() - PakFormat::FooterSize;
        // The footer holds the index's offset eight bytes in. The entry data lies between the
        // header and that offset.
        const size_t IndexOffset = size_t(ReadU64(Pak, Footer + 8));
        const size_t DataLength = IndexOffset - PakFormat::HeaderSize;
        // Selector 1 is followed by the data length in two bytes, low byte first: 314 is 0x013A
        // and gives 0x3A, 0x01. The entries must therefore stay under 65536 bytes in all.
        std::vector<uint8> Structured{1, uint8(DataLength), uint8(DataLength >> 8)};
        Structured.insert(Structured.end(), Pak.begin() + PakFormat::HeaderSize, Pak.begin() + Footer);
        Write("pak", Name + "-structured", Structured);
    }
    std::filesystem::remove(Folder);
}

void PackageSeeds()
{
    // The references name the packages that the package target puts beside its input: Base, T and
    // Inst. The second MaterialInstance names /Game/Fuzz.Fuzz, the path its own bytes are loaded
    // under, so it is its own parent.
    const struct
    {
        const char* Class;
        const char* Properties;
        bool bPixels;
        bool bMesh;
    } Packages[] = {
        {"Texture2D", "{\"SizeX\":2,\"SizeY\":2,\"PixelFormat\":\"PF_R8G8B8A8\",\"AddressX\":\"TA_Clamp\"}",
         true, false},
        {"Material",
         "{\"BlendMode\":1,\"ScalarParameters\":{\"Rough\":0.5},\"TextureParameters\":{\"Base\":\"/Game/"
         "T.T\"}}",
         false, false},
        {"MaterialInstance", "{\"Parent\":\"/Game/Base.Base\",\"VectorParameters\":{\"Tint\":[1,0,0,1]}}",
         false, false},
        {"MaterialInstance", "{\"Parent\":\"/Game/Fuzz.Fuzz\"}", false, false},
        {"StaticMesh",
         "{\"Materials\":[\"/Game/Inst.Inst\"],\"Sections\":[{\"MaterialIndex\":0,\"FirstIndex\":0,"
         "\"NumTriangles\":1}]}",
         false, true},
    };
    int Index = 0;
    for (const auto& Package : Packages)
    {
        FAssetPackageWriter Writer(Package.Class, "Fuzz");
        Writer.SetPropertiesJson(Package.Properties);
        // Sixteen bytes match the 2 by 2 size in the properties at four bytes a pixel.
        if (Package.bPixels)
            Writer.AddPayload("Mip0", std::vector<uint8>(16, 200));
        if (Package.bMesh)
        {
            // Nine floats make three vertices and the three indices one triangle, as NumTriangles
            // says. The payloads are the arrays' raw bytes, 36 and 12 long.
            const float Positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            const uint32 Indices[] = {0, 1, 2};
            Writer.AddPayload("Positions", std::vector<uint8>(reinterpret_cast<const uint8*>(Positions),
                                                              reinterpret_cast<const uint8*>(Positions) +
                                                                  sizeof(Positions)));
            Writer.AddPayload("Indices",
                              std::vector<uint8>(reinterpret_cast<const uint8*>(Indices),
                                                 reinterpret_cast<const uint8*>(Indices) + sizeof(Indices)));
        }
        Write("package", "package" + std::to_string(Index++), Writer.Build());
    }
}

void ImageSeeds()
{
    cv::Mat Colour(12, 10, CV_8UC3);
    // The upper bound is exclusive, so the channels take values from 0 to 255.
    cv::randu(Colour, 0, 256);
    // The target's endings: 0 png, 1 jpg, 2 bmp, 3 ico, 4 exr, 5 icns.
    const std::pair<uint8, const char*> Formats[] = {{0, ".png"}, {1, ".jpg"}, {2, ".bmp"}};
    for (const auto& [Ending, Extension] : Formats)
    {
        std::vector<uchar> Bytes;
        // A format this OpenCV build cannot encode simply yields no seed.
        if (cv::imencode(Extension, Colour, Bytes))
            Write("texture", std::string("image") + Extension,
                  Prefixed(Ending, std::vector<uint8>(Bytes.begin(), Bytes.end())));
    }
}

void TextSeeds()
{
    Write("inputscript", "events",
          "{\"frame\": 3, \"event\": \"mousedown\", \"position\": [120, 40], \"key\": \"LeftMouseButton\"}\n"
          "{\"frame\": 4, \"event\": \"mouseup\", \"position\": [120, 40], \"key\": \"LeftMouseButton\"}\n"
          "{\"frame\": 5, \"event\": \"wheel\", \"position\": [10, 10], \"delta\": -1.5}\n"
          "{\"frame\": 6, \"event\": \"text\", \"text\": \"名字\"}\n{\"frame\": 7, \"event\": \"keydown\", "
          "\"key\": \"A\"}\n");
    // These cover a plain body, a chunked one, a redirect to the path being fetched, an error
    // status with a cookie, and a length of 10 GiB declared over a three-byte body.
    const char* const Responses[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 302 Found\r\nLocation: /fuzz\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\nSet-Cookie: a=b\r\n\r\nnot here",
        "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\nabc",
    };
    int Index = 0;
    // Each response is written once per client, so response0 and response1 differ only in their
    // first byte, and five responses make ten files.
    for (const char* Response : Responses)
        for (uint8 Client : {0, 1})
            Write("http", "response" + std::to_string(Index++),
                  Prefixed(Client, std::vector<uint8>(Response, Response + std::strlen(Response))));
}

// Builds a masked client frame: First holds the final bit and opcode, and the next byte the mask
// bit with the length, so "hello" under 0x81 starts 0x81, 0x85. Four bytes of masking key come
// before the payload. Payloads must be at most 125 bytes, because 126 and 127 in the length field
// announce a longer length.
std::vector<uint8> Frame(uint8 First, const std::string& Payload)
{
    std::vector<uint8> Bytes{First, uint8(0x80 | Payload.size()), 0, 0, 0, 0};
    Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
    return Bytes;
}

void FrameSeeds()
{
    // In order: a text frame; a binary one whose explicit length of 3 keeps the zero byte; a text
    // message in two fragments with a ping between them; a close with status 0x03E8, which is
    // 1000; and a text frame that is not valid UTF-8.
    const std::vector<std::vector<std::vector<uint8>>> Streams = {
        {Frame(0x81, "hello")},
        {Frame(0x82, std::string("a\0b", 3))},
        {Frame(0x01, "frag"), Frame(0x89, "ping"), Frame(0x80, "ment")},
        {Frame(0x88, "\x03\xe8")},
        {Frame(0x81, "\xff\xfe")},
    };
    int Index = 0;
    for (const auto& Stream : Streams)
    {
        std::vector<uint8> Bytes;
        for (const auto& Part : Stream)
            Bytes.insert(Bytes.end(), Part.begin(), Part.end());
        // Frames of one stream are joined with nothing between them, since each header gives its
        // own length. No selector byte is added here.
        Write("websocket", "frames" + std::to_string(Index++), Bytes);
    }
}

void PackedSeeds()
{
    // Transform packet: magic, actor count, record count, reserved; one record of index and 16 doubles.
    std::vector<uint8> Packet(1 + 16 + 136, 0);
    // The selector byte stays 0 and shifts everything by one, so the fields are unaligned and are
    // copied with memcpy.
    const uint32 Header[4] = {0x41544231, 4, 1, 0};
    std::memcpy(Packet.data() + 1, Header, 16);
    const double Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The matrix starts after the 16-byte header and the record's first 8 bytes, which stay zero.
    // Those 8 and the 128 bytes of doubles make up the record's 136.
    std::memcpy(Packet.data() + 1 + 24, Identity, sizeof(Identity));
    Write("packed", "transforms", Packet);
    // Mesh records: one record of three vertices and one triangle, all sections.
    std::vector<uint8> Mesh{1, 1, 3};
    const float Vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    Mesh.insert(Mesh.end(), reinterpret_cast<const uint8*>(Vertices),
                reinterpret_cast<const uint8*>(Vertices) + sizeof(Vertices));
    Mesh.push_back(3);
    const int32 Triangle[4] = {0, 1, 2, -1};
    Mesh.insert(Mesh.end(), reinterpret_cast<const uint8*>(Triangle),
                reinterpret_cast<const uint8*>(Triangle) + sizeof(Triangle));
    Write("packed", "meshes", Mesh);
}

void ObjSeeds()
{
    // The first byte, 0x0F, sets all four of the switches the OBJ target reads from it. The last
    // face uses negative indices, which count back from the newest vertex: with four vertices, -1
    // -2 -3 means 4, 3, 2.
    Write("obj", "quad",
          std::string(1, '\x0f') +
              "# a quad\nv 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
              "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/1/1\nf -1 -2 -3\n");
}
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 2)
        return 2;
    // Has to come before the seed functions, which all write below this folder.
    Out = Argv[1];
    PakSeeds();
    PackageSeeds();
    ImageSeeds();
    TextSeeds();
    FrameSeeds();
    PackedSeeds();
    ObjSeeds();
    return 0;
}
