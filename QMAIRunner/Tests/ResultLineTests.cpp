// Result line bytes and their single write.
#include "ResultLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace QMAIRunner;

TEST(ResultLine, BytesTable)
{
    struct FCase
    {
        const char* Name;
        int Code;
        std::string Message;
        std::string Expected;
    };
    const FCase Cases[] = {
        {"success", 0, "", "\nQMAI_RESULT 0 \n"},
        {"cancelled", 7, "已取消", "\nQMAI_RESULT 7 已取消\n"},
        {"line breaks become spaces", 5, "a\r\nb\nc\rd", "\nQMAI_RESULT 5 a  b c d\n"},
        {"negative code", -12, "x", "\nQMAI_RESULT -12 x\n"},
        {"two-digit code", 10, "y", "\nQMAI_RESULT 10 y\n"},
        {"other control bytes unchanged", 6, std::string("t\tz\0w", 5),
         std::string("\nQMAI_RESULT 6 t\tz\0w\n", 21)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FormatResultLine(Case.Code, Case.Message), Case.Expected);
    }
}

TEST(ResultLine, CutsTheMessageBeforeTheCharacterThatCrossesTheLimit)
{
    const std::string Prefix = "\nQMAI_RESULT 6 ";
    const auto Shown = [&](const std::string& Message)
    {
        const std::string Line = FormatResultLine(6, Message);
        EXPECT_EQ(Line.rfind(Prefix, 0), 0u);
        EXPECT_EQ(Line.back(), '\n');
        return Line.substr(Prefix.size(), Line.size() - Prefix.size() - 1);
    };
    const std::string Limit(MaxResultMessageBytes, 'a');
    EXPECT_EQ(Shown(Limit), Limit) << "a message of exactly the limit stays whole";
    EXPECT_EQ(Shown(Limit + "b"), Limit);
    // Three-byte characters: 341 fit (1023 bytes) and the 342nd, which would end at 1026, goes.
    std::string Wide;
    for (int I = 0; I < 400; ++I)
        Wide += "错";
    EXPECT_EQ(Shown(Wide), Wide.substr(0, 1023));
    // A four-byte character that starts at byte 1022 goes as a whole; one ending at 1024 stays.
    EXPECT_EQ(Shown(std::string(1022, 'x') + "\xF0\x9F\x98\x80" + "y"), std::string(1022, 'x'));
    EXPECT_EQ(Shown(std::string(1020, 'x') + "\xF0\x9F\x98\x80" + "y"),
              std::string(1020, 'x') + "\xF0\x9F\x98\x80");
    // Bytes that are no UTF-8 at all are cut at the limit.
    EXPECT_EQ(Shown(std::string(2000, '\x80')), std::string(1024, '\x80'));
    // Line breaks inside the kept part still become spaces.
    EXPECT_EQ(Shown(std::string(1030, '\n')), std::string(1024, ' '));
}

TEST(ResultLine, WritesOnceAndReturnsTheCode)
{
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    EXPECT_EQ(WriteResultLine(Pipe[1], 3, "p: Cannot decode\nalbedo.png"), 3);
    ::close(Pipe[1]);
    char Buffer[256];
    const ssize_t Count = ::read(Pipe[0], Buffer, sizeof(Buffer));
    ::close(Pipe[0]);
    ASSERT_GT(Count, 0);
    EXPECT_EQ(std::string(Buffer, static_cast<size_t>(Count)),
              "\nQMAI_RESULT 3 p: Cannot decode albedo.png\n");
}
