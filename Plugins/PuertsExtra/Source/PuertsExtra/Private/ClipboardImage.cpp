// UClipboardUtil::WriteImage: the texture's first mip as the clipboard's bitmap formats.
#include "FileSystemLibrary.h"

#include "GameWindowAccess.h"

#include "Engine/Texture2D.h"
#include "HAL/PlatformClipboard.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// Bytes of bitmap info header in front of the pixels, in both blocks built below.
constexpr int64 HeaderSize = 40;

void LogStepFailure(const char* Step, int32 Error)
{
    UE_LOG(LogClipboardImage, Warning, "%s failed (Win32 error %lu).", Step,
           static_cast<unsigned long>(Error));
}

// Writes the low byte first whatever the host's byte order: 40 in 4 bytes becomes 40, 0, 0, 0.
void WriteLE(uint8* Out, uint32 Value, int32 Bytes)
{
    for (int32 Byte = 0; Byte < Bytes; ++Byte)
    {
        Out[Byte] = static_cast<uint8>(Value >> (8 * Byte));
    }
}

// Block must hold at least HeaderSize bytes. The fields not written stay zero from the memset,
// which for compression means plain uncompressed pixels. The positive height declares the rows
// bottom-up, so the pixels must be stored that way.
void WriteHeader(uint8* Block, int32 Width, int32 Height, uint32 ImageBytes)
{
    std::memset(Block, 0, HeaderSize);
    WriteLE(Block + 0, 40, 4);
    WriteLE(Block + 4, static_cast<uint32>(Width), 4);
    WriteLE(Block + 8, static_cast<uint32>(Height), 4);
    WriteLE(Block + 12, 1, 2);
    WriteLE(Block + 14, 32, 2);
    WriteLE(Block + 20, ImageBytes, 4);
}

// The "allocation" steps of the copy; a failure hook or a real shortage makes them fail.
bool AllocateBlock(const char* Step, std::vector<uint8>& OutBlock, size_t Size)
{
    int32 Error = 0;
    // The hook is asked before any memory is taken and supplies its own error code; a real
    // shortage is reported as ENOMEM.
    if (FPlatformClipboard::ShouldFailStep(Step, Error))
    {
        LogStepFailure(Step, Error);
        return false;
    }
    try
    {
        OutBlock.assign(Size, 0);
    }
    catch (const std::bad_alloc&)
    {
        LogStepFailure(Step, ENOMEM);
        return false;
    }
    return true;
}
} // namespace

bool UClipboardUtil::WriteImage(UTexture2D* Texture)
{
    const FTexturePlatformData* Data = Texture ? Texture->GetPlatformData() : nullptr;
    if (!Data || Data->PixelFormat != PF_B8G8R8A8)
    {
        UE_LOG(LogClipboardImage, Warning, "Copy requires a BGRA8 texture with platform data.");
        return false;
    }
    if (Data->Mips.empty())
    {
        UE_LOG(LogClipboardImage, Warning, "Texture has no image mip.");
        return false;
    }
    const FTexture2DMipMap& Mip = Data->Mips[0];
    const int32 Width = Mip.SizeX;
    const int32 Height = Mip.SizeY;
    // Widened before multiplying, since 32768 x 32768 x 4 is 4294967296 and would overflow 32
    // bits. The check below leaves room for the header too.
    const int64 ByteCount = static_cast<int64>(Width) * static_cast<int64>(Height) * 4;
    // The header keeps the image size in 32 bits.
    if (Width < 0 || Height < 0 ||
        ByteCount > static_cast<int64>(std::numeric_limits<uint32>::max()) - HeaderSize)
    {
        UE_LOG(LogClipboardImage, Warning, "Texture is too large for a clipboard bitmap.");
        return false;
    }
    // The row copies read exactly ByteCount bytes from the mip, so a shorter buffer would be
    // overrun. A zero width or height also ends here.
    if (ByteCount == 0 || ByteCount != Mip.BulkData.GetBulkDataSize())
    {
        UE_LOG(LogClipboardImage, Warning, "Texture bulk data size does not match its dimensions.");
        return false;
    }
    if (!GetGameViewportWindow())
    {
        UE_LOG(LogClipboardImage, Warning, "No active window to own the clipboard.");
        return false;
    }
    std::vector<uint8> Block;
    if (!AllocateBlock("GlobalAlloc", Block, static_cast<size_t>(HeaderSize + ByteCount)))
    {
        return false;
    }
    int32 Error = 0;
    // Block is ordinary memory and needs no lock; this step exists only for the failure hook.
    if (FPlatformClipboard::ShouldFailStep("GlobalLock", Error))
    {
        LogStepFailure("GlobalLock", Error);
        return false;
    }
    WriteHeader(Block.data(), Width, Height, static_cast<uint32>(ByteCount));
    const uint8* Pixels = static_cast<const uint8*>(Mip.BulkData.LockReadOnly());
    // The hook is asked only when the lock gave a pointer, so a failure it causes leaves the data
    // locked and must unlock it before returning.
    if (!Pixels || FPlatformClipboard::ShouldFailStep("LockBulkData", Error))
    {
        if (Pixels)
        {
            Mip.BulkData.Unlock();
        }
        UE_LOG(LogClipboardImage, Warning, "Unable to read texture pixels.");
        return false;
    }
    const size_t RowBytes = static_cast<size_t>(Width) * 4;
    // Flips the picture for the bottom-up header: with Height 3, rows 0, 1 and 2 come from texture
    // rows 2, 1 and 0.
    for (int32 Row = 0; Row < Height; ++Row)
    {
        std::memcpy(Block.data() + HeaderSize + static_cast<size_t>(Row) * RowBytes,
                    Pixels + static_cast<size_t>(Height - 1 - Row) * RowBytes, RowBytes);
    }
    Mip.BulkData.Unlock();

    // The device-dependent bitmap: the same header with the rows in screen order.
    std::vector<uint8> Bitmap;
    // From here a failure leaves Bitmap empty and the copy goes on with the DIB alone.
    if (FPlatformClipboard::ShouldFailStep("GetDC", Error))
    {
        LogStepFailure("GetDC", Error);
    }
    else if (AllocateBlock("CreateDIBitmap", Bitmap, Block.size()))
    {
        std::memcpy(Bitmap.data(), Block.data(), HeaderSize);
        // Flipping the flipped rows again restores the texture's order. It reads from Block, so
        // the mip can already be unlocked.
        for (int32 Row = 0; Row < Height; ++Row)
        {
            std::memcpy(Bitmap.data() + HeaderSize + static_cast<size_t>(Row) * RowBytes,
                        Block.data() + HeaderSize + static_cast<size_t>(Height - 1 - Row) * RowBytes,
                        RowBytes);
        }
    }

    bool bPlaced = false;
    std::unique_ptr<FPlatformClipboard::FSession> Session = FPlatformClipboard::Open(Error);
    if (!Session)
    {
        LogStepFailure("OpenClipboard", Error);
    }
    else
    {
        // The old contents are cleared before anything is placed, so if the DIB then fails, they
        // are already gone.
        if (!Session->Empty(Error))
        {
            LogStepFailure("EmptyClipboard", Error);
        }
        else if (!Session->SetData(EClipboardFormat::DIB, Block, Error))
        {
            LogStepFailure("SetClipboardData(CF_DIB)", Error);
        }
        else
        {
            // The DIB alone decides success; a failed second format is only logged.
            bPlaced = true;
            if (!Bitmap.empty() && !Session->SetData(EClipboardFormat::Bitmap, Bitmap, Error))
            {
                LogStepFailure("SetClipboardData(CF_BITMAP)", Error);
            }
        }
        // An opened session is closed whichever step failed, and a failed close does not change
        // the result.
        if (!Session->Close(Error))
        {
            LogStepFailure("CloseClipboard", Error);
        }
    }
    if (!bPlaced)
    {
        return false;
    }
    UE_LOG(LogClipboardImage, Log, "Copied %dx%d image to clipboard.", Width, Height);
    return true;
}
