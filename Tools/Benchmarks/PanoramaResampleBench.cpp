// Cube faces to a 4096 x 2048 equirectangular image: the export's resampler (all threads, bilinear)
// beside ffmpeg's v360 filter on the same six 1024 x 1024 faces, both measured against the analytic
// sky they were rendered from. ffmpeg's face order and orientation are found once from probe images,
// so its output is judged at its own correct mapping rather than at a guessed one.
#include "PanoramaResample.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using FClock = std::chrono::steady_clock;

// For a unit direction each colour channel stays within 0.45 plus or minus 0.4, that is 0.05 to
// 0.85, so nothing clips when it is converted to 8 bits. The values are linear, and being a
// formula the sky can be evaluated exactly at any pixel as ground truth.
FLinearColor Sky(double X, double Y, double Z)
{
    return FLinearColor(float(0.45 + 0.25 * X + 0.15 * std::sin(3.0 * Y + 2.0 * Z)),
                        float(0.45 + 0.25 * Y + 0.15 * std::cos(2.5 * X - Z)),
                        float(0.45 + 0.3 * Z + 0.1 * std::sin(4.0 * X * Y)), 1.0f);
}

// Face K's texel (X, Y) direction at the given half field of view.
void TexelDirection(int32 K, int32 X, int32 Y, int32 Size, double Tan, double& Dx, double& Dy, double& Dz)
{
    const FPanoramaCubeFace& F = GetPanoramaCubeFace(K);
    // Samples sit at texel centres. With Size 1024 and Tan 1, X = 0 gives -0.999 and X = 1023
    // gives +0.999, so no texel lies on the face's edge. B has the opposite sign because image
    // rows run downwards while Up points up.
    const double A = (2.0 * (X + 0.5) / Size - 1.0) * Tan;
    const double B = (1.0 - 2.0 * (Y + 0.5) / Size) * Tan;
    const FVector D = F.Forward + F.Right * A + F.Up * B;
    const double L = std::sqrt(D.X * D.X + D.Y * D.Y + D.Z * D.Z);
    Dx = D.X / L, Dy = D.Y / L, Dz = D.Z / L;
}

// 8-bit sRGB faces (the common input of both resamplers).
std::vector<cv::Mat> RenderFaces8(int32 Size, double HalfFovDeg)
{
    // 45 degrees gives a tangent of 1, where neighbouring faces just meet. A larger angle makes
    // them overlap.
    const double Tan = std::tan(HalfFovDeg * M_PI / 180.0);
    std::vector<cv::Mat> Faces;
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        cv::Mat Face(Size, Size, CV_8UC3);
        for (int32 Y = 0; Y < Size; ++Y)
        {
            for (int32 X = 0; X < Size; ++X)
            {
                double Dx, Dy, Dz;
                TexelDirection(K, X, Y, Size, Tan, Dx, Dy, Dz);
                const FColor C = Sky(Dx, Dy, Dz).ToFColorSRGB();
                // OpenCV keeps colour images in B, G, R order, which imwrite relies on as well.
                Face.at<cv::Vec3b>(Y, X) = cv::Vec3b(C.B, C.G, C.R);
            }
        }
        Faces.push_back(Face);
    }
    return Faces;
}

// Converts the 8-bit faces into the resampler's input type. Starting from the quantised pixels,
// not from the sky itself, gives both resamplers the same rounding error to begin with.
std::vector<FPanoramaFaceImage> ToHalfFaces(const std::vector<cv::Mat>& Faces8)
{
    std::vector<FPanoramaFaceImage> Faces(PanoramaFaceCount);
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        const cv::Mat& M = Faces8[size_t(K)];
        Faces[size_t(K)].Size = M.cols;
        Faces[size_t(K)].Pixels.resize(size_t(M.cols) * M.rows);
        for (int32 Y = 0; Y < M.rows; ++Y)
        {
            for (int32 X = 0; X < M.cols; ++X)
            {
                const cv::Vec3b P = M.at<cv::Vec3b>(Y, X);
                // Undoes the B, G, R order. Building an FLinearColor from an FColor also decodes
                // sRGB, so the half floats hold linear light.
                Faces[size_t(K)].Pixels[size_t(Y) * M.cols + X] =
                    FFloat16Color(FLinearColor(FColor(P[2], P[1], P[0], 255)));
            }
        }
    }
    return Faces;
}

// Transform T of a square image: bits 0-1 quarter turns, bit 2 a horizontal flip first.
cv::Mat Transformed(const cv::Mat& In, int32 T)
{
    // Copying a cv::Mat shares its pixels, so the clone keeps the caller's face unchanged. T from
    // 0 to 7 reaches all eight symmetries of a square; T = 5, for instance, flips and then turns
    // once clockwise.
    cv::Mat Out = In.clone();
    if (T & 4)
        cv::flip(Out, Out, 1);
    for (int32 R = 0; R < (T & 3); ++R)
        cv::rotate(Out, Out, cv::ROTATE_90_CLOCKWISE);
    return Out;
}

// How to lay our faces out so that ffmpeg reads them correctly. Both arrays are indexed by strip
// slot, not by face. ProbeMapping fills it in, and Strip and the scoring of ffmpeg's output then
// depend on it.
struct FMapping
{
    std::array<int32, 6> FaceOfSlot{}; // our face index shown in ffmpeg's strip slot
    std::array<int32, 6> TransformOfSlot{};
    bool bMirror = false; // ffmpeg's longitude runs the other way
};

// Lays six square faces side by side, 6144 x 1024 for 1024-pixel faces. Out(Rect) is a view into
// Out, so copyTo writes straight into the strip as long as size and type match.
cv::Mat Strip(const std::vector<cv::Mat>& Faces, const FMapping& Map)
{
    const int32 S = Faces[0].cols;
    cv::Mat Out(S, 6 * S, CV_8UC3);
    for (int32 Slot = 0; Slot < 6; ++Slot)
        Transformed(Faces[size_t(Map.FaceOfSlot[size_t(Slot)])], Map.TransformOfSlot[size_t(Slot)])
            .copyTo(Out(cv::Rect(Slot * S, 0, S, S)));
    return Out;
}

// Wall time of the whole command, including starting the shell and the process. A nonzero exit
// status is reported as -1, which no real duration can be.
double RunSeconds(const std::string& Command)
{
    const FClock::time_point A = FClock::now();
    const int Code = std::system(Command.c_str());
    const double S = std::chrono::duration<double>(FClock::now() - A).count();
    return Code == 0 ? S : -1.0;
}

// ffmpeg's equirectangular output of a strip, as 8-bit RGB rows.
bool FfmpegEquirect(const std::string& Dir, const cv::Mat& StripImage, int32 W, int32 H,
                    std::vector<uint8>& Out)
{
    // Both files are overwritten by the next call, so the result has to be read into Out before
    // returning.
    const std::string In = Dir + "/probe.png", Raw = Dir + "/probe.rgb";
    cv::imwrite(In, StripImage);
    const std::string Cmd = "ffmpeg -loglevel error -y -i " + In +
                            " -vf v360=input=c6x1:output=e:interp=linear:w=" + std::to_string(W) +
                            ":h=" + std::to_string(H) + " -f rawvideo -pix_fmt rgb24 " + Raw;
    if (RunSeconds(Cmd) < 0)
        return false;
    std::ifstream F(Raw, std::ios::binary);
    Out.assign(size_t(W) * H * 3, 0);
    F.read(reinterpret_cast<char*>(Out.data()), std::streamsize(Out.size()));
    // rgb24 raw video has no header, so a frame is exactly W * H * 3 bytes, 98304 for a 256 x 128
    // probe. A shorter file sets the stream's fail bit and the function returns false.
    return bool(F);
}

// Direction through the centre of pixel (I, J). Row 0 is nearest +Z, and longitude runs from -pi
// at the left to +pi at the right, with +X in the middle. Mirroring negates the longitude, which
// only changes the sign of Y. ProbeMapping and Psnr both use it, so they agree on which way a
// pixel looks.
void Direction(int32 I, int32 J, int32 W, int32 H, bool bMirror, double& X, double& Y, double& Z)
{
    const double Phi = M_PI / 2.0 - M_PI * (J + 0.5) / H;
    double Lambda = 2.0 * M_PI * (I + 0.5) / W - M_PI;
    if (bMirror)
        Lambda = -Lambda;
    X = std::cos(Phi) * std::cos(Lambda), Y = std::cos(Phi) * std::sin(Lambda), Z = std::sin(Phi);
}

// Finds which of our faces each strip slot must hold, in which orientation, and ffmpeg's longitude
// direction, from flat-colour and sky probes at a small size.
bool ProbeMapping(const std::string& Dir, FMapping& Map)
{
    const int32 S = 64, W = 256, H = 128;
    std::vector<cv::Mat> Flat;
    // Each slot is a flat red of 20, 60, 100 up to 220, so the red seen in an output pixel tells
    // which slot it was sampled from. The scalar is in B, G, R order, hence the third place.
    for (int32 K = 0; K < 6; ++K)
        Flat.push_back(cv::Mat(S, S, CV_8UC3, cv::Scalar(0, 0, 40 * K + 20)));
    FMapping Identity;
    for (int32 K = 0; K < 6; ++K)
        Identity.FaceOfSlot[size_t(K)] = K;
    std::vector<uint8> Out;
    if (!FfmpegEquirect(Dir, Strip(Flat, Identity), W, H, Out))
        return false;
    // Votes of (slot seen, our dominant face) for both longitude directions.
    int32 Best = -1;
    // Slot contents are tallied under both longitude directions, and the one whose votes agree
    // better is kept.
    for (int32 Mirror = 0; Mirror < 2; ++Mirror)
    {
        int32 Votes[6][6] = {};
        for (int32 J = 0; J < H; ++J)
            for (int32 I = 0; I < W; ++I)
            {
                double X, Y, Z;
                Direction(I, J, W, H, Mirror != 0, X, Y, Z);
                // The two 20s cancel, leaving red / 40: 60 gives slot 1, and so does anything from
                // 40 to 79, which absorbs colour conversion error. Blended pixels at a seam may
                // land in a wrong slot, but the majority vote outweighs them. The clamp covers
                // reds of 240 and above, which would give 6.
                const int32 Slot = std::clamp((int32(Out[(size_t(J) * W + I) * 3]) - 20 + 20) / 40, 0, 5);
                ++Votes[Slot][FindDominantPanoramaFace(X, Y, Z)];
            }
        int32 Score = 0;
        FMapping M = Map;
        M.bMirror = Mirror != 0;
        for (int32 Slot = 0; Slot < 6; ++Slot)
        {
            const int32* Row = Votes[Slot];
            // The face with the most votes in a slot's row is taken as that slot's face, and its
            // votes add to the score of this direction.
            const int32 Face = int32(std::max_element(Row, Row + 6) - Row);
            M.FaceOfSlot[size_t(Slot)] = Face;
            Score += Row[Face];
        }
        // The comma puts both assignments under the one condition. Best starts at -1, so the first
        // direction is accepted, and a tie keeps it because the comparison is strict.
        if (Score > Best)
            Best = Score, Map = M;
    }
    // Orientation per slot: the transform whose output matches the sky best in that slot's region.
    const std::vector<cv::Mat> Faces = RenderFaces8(S, 45.0);
    std::array<double, 6> BestErr;
    BestErr.fill(1e300);
    // All six slots are given the same transform in a run, and each is judged on its own region,
    // so eight ffmpeg runs settle what would take 48 if slots were tried singly.
    for (int32 T = 0; T < 8; ++T)
    {
        FMapping M = Map;
        M.TransformOfSlot.fill(T);
        if (!FfmpegEquirect(Dir, Strip(Faces, M), W, H, Out))
            return false;
        std::array<double, 6> Err{};
        for (int32 J = 0; J < H; ++J)
            for (int32 I = 0; I < W; ++I)
            {
                double X, Y, Z;
                Direction(I, J, W, H, Map.bMirror, X, Y, Z);
                // Errors are summed per face of ours, since that is what a direction yields. The
                // loop after this one reaches them from a slot through FaceOfSlot, so the face
                // mapping has to be settled first.
                const int32 Face = FindDominantPanoramaFace(X, Y, Z);
                const FColor C = Sky(X, Y, Z).ToFColorSRGB();
                const uint8* P = &Out[(size_t(J) * W + I) * 3];
                // The byte differences are computed as int, so they can be negative before abs.
                Err[size_t(Face)] += std::abs(P[0] - C.R) + std::abs(P[1] - C.G) + std::abs(P[2] - C.B);
            }
        for (int32 Slot = 0; Slot < 6; ++Slot)
        {
            const double E = Err[size_t(Map.FaceOfSlot[size_t(Slot)])];
            // Each slot keeps its own best transform, so the final mapping may combine results of
            // different runs. On a tie the lower T stays.
            if (E < BestErr[size_t(Slot)])
                BestErr[size_t(Slot)] = E, Map.TransformOfSlot[size_t(Slot)] = T;
        }
    }
    return true;
}

// Peak signal-to-noise ratio against the sky evaluated at each pixel centre, over red, green and
// blue but not alpha. Got must hold W * H pixels in row order. A mean squared error of 1 gives
// about 48.1 dB; a perfect match, which would divide by zero, is reported as 99.
double Psnr(const std::vector<FColor>& Got, int32 W, int32 H, bool bMirror)
{
    double Sq = 0.0;
    for (int32 J = 0; J < H; ++J)
        for (int32 I = 0; I < W; ++I)
        {
            double X, Y, Z;
            Direction(I, J, W, H, bMirror, X, Y, Z);
            const FColor C = Sky(X, Y, Z).ToFColorSRGB();
            const FColor& P = Got[size_t(J) * W + I];
            Sq += double(P.R - C.R) * (P.R - C.R) + double(P.G - C.G) * (P.G - C.G) +
                  double(P.B - C.B) * (P.B - C.B);
        }
    const double Mse = Sq / (3.0 * W * H);
    return Mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / Mse) : 99.0;
}

void BM_PanoramaResampleVsFfmpegV360(benchmark::State& State)
{
    const int32 FaceSize = 1024, W = 4096, H = 2048;
    std::string Template = (std::filesystem::temp_directory_path() / "VelmoraPanoBench-XXXXXX").string();
    if (!::mkdtemp(Template.data()))
    {
        State.SkipWithError("no temporary folder");
        return;
    }
    const std::string Dir = Template;
    FMapping Map;
    // Has to run before the strip is built below, because Strip needs to know which face goes in
    // which slot and how it is turned.
    if (!ProbeMapping(Dir, Map))
    {
        State.SkipWithError("ffmpeg probe failed");
        std::filesystem::remove_all(Dir);
        return;
    }
    const std::vector<cv::Mat> Faces8 = RenderFaces8(FaceSize, 45.0);
    const std::vector<FPanoramaFaceImage> Faces = ToHalfFaces(Faces8);
    const std::string FacesPng = Dir + "/faces.png";
    // PNG is lossless, so ffmpeg starts from the same 8-bit values as the faces converted for our
    // resampler.
    cv::imwrite(FacesPng, Strip(Faces8, Map));

    for (auto _ : State)
    {
        // ffmpeg: filter time beyond decoding, best of three.
        double Ff = 1e300, Null = 1e300;
        // Both commands start ffmpeg, decode the same PNG and discard the output, and only the
        // first runs v360. Their difference is therefore the filter's own cost: 0.9 s and 0.3 s
        // would give 0.6 s. Taking the minimum of three runs discards delays caused by other load.
        for (int32 R = 0; R < 3; ++R)
        {
            Ff = std::min(Ff,
                          RunSeconds("ffmpeg -loglevel error -y -i " + FacesPng +
                                     " -vf v360=input=c6x1:output=e:interp=linear:w=4096:h=2048 -f null -"));
            Null = std::min(Null,
                            RunSeconds("ffmpeg -loglevel error -y -i " + FacesPng + " -vf null -f null -"));
        }
        // Timing noise could make the difference zero or negative, so a small floor keeps the
        // throughput and the ratios finite and positive.
        const double FfFilter = std::max(Ff - Null, 1e-6);

        // Times the resampler with the given settings and returns the fastest of three runs in
        // seconds. Pixels receives the image as an output and holds the last run's result
        // afterwards.
        auto Ours = [&](float HalfFov, float EdgeBlend, bool bStats,
                        const std::vector<FPanoramaFaceImage>& In, std::vector<FLinearColor>& Pixels)
        {
            // Options only points at Stats, so Stats must stay alive through the calls below. A
            // null pointer is passed when no statistics are wanted.
            FPanoramaSeamStats Stats;
            FPanoramaResampleOptions Options;
            Options.HalfFovDeg = HalfFov;
            Options.BlendNorm = ComputePanoramaBlendNorm(EdgeBlend, HalfFov);
            Options.SeamStats = bStats ? &Stats : nullptr;
            int32 OutW = 0, OutH = 0;
            double Best = 1e300;
            for (int32 R = 0; R < 3; ++R)
            {
                const FClock::time_point A = FClock::now();
                ResampleCubeToEquirect(In, W, OutW, OutH, Pixels, Options);
                Best = std::min(Best, std::chrono::duration<double>(FClock::now() - A).count());
            }
            return Best;
        };
        std::vector<FLinearColor> Pixels;
        // No edge blending and no statistics, so this run is set against a plain linear v360
        // filter.
        const double OursS = Ours(45.0f, 0.0f, false, Faces, Pixels);
        std::vector<FColor> Ours8(Pixels.size());
        // The linear floats are brought to 8-bit sRGB outside the timed span, so that both images
        // are scored in the same form as the reference sky.
        for (size_t N = 0; N < Pixels.size(); ++N)
            Ours8[N] = Pixels[N].ToFColorSRGB();
        const double OursPsnr = Psnr(Ours8, W, H, false);

        std::vector<uint8> FfRaw;
        // A separate, untimed run that keeps its pixels, since the timed runs threw theirs away.
        // imread returns the strip as 8-bit B, G, R, the layout imwrite expects.
        FfmpegEquirect(Dir, cv::imread(FacesPng), W, H, FfRaw);
        std::vector<FColor> Ff8(size_t(W) * H);
        for (size_t N = 0; N < Ff8.size(); ++N)
            Ff8[N] = FColor(FfRaw[N * 3], FfRaw[N * 3 + 1], FfRaw[N * 3 + 2], 255);
        // Scored with the longitude direction found by the probe, whereas our own output is scored
        // unmirrored.
        const double FfPsnr = Psnr(Ff8, W, H, Map.bMirror);

        // 4096 x 2048 is about 8.39 megapixels, so a time of 0.05 s would be about 168 Mpx/s.
        const double Mpx = double(W) * H / 1e6;
        std::printf(
            "PanoramaResampleBench overscan 0: ours %.1f Mpx/s (%.3f s) PSNR %.2f dB | ffmpeg v360 %.1f "
            "Mpx/s "
            "(%.3f s beyond decode) PSNR %.2f dB | ratio %.2f (target >= 2 at equal or better PSNR: %s)\n",
            Mpx / OursS, OursS, OursPsnr, Mpx / FfFilter, FfFilter, FfPsnr, FfFilter / OursS,
            (FfFilter / OursS >= 2.0 && OursPsnr >= FfPsnr) ? "met" : "not met");

        // Production setting: 2 degrees of overscan on faces of the same side, EdgeBlend 2, statistics on.
        const std::vector<FPanoramaFaceImage> Wide = ToHalfFaces(RenderFaces8(FaceSize, 47.0));
        // At 47 degrees the same 1024 texels span a tangent of 1.072 instead of 1, so detail is
        // about 7% coarser, which the PSNR can show. Pixels is overwritten here, so the first
        // run's score had to be taken before this point. Ours8 can be reused because the output
        // width is the same.
        const double ProdS = Ours(47.0f, 2.0f, true, Wide, Pixels);
        for (size_t N = 0; N < Pixels.size(); ++N)
            Ours8[N] = Pixels[N].ToFColorSRGB();
        std::printf("PanoramaResampleBench production (overscan 2, EdgeBlend 2, stats): ours %.1f Mpx/s "
                    "(%.3f s) PSNR "
                    "%.2f dB | ratio %.2f against the same ffmpeg run\n",
                    Mpx / ProdS, ProdS, Psnr(Ours8, W, H, false), FfFilter / ProdS);
        // The counters carry the run without overscan; the production figures appear only in the
        // printed line.
        State.counters["ours_Mpx_s"] = Mpx / OursS;
        State.counters["ffmpeg_Mpx_s"] = Mpx / FfFilter;
        State.counters["ratio"] = FfFilter / OursS;
        State.counters["ours_psnr"] = OursPsnr;
        State.counters["ffmpeg_psnr"] = FfPsnr;
    }
    std::filesystem::remove_all(Dir);
}
// One iteration is enough because the timings inside are already best of three. The time the
// framework reports also covers the ffmpeg runs and the scoring, so the counters are the figures
// to read.
BENCHMARK(BM_PanoramaResampleVsFfmpegV360)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
