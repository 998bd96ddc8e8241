// Result line bytes and their single write.
#include "ResultLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
