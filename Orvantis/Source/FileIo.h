// Whole-file reads and writes through one descriptor, in chunks of at most 1 GiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace Orvantis
{
// True with the whole content; false when the file cannot be opened or read, or exceeds 2^31 - 1 bytes.
bool ReadFileBytes(const std::filesystem::path& Path, std::vector<uint8_t>& OutBytes);

// Creates or truncates Path and writes Length bytes; true only when every byte and the close succeeded.
bool WriteWholeFile(const std::filesystem::path& Path, const void* Data, size_t Length);
} // namespace Orvantis
