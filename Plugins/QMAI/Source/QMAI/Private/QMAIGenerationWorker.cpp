/*
 * Turns one request into a numbered result folder in the cache. RunQMAIGeneration checks the
 * components, derives a key from the input, lets the runner process write into a work folder of
 * its own and then moves that folder to a free number under the key. Failures go through Fail, and
 * FWorkFolderGuard removes what a failed run leaves behind. The call blocks until the runner has
 * ended, so it runs on the generator's thread. It shares FQMAIGeneratorState with the generator:
 * the mutex guards the paths and bKilled, while bCancelRequested is read without it.
 */
#include "QMAIGenerationWorker.h"

#include "QMAICacheFolders.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformProcessChild.h"
#include "Misc/SecureHash.h"
#include "String/Printf.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;

// Process-wide, so two generators in one process do not draw the same work folder name; the
// process id in the name separates processes.
std::atomic<uint32> GWorkFolderCounter{0};
std::atomic<uint32> GCancelEventCounter{0};

bool IsRegularFile(const FString& Path)
{
    struct stat Info
    {
    };
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

FString JoinPath(const FString& Folder, const FString& Name)
{
    return (fs::path(Folder) / Name).string();
}

FString ParentOf(const FString& Path)
{
    return fs::path(Path).parent_path().string();
}

// The error form: the fields set so far stay, the message follows from code and detail.
QMAIWorkerResult& Fail(QMAIWorkerResult& Result, int32 Code, const FString& Detail)
{
    Result.Code = Code;
    Result.Detail = Detail;
    Result.Message = QMAIUserMessage(Code, Detail);
    return Result;
}

// Removes the work folder on every way out once it exists.
class FWorkFolderGuard
{
public:
    // The order matters: rmdir succeeds on an empty folder alone, so the work folder inside the
    // key folder has to go first.
    ~FWorkFolderGuard()
    {
        if (!Path.empty())
            RemoveFolderTree(Path);
        // A failed request leaves no trace: its key folder goes when nothing else is in it (earlier
        // runs or another process's work folder keep it, and rmdir refuses).
        if (!bPublished && !KeyFolder.empty())
            ::rmdir(KeyFolder.c_str());
    }
    // Cleared after a successful publish, because the folder has then been moved and is the
    // result.
    FString Path;
    FString KeyFolder;
    bool bPublished = false;
};

// Takes the mutex itself, so the caller must not hold it.
bool IsKilled(FQMAIGeneratorState& State)
{
    std::lock_guard Lock(State.Mutex);
    return State.bKilled;
}
} // namespace

uint32 FQMAIProcessCounters::NextWorkFolder()
{
    return GWorkFolderCounter.fetch_add(1);
}

// Starts at 1, unlike the work folder counter, which starts at 0: fetch_add returns the value
// before the addition.
uint32 FQMAIProcessCounters::NextCancelEvent()
{
    return GCancelEventCounter.fetch_add(1) + 1;
}

void FQMAIProcessCounters::ResetForTests()
{
    GWorkFolderCounter.store(0);
    GCancelEventCounter.store(0);
}

// The job exists from the start, so Stop can terminate it whether or not a runner has been
// launched into it.
FQMAIGeneratorState::FQMAIGeneratorState() : Job(std::make_shared<FPlatformProcessJob>()) {}

FQMAIGeneratorState::~FQMAIGeneratorState() = default;

// Returns the first path that is not a regular file, in parameter order, or an empty string when
// the four are present. An unset path gives a placeholder text, since returning the empty path
// itself would read as "nothing missing".
FString FindMissingComponent(const FString& Runner, const FString& Library, const FString& OnnxRuntime,
                             const FString& OpenCV)
{
    for (const FString* Path : {&Runner, &Library, &OnnxRuntime, &OpenCV})
    {
        if (Path->empty())
            return "(未配置)";
        if (!IsRegularFile(*Path))
            return *Path;
    }
    return FString();
}

FString ComputeSha256Hex(const std::vector<uint8>& Bytes)
{
    return FSHA256::HashBuffer(Bytes.data(), Bytes.size()).ToString();
}

// Checks that the six output files exist as regular files and are not empty. The contents are not
// parsed, so a truncated PNG with one byte still counts as present.
bool IsCompleteCacheEntry(const FString& Folder)
{
    for (const char* Name :
         {"normal.png", "roughness.png", "height.png", "albedo.png", "pbr_info.json", "qmai_route.json"})
    {
        struct stat Info
        {
        };
        const FString Path = JoinPath(Folder, Name);
        if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size <= 0)
            return false;
    }
    return true;
}

void SetResultMapPaths(QMAIWorkerResult& Result, const FString& Folder)
{
    Result.NormalPath = JoinPath(Folder, "normal.png");
    Result.RoughnessPath = JoinPath(Folder, "roughness.png");
    Result.HeightPath = JoinPath(Folder, "height.png");
    Result.AlbedoPath = JoinPath(Folder, "albedo.png");
}

// Codes 2, 3, 7 and 8 have fixed texts that drop the detail; callers that need the cause find it
// in Result.Detail. Code 4 and the codes without a case append it.
FString QMAIUserMessage(int32 Code, const FString& Detail)
{
    switch (Code)
    {
    case 0:
        return FString();
    case 2:
        return "不可使用超过 2K 的图片";
    case 3:
        return "无法读取基础色贴图";
    case 4:
        return Detail.empty() ? FString("AI 组件加载失败，请重启后重试") : "AI 组件加载失败：" + Detail;
    case 7:
        return "已取消";
    case 8:
        return "正在生成，请稍候";
    default:
        return Detail.empty() ? FString("AI 贴图生成失败") : "AI 贴图生成失败：" + Detail;
    }
}

// Accepts the runner's result only when the printed code and the exit code agree. "QMAI_RESULT 3
// bad file" with exit code 3 gives Code 3 and Message "bad file"; the same text with exit code 1
// stays invalid, as does output without a marker.
FQMAIResultLine ParseQMAIResultLine(const FString& Output, uint32 ExitCode)
{
    FQMAIResultLine Line;
    const FString Marker = "QMAI_RESULT ";
    // The last marker wins, so earlier log output that happens to contain the same text does not
    // count.
    const size_t At = Output.rfind(Marker);
    FString Text = At == FString::npos ? FString() : Output.substr(At + Marker.size());
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
        Text.pop_back();
    if (Text.empty())
        return Line;
    const char* Begin = Text.c_str();
    char* End = nullptr;
    errno = 0;
    const long Number = std::strtol(Begin, &End, 10);
    // Rejects a missing number, one too large for long, and digits run together with other text
    // such as "3abc".
    if (End == Begin || errno == ERANGE || (*End != ' ' && *End != '\0'))
        return Line;
    // 9 is outside the range because this side uses it for its own folder and file errors.
    if (Number < 0 || Number > 8 || static_cast<uint32>(Number) != ExitCode)
        return Line;
    Line.bValid = true;
    Line.Code = static_cast<int32>(Number);
    Line.Message = *End == ' ' ? FString(End + 1) : FString();
    return Line;
}

QMAIWorkerResult RunQMAIGeneration(FQMAIGeneratorState& State, const QMAIGenerationRequest& Request)
{
    QMAIWorkerResult Result;
    FString Runner, Library, OnnxRuntime, OpenCV, CacheRoot;
    {
        // Copies the paths so that the file checks and hashing below run without the mutex;
        // otherwise IsBusy and RequestCancel would wait on the disk.
        std::lock_guard Lock(State.Mutex);
        Runner = State.RunnerPath;
        Library = State.LibraryPath;
        OnnxRuntime = State.OnnxRuntimePath;
        OpenCV = State.OpenCVPath;
        CacheRoot = State.CacheRoot;
    }

    const FString Missing = FindMissingComponent(Runner, Library, OnnxRuntime, OpenCV);
    if (!Missing.empty())
        return Fail(Result, 4, "缺少 " + Missing);

    std::vector<uint8> VersionBytes;
    if (!ReadWholeFile(JoinPath(JoinPath(ParentOf(Library), "data"), "version.json"), VersionBytes))
        return Fail(Result, 4, "缺少 data/version.json");

    // A readable source file takes precedence over the PNG bytes. A source path that names no
    // regular file is no error by itself: the request falls back to PngBytes.
    const bool bFromSourceFile = !Request.SourcePath.empty() && IsRegularFile(Request.SourcePath);
    std::vector<uint8> SourceBytes;
    if (bFromSourceFile)
    {
        if (!ReadWholeFile(Request.SourcePath, SourceBytes) || SourceBytes.empty())
            return Fail(Result, 3, "读取原图失败");
    }
    else if (Request.PngBytes.empty())
    {
        return Fail(Result, 3, "没有可用的基础色");
    }
    // Both operands are lvalues, so this binds to the chosen buffer without copying the image.
    const std::vector<uint8>& ImageBytes = bFromSourceFile ? SourceBytes : Request.PngBytes;

    // Two levels up from the runner: for ThirdParty/QMAIRunner/Linux/QMAIRunner this is
    // ThirdParty/QMAIRunner/data. It is a different folder from the data folder beside the library
    // that holds version.json.
    const FString DataFolder = JoinPath(ParentOf(ParentOf(Runner)), "data");
    const bool bStone = Request.MaterialType == "stone";
    std::vector<uint8> ParamBytes;
    static constexpr const char* StoneFiles[] = {"stone_gate_params.json", "stone_params.json"};
    static constexpr const char* WoodFiles[] = {"gate_params.json", "p2_params.json"};
    // "other" shares the wood files. The fixed order matters, because the bytes are joined before
    // hashing and swapping the files would change the key.
    for (const char* Name : bStone ? StoneFiles : WoodFiles)
    {
        const FString Path = JoinPath(DataFolder, Name);
        std::vector<uint8> Bytes;
        if (!ReadWholeFile(Path, Bytes) || Bytes.empty())
            return Fail(Result, 4, "缺少 " + Path);
        ParamBytes.insert(ParamBytes.end(), Bytes.begin(), Bytes.end());
    }

    if (Request.MaterialType != "other" && Request.MaterialType != "wood" && Request.MaterialType != "stone")
        return Fail(Result, 1, "未知材质类型");

    // The key changes when the image, the library's version file, the material type or the
    // parameters change, so their results do not mix. For "wood" it has 16 + 1 + 8 + 1 + 4 + 1 + 8
    // = 39 characters.
    Result.Key = ComputeSha256Hex(ImageBytes).substr(0, 16) + "_" +
                 ComputeSha256Hex(VersionBytes).substr(0, 8) + "_" + Request.MaterialType + "_" +
                 ComputeSha256Hex(ParamBytes).substr(0, 8);

    const FString KeyFolder = JoinPath(CacheRoot, Result.Key);
    std::error_code CreateError;
    fs::create_directories(KeyFolder, CreateError);
    if (CreateError)
        return Fail(Result, 9, CreateError.message());

    // Declared right after the key folder is created, so each return below this point passes
    // through its cleanup.
    FWorkFolderGuard Work;
    Work.KeyFolder = KeyFolder;
    const FString Pid = std::to_string(FPlatformProcess::GetCurrentProcessId());
    bool bKeyFolderRecreated = false;
    for (;;)
    {
        const FString Candidate =
            JoinPath(KeyFolder, Pid + "-" + std::to_string(FQMAIProcessCounters::NextWorkFolder()) + ".tmp");
        // mkdir both tests and claims the name in one step, so two requests cannot end up with the
        // same folder.
        if (::mkdir(Candidate.c_str(), 0777) == 0)
        {
            Work.Path = Candidate;
            break;
        }
        // Saved at once, because later calls may overwrite errno.
        const int Error = errno;
        if (Error == ENOENT && !bKeyFolderRecreated)
        {
            // Another request's failure removed the empty key folder between our create and mkdir.
            bKeyFolderRecreated = true;
            fs::create_directories(KeyFolder, CreateError);
            if (CreateError)
                return Fail(Result, 9, CreateError.message());
            continue;
        }
        struct stat Info
        {
        };
        // A leftover folder with this name just costs one counter step. lstat does not follow
        // links, so a link or file in the way ends the request instead.
        if (Error == EEXIST && ::lstat(Candidate.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode))
            continue;
        return Fail(Result, 9, SystemErrorText(Error));
    }

    const FString InputPng = JoinPath(Work.Path, "_input.png");
    if (!bFromSourceFile && !WriteFileReplacing(InputPng, Request.PngBytes))
        return Fail(Result, 9, "无法写入 " + InputPng);

    // Spares the launch when the cancel came during preparation. A cancel after this check is
    // picked up by LaunchQMAIRunner through the event.
    if (State.bCancelRequested.load())
        return Fail(Result, 7, FString());

    const std::vector<FString> PbrArguments = {
        "--texture_img_path", bFromSourceFile ? Request.SourcePath : InputPng,
        "--output_pbr_dir",   Work.Path,
        "--normal",           "DX",
        "--height_bits",      "8",
        "--threads",          std::to_string(Request.ThreadCount)};
    const FQMAILaunchRecord Launch = LaunchQMAIRunner(State, Request.MaterialType, PbrArguments);
    if (!Launch.bStarted)
        return Fail(Result, 4, "无法启动 QMAIRunner.exe：" + Launch.ErrorText);

    const FQMAIResultLine Line = ParseQMAIResultLine(Launch.Output, Launch.ExitCode);
    // Tested before the result line, because a terminated runner usually leaves no valid line and
    // would be reported as a crash with code 5.
    if (IsKilled(State))
        return Fail(Result, 7, "已结束子进程");
    if (!Line.bValid)
        return Fail(Result, 5,
                    "子进程异常退出（" + Printf("0x%08lX", static_cast<unsigned long>(Launch.ExitCode)) +
                        "）");
    if (Line.Code == 3)
    {
        // The runner could not read the input: the log line names the file beside the runner's cause.
        const FString InputPath = bFromSourceFile ? Request.SourcePath : InputPng;
        return Fail(Result, 3,
                    (Line.Message.empty() ? FString("无法读取图像") : Line.Message) + "：" + InputPath);
    }
    if (Line.Code != 0)
        return Fail(Result, Line.Code, Line.Message);

    // A runner that reports 0 is not enough: an incomplete set must not reach a numbered folder.
    if (!IsCompleteCacheEntry(Work.Path))
        return Fail(Result, 6, "输出文件不完整");

    std::vector<uint8> RouteBytes;
    if (!ReadWholeFile(JoinPath(Work.Path, "qmai_route.json"), RouteBytes))
        return Fail(Result, 3, "无法读取 qmai_route.json");
    Result.RouteText.assign(RouteBytes.begin(), RouteBytes.end());

    // The temporary input lies in the folder about to be published, so it has to go before the
    // move. With a source file none was written.
    if (!bFromSourceFile && ::unlink(InputPng.c_str()) != 0)
        return Fail(Result, 9, "无法清理临时输入");

    FQMAIRunNumber Next = FindNextRunNumber(KeyFolder);
    if (!Next.bOk)
        return Fail(Result, 9, Next.Error);
    for (;;)
    {
        // Repeated before each attempt, so a cancel is honoured until the move itself; after the
        // move the request counts as a success.
        if (State.bCancelRequested.load())
            return Fail(Result, 7, FString());
        const FString Target = JoinPath(KeyFolder, std::to_string(Next.Number));
        FString Error;
        const EQMAIPublish Published = PublishWorkFolder(Work.Path, Target, Error);
        if (Published == EQMAIPublish::Moved)
        {
            // Disarms the guard; with the path still set, it would go on treating the old work
            // folder as its own to remove.
            Work.Path.clear();
            Work.bPublished = true;
            SetResultMapPaths(Result, Target);
            Result.Code = 0;
            Result.Message.clear();
            Result.Detail.clear();
            return Result;
        }
        if (Published == EQMAIPublish::Failed)
            return Fail(Result, 9, Error);
        // Another run took the number; the last usable number is 2^64 - 2.
        if (++Next.Number >= 18446744073709551615ULL)
            return Fail(Result, 9, "缓存序号超限");
    }
}
