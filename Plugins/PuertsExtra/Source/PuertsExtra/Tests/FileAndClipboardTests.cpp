// UFS text files, UClipboardUtil (text and the bitmap blocks of an image copy) and UParseWrap.
#include "FileSystemLibrary.h"

#include "GameWindowTestEngine.h"

#include "Engine/Texture2D.h"
#include "HAL/PlatformClipboard.h"
#include "Logging/LogCapture.h"
#include "Misc/CommandLine.h"
#include "TempFolder.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace
{
// Builds a little-endian number by starting at the highest byte and shifting it up as lower ones
// follow: bytes 40, 0, 0, 0 give 40. Offset + Size must stay within Bytes, since the index is not
// checked, and Size may be at most 4 to fit the result.
uint32 ReadLE(const std::vector<uint8>& Bytes, size_t Offset, int32 Size)
{
    uint32 Value = 0;
    for (int32 Byte = Size - 1; Byte >= 0; --Byte)
    {
        Value = Value << 8 | Bytes[Offset + static_cast<size_t>(Byte)];
    }
    return Value;
}

// A 2 x 3 BGRA texture whose pixel (x, y) is (B = x, G = y, R = 10 * y + x, A = 200).
UTexture2D* MakeTexture()
{
    UTexture2D* Texture = UTexture2D::CreateTransient(2, 3, PF_B8G8R8A8);
    FByteBulkData& Bulk = Texture->GetPlatformData()->Mips[0].BulkData;
    uint8* Pixels = static_cast<uint8*>(Bulk.Lock(LOCK_READ_WRITE));
    for (int32 Y = 0; Y < 3; ++Y)
    {
        for (int32 X = 0; X < 2; ++X)
        {
            // Rows are packed without padding, 8 bytes each. Pixel (1, 2) starts at byte (2 * 2 +
            // 1) * 4 = 20 and holds 1, 2, 21, 200, so a swapped row, column or channel shows up as
            // a wrong value.
            uint8* Pixel = Pixels + (Y * 2 + X) * 4;
            Pixel[0] = static_cast<uint8>(X);
            Pixel[1] = static_cast<uint8>(Y);
            Pixel[2] = static_cast<uint8>(10 * Y + X);
            Pixel[3] = 200;
        }
    }
    // The lock has to be released here, because WriteImage refuses a texture whose pixels are
    // still locked.
    Bulk.Unlock();
    return Texture;
}

// Gives each test a clipboard folder of its own. Folder takes its path from Temp, so Temp must be
// declared first; it is then also destroyed last, after the override has ended.
class ClipboardImageTest : public testing::Test
{
protected:
    FTempFolder Temp{"ClipboardImageTest"};
    FScopedClipboardFolderOverride Folder{Temp.Path("clipboard")};
};
} // namespace

TEST(FileFunctions, SaveLoadRenameUnlink)
{
    FTempFolder Temp("FileFunctionsTest");
    const std::string File = Temp.Path("note.txt");
    // A file that does not exist reads as empty text, the same result as for a folder below, so
    // the return value alone cannot tell a failure from an empty file.
    EXPECT_EQ(UFS::LoadString(File), "");
    ASSERT_TRUE(UFS::SaveString(File, "第一 version"));
    EXPECT_EQ(UFS::LoadString(File), "第一 version");
    ASSERT_TRUE(UFS::SaveString(File, "second"));
    EXPECT_EQ(UFS::LoadString(File), "second");

    // A folder where the file should be: the write fails and nothing is left behind.
    std::filesystem::create_directory(Temp.Path("folder"));
    EXPECT_FALSE(UFS::SaveString(Temp.Path("folder"), "x"));
    EXPECT_TRUE(std::filesystem::is_directory(Temp.Path("folder")));
    EXPECT_EQ(UFS::LoadString(Temp.Path("folder")), "");
    EXPECT_FALSE(UFS::SaveString(Temp.Path("missing/dir/x.txt"), "x"));
    EXPECT_FALSE(UFS::SaveString("", "x"));
    // The two entries are note.txt and the folder. A temporary file left by one of the failed
    // saves would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp.Path()),
                            std::filesystem::directory_iterator()),
              2);

    const std::string Other = Temp.Write("other.txt", "other");
    // Renaming onto an existing file is refused rather than replacing it, and both files keep
    // their text.
    EXPECT_FALSE(UFS::RenameEx(File, Other));
    EXPECT_EQ(UFS::LoadString(File), "second");
    EXPECT_EQ(UFS::LoadString(Other), "other");
    EXPECT_FALSE(UFS::RenameEx(Temp.Path("absent.txt"), Temp.Path("new.txt")));
    EXPECT_TRUE(UFS::RenameEx(File, Temp.Path("moved.txt")));
    EXPECT_EQ(UFS::LoadString(Temp.Path("moved.txt")), "second");
    EXPECT_FALSE(std::filesystem::exists(File));

    EXPECT_TRUE(UFS::Unlink(Temp.Path("moved.txt")));
    EXPECT_FALSE(UFS::Unlink(Temp.Path("moved.txt")));
}

TEST(ParseWrap, SwitchesAndValues)
{
    EXPECT_TRUE(UParseWrap::Param("-game -Windowed", "windowed"));
    EXPECT_FALSE(UParseWrap::Param("-game", "Windowed"));
    struct FCase
    {
        const char* Args;
        bool Expected;
    };
    // The key is passed with its equals sign and matches in either letter case. The values true, 1
    // and Yes count as true; an unknown word gives false just as a missing key does.
    for (const FCase& Case :
         {FCase{"-Debug=true", true}, FCase{"-Debug=1", true}, FCase{"-debug=Yes", true},
          FCase{"-Debug=false", false}, FCase{"-Debug=maybe", false}, FCase{"-Other=true", false}})
    {
        SCOPED_TRACE(Case.Args);
        EXPECT_EQ(UParseWrap::GetBoolValue(Case.Args, "Debug="), Case.Expected);
    }
    // Starts with a marker text to show that a failed lookup leaves the output argument untouched.
    FString Value = "kept";
    EXPECT_FALSE(UParseWrap::GetStringValue("-A=1", "B=", Value));
    EXPECT_EQ(Value, "kept");
    // The quotes keep the space inside the value and are not part of the result.
    EXPECT_TRUE(UParseWrap::GetStringValue("-Map=\"My Room\" -B=2", "Map=", Value));
    EXPECT_EQ(Value, "My Room");
    // The command line is shared by the whole process, so it is saved here and put back at the end
    // for the tests that follow.
    const FString Old = FCommandLine::Get();
    FCommandLine::Set("-DialogAnswers=a.json -game");
    EXPECT_EQ(UParseWrap::GetCmdArgs(), "-DialogAnswers=a.json -game");
    FCommandLine::Set(Old);
}

// Text needs no engine or window, unlike an image copy; it is stored as UTF-8 in text.txt of the
// overridden folder.
TEST_F(ClipboardImageTest, TextGoesThroughTheClipboardFile)
{
    UClipboardUtil::Write("剪贴板");
    EXPECT_EQ(UClipboardUtil::Read(), "剪贴板");
    EXPECT_EQ(Temp.Read("clipboard/text.txt"), "剪贴板");
}

TEST_F(ClipboardImageTest, TwoByThreeTextureGivesTheSixtyFourByteBlock)
{
    FGameWindowTestEngine Engine;
    // Puts text on the clipboard first, so that the last check can show the image copy removed it.
    UClipboardUtil::Write("previous text");
    FScopedLogCapture Log;
    ASSERT_TRUE(UClipboardUtil::WriteImage(MakeTexture()));
    EXPECT_TRUE(Log.Contains("Copied 2x3 image to clipboard."));

    std::vector<uint8> Dib;
    ASSERT_TRUE(FPlatformClipboard::ReadFormat(EClipboardFormat::DIB, Dib));
    // 40 header bytes plus 2 * 3 pixels of 4 bytes make 64.
    ASSERT_EQ(Dib.size(), 64u);
    // The fields follow the Windows BITMAPINFOHEADER layout: header size, width, height, planes,
    // bits per pixel, compression and image size in bytes, here 2 * 3 * 4 = 24. The positive
    // height is what declares the rows as bottom-up.
    EXPECT_EQ(ReadLE(Dib, 0, 4), 40u);
    EXPECT_EQ(ReadLE(Dib, 4, 4), 2u);
    EXPECT_EQ(ReadLE(Dib, 8, 4), 3u);
    EXPECT_EQ(ReadLE(Dib, 12, 2), 1u);
    EXPECT_EQ(ReadLE(Dib, 14, 2), 32u);
    EXPECT_EQ(ReadLE(Dib, 16, 4), 0u);
    EXPECT_EQ(ReadLE(Dib, 20, 4), 24u);
    for (size_t Offset = 24; Offset < 40; ++Offset)
    {
        EXPECT_EQ(Dib[Offset], 0u);
    }
    // Bottom-up: the block's first row is the texture's last (y = 2).
    for (int32 Row = 0; Row < 3; ++Row)
    {
        const int32 TextureRow = 2 - Row;
        for (int32 X = 0; X < 2; ++X)
        {
            // Row counts in the block and TextureRow in the texture. For Row 0 and X 1 the pixel
            // is at byte 44 and must hold texture pixel (1, 2), which is 1, 2, 21, 200.
            const size_t At = 40 + static_cast<size_t>((Row * 2 + X) * 4);
            EXPECT_EQ(Dib[At + 0], X);
            EXPECT_EQ(Dib[At + 1], TextureRow);
            EXPECT_EQ(Dib[At + 2], 10 * TextureRow + X);
            EXPECT_EQ(Dib[At + 3], 200);
        }
    }
    std::vector<uint8> Bitmap;
    ASSERT_TRUE(FPlatformClipboard::ReadFormat(EClipboardFormat::Bitmap, Bitmap));
    ASSERT_EQ(Bitmap.size(), 64u);
    // The bitmap block shares the header but stores its rows top-down. Byte 41 is the green of the
    // first row, y = 0, and byte 57 = 40 + 2 * 8 + 1 is the green of the third, y = 2. In the DIB
    // block these two would be swapped.
    EXPECT_TRUE(std::equal(Bitmap.begin(), Bitmap.begin() + 40, Dib.begin()));
    EXPECT_EQ(Bitmap[40 + 1], 0u);
    EXPECT_EQ(Bitmap[40 + 2 * 8 + 1], 2u);
    // The image replaced the text.
    EXPECT_EQ(UClipboardUtil::Read(), "");
}

TEST_F(ClipboardImageTest, RefusedTexturesNameTheirReason)
{
    // A window is present, so the refusals below come from the textures themselves.
    FGameWindowTestEngine Engine;
    UTexture2D* Float = UTexture2D::CreateTransient(2, 2, PF_FloatRGBA);
    UTexture2D* NoMips = MakeTexture();
    NoMips->GetPlatformData()->Mips.clear();
    UTexture2D* Mismatch = MakeTexture();
    // The mip now claims 2 x 4 pixels, 32 bytes, while its bulk data still holds 24.
    Mismatch->GetPlatformData()->Mips[0].SizeY = 4;
    UTexture2D* Huge = MakeTexture();
    // 40000 * 40000 * 4 is 6.4 billion bytes, more than the header's 32-bit size field can hold.
    // The bulk data does not match these dimensions either, so the expected message also fixes
    // that the size limit is tested before the mismatch.
    Huge->GetPlatformData()->Mips[0].SizeX = 40000;
    Huge->GetPlatformData()->Mips[0].SizeY = 40000;
    UTexture2D* Locked = MakeTexture();
    // This lock stays held through the loop so that WriteImage cannot get its own; it is released
    // after the last case.
    Locked->GetPlatformData()->Mips[0].BulkData.Lock(LOCK_READ_WRITE);
    struct FCase
    {
        const char* Name;
        UTexture2D* Texture;
        const char* Text;
    };
    const FCase Cases[] = {
        {"null", nullptr, "Copy requires a BGRA8 texture with platform data."},
        {"float format", Float, "Copy requires a BGRA8 texture with platform data."},
        {"no mips", NoMips, "Texture has no image mip."},
        {"size mismatch", Mismatch, "Texture bulk data size does not match its dimensions."},
        {"beyond the header", Huge, "Texture is too large for a clipboard bitmap."},
        {"pixels locked", Locked, "Unable to read texture pixels."},
    };
    UClipboardUtil::Write("kept");
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FScopedLogCapture Log;
        EXPECT_FALSE(UClipboardUtil::WriteImage(Case.Texture));
        EXPECT_TRUE(Log.Contains(Case.Text));
    }
    Locked->GetPlatformData()->Mips[0].BulkData.Unlock();
    // None of the refusals may have emptied the clipboard: a texture is rejected before the old
    // content is touched.
    EXPECT_EQ(UClipboardUtil::Read(), "kept");
}

// The texture is valid and no engine exists, which leaves the missing window as the only reason to
// fail.
TEST_F(ClipboardImageTest, NoWindowNoClipboard)
{
    FScopedLogCapture Log;
    EXPECT_FALSE(UClipboardUtil::WriteImage(MakeTexture()));
    EXPECT_TRUE(Log.Contains("No active window to own the clipboard."));
}

// Fails one step of the copy at a time. The DIB block decides the result: if it cannot be prepared
// or placed, the call returns false and the old text stays. Failures in making or placing the
// bitmap block are logged, but the call still succeeds with the DIB alone. A failing close comes
// after both blocks are placed, so both files exist.
TEST_F(ClipboardImageTest, EveryFailingStepIsReported)
{
    FGameWindowTestEngine Engine;
    struct FCase
    {
        const char* Step;
        bool bPlaced;
        bool bBitmapFile;
    };
    const FCase Cases[] = {
        {"GlobalAlloc", false, false},
        {"GlobalLock", false, false},
        {"GetDC", true, false},
        {"CreateDIBitmap", true, false},
        {"OpenClipboard", false, false},
        {"EmptyClipboard", false, false},
        {"SetClipboardData(CF_DIB)", false, false},
        {"SetClipboardData(CF_BITMAP)", true, false},
        {"CloseClipboard", true, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Step);
        // Written before the failure is set up, so the injected error cannot hit this preparation.
        UClipboardUtil::Write("before");
        FScopedLogCapture Log;
        FScopedClipboardStepFailure Failure(Case.Step, EIO);
        EXPECT_EQ(UClipboardUtil::WriteImage(MakeTexture()), Case.bPlaced);
        // The injected EIO must appear as error 5, and it is logged even in the cases where the
        // copy as a whole succeeds.
        EXPECT_TRUE(Log.Contains(FString(Case.Step) + " failed (Win32 error 5)."));
        EXPECT_EQ(Log.Contains("Copied 2x3 image to clipboard."), Case.bPlaced);
        EXPECT_EQ(UClipboardUtil::Read(), Case.bPlaced ? "" : "before");
        EXPECT_EQ(std::filesystem::exists(Temp.Path("clipboard/CF_DIB.bin")), Case.bPlaced);
        EXPECT_EQ(std::filesystem::exists(Temp.Path("clipboard/CF_BITMAP.bin")), Case.bBitmapFile);
        // Removes this case's files, which would otherwise satisfy the existence checks of the
        // next one.
        std::filesystem::remove(Temp.Path("clipboard/CF_DIB.bin"));
        std::filesystem::remove(Temp.Path("clipboard/CF_BITMAP.bin"));
    }
}
