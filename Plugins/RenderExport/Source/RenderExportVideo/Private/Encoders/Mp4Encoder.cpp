// The movie is written with the index at the end, so a run that never reaches Finalize leaves a file no
// player accepts; owners rely on that to tell finished movies from abandoned ones.
#include "Encoders/Mp4Encoder.h"
#include "RenderExportLog.h"
#include "Video/VideoConsoleVariables.h"

#include "String/Printf.h"

#include <algorithm>

// The FFmpeg headers are plain C and carry no C++ linkage guards, so without this block the linker
// would look for mangled names.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace
{
// Bounds in bits per second for every mean rate ResolveBitRates returns; the upper one caps the
// peak as well, so both results fit an int32.
constexpr int64 MinBitRate = 4'000'000;
constexpr int64 MaxBitRate = 240'000'000;

// The packets come out in the codec's 1/fps units; the stream counts 100 ns ticks.
// The codec library's own chatter (per-run statistics) would flood the export log; errors still show.
void QuietCodecLog()
{
    // The log level is global to the process. A function-local static runs the lambda on the first
    // call only, even with several threads opening encoders.
    static const bool bOnce = []
    {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)bOnce;
}

// Multiplies before dividing so the fraction of a tick is lost once, not per frame: at 30 fps,
// time 2 gives 666666, not 2 * 333333 = 666666 by luck but time 3 gives exactly 1000000.
int64 TicksOf(int64 CodecTime, int32 Rate)
{
    return CodecTime * FMp4Encoder::TicksPerSecond / Rate;
}
} // namespace

// An encoder destroyed while still open counts as abandoned: Close releases everything but writes
// no index.
FMp4Encoder::~FMp4Encoder()
{
    Close();
}

// A BitRate below 1 means "derive it from the picture". 1920 x 1080 at 30 fps and 0.1 bits per
// pixel gives a mean of 6220800 and a peak of 9331200. An explicit rate is only clamped: 2000000
// becomes 4000000.
FMp4BitRates FMp4Encoder::ResolveBitRates(int32 Width, int32 Height, int32 FrameRate, int32 BitRate,
                                          float BitsPerPixel)
{
    int64 Mean = 0;
    if (BitRate < 1)
    {
        // The floor keeps a zero or negative setting from wiping out the estimate. The product is
        // formed in double, since large pictures at high rates would not fit an int32.
        const float PerPixel = std::max(BitsPerPixel, 0.01f);
        const double Bits =
            double(PerPixel) * double(std::max(FrameRate, 1)) * double(Width) * double(Height);
        Mean = int64(std::clamp(Bits, double(MinBitRate), double(MaxBitRate)));
    }
    else
    {
        Mean = std::clamp<int64>(BitRate, MinBitRate, MaxBitRate);
    }
    // The peak is one and a half times the mean until the cap cuts in: a mean of 200000000 would
    // ask for 300000000 and gets 240000000.
    const int64 Peak = std::min<int64>(int64(float(Mean) * 1.5f), MaxBitRate);
    return {int32(Mean), int32(Peak)};
}

int64 FMp4Encoder::FrameTime(int64 FrameIndex, int32 FrameRate)
{
    return FrameIndex * TicksPerSecond / std::max(FrameRate, 1);
}

// The gap between two truncated start times, so durations add up to the next FrameTime without
// drift. At 30 fps, frames 0, 1 and 2 last 333333, 333333 and 333334 ticks, together exactly
// 1000000.
int64 FMp4Encoder::FrameDuration(int64 FrameIndex, int32 FrameRate)
{
    const int32 Rate = std::max(FrameRate, 1);
    return (FrameIndex * TicksPerSecond + TicksPerSecond) / Rate - FrameIndex * TicksPerSecond / Rate;
}

// Returns false in every case, so callers can fail with "return SetError(...)". A zero code marks
// a refused argument and adds no suffix; FFmpeg's codes are negative and print as unsigned hex,
// -22 as 0xFFFFFFEA.
bool FMp4Encoder::SetError(const char* Text, int32 ResultCode)
{
    const char* Safe = Text ? Text : "unknown";
    LastError = ResultCode != 0 ? Printf("%s (hr=0x%08X)", Safe, uint32(ResultCode)) : FString(Safe);
    UE_LOG(LogRenderExport, Error, "[Video][MP4] %s", LastError.c_str());
    return false;
}

// Releases whatever Open managed to create, so it works on a half-built encoder and may run twice.
// The file handle hangs off Format and has to be closed before Format is freed. Stream belongs to
// Format and is only forgotten. Config, FramesWritten and LastError survive for later messages.
void FMp4Encoder::CloseState()
{
    if (Format && bFileOpen)
        avio_closep(&Format->pb);
    bFileOpen = false;
    if (Format)
        avformat_free_context(Format);
    Format = nullptr;
    Stream = nullptr;
    avcodec_free_context(&Codec);
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    sws_freeContext(Scaler);
    Scaler = nullptr;
    bOpen = false;
}

// Each stage runs only while Result is not negative, and Step names the stage under way, so one
// exit at the end can clean up and report. bOpen is set last; until then WriteFrame refuses
// frames.
bool FMp4Encoder::Open(const FMp4EncoderConfig& InConfig)
{
    if (bOpen)
        return SetError("Open: 已经开着了", 0);
    Config = InConfig;
    FramesWritten = 0;
    LastError.clear();
    if (Config.OutputPath.empty())
        return SetError("Open: 输出路径是空的", 0);
    // The 4:2:0 output stores one chroma sample per 2 x 2 pixels, which is why odd sides are
    // refused.
    if (Config.Width <= 0 || Config.Height <= 0 || Config.Width % 2 != 0 || Config.Height % 2 != 0)
        return SetError(
            Printf("Open: 尺寸非法 %dx%d（必须为正且是偶数）", Config.Width, Config.Height).c_str(), 0);
    if (Config.FrameRate <= 0)
        return SetError(Printf("Open: 帧率非法 %d", Config.FrameRate).c_str(), 0);

    QuietCodecLog();
    const FMp4BitRates Rates = ResolveBitRates(Config.Width, Config.Height, Config.FrameRate, Config.BitRate,
                                               VideoCVars::GetBitsPerPixel());

    // Everything that can refuse the format is settled before the file is created, so a refused
    // configuration leaves nothing on disk.
    const char* Step = "Open";
    int32 Result = avformat_alloc_output_context2(&Format, nullptr, "mp4", Config.OutputPath.c_str());
    if (Result >= 0 && !Format)
        Result = AVERROR(ENOMEM);
    const AVCodec* H264 = nullptr;
    if (Result >= 0)
    {
        Step = "Open: 输出 media type";
        H264 = avcodec_find_encoder_by_name("libx264");
        Codec = H264 ? avcodec_alloc_context3(H264) : nullptr;
        if (!Codec)
            Result = H264 ? AVERROR(ENOMEM) : AVERROR_ENCODER_NOT_FOUND;
    }
    if (Result >= 0)
    {
        Codec->width = Config.Width;
        Codec->height = Config.Height;
        Codec->pix_fmt = AV_PIX_FMT_YUV420P;
        // One time unit is one frame, which lets WriteFrame use the plain frame index as its
        // timestamp.
        Codec->time_base = AVRational{1, Config.FrameRate};
        Codec->framerate = AVRational{Config.FrameRate, 1};
        Codec->sample_aspect_ratio = AVRational{1, 1};
        Codec->color_primaries = AVCOL_PRI_BT709;
        Codec->color_trc = AVCOL_TRC_IEC61966_2_1;
        Codec->colorspace = AVCOL_SPC_BT709;
        Codec->color_range = AVCOL_RANGE_MPEG;
        Codec->max_b_frames = 2;
        Codec->profile = FF_PROFILE_H264_HIGH;
        // MP4 keeps the H.264 parameter sets in its header instead of in the stream. The flag has
        // to be set before avcodec_open2, which then produces them as extradata.
        if (Format->oformat->flags & AVFMT_GLOBALHEADER)
            Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Step = "Open: AddStream";
        Stream = avformat_new_stream(Format, nullptr);
        if (!Stream)
            Result = AVERROR(ENOMEM);
    }
    if (Result >= 0)
    {
        Step = "Open: 输入 media type";
        Frame = av_frame_alloc();
        Packet = av_packet_alloc();
        // The conversion runs in slices on all cores, so it does not serialise in front of the encoder.
        Scaler = sws_alloc_context();
        if (!Frame || !Packet || !Scaler)
            Result = AVERROR(ENOMEM);
        if (Result >= 0)
        {
            av_opt_set_int(Scaler, "srcw", Config.Width, 0);
            av_opt_set_int(Scaler, "srch", Config.Height, 0);
            av_opt_set_int(Scaler, "src_format", AV_PIX_FMT_BGRA, 0);
            av_opt_set_int(Scaler, "dstw", Config.Width, 0);
            av_opt_set_int(Scaler, "dsth", Config.Height, 0);
            av_opt_set_int(Scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
            av_opt_set_int(Scaler, "sws_flags", SWS_BICUBIC, 0);
            av_opt_set_int(Scaler, "threads", 0, 0);
            Result = sws_init_context(Scaler, nullptr, nullptr);
        }
    }
    if (Result >= 0)
    {
        // Full-range RGB in, BT.709 limited-range YUV out, matching the colour tags.
        const int* Bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 and the 0 after the tables select full range in and limited range out. Brightness
        // 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the
        // picture otherwise unchanged.
        Result = sws_setColorspaceDetails(Scaler, Bt709, 1, Bt709, 0, 0, 1 << 16, 1 << 16);
        Result = Result < 0 ? AVERROR(EINVAL) : 0;
    }
    if (Result >= 0)
    {
        Frame->format = AV_PIX_FMT_YUV420P;
        Frame->width = Config.Width;
        Frame->height = Config.Height;
        Result = av_frame_get_buffer(Frame, 0);
    }
    if (Result >= 0)
    {
        Step = "Open: 码率参数";
        // The rate control buffer holds one second at the mean rate; bursts may reach the peak
        // only as far as this buffer allows.
        Codec->bit_rate = Rates.Mean;
        Codec->rc_max_rate = Rates.Peak;
        Codec->rc_buffer_size = Rates.Mean;
        Result = av_opt_set(Codec->priv_data, "preset", "medium", 0);
        if (Result >= 0)
            Result = av_opt_set(Codec->priv_data, "profile", "high", 0);
    }
    if (Result >= 0)
    {
        Step = "Open: SetInputMediaType（编码器谈不下来这个格式）";
        Result = avcodec_open2(Codec, H264, nullptr);
    }
    if (Result >= 0)
    {
        Step = "Open: AddStream";
        // Copied after avcodec_open2, because the extradata the header needs exists only from then
        // on.
        Result = avcodec_parameters_from_context(Stream->codecpar, Codec);
        Stream->time_base = AVRational{1, int(TicksPerSecond)};
        Stream->sample_aspect_ratio = AVRational{1, 1};
        Stream->avg_frame_rate = AVRational{Config.FrameRate, 1};
    }
    if (Result >= 0)
    {
        Step = "Open: MFCreateSinkWriterFromURL";
        // Always the file protocol: a path such as "pipe:1" or "tcp:..." must name a file, not a stream.
        const FString Url = "file:" + Config.OutputPath;
        Result = avio_open(&Format->pb, Url.c_str(), AVIO_FLAG_WRITE);
        bFileOpen = Result >= 0;
    }
    if (Result >= 0)
    {
        Step = "Open: BeginWriting";
        Result = avformat_write_header(Format, nullptr);
        // The muxer may replace the requested time base while writing the header. DrainPackets
        // stamps packets in 100 ns ticks, so any other unit would play at the wrong speed and is
        // refused.
        if (Result >= 0 && (Stream->time_base.num != 1 || Stream->time_base.den != int(TicksPerSecond)))
            Result = AVERROR(EINVAL);
    }
    if (Result < 0)
    {
        // Closing comes before reporting, so the file handle is already released when the caller
        // sees the failure and can delete a file that was created.
        CloseState();
        return SetError(Step, Result);
    }
    bOpen = true;
    UE_LOG(LogRenderExport, Log, "[Video][MP4] 开封装 %dx%d @%dfps 码率≈%.1fMbps(峰值≈%.1f) -> %s",
           Config.Width, Config.Height, Config.FrameRate, double(Rates.Mean) * 1e-6,
           double(Rates.Mean) * 1.5 * 1e-6, Config.OutputPath.c_str());
    return true;
}

// Moves every packet the encoder has ready into the file. With B-frames the encoder holds pictures
// back, so one sent frame may yield no packet or several. On false, OutResult holds the negative
// code.
bool FMp4Encoder::DrainPackets(bool bFlushing, int32& OutResult)
{
    for (;;)
    {
        int32 Result = avcodec_receive_packet(Codec, Packet);
        // EAGAIN means the encoder wants more input, the normal end between frames. End of stream
        // is expected only while flushing and counts as an error otherwise.
        if (Result == AVERROR(EAGAIN) || (bFlushing && Result == AVERROR_EOF))
            return true;
        if (Result < 0)
        {
            OutResult = Result;
            return false;
        }
        const int32 Rate = Config.FrameRate;
        const int64 Pts = Packet->pts;
        // Duration is worked out from the frame index, so the untouched Pts is kept aside before
        // the packet's times become ticks. Decode times can be negative because of reordering: -1
        // at 30 fps becomes -333333.
        Packet->duration = FrameDuration(Pts, Rate);
        Packet->pts = TicksOf(Pts, Rate);
        Packet->dts = TicksOf(Packet->dts, Rate);
        Packet->stream_index = Stream->index;
        Result = av_interleaved_write_frame(Format, Packet);
        av_packet_unref(Packet);
        if (Result < 0)
        {
            OutResult = Result;
            return false;
        }
    }
}

// Takes tightly packed BGRA rows, top row first, in the size given to Open. Bytes beyond the
// needed length are ignored.
bool FMp4Encoder::WriteFrame(const uint8* Pixels, int64 Length)
{
    if (!bOpen || !Codec)
        return SetError("WriteFrame: 编码器没开", 0);
    if (!Pixels)
        return SetError("WriteFrame: 像素指针是空的", 0);
    // Widened to 64 bits before multiplying; 1920 x 1080 needs 8294400 bytes.
    const int64 Needed = int64(Config.Width) * Config.Height * 4;
    if (Length < Needed)
        return SetError(Printf("WriteFrame: 像素不够（给了 %lld 字节，%dx%d 需要 %lld）", (long long)Length,
                               Config.Width, Config.Height, (long long)Needed)
                            .c_str(),
                        0);
    // The encoder may still hold a reference to the previous picture for reordering. This gives
    // Frame a buffer of its own in that case; writing straight into the old one would alter a
    // picture not yet encoded.
    int32 Result = av_frame_make_writable(Frame);
    if (Result >= 0)
    {
        const uint8* Planes[1] = {Pixels};
        const int Strides[1] = {Config.Width * 4};
        // sws_scale returns the number of rows it produced, so anything but the full height means
        // an incomplete picture.
        if (sws_scale(Scaler, Planes, Strides, 0, Config.Height, Frame->data, Frame->linesize) !=
            Config.Height)
            Result = AVERROR(EINVAL);
    }
    if (Result >= 0)
    {
        Frame->pts = FramesWritten;
        Result = avcodec_send_frame(Codec, Frame);
    }
    if (Result >= 0 && !DrainPackets(false, Result))
        Result = Result < 0 ? Result : AVERROR_UNKNOWN;
    if (Result < 0)
        return SetError(Printf("WriteFrame: 第 %lld 帧写失败", (long long)FramesWritten).c_str(), Result);
    // Advances only after success, as the counter is also the next frame's timestamp.
    ++FramesWritten;
    return true;
}

// On an encoder that is not open this does nothing and returns true, so a repeated call is
// harmless but its result proves no movie.
bool FMp4Encoder::Finalize()
{
    if (!bOpen)
        return true;
    if (FramesWritten < 1)
    {
        CloseState();
        return SetError("Finalize: 一帧都没写", 0);
    }
    // A null frame tells the encoder that no more input follows, which releases the pictures it
    // held back. They must be written before the trailer, whose index has to list them.
    int32 Result = avcodec_send_frame(Codec, nullptr);
    if (Result >= 0 && !DrainPackets(true, Result))
        Result = Result < 0 ? Result : AVERROR_UNKNOWN;
    if (Result >= 0)
        Result = av_write_trailer(Format);
    if (Result >= 0 && bFileOpen)
    {
        // Closed here and not left to CloseState, because buffered bytes may fail to reach the
        // disk only now and that must turn into a failed result. Clearing the flag keeps
        // CloseState from closing again.
        Result = avio_closep(&Format->pb);
        bFileOpen = false;
    }
    CloseState();
    if (Result < 0)
        return SetError("Finalize: 写 moov 失败（文件播不了）", Result);
    const int32 Rate = std::max(Config.FrameRate, 1);
    UE_LOG(LogRenderExport, Log, "[Video][MP4] 封装完成 %lld 帧（%.2fs @%dfps）-> %s",
           (long long)FramesWritten, double(FramesWritten) / Rate, Config.FrameRate,
           Config.OutputPath.c_str());
    return true;
}

// Gives up the movie without flushing or writing an index. The file stays on disk, and removing it
// is the caller's job. After Finalize nothing is left to release and no warning appears.
void FMp4Encoder::Close()
{
    if (bOpen)
        UE_LOG(LogRenderExport, Warning, "[Video][MP4] 放弃封装（已写 %lld 帧，文件没有 moov，播不了）：%s",
               (long long)FramesWritten, Config.OutputPath.c_str());
    if (!bOpen && !Format && !Codec)
        return;
    CloseState();
}
