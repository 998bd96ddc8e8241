// Recursive-descent JSON reader: byte offsets in its errors, strict whitespace, from_chars numbers.
#include "JsonReader.h"

#include "Failure.h"
#include "FileIo.h"
#include "Utf8.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace Orvantis
{
namespace
{
// Picks the shortest UTF-8 form that holds the code point, lead byte first: U+00E9 becomes C3 A9
// and U+20AC becomes E2 82 AC. ParseString passes at most 0x10FFFF, so four bytes are enough.
void AppendUtf8(std::string& Out, uint32_t CodePoint)
{
    if (CodePoint < 0x80)
    {
        Out += static_cast<char>(CodePoint);
    }
    else if (CodePoint < 0x800)
    {
        Out += static_cast<char>(0xC0 | (CodePoint >> 6));
        Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    }
    else if (CodePoint <= 0xFFFF)
    {
        // A lone surrogate is written as its three-byte form.
        Out += static_cast<char>(0xE0 | (CodePoint >> 12));
        Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    }
    else
    {
        Out += static_cast<char>(0xF0 | (CodePoint >> 18));
        Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
    }
}

// Gives -1 for a character that is no hex digit, which callers test before using the value:
// ParseHex4 raises, while the surrogate lookahead in ParseString just gives up the join.
int HexDigitValue(char Ch)
{
    if (Ch >= '0' && Ch <= '9')
    {
        return Ch - '0';
    }
    if (Ch >= 'a' && Ch <= 'f')
    {
        return Ch - 'a' + 10;
    }
    if (Ch >= 'A' && Ch <= 'F')
    {
        return Ch - 'A' + 10;
    }
    return -1;
}
} // namespace

void JsonReader::SkipSpace()
{
    while (Position < Text.size())
    {
        const char Ch = Text[Position];
        if (Ch != ' ' && Ch != '\t' && Ch != '\r' && Ch != '\n')
        {
            return;
        }
        ++Position;
    }
}

// The position is an offset into Text, so it does not count a byte-order mark that
// ParseJsonDocument dropped.
void JsonReader::Fail() const
{
    throw std::runtime_error("JSON 格式错误，位置 " + std::to_string(Position));
}

// Does no bounds check of its own; ParseString first makes sure that four bytes remain. "004A"
// accumulates as 0, 0, 4, 4 * 16 + 10 = 74.
uint32_t JsonReader::ParseHex4()
{
    uint32_t Value = 0;
    for (int I = 0; I < 4; ++I)
    {
        const int Digit = HexDigitValue(Text[Position + I]);
        if (Digit < 0)
        {
            // Reported like the standard conversion does for a non-numeric text.
            throw std::invalid_argument("stoi");
        }
        Value = Value * 16 + static_cast<uint32_t>(Digit);
    }
    // Moved only after four good digits, so a bad one leaves the position at the start of the
    // group.
    Position += 4;
    return Value;
}

std::string JsonReader::ParseString()
{
    // This test also rejects a trailing comma in an object, since ParseValue comes here for the
    // next name and finds '}' instead of a quote.
    if (Peek() != '"')
    {
        Fail();
    }
    ++Position;
    std::string Out;
    while (Position < Text.size() && Text[Position] != '"')
    {
        const char Ch = Text[Position++];
        if (Ch != '\\')
        {
            // Bytes outside an escape are copied unchanged, so multi-byte UTF-8 sequences pass
            // through as they stand.
            Out += Ch;
        }
        else
        {
            if (Position >= Text.size())
            {
                Fail();
            }
            const char Escape = Text[Position++];
            switch (Escape)
            {
            case '"':
            case '\\':
            case '/':
                Out += Escape;
                break;
            case 'b':
                Out += '\x08';
                break;
            case 'f':
                Out += '\x0C';
                break;
            case 'n':
                Out += '\x0A';
                break;
            case 'r':
                Out += '\x0D';
                break;
            case 't':
                Out += '\x09';
                break;
            case 'u':
            {
                // Position cannot exceed the text size here, so the unsigned subtraction does not
                // wrap.
                if (Text.size() - Position < 4)
                {
                    Fail();
                }
                // Marks the first hex digit, because ParseHex4 moves Position. Ten bytes from here
                // cover four digits, the next backslash and u, and four more digits, which keeps
                // the lookahead below inside the text.
                const uint64_t First = Position;
                uint32_t CodePoint = ParseHex4();
                // Join a pair only when the second escape really is a low surrogate; otherwise the
                // high surrogate stands alone and the next escape is read on its own.
                if (CodePoint >= 0xD800 && CodePoint <= 0xDBFF && Text.size() - First >= 10 &&
                    Text[Position] == '\\' && Text[Position + 1] == 'u')
                {
                    uint32_t Second = 0;
                    bool bHex = true;
                    for (int I = 0; I < 4; ++I)
                    {
                        const int Digit = HexDigitValue(Text[Position + 2 + I]);
                        // One bad digit clears the flag for good. It counts as 0 in the sum, so -1
                        // is never cast to unsigned, and the sum is ignored once the flag is
                        // false.
                        bHex = bHex && Digit >= 0;
                        Second = Second * 16 + static_cast<uint32_t>(Digit < 0 ? 0 : Digit);
                    }
                    if (bHex && Second >= 0xDC00 && Second <= 0xDFFF)
                    {
                        Position += 6;
                        // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + 0x3D
                        // * 0x400 + 0x200 = 0x1F600, which AppendUtf8 writes as F0 9F 98 80.
                        CodePoint = 0x10000 + (CodePoint - 0xD800) * 0x400 + (Second - 0xDC00);
                    }
                }
                AppendUtf8(Out, CodePoint);
                break;
            }
            default:
                Fail();
            }
        }
        if (Position >= Text.size())
        {
            Fail(); // unterminated string
        }
    }
    if (Position >= Text.size())
    {
        Fail();
    }
    ++Position;
    return Out;
}

// Chooses the kind of value from its first character and recurses for members and elements.
// Position ends just past the value, so whatever follows is left to the caller to judge.
JsonValue JsonReader::ParseValue()
{
    SkipSpace();
    if (Position >= Text.size())
    {
        Fail();
    }
    JsonValue Result;
    const char Ch = Text[Position];
    if (Ch == '{' || Ch == '[')
    {
        // Tested before the increment: a failure here leaves Depth as it was, and the guard below
        // does not exist yet, so nothing is undone twice. With Depth at 511 one more level still
        // opens; at 512 it fails.
        if (Depth >= MaxDepth)
        {
            Fail();
        }
        ++Depth;
    }
    // Closes the level on every way out, a failure included.
    struct FLevelGuard
    {
        int* Depth;
        ~FLevelGuard()
        {
            if (Depth != nullptr)
            {
                --*Depth;
            }
        }
    } const Level{Ch == '{' || Ch == '[' ? &Depth : nullptr};
    if (Ch == '{')
    {
        Result.kind = JsonValue::EKind::Object;
        ++Position;
        SkipSpace();
        // Peek yields a zero character at the end of the text, so a truncated object matches none
        // of the expected characters and ends in Fail.
        if (Peek() == '}')
        {
            ++Position;
            return Result;
        }
        while (true)
        {
            SkipSpace();
            std::string Name = ParseString();
            SkipSpace();
            if (Peek() != ':')
            {
                Fail();
            }
            ++Position;
            // The right side of an assignment is evaluated first in C++17, so the value is parsed
            // before Name is moved into the map, and a failing value adds no member.
            Result.object[std::move(Name)] = ParseValue();
            SkipSpace();
            if (Peek() == ',')
            {
                ++Position;
                continue;
            }
            if (Peek() == '}')
            {
                ++Position;
                return Result;
            }
            Fail();
        }
    }
    if (Ch == '[')
    {
        Result.kind = JsonValue::EKind::Array;
        ++Position;
        SkipSpace();
        if (Peek() == ']')
        {
            ++Position;
            return Result;
        }
        while (true)
        {
            // A value is required after a comma: in [1,] the closing bracket falls through to the
            // number branch and fails there.
            Result.array.push_back(ParseValue());
            SkipSpace();
            if (Peek() == ',')
            {
                ++Position;
                continue;
            }
            if (Peek() == ']')
            {
                ++Position;
                return Result;
            }
            Fail();
        }
    }
    if (Ch == '"')
    {
        Result.kind = JsonValue::EKind::String;
        Result.string = ParseString();
        return Result;
    }
    const size_t Remaining = Text.size() - Position;
    if (Remaining >= 4 && Text.compare(Position, 4, "true") == 0)
    {
        Result.kind = JsonValue::EKind::Boolean;
        Result.boolean = true;
        Position += 4;
        return Result;
    }
    if (Remaining >= 5 && Text.compare(Position, 5, "false") == 0)
    {
        Result.kind = JsonValue::EKind::Boolean;
        Position += 5;
        return Result;
    }
    if (Remaining >= 4 && Text.compare(Position, 4, "null") == 0)
    {
        // Result already has the Null kind, so only the position moves.
        Position += 4;
        return Result;
    }
    const char* Begin = Text.data() + Position;
    double Number = 0.0;
    // Text that matched no branch above ends here too. The conversion ignores the locale, accepts
    // no leading plus sign, and reports a number too large for a double, such as 1e999, as an
    // error.
    const std::from_chars_result Parsed = std::from_chars(Begin, Text.data() + Text.size(), Number);
    if (Parsed.ec != std::errc() || Parsed.ptr == Begin)
    {
        Fail();
    }
    Position += static_cast<uint64_t>(Parsed.ptr - Begin);
    Result.kind = JsonValue::EKind::Number;
    Result.number = Number;
    return Result;
}

JsonValue ParseJsonDocument(const std::vector<uint8_t>& Bytes, const std::string& PathUtf8)
{
    size_t Skip = 0;
    if (Bytes.size() >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF)
    {
        Skip = 3;
    }
    JsonValue Value;
    try
    {
        JsonReader Reader(std::string(Bytes.begin() + static_cast<std::ptrdiff_t>(Skip), Bytes.end()));
        Value = Reader.ParseValue();
    }
    catch (const Failure&)
    {
        // Passed on unchanged, so that the general handler below does not replace its result code
        // and message.
        throw;
    }
    catch (const std::exception& Error)
    {
        // Memory exhaustion while parsing is reported like a format error too.
        throw Failure(ResultCode::LoadFailure, PathUtf8 + ": " + Error.what());
    }
    if (Value.kind != JsonValue::EKind::Object)
    {
        throw Failure(ResultCode::LoadFailure, PathUtf8 + ": 顶层不是对象");
    }
    return Value;
}

JsonValue ReadJsonFile(const std::filesystem::path& Path)
{
    std::vector<uint8_t> Bytes;
    if (!ReadFileBytes(Path, Bytes))
    {
        throw Failure(ResultCode::LoadFailure, "缺少或无法读取: " + WideToUtf8(Path));
    }
    return ParseJsonDocument(Bytes, WideToUtf8(Path));
}

// The pointer refers into Object, so it is good only while Object lives and keeps that member. A
// value of another kind has an empty map and gives null.
const JsonValue* FindMember(const JsonValue& Object, const std::string& Name)
{
    const auto It = Object.object.find(Name);
    return It == Object.object.end() ? nullptr : &It->second;
}

// A missing member and one that is not a string both give an empty string; use FindMember where
// the difference matters.
std::string GetStringMember(const JsonValue& Object, const std::string& Name)
{
    const JsonValue* Member = FindMember(Object, Name);
    return Member != nullptr && Member->kind == JsonValue::EKind::String ? Member->string : std::string();
}
} // namespace Orvantis
