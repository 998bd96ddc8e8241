// The argument pairs of one `pbr` call, parsed and checked before any file is touched.
#pragma once
#include <cstdint>
#include <string>

namespace Orvantis
{
struct PbrArguments
{
    std::string texture_img_path;
    std::string output_pbr_dir;
    std::string api_name = "pbr";
    std::string texture_type;
    std::string normal;      // empty: take config.json's "normal"
    int32_t height_bits = 0; // 0: take config.json's "height_bits"
    int32_t threads = 0;     // 0: take config.json's "threads"
};

// Element 0 of argv is the caller's program name and is ignored.
// Raises Failure(BadArguments, <message>) on the first bad pair.
PbrArguments ParsePbrArguments(int32_t argc, const char* const* argv);

// 1 to 3 ASCII digits, leading zeros allowed; otherwise Failure(BadArguments, Name + " 取值非法").
int32_t ParseSmallInt(const std::string& Name, const std::string& Value);
} // namespace Orvantis
