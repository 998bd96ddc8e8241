// Reads a written movie back through the demuxer and decoder: the stream's tags and every frame as
// full-range BGRA8, the same conversion a player makes for BT.709 limited-range video.
#pragma once
#include "CoreTypes.h"

#include <vector>

// The libav headers declare plain C functions without a C++ guard, so without this block the
// linker would look for mangled names.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

struct FDecodedMovie
{
    // Becomes true after the last drain; when the decoder cannot be opened it stays false although
    // the stream fields are already filled.
    bool bOk = false;
    FString Codec;
    FString Profile;
    FString PixelFormat;
    int32 Width = 0;
    int32 Height = 0;
    // -1 until a stream is read; then the codec's reorder delay in frames, 0 when nothing is
    // reordered.
    int32 HasBFrames = -1;
    AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
    AVRational FrameRate{0, 1};
    AVRational SampleAspect{0, 1};
    AVRational StreamTimeBase{0, 1};
    double DurationSeconds = 0.0;
    std::vector<int64> PacketPts;           // demuxed order, stream time base
    // Gets an entry per decoded frame even when pixels are not kept, so its size still counts
    // frames.
    std::vector<std::vector<uint8>> Frames; // display order, BGRA8
};

// Opens the file, copies the stream's parameters, then feeds packets to the decoder and collects
// frames after each one. With bKeepPixels false the colour conversion is skipped and the frames
// stay empty.
inline FDecodedMovie DecodeMovie(const FString& Path, bool bKeepPixels = true)
{
    FDecodedMovie Movie;
    AVFormatContext* Format = nullptr;
    if (avformat_open_input(&Format, Path.c_str(), nullptr, nullptr) < 0)
        return Movie;
    // Exactly one stream is required, because streams[0] is then taken as the video without a
    // search.
    if (avformat_find_stream_info(Format, nullptr) < 0 || Format->nb_streams != 1)
    {
        avformat_close_input(&Format);
        return Movie;
    }
    AVStream* Stream = Format->streams[0];
    const AVCodecParameters* Par = Stream->codecpar;
    Movie.Codec = avcodec_get_name(Par->codec_id);
    const char* Profile = avcodec_profile_name(Par->codec_id, Par->profile);
    // The name lookup returns null for an unknown profile, which an FString cannot be built from.
    Movie.Profile = Profile ? Profile : "";
    const char* Pix = av_get_pix_fmt_name(AVPixelFormat(Par->format));
    Movie.PixelFormat = Pix ? Pix : "";
    Movie.Width = Par->width;
    Movie.Height = Par->height;
    Movie.HasBFrames = Par->video_delay;
    Movie.Primaries = Par->color_primaries;
    Movie.Transfer = Par->color_trc;
    Movie.Matrix = Par->color_space;
    Movie.Range = Par->color_range;
    Movie.FrameRate = Stream->avg_frame_rate;
    Movie.SampleAspect = Par->sample_aspect_ratio;
    Movie.StreamTimeBase = Stream->time_base;
    // Container duration counts in AV_TIME_BASE units, a million per second: 400000 becomes 0.4.
    Movie.DurationSeconds =
        Format->duration == AV_NOPTS_VALUE ? 0.0 : double(Format->duration) / AV_TIME_BASE;

    const AVCodec* Decoder = avcodec_find_decoder(Par->codec_id);
    AVCodecContext* Ctx = avcodec_alloc_context3(Decoder);
    avcodec_parameters_to_context(Ctx, Par);
    Ctx->thread_count = 1;
    if (avcodec_open2(Ctx, Decoder, nullptr) < 0)
    {
        avcodec_free_context(&Ctx);
        avformat_close_input(&Format);
        return Movie;
    }
    SwsContext* Sws = nullptr;
    AVPacket* Packet = av_packet_alloc();
    AVFrame* Frame = av_frame_alloc();
    // Empties the decoder until it reports that it needs more input or has ended; one packet may
    // yield no frame or several.
    auto Receive = [&]
    {
        while (avcodec_receive_frame(Ctx, Frame) >= 0)
        {
            std::vector<uint8> Bgra;
            if (bKeepPixels)
            {
                // Built from the first decoded frame and reused, so the movie must keep one size
                // and pixel format.
                if (!Sws)
                {
                    Sws = sws_getContext(Frame->width, Frame->height, AVPixelFormat(Frame->format),
                                         Frame->width, Frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
                    const int* Bt709 = sws_getCoefficients(SWS_CS_ITU709);
                    // Source range 0 is limited and destination range 1 is full, so luma 16
                    // becomes 0 and 235 becomes 255. Brightness 0 and 1 << 16 (1.0 in 16.16 fixed
                    // point) for contrast and saturation change nothing.
                    sws_setColorspaceDetails(Sws, Bt709, 0, Bt709, 1, 0, 1 << 16, 1 << 16);
                }
                Bgra.resize(size_t(Frame->width) * Frame->height * 4);
                uint8* Dst[1] = {Bgra.data()};
                const int DstStride[1] = {Frame->width * 4};
                sws_scale(Sws, Frame->data, Frame->linesize, 0, Frame->height, Dst, DstStride);
            }
            Movie.Frames.push_back(std::move(Bgra));
        }
    };
    while (av_read_frame(Format, Packet) >= 0)
    {
        Movie.PacketPts.push_back(Packet->pts);
        avcodec_send_packet(Ctx, Packet);
        av_packet_unref(Packet);
        Receive();
    }
    // A null packet starts the flush; without it, frames still held for reordering would be
    // missing from the end.
    avcodec_send_packet(Ctx, nullptr);
    Receive();
    av_frame_free(&Frame);
    av_packet_free(&Packet);
    sws_freeContext(Sws);
    avcodec_free_context(&Ctx);
    avformat_close_input(&Format);
    Movie.bOk = true;
    return Movie;
}

// Mean of one channel over a rectangle of a BGRA8 image.
inline double MeanChannel(const std::vector<uint8>& Bgra, int32 Width, int32 X0, int32 Y0, int32 W, int32 H,
                          int32 Channel)
{
    // The rectangle must be non-empty and lie inside the image, since nothing is clamped. Channels
    // are 0 blue, 1 green, 2 red, 3 alpha: with Width 4, pixel (1, 2) has its red at (2 * 4 + 1) *
    // 4 + 2 = 38.
    double Sum = 0.0;
    for (int32 Y = Y0; Y < Y0 + H; ++Y)
        for (int32 X = X0; X < X0 + W; ++X)
            Sum += Bgra[(size_t(Y) * Width + X) * 4 + Channel];
    return Sum / (double(W) * H);
}
