// Output side of a call: PNG bytes, raw dumps, folder preparation, commit and rollback.
#include "OutputWriter.h"

#include "CallState.h"
#include "Failure.h"
#include "FileIo.h"
#include "Utf8.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Orvantis
{
namespace
{
// Encodes images and puts a set of finished files into a folder in two phases: everything is first
// written under temporary names in that same folder, then renamed to the final names.
// CommitOutputs drives the sequence and RemovePartialOutputs reverses it. FOutputFolderState links
// the two: it collects created folders, paths and swap results as the commit advances, so a
// rollback knows how far things got. Each commit therefore needs a fresh state with only Folder
// filled in. Problems leave as Failure exceptions.
enum class EMoveResult : uint8_t
{
    Failed,
    Moved,
    ReplacedEarlier, // the temporary path now holds the earlier file
};

// lstat does not follow links, so a symbolic link is not a regular file here, even when it points
// to one.
bool IsRegularFile(const std::filesystem::path& Path)
{
    struct stat Status
    {
    };
    return ::lstat(Path.c_str(), &Status) == 0 && S_ISREG(Status.st_mode);
}

// A dangling symbolic link counts as existing, since the link itself is examined. An lstat that
// fails for another reason reads as absent.
bool PathExists(const std::filesystem::path& Path)
{
    struct stat Status
    {
    };
    return ::lstat(Path.c_str(), &Status) == 0;
}

// Moves From onto To. An earlier regular file at To is swapped out rather than destroyed, so a
// rollback can put it back; anything else at To (a folder) fails the move as a replace would.
EMoveResult MoveIntoPlace(const std::filesystem::path& From, const std::filesystem::path& To)
{
    // RENAME_NOREPLACE joins the check for an earlier file and the move in one step, so a file
    // that appears at To meanwhile is not overwritten.
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
    {
        return EMoveResult::Moved;
    }
    int Error = errno;
    if (Error == EEXIST)
    {
        if (!IsRegularFile(To))
        {
            return EMoveResult::Failed;
        }
        if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_EXCHANGE) == 0)
        {
            return EMoveResult::ReplacedEarlier;
        }
        // A file system may know RENAME_NOREPLACE but not RENAME_EXCHANGE, so the error of the
        // second call decides about the fallback.
        Error = errno;
    }
    if (Error == EINVAL || Error == ENOSYS)
    {
        // File systems without these flags: a plain replacing move.
        return ::rename(From.c_str(), To.c_str()) == 0 ? EMoveResult::Moved : EMoveResult::Failed;
    }
    return EMoveResult::Failed;
}

bool IsEmptyEntry(const std::filesystem::path& Path)
{
    // The error_code form keeps a failed query from throwing during clean-up; such a folder counts
    // as not empty and stays.
    std::error_code Error;
    const bool bEmpty = std::filesystem::is_empty(Path, Error);
    return !Error && bEmpty;
}

std::filesystem::path WithoutTrailingSeparators(const std::string& Text)
{
    std::string Trimmed = Text;
    // "out//" becomes "out", while "/" survives through the size test. With a slash left on,
    // parent_path of "a/b/" would be "a/b", and the walk in PrepareOutputFolder would list one
    // folder twice.
    while (Trimmed.size() > 1 && Trimmed.back() == '/')
    {
        Trimmed.pop_back();
    }
    return std::filesystem::path(Trimmed);
}
} // namespace

std::string TemporarySuffix()
{
    return ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(static_cast<long>(::syscall(SYS_gettid)));
}

std::vector<uint8_t> EncodePng(const cv::Mat& Image)
{
    std::vector<uint8_t> Bytes;
    bool bEncoded = false;
    // imencode can report trouble by exception or by returning false; both end in the same
    // Failure.
    try
    {
        bEncoded = cv::imencode(".png", Image, Bytes, {cv::IMWRITE_PNG_COMPRESSION, 1});
    }
    catch (const cv::Exception&)
    {
        bEncoded = false;
    }
    if (!bEncoded)
    {
        throw Failure(ResultCode::OutputFailure, "PNG 编码失败");
    }
    return Bytes;
}

void WriteDebugDump(const std::filesystem::path& Folder, const std::string& Name, const void* Data,
                    size_t Length)
{
    if (!WriteWholeFile(Folder / Name, Data, Length))
    {
        throw Failure(ResultCode::OutputFailure, "调试输出写入失败");
    }
}

void PrepareOutputFolder(FOutputFolderState& State)
{
    State.Folder = WithoutTrailingSeparators(State.Folder.native());
    std::vector<std::filesystem::path> Missing;
    // Climbs to the nearest existing ancestor. For "/a/b/c" with only "/a" present, Missing
    // becomes "/a/b/c", "/a/b". A relative path ends when its parent is empty.
    for (std::filesystem::path Current = State.Folder; !Current.empty();)
    {
        if (PathExists(Current))
        {
            break; // exists, whatever it is
        }
        Missing.push_back(Current);
        const std::filesystem::path Parent = Current.parent_path();
        // The root is its own parent, so without this test the walk could go round forever.
        if (Parent == Current)
        {
            break;
        }
        Current = Parent;
    }
    // Reversed, because a parent must exist before mkdir can create its child. EEXIST is
    // tolerated, as another process may have created the folder since the check.
    for (auto It = Missing.rbegin(); It != Missing.rend(); ++It)
    {
        if (::mkdir(It->c_str(), 0777) != 0 && errno != EEXIST)
        {
            throw Failure(ResultCode::OutputFailure, "无法创建输出目录: " + WideToUtf8(*It));
        }
        State.CreatedFolders.push_back(*It);
    }
    std::error_code Error;
    // The walk accepts whatever exists, so a plain file at the path is caught here. status follows
    // links, so a link to a folder passes.
    if (!std::filesystem::is_directory(std::filesystem::status(State.Folder, Error)))
    {
        throw Failure(ResultCode::OutputFailure, "输出路径不是目录");
    }
}

void RemovePartialOutputs(FOutputFolderState& State, size_t Moved)
{
    // Moved counts completed moves. If move 2 failed, outputs 0 and 1 are undone and whatever
    // stands at final path 2 is left alone.
    for (size_t I = 0; I < Moved && I < State.FinalPaths.size(); ++I)
    {
        if (I < State.ReplacedEarlier.size() && State.ReplacedEarlier[I])
        {
            // Swap the earlier file back; the new one then sits at the temporary path, removed below.
            ::renameat2(AT_FDCWD, State.TemporaryPaths[I].c_str(), AT_FDCWD, State.FinalPaths[I].c_str(),
                        RENAME_EXCHANGE);
        }
        else
        {
            ::unlink(State.FinalPaths[I].c_str());
        }
    }
    // Must follow the swap back: until then a temporary path may hold the earlier file, and
    // unlinking it would lose that file. Paths with nothing left at them just make unlink fail,
    // which is ignored.
    for (const std::filesystem::path& Temporary : State.TemporaryPaths)
    {
        ::unlink(Temporary.c_str());
    }
    if (!State.SetAsideReport.empty())
    {
        ::rename(State.SetAsideReport.c_str(), (State.Folder / RouteReportName).c_str());
        State.SetAsideReport.clear();
    }
    // Innermost first, so that a parent can be empty by the time its turn comes. Folders with
    // other content stay.
    for (auto It = State.CreatedFolders.rbegin(); It != State.CreatedFolders.rend(); ++It)
    {
        if (PathExists(*It) && IsEmptyEntry(*It))
        {
            ::rmdir(It->c_str());
        }
    }
}

void CommitOutputs(FOutputFolderState& State, const std::vector<OutputFile>& Files,
                   const std::function<void(size_t I)>& BeforeMove)
{
    PrepareOutputFolder(State);
    const std::string Suffix = TemporarySuffix();
    for (const OutputFile& File : Files)
    {
        const std::filesystem::path Temporary = State.Folder / (File.Name + Suffix);
        // Recorded before the write, so the rollback also removes a file that was only partly
        // written.
        State.TemporaryPaths.push_back(Temporary);
        State.FinalPaths.push_back(State.Folder / File.Name);
        if (!WriteWholeFile(Temporary, File.Bytes.data(), File.Bytes.size()))
        {
            RemovePartialOutputs(State, 0);
            throw Failure(ResultCode::OutputFailure, "写文件失败: " + WideToUtf8(Temporary));
        }
    }
    // Last look at the cancel flag; from here on the moves run to the end or fail.
    if (IsCancelRequested())
    {
        RemovePartialOutputs(State, 0);
        throw Failure(ResultCode::Cancelled, "已取消");
    }
    const std::filesystem::path Report = State.Folder / RouteReportName;
    const std::filesystem::path SetAside = State.Folder / (std::string(RouteReportName) + Suffix);
    // ENOENT just means there was no earlier report. Another error stops the commit while no
    // output has been moved yet.
    if (::rename(Report.c_str(), SetAside.c_str()) == 0)
    {
        State.SetAsideReport = SetAside;
    }
    else if (errno != ENOENT)
    {
        RemovePartialOutputs(State, 0);
        throw Failure(ResultCode::OutputFailure, "改名失败: " + WideToUtf8(Report));
    }
    // Still empty during the earlier rollbacks, which is why RemovePartialOutputs tests its size
    // before indexing.
    State.ReplacedEarlier.assign(Files.size(), false);
    for (size_t I = 0; I < Files.size(); ++I)
    {
        if (BeforeMove)
        {
            BeforeMove(I);
        }
        const EMoveResult Result = MoveIntoPlace(State.TemporaryPaths[I], State.FinalPaths[I]);
        if (Result == EMoveResult::Failed)
        {
            RemovePartialOutputs(State, I);
            throw Failure(ResultCode::OutputFailure, "改名失败: " + WideToUtf8(State.FinalPaths[I]));
        }
        State.ReplacedEarlier[I] = Result == EMoveResult::ReplacedEarlier;
    }
    if (BeforeMove)
    {
        BeforeMove(Files.size());
    }
    // Committed: the files that were replaced, and the report that described them, are no longer needed.
    for (size_t I = 0; I < Files.size(); ++I)
    {
        if (State.ReplacedEarlier[I])
        {
            ::unlink(State.TemporaryPaths[I].c_str());
        }
    }
    if (!State.SetAsideReport.empty())
    {
        ::unlink(State.SetAsideReport.c_str());
        State.SetAsideReport.clear();
    }
}
} // namespace Orvantis
