// Script-built movies from image files already on disk: open, add PNG or JPEG frames in order,
// finalize. The movie grows in a temporary file beside the output and replaces the output only when
// finalized. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Encoders/Mp4Encoder.h"
#include "UObject/Object.h"

#include <memory>
#include <vector>

class URenderExportImageSequenceMuxer : public UObject
{
    VELMORA_CLASS(URenderExportImageSequenceMuxer, UObject)

    static URenderExportImageSequenceMuxer* Open(const FString& OutputPath, int32 Width, int32 Height,
                                                 int32 FrameRate = 30, int32 MeanBitRate = 0);
    bool AddImageFile(const FString& ImagePath);
    bool Finalize();
    void Abort();

    int32 GetFramesWritten() const;
    FString GetLastError() const { return LastError; }
    FString GetOutputPath() const { return OutputPath; }
    bool IsOpen() const;

    // Native readers for the owner and tests.
    const FString& GetTempPath() const { return TempPath; }
    int32 GetSkippedFrames() const { return SkippedFrames; }

private:
    bool Skip(const FString& Text);

    std::unique_ptr<FMp4Encoder> Encoder;
    FString OutputPath;
    FString TempPath;
    FString LastError;
    int32 Width = 0;
    int32 Height = 0;
    std::vector<uint8> DecodeBuffer;
    bool bClosed = false;
    bool bSucceeded = false;
    int32 SkippedFrames = 0;
};
