// H.264 in MP4 from equally sized BGRA8 frames. One object writes one movie at a time; Open, WriteFrame,
// Finalize and Close of one open period must run on one thread (the owner's). The encoder never renames
// or deletes files: owners write to a temporary path and publish or delete it themselves.
#pragma once
#include "CoreTypes.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

struct FMp4EncoderConfig
{
    FString OutputPath;
    int32 Width = 0;
    int32 Height = 0;
    int32 FrameRate = 30;
    // Mean bits per second; below 1 picks the automatic rate from pixels per second.
    int32 BitRate = 0;
};

// The rates Open settles on: mean B (also the rate-control buffer) and peak P.
struct FMp4BitRates
{
    int32 Mean = 0;
    int32 Peak = 0;
};

class FMp4Encoder
{
public:
    static constexpr int64 TicksPerSecond = 10'000'000;

    FMp4Encoder() = default;
    ~FMp4Encoder();
    FMp4Encoder(const FMp4Encoder&) = delete;
    FMp4Encoder& operator=(const FMp4Encoder&) = delete;

    bool Open(const FMp4EncoderConfig& InConfig);
    // Pixels: Width x Height BGRA8, rows top first, exactly Width * 4 bytes apart. Length is what the
    // caller has; bytes past one frame are ignored.
    bool WriteFrame(const uint8* Pixels, int64 Length);
    // Drains the encoder and writes the index (moov); the file plays only after this.
    bool Finalize();
    // Abandons the movie: the file stays without an index.
    void Close();

    int64 GetFramesWritten() const { return FramesWritten; }
    bool IsOpen() const { return bOpen; }
    const FString& GetLastError() const { return LastError; }
    const FMp4EncoderConfig& GetConfig() const { return Config; }

    // Pure rate and time-stamp rules, shared with the tests.
    static FMp4BitRates ResolveBitRates(int32 Width, int32 Height, int32 FrameRate, int32 BitRate,
                                        float BitsPerPixel);
    // Start of frame N in 100 ns ticks (64-bit integer division, so N frames last N / Rate seconds).
    static int64 FrameTime(int64 FrameIndex, int32 FrameRate);
    static int64 FrameDuration(int64 FrameIndex, int32 FrameRate);

private:
    bool SetError(const char* Text, int32 ResultCode);
    bool DrainPackets(bool bFlushing, int32& OutResult);
    void CloseState();

    FMp4EncoderConfig Config;
    AVFormatContext* Format = nullptr;
    AVCodecContext* Codec = nullptr;
    AVStream* Stream = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    SwsContext* Scaler = nullptr;
    int64 FramesWritten = 0;
    bool bOpen = false;
    bool bFileOpen = false;
    FString LastError;
};
