// Parameter file bytes, fingerprint and nesting check.
#include "ParameterFiles.h"

#include "RunnerErrors.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>

namespace QMAIRunner
{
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
} // namespace QMAIRunner
