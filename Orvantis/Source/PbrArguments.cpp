// Argument-pair parsing of `pbr`: names, duplicates, ranges and their messages.
#include "PbrArguments.h"

#include "Failure.h"

#include <array>
#include <map>

namespace Orvantis
{
namespace
{
// Turns the name and value texts of a call into a PbrArguments in two passes. The first gathers
// the pairs into a map and refuses unknown, incomplete or repeated names; the second looks up each
// option and checks its value, leaving the struct's default where none was given. Refuse ends the
// parse at the first problem by throwing. A name added to this list also needs a lookup in
// ParsePbrArguments, or it would be accepted and ignored.
constexpr std::array<const char*, 7> KnownNames = {"--texture_img_path", "--output_pbr_dir", "--api_name",
                                                   "--texture_type",     "--normal",         "--height_bits",
                                                   "--threads"};

[[noreturn]] void Refuse(const std::string& Message)
{
    throw Failure(ResultCode::BadArguments, Message);
}

bool IsKnownName(const std::string& Name)
{
    for (const char* Known : KnownNames)
    {
        if (Name == Known)
        {
            return true;
        }
    }
    return false;
}
} // namespace

int32_t ParseSmallInt(const std::string& Name, const std::string& Value)
{
    // Three digits give at most 999, so the sum below cannot overflow. "016" yields 16, while
    // "1000" and "-1" are refused.
    if (Value.empty() || Value.size() > 3)
    {
        Refuse(Name + " 取值非法");
    }
    int32_t Result = 0;
    for (const char Ch : Value)
    {
        if (Ch < '0' || Ch > '9')
        {
            Refuse(Name + " 取值非法");
        }
        Result = Result * 10 + (Ch - '0');
    }
    return Result;
}

PbrArguments ParsePbrArguments(int32_t argc, const char* const* argv)
{
    if (argc <= 0 || argv == nullptr)
    {
        Refuse("缺少参数");
    }
    std::map<std::string, std::string> Given;
    // Names sit at odd indexes with their values right after: argc 5 visits 1 and 3. With argc 1
    // the loop is skipped and the check for required paths refuses the call.
    for (int32_t I = 1; I < argc; I += 2)
    {
        if (argv[I] == nullptr)
        {
            Refuse("参数为空指针");
        }
        const std::string Name = argv[I];
        if (!IsKnownName(Name))
        {
            Refuse("未知参数: " + Name);
        }
        // The next element is taken as the value whatever it looks like: in "--normal --threads"
        // the second text becomes the value of the first.
        if (I + 1 >= argc || argv[I + 1] == nullptr)
        {
            Refuse("参数缺少取值: " + Name);
        }
        if (Given.count(Name) != 0)
        {
            Refuse("参数重复: " + Name);
        }
        Given[Name] = argv[I + 1];
    }

    // Null means not given, which differs from given but empty: an empty "--normal" is refused
    // below, an omitted one keeps the default. The pointers stay valid because Given no longer
    // changes.
    const auto Find = [&](const char* Name) -> const std::string*
    {
        const auto It = Given.find(Name);
        return It == Given.end() ? nullptr : &It->second;
    };

    PbrArguments Args;
    if (const std::string* Value = Find("--texture_img_path"))
    {
        Args.texture_img_path = *Value;
    }
    if (const std::string* Value = Find("--output_pbr_dir"))
    {
        Args.output_pbr_dir = *Value;
    }
    // Here absent and empty are treated alike.
    if (Args.texture_img_path.empty() || Args.output_pbr_dir.empty())
    {
        Refuse("必需 --texture_img_path 与 --output_pbr_dir");
    }
    if (const std::string* Value = Find("--api_name"))
    {
        if (*Value != "pbr" && *Value != "mat_pbr")
        {
            Refuse("--api_name 只接受 pbr、mat_pbr");
        }
        Args.api_name = *Value;
    }
    // Taken without a check, so arbitrary text can arrive here.
    if (const std::string* Value = Find("--texture_type"))
    {
        Args.texture_type = *Value;
    }
    if (const std::string* Value = Find("--normal"))
    {
        if (*Value != "DX" && *Value != "GL")
        {
            Refuse("--normal 只接受 DX、GL");
        }
        Args.normal = *Value;
    }
    if (const std::string* Value = Find("--height_bits"))
    {
        const int32_t Bits = ParseSmallInt("--height_bits", *Value);
        if (Bits != 8 && Bits != 16)
        {
            Refuse("--height_bits 只接受 8、16");
        }
        Args.height_bits = Bits;
    }
    if (const std::string* Value = Find("--threads"))
    {
        const int32_t Threads = ParseSmallInt("--threads", *Value);
        // Zero is refused, so a 0 in the result can only mean that the option was not given.
        if (Threads < 1 || Threads > 64)
        {
            Refuse("--threads 取值 1–64");
        }
        Args.threads = Threads;
    }
    return Args;
}
} // namespace Orvantis
