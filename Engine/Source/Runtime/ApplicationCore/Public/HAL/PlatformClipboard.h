// The desktop clipboard, kept as one file per format in "clipboard/" of the per-user runtime folder,
// so every process of the user sees what was copied. Writes go to a temporary file and are renamed
// into place; a failed write keeps the previous content. Game thread.
#pragma once
#include "CoreTypes.h"
#include <memory>
#include <span>
#include <vector>

enum class EClipboardFormat : uint8
{
    Text,   // "text.txt", UTF-8
    DIB,    // "CF_DIB.bin", a 40-byte bitmap header and bottom-up 32-bit rows
    Bitmap, // "CF_BITMAP.bin", the same header with the rows top-down
};

class FPlatformClipboard
{
public:
    // One open of the clipboard: held under a lock against the user's other processes. Emptying
    // takes effect at Close and only once some format was set, so a failed copy loses nothing.
    class FSession
    {
    public:
        ~FSession();
        FSession(const FSession&) = delete;
        FSession& operator=(const FSession&) = delete;
        // Each step returns false with an errno value in OutError.
        bool Empty(int32& OutError);
        bool SetData(EClipboardFormat Format, std::span<const uint8> Bytes, int32& OutError);
        bool Close(int32& OutError);

    private:
        friend class FPlatformClipboard;
        FSession(FString InFolder, int InLockFd) : Folder(std::move(InFolder)), LockFd(InLockFd) {}
        FString Folder;
        int LockFd;
        bool bEmptied = false;
        bool bAnySet = false;
        bool bClosed = false;
        std::vector<EClipboardFormat> SetFormats;
    };

    // Null with an errno value when the folder cannot be made or locked.
    static std::unique_ptr<FSession> Open(int32& OutError);

    // Text through a whole open-empty-set-close; false when any step failed.
    static bool ClipboardCopy(const FString& Text);
    // The text on the clipboard; empty when there is none.
    static void ClipboardPaste(FString& OutText);
    // The bytes of one format; false when the clipboard holds none.
    static bool ReadFormat(EClipboardFormat Format, std::vector<uint8>& OutBytes);

    static const char* GetFormatFileName(EClipboardFormat Format);
    // "<runtime folder>/clipboard", or the test override; false with an errno value.
    static bool GetFolder(FString& OutFolder, int32& OutError);

    // Test hook: true (with the hook's error) when a step of that name was set to fail. Clipboard
    // users consult it for their own steps too, so every failure path can be run.
    static bool ShouldFailStep(const char* StepName, int32& OutError);
};

// While alive, the clipboard lives in Folder instead of the runtime folder.
class FScopedClipboardFolderOverride
{
public:
    explicit FScopedClipboardFolderOverride(const FString& Folder);
    ~FScopedClipboardFolderOverride();
    FScopedClipboardFolderOverride(const FScopedClipboardFolderOverride&) = delete;
    FScopedClipboardFolderOverride& operator=(const FScopedClipboardFolderOverride&) = delete;

private:
    FString Outer;
};

// While alive, the step named StepName ("OpenClipboard", "SetClipboardData(CF_DIB)", ...) fails
// with ErrorCode.
class FScopedClipboardStepFailure
{
public:
    FScopedClipboardStepFailure(const FString& StepName, int32 ErrorCode);
    ~FScopedClipboardStepFailure();
    FScopedClipboardStepFailure(const FScopedClipboardStepFailure&) = delete;
    FScopedClipboardStepFailure& operator=(const FScopedClipboardStepFailure&) = delete;

private:
    FString Step;
};
