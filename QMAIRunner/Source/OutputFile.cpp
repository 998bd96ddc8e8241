// Temporary-name-then-rename writes of the worker's output files.
#include "OutputFile.h"

#include <fstream>
#include <system_error>
#include <unistd.h>

namespace QMAIRunner
{
// Bytes go to a temporary file in the target's own folder, named with the process id, and a rename
// then puts it in place, so readers of Path see the old or the new content.
bool WriteFileReplacing(const std::filesystem::path& Path, const std::string& Bytes)
{
    std::filesystem::path Temporary = Path;
    Temporary += "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream Stream(Temporary, std::ios::binary | std::ios::trunc);
        Stream.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        // Closing flushes the buffer, so the check below also catches late write errors.
        Stream.close();
        if (!Stream)
        {
            std::error_code Ignored;
            std::filesystem::remove(Temporary, Ignored);
            return false;
        }
    }
    std::error_code Error;
    std::filesystem::rename(Temporary, Path, Error);
    if (Error)
    {
        std::error_code Ignored;
        std::filesystem::remove(Temporary, Ignored);
        return false;
    }
    return true;
}
} // namespace QMAIRunner
