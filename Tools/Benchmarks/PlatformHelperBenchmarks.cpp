// The script data codecs of UPlatformHelper against the library calls under them, in the same run:
// - Zip then Unzip of 1 MiB of text beside zlib's compress2 then uncompress of the same bytes
//   (ratio = zlib time / helper time; target at least 0.8);
// - AESEncrypt of 1 MiB of text beside one EVP AES-256-ECB call on the same bytes
//   (ratio = EVP time / helper time; target at least 0.5).
#include "PlatformHelper.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace
{
using FClock = std::chrono::steady_clock;

// Reads the clock when called, so it must directly follow the work being timed.
double SecondsSince(FClock::time_point Start)
{
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

// Text-like: words of a small vocabulary from a fixed random stream, so zlib has work to do.
FString MakeText(size_t Size)
{
    // Mixes ASCII words with multi-byte ones, so the codecs see more than plain ASCII.
    static const char* const Words[] = {"scene ", "mesh ", "材质 ", "light ", "camera ", "export ",
                                        "tile ",  "path ", "纹理 ", "gizmo ", "frame ",  "render "};
    // A fixed seed gives the same text in every run, which keeps results comparable.
    std::mt19937 Random(7);
    FString Text;
    while (Text.size() < Size)
    {
        Text += Words[Random() % std::size(Words)];
    }
    // The loop stops at or just past Size, so this only cuts, possibly within the last word, and
    // the fill character is not used.
    Text.resize(Size, 'x');
    return Text;
}

void BM_ZipUnzipVsZlib(benchmark::State& State)
{
    const FString Text = MakeText(1 << 20);
    double HelperSeconds = 0, ZlibSeconds = 0;
    // compressBound is zlib's worst case for this input length, so compress2 has enough room even
    // if the text does not shrink.
    std::vector<Bytef> Compressed(compressBound(static_cast<uLong>(Text.size())));
    std::vector<Bytef> Restored(Text.size());
    for (auto _ : State)
    {
        FClock::time_point Start = FClock::now();
        const FString Zipped = UPlatformHelper::Zip(Text);
        const FString Back = UPlatformHelper::Unzip(Zipped);
        HelperSeconds += SecondsSince(Start);
        // Compared outside the timed spans. A failed round trip throws, so no figure is reported
        // for wrong output.
        if (Back != Text)
        {
            throw std::runtime_error("Zip/Unzip did not round-trip");
        }

        Start = FClock::now();
        // zlib reads this as the buffer's capacity and overwrites it with the size produced, so it
        // is set afresh in each iteration. RestoredSize works the same way.
        uLongf CompressedSize = static_cast<uLongf>(Compressed.size());
        compress2(Compressed.data(), &CompressedSize, reinterpret_cast<const Bytef*>(Text.data()),
                  static_cast<uLong>(Text.size()), Z_DEFAULT_COMPRESSION);
        uLongf RestoredSize = static_cast<uLongf>(Restored.size());
        uncompress(Restored.data(), &RestoredSize, Compressed.data(), CompressedSize);
        ZlibSeconds += SecondsSince(Start);
        benchmark::DoNotOptimize(Restored.data());
    }
    // Reference over helper, so higher is better: 40 ms for zlib and 50 ms for the helper give
    // 0.8, just on target.
    const double Ratio = ZlibSeconds / HelperSeconds;
    State.counters["helper_ms"] = 1000.0 * HelperSeconds / static_cast<double>(State.iterations());
    State.counters["zlib_ms"] = 1000.0 * ZlibSeconds / static_cast<double>(State.iterations());
    State.counters["ratio"] = Ratio;
    std::printf("Zip/Unzip ratio (zlib compress2+uncompress time / helper time): %.3f, target >= 0.8: %s\n",
                Ratio, Ratio >= 0.8 ? "met" : "not met");
}
BENCHMARK(BM_ZipUnzipVsZlib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_AESEncryptVsEvp(benchmark::State& State)
{
    const FString Text = MakeText(1 << 20);
    const FString Password = "a password of some length";
    // AES-256 takes 32 key bytes. The password fills 25 and the rest stay zero; a password longer
    // than 32 would overrun the array.
    unsigned char Key[32] = {};
    std::copy(Password.begin(), Password.end(), Key);
    // Leaves room for one extra 16-byte block beyond the text.
    std::vector<unsigned char> Output(Text.size() + 16);
    double HelperSeconds = 0, EvpSeconds = 0;
    for (auto _ : State)
    {
        FClock::time_point Start = FClock::now();
        const FString Cipher = UPlatformHelper::AESEncrypt(Text, Password);
        HelperSeconds += SecondsSince(Start);
        benchmark::DoNotOptimize(Cipher.data());

        Start = FClock::now();
        // Creating and freeing the context is inside the timed span, so the reference bears its
        // own setup cost.
        EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(Context, EVP_aes_256_ecb(), nullptr, Key, nullptr);
        // Padding can be off because 1 MiB is exactly 65536 blocks of 16 bytes. EVP_EncryptUpdate
        // then writes the whole output and no final call is needed; a text size that is not a
        // multiple of 16 would leave its tail unwritten.
        EVP_CIPHER_CTX_set_padding(Context, 0);
        int Written = 0;
        EVP_EncryptUpdate(Context, Output.data(), &Written,
                          reinterpret_cast<const unsigned char*>(Text.data()), static_cast<int>(Text.size()));
        EVP_CIPHER_CTX_free(Context);
        EvpSeconds += SecondsSince(Start);
        benchmark::DoNotOptimize(Output.data());
    }
    // Again reference over helper: at 0.5 the helper takes twice as long as the bare EVP call.
    const double Ratio = EvpSeconds / HelperSeconds;
    State.counters["helper_ms"] = 1000.0 * HelperSeconds / static_cast<double>(State.iterations());
    State.counters["evp_ms"] = 1000.0 * EvpSeconds / static_cast<double>(State.iterations());
    State.counters["ratio"] = Ratio;
    std::printf("AESEncrypt ratio (one EVP call time / helper time): %.3f, target >= 0.5: %s\n", Ratio,
                Ratio >= 0.5 ? "met" : "not met");
}
BENCHMARK(BM_AESEncryptVsEvp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
} // namespace
BENCHMARK_MAIN();
