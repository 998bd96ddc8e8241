// Fixture helpers shared by the library's tests.
#include "DataFolderFixture.h"

#include "FileIo.h"
#include "Sha256.h"

#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <unistd.h>

namespace OrvantisTest
{
// Builds on disk what the library expects to find beside itself, then loads a copy of the library
// from there. FLibraryFolder holds the file contents as plain members that a test may change until
// it calls Write, which computes the digests from those contents. FLoadedLibrary copies the built
// library into the same folder and resolves its four entries. Failed reads, writes, encodings and
// loads raise std::runtime_error, so a broken setup is not mistaken for a library result.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& Path)
{
    std::vector<uint8_t> Bytes;
    if (!Orvantis::ReadFileBytes(Path, Bytes))
    {
        throw std::runtime_error("cannot read " + Path.string());
    }
    return Bytes;
}

void WriteBytes(const std::filesystem::path& Path, const std::string& Text)
{
    WriteBytes(Path, std::vector<uint8_t>(Text.begin(), Text.end()));
}

void WriteBytes(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes)
{
    if (!Orvantis::WriteWholeFile(Path, Bytes.data(), Bytes.size()))
    {
        throw std::runtime_error("cannot write " + Path.string());
    }
}

std::string Sha256Of(const std::vector<uint8_t>& Bytes)
{
    return Orvantis::Sha256Hex(Bytes);
}

std::string Sha256Of(const std::string& Text)
{
    return Sha256Of(std::vector<uint8_t>(Text.begin(), Text.end()));
}

std::filesystem::path TestModel(const std::string& Variant)
{
    // Variant "good" selects g_good.onnx in the test model folder.
    return std::filesystem::path(ORVANTIS_TEST_MODELS) / ("g_" + Variant + ".onnx");
}

std::vector<std::string> ListFolder(const std::filesystem::path& Folder)
{
    std::vector<std::string> Names;
    std::error_code Error;
    // With an error code the iterator does not throw on a folder it cannot open; it equals the end
    // iterator, and the list stays empty.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
    {
        Names.push_back(Entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted to make comparisons repeatable.
    std::sort(Names.begin(), Names.end());
    return Names;
}

// Only computes paths and the default configuration; nothing is created on disk until Write.
FLibraryFolder::FLibraryFolder(const std::filesystem::path& Root)
    : LibraryDir(Root / "lib"), DataDir(Root / "lib" / "data"), ConfigJson(DefaultConfig())
{
}

std::string FLibraryFolder::DefaultConfig(int Threads, const std::string& Normal, int HeightBits)
{
    // Normal goes between the quotes unescaped, so text containing a quote or backslash would
    // change the JSON itself.
    return "{\"threads\": " + std::to_string(Threads) +
           ", \"ort_dll_path\": \"" ORVANTIS_ORT_LIBRARY "\", \"opencv_dll_path\": \"" ORVANTIS_OPENCV_LIBRARY
           "\", \"normal\": \"" +
           Normal + "\", \"height_bits\": " + std::to_string(HeightBits) + "}";
}

void FLibraryFolder::Write() const
{
    std::filesystem::create_directories(DataDir);
    // The same bytes are written and hashed, so the digest in version.json matches g.onnx.
    const std::vector<uint8_t> Model = ReadBytes(TestModel(ModelVariant));
    WriteBytes(DataDir / "g.onnx", Model);
    WriteBytes(DataDir / "config.json", ConfigJson);
    WriteBytes(DataDir / "calibration.json", CalibrationJson);
    WriteBytes(DataDir / "design_thresholds.json", ThresholdsJson);
    // An override replaces the whole text, digests included, which lets a test write a mismatching
    // or malformed file.
    WriteBytes(DataDir / "version.json",
               VersionJson.value_or("{\"model_version\": \"test-1\", \"g_onnx_sha256\": \"" +
                                    Sha256Of(Model) + "\", \"calibration_sha256\": \"" +
                                    Sha256Of(CalibrationJson) + "\"}"));
    // Lists digests for calibration and thresholds only; the model's digest is in version.json.
    WriteBytes(LibraryDir / "meta.json",
               MetaJson.value_or("{\"files\": {\"data/calibration.json\": {\"sha256\": \"" +
                                 Sha256Of(CalibrationJson) +
                                 "\"}, \"data/design_thresholds.json\": {\"sha256\": \"" +
                                 Sha256Of(ThresholdsJson) + "\"}}}"));
}

FLoadedLibrary::FLoadedLibrary(const FLibraryFolder& Folder)
{
    // Needed when the folder was never written, as the copy below requires an existing directory.
    std::filesystem::create_directories(Folder.LibraryDir);
    const std::filesystem::path Copy = Folder.LibraryDir / "libOrvantis.so";
    std::filesystem::copy_file(ORVANTIS_LIBRARY_FILE, Copy,
                               std::filesystem::copy_options::overwrite_existing);
    // A copy under its own path is a separate module to the loader, with its own globals, even
    // while another test's copy is loaded.
    Handle = ::dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr)
    {
        throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    }
    PbrFn = reinterpret_cast<int (*)(int, char**)>(::dlsym(Handle, "pbr"));
    LastErrorFn = reinterpret_cast<const char* (*)()>(::dlsym(Handle, "pbr_last_error"));
    RequestCancelFn = reinterpret_cast<void (*)()>(::dlsym(Handle, "pbr_request_cancel"));
    ShutdownFn = reinterpret_cast<int (*)()>(::dlsym(Handle, "pbr_shutdown"));
    // Checked once here, so the wrappers can call the pointers without testing them.
    if (PbrFn == nullptr || LastErrorFn == nullptr || RequestCancelFn == nullptr || ShutdownFn == nullptr)
    {
        throw std::runtime_error("missing export");
    }
}

FLoadedLibrary::~FLoadedLibrary()
{
    ::dlclose(Handle);
}

int FLoadedLibrary::Pbr(const std::vector<std::string>& Args) const
{
    // The entry takes mutable char pointers while Args is const, so the strings are copied; the
    // copies live until the call returns.
    std::vector<std::string> Storage = {"pbr"};
    Storage.insert(Storage.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& Arg : Storage)
    {
        Argv.push_back(Arg.data());
    }
    return PbrFn(static_cast<int>(Argv.size()), Argv.data());
}

std::vector<uint8_t> EncodeImage(const std::string& Extension, const cv::Mat& Image,
                                 const std::vector<int>& Params)
{
    std::vector<uint8_t> Bytes;
    if (!cv::imencode(Extension, Image, Bytes, Params))
    {
        throw std::runtime_error("cannot encode " + Extension);
    }
    return Bytes;
}

cv::Mat MakeColourImage(int Rows, int Cols)
{
    cv::Mat Image(Rows, Cols, CV_8UC3);
    for (int Y = 0; Y < Rows; ++Y)
    {
        for (int X = 0; X < Cols; ++X)
        {
            // Each channel is a ramp wrapped at 256: pixel (0, 0) is 0, 40, 90, and the next one
            // to the right is 7, 42, 103.
            Image.at<cv::Vec3b>(Y, X) = cv::Vec3b(static_cast<uint8_t>((X * 7 + Y * 3) % 256),
                                                  static_cast<uint8_t>((X * 2 + Y * 11 + 40) % 256),
                                                  static_cast<uint8_t>((X * 13 + Y * 5 + 90) % 256));
        }
    }
    return Image;
}
} // namespace OrvantisTest
