/*
 * Builds the file tree that the generator checks before it starts a worker, and passes
 * instructions to that worker and results back. The constructor fills the tree, and the path
 * methods derive each location from RootDir, so a test can delete or replace one file and still
 * name it. A plan has to be written before a run and the record read after it; both lie one level
 * above the runner's own folder. Configure hands the same paths to a generator state, for tests
 * that work without the module.
 */
#include "QMAITestLayout.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// worker started next sees all the bytes.
void WriteFile(const fs::path& Path, const std::string& Bytes)
{
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

// A file that cannot be opened yields an empty string, which is how ReadRecord shows that no
// worker ran.
std::string ReadFile(const fs::path& Path)
{
    std::ifstream Stream(Path, std::ios::binary);
    std::stringstream Text;
    Text << Stream.rdbuf();
    return Text.str();
}

std::string WriteTestPng(const fs::path& Path, int Side)
{
    cv::Mat Image(Side, Side, CV_8UC3);
    for (int Y = 0; Y < Side; ++Y)
        for (int X = 0; X < Side; ++X)
        {
            // The grain stays within 60 to 180, so the channels below fit a byte without clamping:
            // at 180 they are 60, 90 and 180.
            const int Grain = 120 + static_cast<int>(60.0 * std::sin((X + 0.3 * Y) * 0.2));
            Image.at<cv::Vec3b>(Y, X) = cv::Vec3b(uchar(Grain / 3), uchar(Grain / 2), uchar(Grain));
        }
    fs::create_directories(Path.parent_path());
    cv::imwrite(Path.string(), Image);
    return Path.string();
}

FQMAITestLayout::FQMAITestLayout(const std::string& Runner, const std::string& Library)
{
    fs::create_directories(fs::path(RunnerPath()).parent_path());
    fs::copy_file(Runner, RunnerPath());
    // Each file contains its own name, so the wood and stone parameter sets hash differently and
    // lead to different cache keys.
    for (const char* Name :
         {"gate_params.json", "p2_params.json", "stone_gate_params.json", "stone_params.json"})
        WriteFile(RunnerDataDir() / Name, std::string("{\"name\":\"") + Name + "\"}\n");
    if (Library.empty())
        WriteFile(LibraryPath(), "library");
    else
    {
        fs::create_directories(fs::path(LibraryPath()).parent_path());
        fs::copy_file(Library, LibraryPath());
    }
    WriteFile(fs::path(LibraryPath()).parent_path() / "data" / "version.json", "{\"version\":\"test\"}\n");
    WriteFile(OnnxRuntimePath(), "ort");
    WriteFile(OpenCVPath(), "opencv");
}

std::string FQMAITestLayout::RunnerPath() const
{
    return (RootDir / "QMAI/ThirdParty/QMAIRunner/Linux/QMAIRunner").string();
}

std::string FQMAITestLayout::LibraryPath() const
{
    return (RootDir / "QMAI/ThirdParty/Orvantis/libOrvantis.so").string();
}

std::string FQMAITestLayout::OnnxRuntimePath() const
{
    return (RootDir / "QMAI/ThirdParty/Orvantis/libonnxruntime.so.1.20.1").string();
}

std::string FQMAITestLayout::OpenCVPath() const
{
    return (RootDir / "system/libopencv_core.so").string();
}

std::string FQMAITestLayout::CacheRoot() const
{
    return (RootDir / "Project/Cache/Orvai").string();
}

fs::path FQMAITestLayout::RunnerDataDir() const
{
    return RootDir / "QMAI/ThirdParty/QMAIRunner/data";
}

void FQMAITestLayout::Configure(FQMAIGeneratorState& State) const
{
    // All five paths change under one lock, so a reader holding the mutex cannot see a
    // half-configured state.
    std::lock_guard Lock(State.Mutex);
    State.RunnerPath = RunnerPath();
    State.LibraryPath = LibraryPath();
    State.OnnxRuntimePath = OnnxRuntimePath();
    State.OpenCVPath = OpenCVPath();
    State.CacheRoot = CacheRoot();
}

void FQMAITestLayout::WritePlan(const std::string& Plan) const
{
    WriteFile(RootDir / "QMAI/ThirdParty/QMAIRunner/fake_plan.txt", Plan);
}

std::string FQMAITestLayout::ReadRecord() const
{
    return ReadFile(RootDir / "QMAI/ThirdParty/QMAIRunner/fake_record.txt");
}

std::string FQMAITestLayout::ValidRouteReport()
{
    return "{\"type_code\":\"WOOD\",\"route\":\"P2\",\"blocked\":[\"a\",\"b\"],\"fallback\":\"\","
           "\"looks_like_wood\":true,\"algo_version\":\"0123abcd\",\"seconds\":{\"gate\":0.25,\"total\":1.5}"
           "}";
}

std::string FQMAITestLayout::SuccessPlan()
{
    return "files albedo.png normal.png roughness.png height.png pbr_info.json\n"
           "route " +
           ValidRouteReport() + "\nprint \\nQMAI_RESULT 0 \\n\nexit 0\n";
}

std::vector<std::string> FQMAITestLayout::List(const fs::path& Folder)
{
    std::vector<std::string> Names;
    std::error_code Error;
    // The error_code overloads turn a missing folder into an empty list instead of an exception.
    for (fs::directory_iterator It(Folder, Error); !Error && It != fs::directory_iterator();
         It.increment(Error))
        Names.push_back(It->path().filename().string());
    // Directory order is unspecified, and tests compare whole lists. The order is by text, so "10"
    // would come before "2".
    std::sort(Names.begin(), Names.end());
    return Names;
}
