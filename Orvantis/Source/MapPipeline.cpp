// The map-prediction pipeline: configuration, runtimes, decode, four shifted passes, seam blend,
// upsampling, calibration, height, quantisation, PNG encoding, report and commit.
#include "MapPipeline.h"

#include "CallState.h"
#include "Failure.h"
#include "FileIo.h"
#include "ImageDecode.h"
#include "MapStages.h"
#include "ModelSession.h"
#include "OutputWriter.h"
#include "PbrArguments.h"
#include "PbrConfig.h"
#include "RunReport.h"
#include "RuntimeBinding.h"
#include "Utf8.h"

#include <cstdlib>
#include <future>
#include <optional>

namespace Orvantis
{
namespace
{
using FClock = std::chrono::steady_clock;

// Puts OpenCV's pool size back when the call ends, whichever way it ends.
class FOpenCvThreadScope
{
public:
    // Keeps what SetOpenCvThreads returns, which the destructor hands back to
    // RestoreOpenCvThreads.
    explicit FOpenCvThreadScope(int32_t Threads) : Previous(SetOpenCvThreads(Threads)) {}
    ~FOpenCvThreadScope() { RestoreOpenCvThreads(Previous); }
    // A copy would restore the pool size a second time when it is destroyed.
    FOpenCvThreadScope(const FOpenCvThreadScope&) = delete;
    FOpenCvThreadScope& operator=(const FOpenCvThreadScope&) = delete;

private:
    int32_t Previous;
};

// Raw dumps go only where ORVANTIS_DEBUG_DUMP points.
class FDebugDumps
{
public:
    FDebugDumps()
    {
        const char* Value = std::getenv("ORVANTIS_DEBUG_DUMP");
        // An empty variable counts as unset, so Folder stays without a value and Write does
        // nothing.
        if (Value != nullptr && Value[0] != '\0')
        {
            Folder = std::filesystem::path(Value);
        }
    }
    bool IsEnabled() const { return Folder.has_value(); }
    // Count is in elements of T, not bytes; the multiplication below turns it into the byte
    // length.
    template <typename T> void Write(const char* Name, const T* Data, size_t Count) const
    {
        if (Folder)
        {
            WriteDebugDump(*Folder, Name, Data, Count * sizeof(T));
        }
    }

private:
    std::optional<std::filesystem::path> Folder;
};

// The task holds a reference to Image, which must therefore outlive it and stay unmodified. A
// future from std::async waits in its destructor, so leaving a scope early through an exception
// does not abandon a running encode.
std::future<std::vector<uint8_t>> StartEncode(const cv::Mat& Image)
{
    return std::async(std::launch::async, [&Image] { return EncodePng(Image); });
}

// Albedo is the decoded image, which nothing writes, so its encoding is started as soon as the
// input is accepted and runs beside the pipeline; the other three start here.
std::vector<OutputFile> EncodeMaps(std::future<std::vector<uint8_t>>& Albedo, const cv::Mat& Normal,
                                   const cv::Mat& Roughness, const cv::Mat& Height)
{
    std::future<std::vector<uint8_t>> Tasks[4];
    // Moving the future passes on the duty to wait: from here on it is Tasks that blocks if
    // starting another encode throws.
    Tasks[0] = std::move(Albedo);
    Tasks[1] = StartEncode(Normal);
    Tasks[2] = StartEncode(Roughness);
    Tasks[3] = StartEncode(Height);
    // Every task is awaited before the first failure (in output order) is raised.
    for (auto& Task : Tasks)
    {
        Task.wait();
    }
    static const char* const Names[4] = {"albedo.png", "normal.png", "roughness.png", "height.png"};
    std::vector<OutputFile> Files;
    for (int I = 0; I < 4; ++I)
    {
        // Names and Tasks share one index, so both lists must keep the same order. get() raises
        // the task's own exception, if it had one.
        Files.push_back({Names[I], Tasks[I].get()});
    }
    return Files;
}

// Shifts the height plane of passes 1 to 3 so that its mean equals that of pass 0. Otherwise a
// constant height difference between passes would enter the blend. With means 0.50 and 0.47, pass
// 1 gains 0.03, which is also stored in OutOffsets[0]. Plane must not be zero, since the mean
// divides by it.
void AlignHeightMeans(FMapBuffer<float> (&Passes)[4], size_t Plane, std::array<double, 3>& OutOffsets)
{
    double Means[4];
    for (int K = 0; K < 4; ++K)
    {
        // A pass stores its maps as consecutive planes, so the fifth one, height, starts at Plane
        // * 4.
        const float* Height = Passes[K].data() + Plane * 4;
        Means[K] =
            ParallelPairwiseSumOf(Plane, [Height](size_t I) { return static_cast<double>(Height[I]); }) /
            static_cast<double>(Plane);
    }
    constexpr size_t Block = 4096;
    for (int K = 1; K < 4; ++K)
    {
        const double Offset = Means[0] - Means[K];
        OutOffsets[static_cast<size_t>(K - 1)] = Offset;
        float* Height = Passes[K].data() + Plane * 4;
        // Splits the plane into blocks rather than image rows. With Plane = 10000 there are 3
        // blocks, and the last covers 8192 to 9999 because End is capped. Blocks do not overlap,
        // so the threads write without locking.
        ParallelForRows(static_cast<int>((Plane + Block - 1) / Block),
                        [&](int Index)
                        {
                            const size_t End = std::min(Plane, static_cast<size_t>(Index + 1) * Block);
                            for (size_t I = static_cast<size_t>(Index) * Block; I < End; ++I)
                            {
                                Height[I] = static_cast<float>(static_cast<double>(Height[I]) + Offset);
                            }
                        });
    }
}
} // namespace

// Runs the whole prediction for one command line and returns 0; failures leave as exceptions. The
// output folder is used only by the commit at the end, once the images and the report exist in
// memory.
int run(int argc, char** argv)
{
    const FClock::time_point T0 = FClock::now();
    PbrInfoReport Report;
    // An alias into the report, so the times recorded along the way need no copying at the end.
    StageTimings& Timings = Report.timings;

    const PbrArguments Args = ParsePbrArguments(argc, argv);
    const std::filesystem::path DataFolder = GetLibraryFolder() / "data";
    const PbrConfig Config = LoadPbrConfig(DataFolder);
    // Zero, or an empty string for the normal convention, means the argument was not given and the
    // configured value applies.
    const int32_t Threads = Args.threads != 0 ? Args.threads : Config.threads;
    const std::string Normal = !Args.normal.empty() ? Args.normal : Config.normal;
    const int32_t HeightBits = Args.height_bits != 0 ? Args.height_bits : Config.height_bits;

    FClock::time_point Start = FClock::now();
    CheckOpenCvRuntime(Config);
    // Has to come before GetRuntimeState is read below, as the passes dereference the session
    // found there.
    LoadModel(Config, DataFolder, Threads);
    Timings["runtime_load"] = ElapsedSeconds(Start);
    // Declared before the input and the albedo encode. Locals are destroyed in reverse order, so a
    // failing call waits for that encode before the pool size is put back.
    const FOpenCvThreadScope OpenCvThreads(Threads);
    const FDebugDumps Dumps;
    Timings["pre_read"] = ElapsedSeconds(T0);

    const FClock::time_point T1 = FClock::now();
    FDecodedInput Input;
    {
        const std::filesystem::path InputPath = Utf8ToWide(Args.texture_img_path);
        std::vector<uint8_t> Bytes;
        // An empty file is reported in the same way as one that cannot be read.
        if (!ReadFileBytes(InputPath, Bytes) || Bytes.empty())
        {
            throw Failure(ResultCode::InputUnreadable, "无法读取文件: " + Args.texture_img_path);
        }
        Input = DecodeInputImage(Bytes);
    }
    Timings["png_decode"] = ElapsedSeconds(T1);
    const cv::Mat& Working = Input.Working;
    const int H0 = Working.rows;
    const int W0 = Working.cols;
    // Refused before the first encode starts and before the full-size buffers below are allocated.
    if (std::max(H0, W0) > MaxInputSide)
    {
        throw Failure(ResultCode::ImageTooLarge, ImageTooLargeMessage);
    }
    const FGlobalSize Size = ComputeGlobalSize(H0, W0, 1024);
    const int h = Size.Rows;
    const int w = Size.Cols;
    // A very elongated image can shrink to a zero side, and AlignHeightMeans divides by h * w.
    if (h < 1 || w < 1)
    {
        throw Failure(ResultCode::BadArguments, "图片太窄或太矮，无法处理");
    }
    // Declared after the input it reads, so a failing call waits for it before the input goes.
    std::future<std::vector<uint8_t>> AlbedoPng = StartEncode(Input.Decoded);

    CancelPoint();
    Start = FClock::now();
    // The result must measure h by w, the size ComputeGlobalSize gave, because the passes are
    // cropped and shifted back with those two numbers.
    const cv::Mat Global = ResizeToGlobal(Working);
    const DesignStats Design = [&]
    {
        DesignStats Stats = ImageStats(Global);
        // Both thresholds must hold, and a value exactly on either one still counts as selected.
        Stats.design_selected = Stats.C <= Config.c_star && Stats.M >= Config.m_star;
        return Stats;
    }();
    Timings["global_preprocess"] = ElapsedSeconds(Start);
    Dumps.Write("small_rgb_u8.bin", Global.data, Global.total() * 3);

    const RuntimeState& Runtime = GetRuntimeState();
    const size_t Plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    FMapBuffer<float> Passes[4];
    const int Side = PaddedSide(h, w);
    double InferSeconds = 0.0;
    for (int K = 0; K < 4; ++K)
    {
        CancelPoint();
        Start = FClock::now();
        // Passes 0 to 3 are shifted by nothing, half the width, half the height, and both. For w =
        // 1024 and h = 683 pass 3 uses 512 and 341, as odd sizes round down. BlendPassesInto is
        // given no shifts, only the passes in this order, so the index alone tells which shift a
        // pass had.
        const int Dx = (K == 1 || K == 3) ? w / 2 : 0;
        const int Dy = (K == 2 || K == 3) ? h / 2 : 0;
        FMapBuffer<float> Tensor(static_cast<size_t>(Side) * static_cast<size_t>(Side) * 3);
        BuildShiftedInputTensor(Global, Dx, Dy, Side, Tensor.data());
        FMapBuffer<float> Maps =
            RunInference(*Runtime.Session, Runtime.bModelHasCategory, Tensor.data(), 3, Side);
        // Freed before the pass buffer is allocated, to keep the peak memory down.
        Tensor.Release();
        if (Dx == 0 && Dy == 0 && h == Side && w == Side)
        {
            // Nothing to undo or crop: the model's planes are the pass.
            Passes[K] = std::move(Maps);
        }
        else
        {
            Passes[K] = FMapBuffer<float>(Plane * MapPlanes);
            UnshiftPassInto(Maps.data(), Side, h, w, Dx, Dy, Passes[K].data());
        }
        // Frees the padded planes before the next pass. After the move above the buffer is already
        // empty and this does nothing.
        Maps.Release();
        const double Seconds = ElapsedSeconds(Start);
        // The time of a pass includes building its tensor and undoing its shift, not just the
        // inference.
        Timings["global_infer_pass" + std::to_string(K)] = Seconds;
        InferSeconds += Seconds;
    }
    Timings["global_infer"] = InferSeconds;

    CancelPoint();
    Start = FClock::now();
    // Must run before the blend, which mixes the heights of the four passes.
    AlignHeightMeans(Passes, Plane, Report.height_mean_offsets);
    const FSeamWeights WeightsX = SeamWeights(w);
    const FSeamWeights WeightsY = SeamWeights(h);
    FMapBuffer<float> Coarse(Plane * MapPlanes);
    const float* const PassPlanes[4] = {Passes[0].data(), Passes[1].data(), Passes[2].data(),
                                        Passes[3].data()};
    BlendPassesInto(PassPlanes, WeightsX, WeightsY, h, w, Coarse.data());
    // The blend has copied what it needs into Coarse, so the passes go before the full-size map is
    // allocated.
    for (auto& Pass : Passes)
    {
        Pass.Release();
    }
    Timings["seam_blend"] = ElapsedSeconds(Start);

    CancelPoint();
    Start = FClock::now();
    FUpsampledMap Upsampled = UpsampleWrap(Coarse.data(), h, w, H0, W0);
    Coarse.Release();
    Timings["coarse_upsample"] = ElapsedSeconds(Start);
    // From here on the maps are interleaved, MapPlanes floats per pixel: 0 to 2 are the normal, 3
    // is roughness and 4 is height. The reference points into Upsampled, whose height statistics
    // are still needed for the report after Full is released.
    FMapBuffer<float>& Full = Upsampled.Full;
    const size_t Count = static_cast<size_t>(H0) * static_cast<size_t>(W0);
    const size_t RowLength = static_cast<size_t>(W0);
    Dumps.Write("coarse_hwc5_f32.bin", Full.data(), Full.size());

    CancelPoint();
    Start = FClock::now();
    // Works in place and comes before the height is taken out, so the stretch below sees
    // calibrated values.
    CalibrateMaps(Full.data(), H0, W0, Config);
    Timings["calibration"] = ElapsedSeconds(Start);

    CancelPoint();
    Start = FClock::now();
    FMapBuffer<float> Height(Count);
    {
        // The quantiles need the heights side by side, not five floats apart. The copy is freed at
        // the end of this block.
        FMapBuffer<float> ModelHeight(Count);
        ParallelForRows(H0,
                        [&](int Row)
                        {
                            for (size_t I = static_cast<size_t>(Row) * RowLength;
                                 I < (static_cast<size_t>(Row) + 1) * RowLength; ++I)
                            {
                                ModelHeight[I] = Full[I * MapPlanes + 4];
                            }
                        });
        // Taking the 0.5% and 99.5% quantiles instead of the minimum and maximum keeps a few
        // extreme pixels from setting the range: of a million pixels, about 5000 lie beyond each
        // end.
        const auto [Lo, Hi] = FloatQuantilePair(ModelHeight.data(), Count, 0.005, 0.995);
        StretchBetweenInto(ModelHeight.data(), Count, Lo, Hi, Height.data());
    }
    Timings["height_stretch"] = ElapsedSeconds(Start);

    if (Design.design_selected)
    {
        CancelPoint();
        Start = FClock::now();
        // Writes to the buffer that already holds the model's stretched height, so it must run
        // after that stretch and before quantisation.
        StretchHeightInto(AlbedoHeight(Working), Height.data());
        Timings["albedo_height"] = ElapsedSeconds(Start);
    }

    // The split into normal and roughness arrays is done in place: roughness is clamped into the
    // map, and the normals are read from it where they stand.
    Start = FClock::now();
    ParallelForRows(H0,
                    [&](int Row)
                    {
                        float* Pixel = Full.data() + static_cast<size_t>(Row) * RowLength * MapPlanes;
                        for (int Col = 0; Col < W0; ++Col, Pixel += MapPlanes)
                        {
                            // The argument order matters for NaN: the first comparison is false,
                            // and std::min(1.0f, NaN) returns its first argument, so NaN becomes
                            // 1. Swapped arguments would let it through. Otherwise -0.2 becomes 0
                            // and 1.3 becomes 1.
                            Pixel[3] = Pixel[3] < 0.0f ? 0.0f : std::min(1.0f, Pixel[3]);
                        }
                    });
    Timings["to_hwc"] = ElapsedSeconds(Start);
    // These full-size copies serve the dumps alone, so they are made only when a dump folder is
    // set.
    if (Dumps.IsEnabled())
    {
        std::vector<float> Normals(Count * 3);
        std::vector<float> Roughness(Count);
        for (size_t I = 0; I < Count; ++I)
        {
            std::copy(Full.data() + I * MapPlanes, Full.data() + I * MapPlanes + 3, Normals.data() + I * 3);
            Roughness[I] = Full[I * MapPlanes + 3];
        }
        Dumps.Write("normal_hwc3_f32.bin", Normals.data(), Normals.size());
        Dumps.Write("rough_f32.bin", Roughness.data(), Roughness.size());
    }
    Dumps.Write("height_f32.bin", Height.data(), Height.size());

    CancelPoint();
    Start = FClock::now();
    // Flips the green channel for DX; another value keeps it. With Y = 0.5 green is 0.25 of full
    // scale for DX and 0.75 otherwise.
    const float Sign = Normal == "DX" ? -1.0f : 1.0f;
    // The images borrow their pixels from map buffers, which outlive the encodings.
    FMapBuffer<uint8_t> NormalPixels(Count * 3);
    FMapBuffer<uint8_t> RoughnessPixels(Count);
    // Counted in bytes, so a 16-bit height takes two per pixel. The buffer's alignment also suits
    // the uint16_t access below.
    FMapBuffer<uint8_t> HeightPixels(Count * (HeightBits == 8 ? 1 : 2));
    // No row step is given, so OpenCV takes the rows as packed without padding. The flat pixel
    // index used below depends on that.
    cv::Mat NormalImage(H0, W0, CV_8UC3, NormalPixels.data());
    cv::Mat RoughnessImage(H0, W0, CV_8UC1, RoughnessPixels.data());
    cv::Mat HeightImage(H0, W0, HeightBits == 8 ? CV_8UC1 : CV_16UC1, HeightPixels.data());
    {
        uint8_t* N = NormalImage.ptr<uint8_t>(0);
        uint8_t* R = RoughnessImage.ptr<uint8_t>(0);
        // H8 and H16 point to the same memory; HeightBits decides which one is written.
        uint8_t* H8 = HeightImage.ptr<uint8_t>(0);
        uint16_t* H16 = HeightImage.ptr<uint16_t>(0);
        ParallelForRows(H0,
                        [&](int Row)
                        {
                            for (size_t I = static_cast<size_t>(Row) * RowLength;
                                 I < (static_cast<size_t>(Row) + 1) * RowLength; ++I)
                            {
                                const float* Pixel = Full.data() + I * MapPlanes;
                                // Normal components run from -1 to 1 and are moved to the 0 to 1
                                // range first: -1 gives 0, 0 gives 0.5 and 1 gives 1.
                                const float X = Pixel[0];
                                const float Y = Pixel[1];
                                const float Z = Pixel[2];
                                // Memory order is blue, green, red for the encoder.
                                N[I * 3 + 2] = static_cast<uint8_t>(QuantizeUnit((X + 1.0f) * 0.5f, 255.0f));
                                N[I * 3 + 1] =
                                    static_cast<uint8_t>(QuantizeUnit((Sign * Y + 1.0f) * 0.5f, 255.0f));
                                N[I * 3 + 0] = static_cast<uint8_t>(QuantizeUnit((Z + 1.0f) * 0.5f, 255.0f));
                                R[I] = static_cast<uint8_t>(QuantizeUnit(Pixel[3], 255.0f));
                                if (HeightBits == 8)
                                {
                                    H8[I] = static_cast<uint8_t>(QuantizeUnit(Height[I], 255.0f));
                                }
                                else
                                {
                                    H16[I] = static_cast<uint16_t>(QuantizeUnit(Height[I], 65535.0f));
                                }
                            }
                        });
    }
    // The float maps are no longer needed, and freeing them here leaves more memory for the
    // encoders.
    Full.Release();
    Height.Release();
    Timings["quantize"] = ElapsedSeconds(Start);

    Start = FClock::now();
    // The albedo encode began long before, so this wall time holds only what was left of it, next
    // to the three encodes started here.
    std::vector<OutputFile> Files = EncodeMaps(AlbedoPng, NormalImage, RoughnessImage, HeightImage);
    Timings["png_encode_wall"] = ElapsedSeconds(Start);

    // The last cancel check in this function, placed after the encodes and before the commit.
    CancelPoint();
    // Taken before the report text is built, because the report contains it; the commit is
    // therefore not included.
    Timings["total_before_write"] = ElapsedSeconds(T0);

    Report.api_name = Args.api_name;
    Report.texture_img_path = Args.texture_img_path;
    Report.texture_type = Args.texture_type;
    Report.model_version = Config.model_version;
    Report.g_onnx_sha256 = Runtime.ModelDigest;
    Report.calibration_sha256 = Config.calibration_sha256;
    Report.g_n_enabled = Config.g_n_enabled;
    Report.g_h_enabled = Config.g_h_enabled;
    Report.onnxruntime_version = Runtime.OrtVersion;
    Report.onnxruntime_path = WideToUtf8(Runtime.OrtPath);
    Report.opencv_version = Runtime.OpenCvVersion;
    Report.opencv_path = WideToUtf8(Runtime.OpenCvPath);
    Report.threads = Threads;
    Report.normal_convention = Normal;
    Report.design_selected = Design.design_selected;
    Report.design_C = Design.C;
    Report.design_M = Design.M;
    Report.design_S = Design.S;
    Report.c_star = Config.c_star;
    Report.m_star = Config.m_star;
    Report.design_thresholds_sha256 = Config.design_thresholds_sha256;
    Report.height_bits = HeightBits;
    Report.input_width = W0;
    Report.input_height = H0;
    Report.input_channels = Input.Decoded.channels();
    // A depth other than 16-bit unsigned is reported as 8.
    Report.input_bit_depth = Input.Decoded.depth() == CV_16U ? 16 : 8;
    Report.bJpegDecoder = Input.DecoderKind == EDecoderKind::LibJpegTurbo;
    Report.global_h = h;
    Report.global_w = w;
    Report.padded_side = Side;
    Report.outer_x = WeightsX.Outer;
    Report.inner_x = WeightsX.Inner;
    Report.outer_y = WeightsY.Outer;
    Report.inner_y = WeightsY.Inner;
    Report.height_mean = Upsampled.HeightMean;
    Report.height_std = Upsampled.HeightStd;
    const std::string ReportText = BuildPbrInfoReport(Report);
    // Added after the four images, so the report is committed together with the maps it describes.
    Files.push_back({"pbr_info.json", std::vector<uint8_t>(ReportText.begin(), ReportText.end())});

    FOutputFolderState Output;
    Output.Folder = Utf8ToWide(Args.output_pbr_dir);
    CommitOutputs(Output, Files);
    return 0;
}
} // namespace Orvantis
