// UTF-8 <-> UTF-16 conversion, strict (refuse the first bad sequence) or lenient (replace each with U+FFFD).
// Any thread.
#pragma once
#include "CoreTypes.h"
#include <cstddef>
#include <string>
#include <string_view>

enum class EUtfError
{
    None,
    InvalidLeadByte,   // a continuation byte, or a byte no UTF-8 sequence starts with (C0, C1, F5..FF)
    TruncatedSequence, // the text ends, or a non-continuation byte follows, before the sequence is complete
    OverlongEncoding,  // a code point written with more bytes than it needs
    EncodedSurrogate,  // U+D800..U+DFFF written as UTF-8
    CodePointTooLarge, // above U+10FFFF
    UnpairedSurrogate  // a UTF-16 high surrogate without its low one, or a low one on its own
};

// The result of a strict conversion. On failure Text is empty, ErrorOffset is the index (in bytes for
// UTF-8 input, in code units for UTF-16 input) where the first bad sequence starts.
template <typename TString> struct TUtfConversion
{
    TString Text;
    EUtfError Error = EUtfError::None;
    std::size_t ErrorOffset = 0;

    bool IsOk() const { return Error == EUtfError::None; }
    explicit operator bool() const { return IsOk(); }
};

namespace Utf
{
inline constexpr char16_t ReplacementCharacter = 0xFFFD;

TUtfConversion<std::u16string> Utf8ToUtf16Strict(std::string_view Text);
TUtfConversion<FString> Utf16ToUtf8Strict(std::u16string_view Text);

// Each bad sequence (a maximal prefix of a valid sequence, or one byte that starts none) and each unpaired
// surrogate becomes one U+FFFD; valid text converts exactly as the strict form does.
std::u16string Utf8ToUtf16Lenient(std::string_view Text);
FString Utf16ToUtf8Lenient(std::u16string_view Text);

bool IsValidUtf8(std::string_view Text);
// Appends the UTF-8 form of CodePoint (at most U+10FFFF; callers check surrogates themselves).
void AppendUtf8(FString& Out, char32_t CodePoint);
// English description of an error, for messages and logs.
const char* DescribeUtfError(EUtfError Error);
} // namespace Utf
