// Whole-file reads and writes with plain descriptors.
#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvantis
{
namespace
{
constexpr size_t ChunkBytes = 1073741824;     // 1 GiB
constexpr uint64_t MaxFileBytes = 2147483647; // 2^31 - 1

// Owns one descriptor, so each early return below closes it. Copying is deleted because two owners
// would close the same number twice, and by then it could belong to another file.
class FScopedDescriptor
{
public:
    explicit FScopedDescriptor(int InFd) : Fd(InFd) {}
    ~FScopedDescriptor()
    {
        if (Fd >= 0)
        {
            ::close(Fd);
        }
    }
    FScopedDescriptor(const FScopedDescriptor&) = delete;
    FScopedDescriptor& operator=(const FScopedDescriptor&) = delete;
    int Get() const { return Fd; }
    // Closes now and reports the close result, which a writer must check.
    bool Close()
    {
        const int Result = ::close(Fd);
        // Reset even when the close failed: Linux has released the number anyway, and the
        // destructor must not close it again.
        Fd = -1;
        return Result == 0;
    }

private:
    int Fd;
};
} // namespace

bool ReadFileBytes(const std::filesystem::path& Path, std::vector<uint8_t>& OutBytes)
{
    OutBytes.clear();
    FScopedDescriptor File(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (File.Get() < 0)
    {
        return false;
    }
    struct stat Status
    {
    };
    // Directories can be opened read-only and pipes have no useful size, so only regular files
    // pass. The size cap also keeps the length within an int, which DecodeInputImage needs for its
    // OpenCV header.
    if (::fstat(File.Get(), &Status) != 0 || !S_ISREG(Status.st_mode) || Status.st_size < 0 ||
        static_cast<uint64_t>(Status.st_size) > MaxFileBytes)
    {
        return false;
    }
    OutBytes.resize(static_cast<size_t>(Status.st_size));
    size_t Done = 0;
    while (Done < OutBytes.size())
    {
        // A read may return less than asked, so the loop advances by what arrived. A 1.5 GiB file
        // takes at least two reads, of 1 GiB and 0.5 GiB.
        const size_t Want = std::min(ChunkBytes, OutBytes.size() - Done);
        const ssize_t Got = ::read(File.Get(), OutBytes.data() + Done, Want);
        if (Got < 0 && errno == EINTR)
        {
            continue;
        }
        // Zero means the file ended before the size fstat reported, for instance because it was
        // shortened meanwhile; the partial content is discarded.
        if (Got <= 0)
        {
            OutBytes.clear();
            return false;
        }
        Done += static_cast<size_t>(Got);
    }
    return true;
}

// Opening empties an existing file, so a later failure leaves it empty or partly written. A Length
// of 0 skips the loop and yields an empty file.
bool WriteWholeFile(const std::filesystem::path& Path, const void* Data, size_t Length)
{
    FScopedDescriptor File(::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (File.Get() < 0)
    {
        return false;
    }
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    size_t Done = 0;
    while (Done < Length)
    {
        const size_t Want = std::min(ChunkBytes, Length - Done);
        const ssize_t Put = ::write(File.Get(), Bytes + Done, Want);
        if (Put < 0 && errno == EINTR)
        {
            continue;
        }
        if (Put <= 0)
        {
            return false;
        }
        Done += static_cast<size_t>(Put);
    }
    // Some file systems report a delayed write error only at close, so its result decides success
    // too.
    return File.Close();
}
} // namespace Orvantis
