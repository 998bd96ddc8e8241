// The library's own small JSON reader for its data files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Orvantis
{
struct JsonValue
{
    enum class EKind : uint8_t
    {
        Null = 0,
        Boolean = 1,
        Number = 2,
        String = 3,
        Object = 4,
        Array = 5,
    };

    EKind kind = EKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;                      // UTF-8 bytes after unescaping
    std::map<std::string, JsonValue> object; // byte-wise ordered; the last duplicate wins
    std::vector<JsonValue> array;
};

class JsonReader
{
public:
    // Arrays and objects nest at most this deep, as in the engine's reader; a deeper one fails
    // like any format error, at the bracket that opens the level too many.
    static constexpr int MaxDepth = 512;

    explicit JsonReader(std::string InText) : Text(std::move(InText)) {}

    // One value at the current position; raises std::runtime_error("JSON 格式错误，位置 " + offset).
    JsonValue ParseValue();
    std::string ParseString();
    void SkipSpace();
    [[noreturn]] void Fail() const;
    uint64_t GetPosition() const { return Position; }

private:
    char Peek() const { return Position < Text.size() ? Text[Position] : '\0'; }
    uint32_t ParseHex4(); // the four bytes at the position, which must exist

    std::string Text;
    uint64_t Position = 0;
    int Depth = 0; // open arrays and objects around the current position
};

// Parses Bytes (a byte-order mark is dropped) as the file at PathUtf8; the top level must be an object.
// Raises Failure(LoadFailure, PathUtf8 + ": " + reason) on malformed text.
JsonValue ParseJsonDocument(const std::vector<uint8_t>& Bytes, const std::string& PathUtf8);

// Reads and parses one data file; raises Failure(LoadFailure, "缺少或无法读取: " + path) when unreadable.
JsonValue ReadJsonFile(const std::filesystem::path& Path);

// Member lookups on an object value.
const JsonValue* FindMember(const JsonValue& Object, const std::string& Name);
std::string GetStringMember(const JsonValue& Object, const std::string& Name);
} // namespace Orvantis
