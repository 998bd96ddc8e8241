// Strict UTF-8 checks for paths that cross the interface, and lossless-or-replaced text for messages.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace Orvantis
{
// True when Text is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool IsValidUtf8(std::string_view Text);

// File-system path from UTF-8 text. Linux paths stay UTF-8 bytes; the strict check stays:
// raises Failure(BadArguments, "参数不是合法的 UTF-8") on any invalid sequence.
std::filesystem::path Utf8ToWide(std::string_view Text);

// UTF-8 text of a path for messages and reports; never fails (invalid bytes become U+FFFD).
std::string WideToUtf8(const std::filesystem::path& Path);
} // namespace Orvantis
