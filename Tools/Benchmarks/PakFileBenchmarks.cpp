// Run-time content benchmarks:
//   BM_PakReadVsPlainFile: 200 MiB of compressed, encrypted entries read through the pak layer,
//   against reading the same bytes uncompressed from a plain file plus one zlib and one AES pass
//   over them (ratio = reference time / pak time; target at least 0.7);
//   BM_ImportWebPVsDecode: ImportWebPToTexture of a 4096 x 4096 image against the bare
//   WebPDecodeBGRA call on the bytes in memory (ratio = decode time / import time; target at
//   least 0.9).
#include "Engine/Texture2D.h"
#include "ImportDataBFL.h"
#include "IPlatformFilePak.h"
#include "PakCrypto.h"
#include "PakWriter.h"

#include "HAL/PlatformFileManager.h"
#include "Misc/Compression.h"
#include "Misc/CoreDelegates.h"
#include "Misc/FileHelper.h"
#include "UObject/GarbageCollection.h"

#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{
using FClock = std::chrono::steady_clock;

double SecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// mkdtemp overwrites the X characters inside Template's own buffer, so the string returned already
// names the folder it created. A failure gives back an empty string.
FString MakeTempFolder(const char* Prefix)
{
    std::string Template =
        (std::filesystem::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    return ::mkdtemp(Template.data()) ? Template : FString();
}

// Text-like bytes: a small alphabet from a fixed random stream compresses about two to one.
std::vector<uint8> MakeEntry(std::mt19937& Random, size_t Size)
{
    std::vector<uint8> Bytes(Size);
    // Twelve equally likely letters, 'a' to 'l', carry about 3.6 bits each, so entropy coding
    // alone brings a byte down to roughly 45% of its size. Random comes in by reference, so the
    // next entry continues the stream instead of repeating this one.
    for (uint8& B : Bytes)
        B = static_cast<uint8>('a' + Random() % 12);
    return Bytes;
}

void BM_PakReadVsPlainFile(benchmark::State& State)
{
    constexpr int32 NumEntries = 200;
    constexpr size_t EntrySize = 1 << 20;
    const FString Folder = MakeTempFolder("PakBench");
    FPakKey Key;
    // The bytes run 1, 6, 11 and so on up to 31 * 5 + 1 = 156, so none wraps. The writer, the key
    // delegate and the reference pass must all use this one key.
    for (int32 I = 0; I < 32; ++I)
        Key[I] = static_cast<uint8>(I * 5 + 1);
    FPakWriteOptions Options;
    Options.bCompress = true;
    Options.Key = Key;
    FPakWriter Writer(Options);
    std::mt19937 Random(7);
    std::vector<std::vector<uint8>> Stored; // the reference's compressed, encrypted copies
    std::ofstream Plain(Folder + "/plain.bin", std::ios::binary);
    uint8 Iv[16] = {};
    for (int32 I = 0; I < NumEntries; ++I)
    {
        std::vector<uint8> Entry = MakeEntry(Random, EntrySize);
        Plain.write(reinterpret_cast<const char*>(Entry.data()), static_cast<std::streamsize>(Entry.size()));
        // Bound is passed both ways: it goes in as the buffer's capacity and comes back as the
        // compressed length, which the resize below then cuts the buffer to.
        int32 Bound = FCompression::CompressMemoryBound(NAME_Zlib, int32(EntrySize));
        std::vector<uint8> Compressed(static_cast<size_t>(Bound));
        FCompression::CompressMemory(NAME_Zlib, Compressed.data(), Bound, Entry.data(), int32(EntrySize));
        Compressed.resize(static_cast<size_t>(Bound));
        std::vector<uint8> Cipher;
        // Compression comes before encryption because cipher text has no redundancy left to
        // squeeze out. The timed reference undoes the two steps in reverse order.
        PakCrypto::Encrypt(Key, Iv, Compressed.data(), Compressed.size(), Cipher);
        Stored.push_back(std::move(Cipher));
        // The move has to come last, since the plain file and the reference copy are both made
        // from Entry above.
        Writer.AddFile("Data/" + std::to_string(I) + ".bin", std::move(Entry));
    }
    // Closing flushes the stream, so the timed loop finds the whole file on disk.
    Plain.close();
    if (!Writer.Write(Folder + "/bench.pak"))
    {
        State.SkipWithError("cannot write the pak");
        return;
    }
    // Bound before the layer is mounted, so the key can be supplied whenever it is asked for. The
    // lambda holds its own copy of the key.
    FCoreDelegates::GetPakEncryptionKeyDelegate().BindLambda(
        [Key](uint8* Out)
        {
            std::copy(Key.begin(), Key.end(), Out);
            return true;
        });
    FPakPlatformFile Layer;
    Layer.Initialize(&FPlatformFileManager::GetPhysicalPlatformFile(), "");
    // Nothing is written to this folder on disk, so a file opened under it has to come out of the
    // pak.
    const FString Mount = Folder + "/Mount/";
    if (!Layer.Mount((Folder + "/bench.pak").c_str(), 1, Mount.c_str()))
    {
        State.SkipWithError("cannot mount the pak");
        return;
    }

    double PakSeconds = 0.0;
    double ReferenceSeconds = 0.0;
    std::vector<uint8> Buffer(EntrySize);
    for (auto _ : State)
    {
        // In alternation, so both see the same machine load.
        auto Start = FClock::now();
        // The handle lives for one turn of the loop, so the pak time covers building the path,
        // opening, reading 1 MiB and closing, 200 times over.
        for (int32 I = 0; I < NumEntries; ++I)
        {
            std::unique_ptr<IFileHandle> Handle =
                Layer.OpenRead((Mount + "Data/" + std::to_string(I) + ".bin").c_str());
            Handle->Read(Buffer.data(), int64(EntrySize));
            benchmark::DoNotOptimize(Buffer.data());
        }
        PakSeconds += SecondsSince(Start);

        Start = FClock::now();
        // The plain file is read whole in one call, and its buffer is allocated inside the timed
        // span.
        std::vector<uint8> All;
        FFileHelper::LoadFileToArray(All, (Folder + "/plain.bin").c_str());
        benchmark::DoNotOptimize(All.data());
        std::vector<uint8> Plaintext;
        // Works from the copies prepared in memory, so this loop adds only decryption and
        // decompression to the file read above. Plaintext is declared outside it so that its
        // storage can be reused between entries.
        for (int32 I = 0; I < NumEntries; ++I)
        {
            PakCrypto::Decrypt(Key, Iv, Stored[I].data(), Stored[I].size(), Plaintext);
            FCompression::UncompressMemory(NAME_Zlib, Buffer.data(), int32(EntrySize), Plaintext.data(),
                                           int32(Plaintext.size()));
            benchmark::DoNotOptimize(Buffer.data());
        }
        ReferenceSeconds += SecondsSince(Start);
    }
    // The delegate is shared by the whole process, so the binding must not outlast this benchmark.
    FCoreDelegates::GetPakEncryptionKeyDelegate().Unbind();
    std::filesystem::remove_all(Folder);
    const double Iterations = static_cast<double>(State.iterations());
    // An entry is exactly 1 MiB, so a pass counts as 200 MiB and three passes as 600.
    const double MiB = NumEntries * (EntrySize / 1048576.0) * Iterations;
    State.counters["pak_MiB/s"] = MiB / PakSeconds;
    State.counters["reference_MiB/s"] = MiB / ReferenceSeconds;
    // Reference over pak, so higher is better: 1.4 s against 2.0 s gives 0.7, just on the target.
    State.counters["ratio"] = ReferenceSeconds / PakSeconds;
    State.counters["target"] = 0.7;
    std::printf("pak read ratio (plain file + zlib + AES time / pak layer time): %.3f, target >= 0.7: %s\n",
                ReferenceSeconds / PakSeconds, ReferenceSeconds / PakSeconds >= 0.7 ? "met" : "not met");
}
// A fixed count keeps the costly setup and the printed line to a single run, where automatic
// calibration would call the function repeatedly.
BENCHMARK(BM_PakReadVsPlainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportWebPVsDecode(benchmark::State& State)
{
    constexpr int Size = 4096;
    const FString Folder = MakeTempFolder("WebPBench");
    std::vector<uint8> Pixels(size_t(Size) * Size * 4);
    std::mt19937 Random(3);
    for (int Y = 0; Y < Size; ++Y)
        for (int X = 0; X < Size; ++X)
        {
            // Bytes are in B, G, R, A order, as WebPEncodeBGRA expects. The gradients step once
            // every 16 or 32 pixels, and the noise in blue keeps the image from being trivially
            // flat. Blue can wrap at the right edge: 255 + 7 becomes 6.
            uint8* P = &Pixels[(size_t(Y) * Size + X) * 4];
            P[0] = uint8(X / 16 + Random() % 8);
            P[1] = uint8(Y / 16);
            P[2] = uint8((X ^ Y) / 32);
            P[3] = 255;
        }
    uint8_t* Encoded = nullptr;
    // The stride is in bytes, 4096 * 4 = 16384 a row, and 80 is the lossy quality. The encoder
    // allocates the output, so it is copied into a vector and released with WebPFree.
    const size_t EncodedSize = WebPEncodeBGRA(Pixels.data(), Size, Size, Size * 4, 80.f, &Encoded);
    const std::vector<uint8> Bytes(Encoded, Encoded + EncodedSize);
    WebPFree(Encoded);
    const FString File = Folder + "/big.webp";
    // Only the import goes through this file. The reference decodes the same bytes from memory, so
    // file access counts against the import.
    FFileHelper::WriteFileAtomically(File.c_str(), Bytes);

    double ImportSeconds = 0.0;
    double DecodeSeconds = 0.0;
    for (auto _ : State)
    {
        auto Start = FClock::now();
        UTexture2D* Texture = UImportDataBFL::ImportWebPToTexture(File, TA_Wrap, TA_Wrap);
        benchmark::DoNotOptimize(Texture);
        ImportSeconds += SecondsSince(Start);
        // Disposal happens after the clock has stopped, so it is not charged to the import.
        // Without it, each pass could leave another 4096 x 4096 texture in memory while the next
        // is timed.
        if (Texture)
            Texture->MarkAsGarbage();
        CollectGarbage();

        Start = FClock::now();
        int Width = 0, Height = 0;
        uint8_t* Decoded = WebPDecodeBGRA(Bytes.data(), Bytes.size(), &Width, &Height);
        benchmark::DoNotOptimize(Decoded);
        // Freeing the decoded pixels is inside the reference's timed span, unlike the texture's
        // disposal above.
        WebPFree(Decoded);
        DecodeSeconds += SecondsSince(Start);
    }
    std::filesystem::remove_all(Folder);
    State.counters["import_ms"] = 1000.0 * ImportSeconds / State.iterations();
    State.counters["decode_ms"] = 1000.0 * DecodeSeconds / State.iterations();
    // Decode over import, so 1.0 would mean the import adds nothing to the bare decode, and 0.9
    // allows it about 11% more time.
    State.counters["ratio"] = DecodeSeconds / ImportSeconds;
    State.counters["target"] = 0.9;
    std::printf("WebP import ratio (bare decode time / ImportWebPToTexture time): %.3f, target >= 0.9: %s\n",
                DecodeSeconds / ImportSeconds, DecodeSeconds / ImportSeconds >= 0.9 ? "met" : "not met");
}
BENCHMARK(BM_ImportWebPVsDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace

BENCHMARK_MAIN();
