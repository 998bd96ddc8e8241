// Wood parameter files: whole-file reads, fingerprint, and checks of every read value.
#include "WoodParams.h"

#include "RunnerErrors.h"

#include <opencv2/core.hpp>
#include <openssl/evp.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace WoodRouting
{
namespace
{
double ReadNumber(const cv::FileNode& Node)
{
    if (!Node.isInt() && !Node.isReal())
        throw LoadError("Invalid numeric parameter");
    const double Value =
        Node.isInt() ? static_cast<double>(static_cast<int>(Node)) : static_cast<double>(Node);
    if (!std::isfinite(Value))
        throw LoadError("Invalid numeric parameter");
    return Value;
}

cv::FileStorage OpenJson(const std::string& Bytes)
{
    return cv::FileStorage(Bytes,
                           cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_JSON);
}
} // namespace

std::string ReadWholeFile(const std::filesystem::path& Path)
{
    // A folder opens as a stream on Linux and only fails on the first read, where the standard
    // library throws instead of setting the bad bit: every way of not getting the bytes is one error.
    std::error_code Ignored;
    if (std::filesystem::is_directory(Path, Ignored))
        throw LoadError("Cannot open " + Path.string());
    std::ifstream Stream(Path, std::ios::binary);
    if (!Stream)
        throw LoadError("Cannot open " + Path.string());
    try
    {
        std::string Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
        if (Stream.bad())
            throw LoadError("Cannot open " + Path.string());
        return Bytes;
    }
    catch (const std::ios_base::failure&)
    {
        throw LoadError("Cannot open " + Path.string());
    }
}

bool IsJsonNestingWithin(const std::string& Text, int MaxDepth)
{
    int Depth = 0;
    bool bInString = false;
    for (size_t Index = 0; Index < Text.size(); ++Index)
    {
        const char C = Text[Index];
        if (bInString)
        {
            if (C == '\\')
                ++Index; // the escaped byte cannot end the string
            else if (C == '"')
                bInString = false;
        }
        else if (C == '"')
            bInString = true;
        else if (C == '[' || C == '{')
        {
            if (++Depth > MaxDepth)
                return false;
        }
        else if ((C == ']' || C == '}') && Depth > 0)
            --Depth;
    }
    return true;
}

std::string ParamsFingerprint(const std::string& First, const std::string& Second)
{
    const std::string Joined = First + Second;
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestSize = 0;
    if (EVP_Digest(Joined.data(), Joined.size(), Digest, &DigestSize, EVP_sha256(), nullptr) != 1 ||
        DigestSize < 4)
        throw LoadError("SHA256 failed");
    static const char Hex[] = "0123456789abcdef";
    std::string Text;
    for (int Index = 0; Index < 4; ++Index)
    {
        Text.push_back(Hex[Digest[Index] >> 4]);
        Text.push_back(Hex[Digest[Index] & 0x0F]);
    }
    return Text;
}

std::shared_ptr<const Params> LoadWoodParams(const std::filesystem::path& DataDir)
{
    const std::string GateBytes = ReadWholeFile(DataDir / "gate_params.json");
    const std::string P2Bytes = ReadWholeFile(DataDir / "p2_params.json");
    return ParseWoodParams(GateBytes, P2Bytes);
}

std::shared_ptr<const Params> ParseWoodParams(const std::string& GateBytes, const std::string& P2Bytes)
{
    auto Result = std::make_shared<Params>();
    Result->algo_version = ParamsFingerprint(GateBytes, P2Bytes);
    if (!IsJsonNestingWithin(GateBytes))
        throw LoadError("Invalid gate_params.json");
    if (!IsJsonNestingWithin(P2Bytes))
        throw LoadError("Invalid p2_params.json");

    cv::FileStorage Gate = OpenJson(GateBytes);
    cv::FileStorage P2 = OpenJson(P2Bytes);

    const cv::FileNode Routing = Gate["routing"];
    Result->blue_max = ReadNumber(Routing["blue_max"]);
    Result->fine_min = ReadNumber(Routing["fine_min"]);
    Result->persistence_max = ReadNumber(Routing["persistence_max"]);

    const cv::FileNode Version = Gate["version"];
    const std::string VersionText = Version.isString() ? static_cast<std::string>(Version) : std::string();
    if (VersionText != "M5a-r1" && VersionText != "M5b-r2" && VersionText != "M5b-r3")
        throw LoadError("Invalid gate_params.json");

    Result->T = ReadNumber(P2["T"]);
    Result->c = ReadNumber(P2["c"]);
    Result->k = ReadNumber(P2["k"]);
    Result->flip_skew = ReadNumber(P2["flip_skew"]);
    Result->flip_tile_share = ReadNumber(P2["flip_tile_share"]);
    Result->a_max = ReadNumber(P2["a_max"]);
    Result->along_step = ReadNumber(P2["along_step"]);
    Result->tilt_tolerance = ReadNumber(P2["tilt_tolerance"]);

    const Params& P = *Result;
    const bool bValid = P.T > 0 && P.T < 1 && P.c > 0 && P.flip_tile_share >= 0 && P.flip_tile_share <= 1 &&
                        P.a_max > 0 && P.along_step > 0 && P.tilt_tolerance > 0;
    if (!bValid)
        throw LoadError("Invalid p2_params.json");
    return Result;
}
} // namespace WoodRouting
