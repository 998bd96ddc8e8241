// The file-backed clipboard: formats as files, a failed copy keeps the previous one.
#include "HAL/PlatformClipboard.h"

#include "TempFolder.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace
{
// The span only points into Text. A temporary made from a literal lives to the end of the calling
// expression, which is long enough for a SetData call but not for a span kept in a variable.
std::span<const uint8> Bytes(const std::string& Text)
{
    return std::span<const uint8>(reinterpret_cast<const uint8*>(Text.data()), Text.size());
}
} // namespace

TEST(PlatformClipboard, TextRoundTripsThroughItsFile)
{
    FTempFolder Temp("ClipboardTest");
    FScopedClipboardFolderOverride Override(Temp.Path("clipboard"));
    // The old value shows that a paste with no text file clears its output instead of leaving it
    // alone.
    FString Pasted = "stale";
    FPlatformClipboard::ClipboardPaste(Pasted);
    EXPECT_EQ(Pasted, "");
    ASSERT_TRUE(FPlatformClipboard::ClipboardCopy("复制 text"));
    FPlatformClipboard::ClipboardPaste(Pasted);
    EXPECT_EQ(Pasted, "复制 text");
    EXPECT_EQ(Temp.Read("clipboard/text.txt"), "复制 text");
}

TEST(PlatformClipboard, NewCopyReplacesOtherFormatsOnlyWhenItLands)
{
    FTempFolder Temp("ClipboardTest");
    FScopedClipboardFolderOverride Override(Temp.Path("clipboard"));
    ASSERT_TRUE(FPlatformClipboard::ClipboardCopy("old text"));
    {
        // Only the step that stores the data fails. Empty has succeeded by then, so the checks
        // after this block show that emptying alone does not delete the old text.
        FScopedClipboardStepFailure Failure("SetClipboardData(CF_DIB)", EIO);
        int32 Error = 0;
        auto Session = FPlatformClipboard::Open(Error);
        ASSERT_NE(Session, nullptr);
        ASSERT_TRUE(Session->Empty(Error));
        EXPECT_FALSE(Session->SetData(EClipboardFormat::DIB, Bytes("dib"), Error));
        EXPECT_EQ(Error, EIO);
        // Closing succeeds although the session stored nothing; the error belonged to SetData
        // alone.
        EXPECT_TRUE(Session->Close(Error));
    }
    EXPECT_EQ(Temp.Read("clipboard/text.txt"), "old text");
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("clipboard/CF_DIB.bin")));

    int32 Error = 0;
    auto Session = FPlatformClipboard::Open(Error);
    ASSERT_NE(Session, nullptr);
    ASSERT_TRUE(Session->Empty(Error));
    ASSERT_TRUE(Session->SetData(EClipboardFormat::DIB, Bytes("dib"), Error));
    ASSERT_TRUE(Session->Close(Error));
    std::vector<uint8> Read;
    ASSERT_TRUE(FPlatformClipboard::ReadFormat(EClipboardFormat::DIB, Read));
    EXPECT_EQ(std::string(Read.begin(), Read.end()), "dib");
    // Once the new format has landed, the text of the earlier copy is gone, so a paste cannot mix
    // two copies.
    EXPECT_FALSE(std::filesystem::exists(Temp.Path("clipboard/text.txt")));
}

TEST(PlatformClipboard, FailingStepsReportTheirError)
{
    FTempFolder Temp("ClipboardTest");
    FScopedClipboardFolderOverride Override(Temp.Path("clipboard"));
    {
        FScopedClipboardStepFailure Failure("OpenClipboard", EACCES);
        int32 Error = 0;
        EXPECT_EQ(FPlatformClipboard::Open(Error), nullptr);
        EXPECT_EQ(Error, EACCES);
        // ClipboardCopy goes through the same open step, so it reports failure rather than writing
        // the text without a session.
        EXPECT_FALSE(FPlatformClipboard::ClipboardCopy("x"));
    }
    {
        // Opening still works here; the error shows up only when the session is closed, so callers
        // have to check the result of Close too.
        FScopedClipboardStepFailure Failure("CloseClipboard", EBADF);
        int32 Error = 0;
        auto Session = FPlatformClipboard::Open(Error);
        ASSERT_NE(Session, nullptr);
        EXPECT_FALSE(Session->Close(Error));
        EXPECT_EQ(Error, EBADF);
    }
    // A clipboard folder that is a file cannot be opened.
    Temp.Write("file", "x");
    // This override nests inside the first one and is destroyed before it, as it was declared
    // later.
    FScopedClipboardFolderOverride FileOverride(Temp.Path("file"));
    int32 Error = 0;
    EXPECT_EQ(FPlatformClipboard::Open(Error), nullptr);
    // Only a non-zero value is required, because the exact errno depends on which file system call
    // fails first.
    EXPECT_NE(Error, 0);
}
