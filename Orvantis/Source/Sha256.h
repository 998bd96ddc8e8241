// SHA-256 digests of data files as 64 lower-case hexadecimal characters.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Orvantis
{
// Raises Failure(LoadFailure, "sha256 计算失败") when the hash cannot be computed.
std::string Sha256Hex(const std::vector<uint8_t>& Bytes);

// Reads the whole file and hashes it; raises Failure(LoadFailure, "无法读取文件: " + path) when unreadable.
// Callers that also parse the file read it once and use Sha256Hex on the same bytes.
std::string Sha256File(const std::filesystem::path& Path);
} // namespace Orvantis
