// Whole pbr calls on a loaded copy of the library with a pointwise model: exact results,
// options, size limits, bad input and debug dumps.
#include "DataFolderFixture.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace OrvantisTest;

namespace
{
// Compared as a whole vector with the folder listing, so an extra file, an absent one or another
// order fails the test.
const std::vector<std::string> OutputNames = {"albedo.png", "height.png", "normal.png", "pbr_info.json",
                                              "roughness.png"};

struct FRun
{
    // Starts at -1 so that a result that was not filled in cannot pass for success, which is 0.
    int Code = -1;
    std::string Message;
};

// A temporary folder, the library's files inside it and a loaded copy of that library, all with
// the lifetime of one object. Tests place inputs with Input, choose a target with Output and call
// Run.
class FPipelineSandbox
{
public:
    // Adjust may be left out; an empty std::function throws when called, hence the test before the
    // call. The initializer uses Temp, which works because Temp is declared before Folder.
    explicit FPipelineSandbox(const std::function<void(FLibraryFolder&)>& Adjust = {}) : Folder(Temp.Dir())
    {
        if (Adjust)
        {
            // Must come before Write, or the adjusted strings would not reach the disk.
            Adjust(Folder);
        }
        Folder.Write();
        // Loaded last, when the files it is built from are in place.
        Library = std::make_unique<FLoadedLibrary>(Folder);
    }

    // Creates the file even when Bytes is empty, which is how the empty-file case gets its input.
    std::filesystem::path Input(const std::string& Name, const std::vector<uint8_t>& Bytes) const
    {
        const std::filesystem::path Path = Temp.Dir() / Name;
        WriteBytes(Path, Bytes);
        return Path;
    }
    // Builds the path without creating anything, so a test can tell afterwards whether the call
    // made the folder.
    std::filesystem::path Output(const std::string& Name = "out") const { return Temp.Dir() / Name; }

    // Passes the two required paths first and then the extra options. The paths are not checked
    // here, so invalid UTF-8 reaches the library as it stands.
    FRun Run(const std::filesystem::path& In, const std::filesystem::path& Out,
             std::vector<std::string> Extra = {}) const
    {
        std::vector<std::string> Args = {"--texture_img_path", In.string(), "--output_pbr_dir", Out.string()};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        FRun Result;
        Result.Code = Library->Pbr(Args);
        // Read straight after the call, before another call can change the last error.
        Result.Message = Library->LastError();
        return Result;
    }

    // Declaration order matters: members are destroyed in reverse, so the library goes first and
    // the temporary folder last.
    FTempFolder Temp;
    FLibraryFolder Folder;
    std::unique_ptr<FLoadedLibrary> Library;
};

std::string ReadText(const std::filesystem::path& Path)
{
    const std::vector<uint8_t> Bytes = ReadBytes(Path);
    return std::string(Bytes.begin(), Bytes.end());
}

// Counts the keys of the timings_s object by counting `":` pairs after its opening brace, so
// `{"a":1,"b":2}` gives 2. The report must contain timings_s, and as its last member, because the
// count runs on to the end of the text.
size_t CountTimings(const std::string& Report)
{
    const size_t Begin = Report.find("\"timings_s\": {");
    size_t Count = 0;
    // 14 is the length of `"timings_s": {`, so the object's own key is not counted. Stepping on by
    // 2 moves past the pair just found.
    for (size_t At = Report.find("\":", Begin + 14); At != std::string::npos; At = Report.find("\":", At + 2))
    {
        ++Count;
    }
    return Count;
}

// What the pointwise test model predicts for one pixel, then the pipeline's own encodings.
struct FExpectedPixel
{
    // The first four are finished 8-bit levels from 0 to 255. RawHeight stays unrounded between -1
    // and 1, because its final level depends on the range of the whole image.
    double NormalR, NormalG, NormalB, Roughness, RawHeight;
};

// Takes a pixel in OpenCV's blue, green, red order. White (255, 255, 255) gives R = G = B = 1, the
// vector (0.5, 0.5, 0.9) and a length of about 1.145. The red level is then 183, the blue one 228,
// and green is 72 for DirectX or 183 for GL; RawHeight is 1.
FExpectedPixel ExpectedPixel(const cv::Vec3b& Bgr, bool bDirectX)
{
    const double R = Bgr[2] / 127.5 - 1.0, G = Bgr[1] / 127.5 - 1.0, B = Bgr[0] / 127.5 - 1.0;
    // Z lies between 0.7 and 0.9, so the length used as divisor cannot be 0.
    const double X = 0.5 * R, Y = 0.5 * G, Z = 0.1 * B + 0.8;
    const double Length = std::sqrt(X * X + Y * Y + Z * Z);
    // Clamps to 0..1, scales and rounds halves up.
    const auto Unit = [](double V, double Scale)
    { return std::floor(std::clamp(V, 0.0, 1.0) * Scale + 0.5); };
    return {Unit((X / Length + 1) * 0.5, 255), Unit(((bDirectX ? -Y : Y) / Length + 1) * 0.5, 255),
            Unit((Z / Length + 1) * 0.5, 255), Unit(0.4 * B + 0.5, 255), (R + G + B) / 3.0};
}

// Quantile with linear interpolation between sorted neighbours: for {0, 10, 20, 30} and Q = 0.5,
// Pos is 1.5 and the result 15. V is taken by value, so sorting leaves the caller's order alone. V
// must not be empty, since size() - 1 would wrap around.
double QuantileOf(std::vector<double> V, double Q)
{
    std::sort(V.begin(), V.end());
    const double Pos = (V.size() - 1) * Q;
    const size_t Lo = static_cast<size_t>(std::floor(Pos));
    // Keeps the upper neighbour in range when Q is 1 or V has a single element.
    const size_t Hi = std::min(Lo + 1, V.size() - 1);
    return V[Lo] + (V[Hi] - V[Lo]) * (Pos - std::floor(Pos));
}
} // namespace

// The model treats pixels one by one, so shifting the image, running it and blending the passes
// must give what a single unshifted run would. That lets the expected values be computed per
// pixel, without repeating the pipeline.
TEST(PbrPipeline, ReproducesThePointwiseModelThroughShiftsBlendAndEncodings)
{
    const FPipelineSandbox Sandbox;
    const cv::Mat Image = MakeColourImage(24, 40);
    const std::filesystem::path In = Sandbox.Input("in.png", EncodeImage(".png", Image));
    const FRun Run = Sandbox.Run(In, Sandbox.Output());
    // Without a successful run the reads below would return empty images, so the test ends here.
    ASSERT_EQ(Run.Code, 0) << Run.Message;
    EXPECT_EQ(Run.Message, "");
    EXPECT_EQ(ListFolder(Sandbox.Output()), OutputNames);

    const cv::Mat Albedo = cv::imread((Sandbox.Output() / "albedo.png").string(), cv::IMREAD_UNCHANGED);
    // The largest difference over all pixels and channels is 0: the albedo is the input itself.
    EXPECT_EQ(cv::norm(Albedo, Image, cv::NORM_INF), 0.0);
    const cv::Mat Normal = cv::imread((Sandbox.Output() / "normal.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Rough = cv::imread((Sandbox.Output() / "roughness.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Height = cv::imread((Sandbox.Output() / "height.png").string(), cv::IMREAD_UNCHANGED);
    // The types are settled before at<> is used, because at<> with another element type would
    // misread the memory.
    ASSERT_EQ(Normal.type(), CV_8UC3);
    ASSERT_EQ(Rough.type(), CV_8UC1);
    ASSERT_EQ(Height.type(), CV_8UC1);

    std::vector<double> Raw;
    for (int Y = 0; Y < Image.rows; ++Y)
    {
        for (int X = 0; X < Image.cols; ++X)
        {
            Raw.push_back(ExpectedPixel(Image.at<cv::Vec3b>(Y, X), true).RawHeight);
        }
    }
    // The stretch range needs all heights, hence the separate first loop. With 960 pixels the low
    // position is 959 * 0.005 = 4.795, between the fifth and sixth smallest values.
    const double Lo = QuantileOf(Raw, 0.005), Hi = QuantileOf(Raw, 0.995);
    // One level of tolerance: the model runs in single precision and the blend of four equal
    // passes rounds its weights.
    for (int Y = 0; Y < Image.rows; ++Y)
    {
        for (int X = 0; X < Image.cols; ++X)
        {
            SCOPED_TRACE(std::to_string(Y) + "," + std::to_string(X));
            const FExpectedPixel E = ExpectedPixel(Image.at<cv::Vec3b>(Y, X), true);
            const cv::Vec3b N = Normal.at<cv::Vec3b>(Y, X);
            // N is in blue, green, red order, so index 2 is compared with the red level.
            EXPECT_NEAR(N[2], E.NormalR, 1.0);
            EXPECT_NEAR(N[1], E.NormalG, 1.0);
            EXPECT_NEAR(N[0], E.NormalB, 1.0);
            EXPECT_NEAR(Rough.at<uint8_t>(Y, X), E.Roughness, 1.0);
            // Heights outside the two quantiles are cut to 0 or 1.
            const double Stretched = std::clamp((E.RawHeight - Lo) / (Hi - Lo), 0.0, 1.0);
            EXPECT_NEAR(Height.at<uint8_t>(Y, X), std::floor(Stretched * 255 + 0.5), 1.0);
        }
    }

    const std::string Report = ReadText(Sandbox.Output() / "pbr_info.json");
    // The leading space and the closing comma and newline tie each entry to a whole line, so
    // 3.33333333 cannot match a longer number. The outer values 10 and 6 are a quarter of 40 and
    // 24, and the inner ones a third of the outer.
    for (const std::string& Line : std::vector<std::string>{
             " \"input_size_wh\": [40, 24],\n", " \"global_hw\": [24, 40],\n",
             " \"global_padded_hw\": [1024, 1024],\n", " \"outer_x\": 10,\n", " \"inner_x\": 3.33333333,\n",
             " \"outer_y\": 6,\n", " \"inner_y\": 2,\n", " \"height_mean_offsets\": [0, 0, 0],\n",
             " \"height_source\": \"ai\",\n", " \"threads\": 2,\n",
             " \"input_decoder\": \"OpenCV 4.6.0 imdecode\",\n", " \"input_channels\": 3,\n",
             " \"calibration_enabled\": [\"\"],\n", " \"model_version\": \"test-1\",\n",
             " \"onnxruntime_version\": \"1.20.1\",\n", " \"texture_img_path\": \"" + In.string() + "\",\n",
             " \"g_onnx_sha256\": \"" + Sha256Of(ReadBytes(TestModel("good"))) + "\",\n"})
    {
        EXPECT_NE(Report.find(Line), std::string::npos) << Line;
    }
    EXPECT_EQ(CountTimings(Report), 17u);
}

TEST(PbrPipeline, ReproducesThePointwiseModelAtTheFullModelSide)
{
    // A 1024 by 1024 input fills the model side exactly, so the unshifted pass is the model's own
    // output; every plane must still land where it belongs. Noise, so that no shift of the
    // image looks like the image itself.
    const FPipelineSandbox Sandbox;
    cv::Mat Image(1024, 1024, CV_8UC3);
    // The fixed seed gives the same noise in each run, so a failure can be repeated.
    cv::RNG Random(21);
    // The upper bound is exclusive, so the bytes range from 0 to 255.
    Random.fill(Image, cv::RNG::UNIFORM, 0, 256);
    const std::filesystem::path In = Sandbox.Input("in.png", EncodeImage(".png", Image));
    const FRun Run = Sandbox.Run(In, Sandbox.Output());
    ASSERT_EQ(Run.Code, 0) << Run.Message;
    const cv::Mat Normal = cv::imread((Sandbox.Output() / "normal.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Rough = cv::imread((Sandbox.Output() / "roughness.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Normal.size(), Image.size());
    ASSERT_EQ(Rough.size(), Image.size());
    // One level of tolerance, as for the small image: single-precision model and blend weights.
    for (int Y = 0; Y < Image.rows; Y += 37)
    {
        for (int X = 0; X < Image.cols; X += 41)
        {
            SCOPED_TRACE(std::to_string(Y) + "," + std::to_string(X));
            const FExpectedPixel E = ExpectedPixel(Image.at<cv::Vec3b>(Y, X), true);
            const cv::Vec3b N = Normal.at<cv::Vec3b>(Y, X);
            EXPECT_NEAR(N[2], E.NormalR, 1.0);
            EXPECT_NEAR(N[1], E.NormalG, 1.0);
            EXPECT_NEAR(N[0], E.NormalB, 1.0);
            EXPECT_NEAR(Rough.at<uint8_t>(Y, X), E.Roughness, 1.0);
        }
    }
}

// Each case needs its own sandbox, because the thresholds are part of the folder that is written
// and loaded in the constructor.
TEST(PbrPipeline, OptionsChangeEncodingsAndHeightSource)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Extra;
        std::string Thresholds;
        bool bFlatGrey;
        int HeightType;
        std::string ReportLine;
        size_t Timings;
    };
    // With this pair the cases expect 17 timings; with the opposite pair below they expect 18, and
    // the design case also reports the height source "albedo". Both pairs use the ends of the
    // accepted range 0 to 255.
    const std::string Never = R"({"c_star": 0, "m_star": 255})";
    const std::string Always = R"({"c_star": 255, "m_star": 0})";
    const FCase Cases[] = {
        {"GL normals", {"--normal", "GL"}, Never, false, CV_8UC1, " \"normal_convention\": \"GL\",\n", 17},
        {"16-bit height", {"--height_bits", "16"}, Never, false, CV_16UC1, " \"height_bits\": 16,\n", 17},
        {"design selected",
         {"--api_name", "mat_pbr"},
         Always,
         false,
         CV_8UC1,
         " \"height_source\": \"albedo\",\n",
         18},
        {"flat grey",
         {"--height_bits", "16", "--threads", "3"},
         Always,
         true,
         CV_16UC1,
         " \"design_S\": 0,\n",
         18},
    };
    const cv::Mat Colour = MakeColourImage(20, 30);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Capturing Case by reference is fine because the sandbox calls the function during
        // construction and does not keep it.
        const FPipelineSandbox Sandbox([&](FLibraryFolder& F) { F.ThresholdsJson = Case.Thresholds; });
        const cv::Mat Image = Case.bFlatGrey ? cv::Mat(20, 30, CV_8UC3, cv::Scalar(90, 90, 90)) : Colour;
        const FRun Run =
            Sandbox.Run(Sandbox.Input("in.png", EncodeImage(".png", Image)), Sandbox.Output(), Case.Extra);
        ASSERT_EQ(Run.Code, 0) << Run.Message;
        const std::string Report = ReadText(Sandbox.Output() / "pbr_info.json");
        EXPECT_NE(Report.find(Case.ReportLine), std::string::npos) << Report;
        EXPECT_EQ(CountTimings(Report), Case.Timings);
        // IMREAD_UNCHANGED keeps one channel and 16 bits; the default flag would convert to 8-bit
        // colour and spoil the type check.
        const cv::Mat Height = cv::imread((Sandbox.Output() / "height.png").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(Height.type(), Case.HeightType);
        if (Case.bFlatGrey)
        {
            double Min = 0, Max = 0;
            // Equal minimum and maximum cover all pixels at once. The level comes from 0.5 * 65535
            // = 32767.5, rounded half up to 32768.
            cv::minMaxLoc(Height, &Min, &Max);
            EXPECT_EQ(Min, 32768.0); // a flat height is 0.5 everywhere
            EXPECT_EQ(Max, 32768.0);
        }
        const cv::Mat Normal = cv::imread((Sandbox.Output() / "normal.png").string(), cv::IMREAD_UNCHANGED);
        // Extra[1] is the value of the first option, so each case must pass at least one option
        // with its value. Green is the channel whose sign the normal convention flips, so one
        // pixel of it tells the two apart.
        const FExpectedPixel E = ExpectedPixel(Image.at<cv::Vec3b>(3, 4), Case.Extra[1] != "GL");
        EXPECT_NEAR(Normal.at<cv::Vec3b>(3, 4)[1], E.NormalG, 1.0);
    }
}

// A single sandbox serves all cases, so a refused call must also leave the library fit to answer
// the next one correctly.
TEST(PbrPipeline, RefusesBadInputWithItsCodeAndLeavesNoOutput)
{
    const FPipelineSandbox Sandbox;
    // cv::Mat takes rows before columns: this is one row of 2049 pixels.
    const cv::Mat Wide2049(1, 2049, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat Tall2049(2049, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat Thin2048(1, 2048, CV_8UC3, cv::Scalar(1, 2, 3));
    struct FCase
    {
        const char* Name;
        std::string InputText; // a path, or "" to use Bytes
        std::vector<uint8_t> Bytes;
        int Code;
        std::string Message; // "<in>" stands for the input path
    };
    // 2049 on either side exceeds the size limit and gives code 2, while 2048 by 1 passes that
    // limit and is refused as too thin with code 1. A missing file, an empty one and a folder
    // share one message. The TIFF case is a bare header, so the format is recognised without an
    // image behind it.
    const FCase Cases[] = {
        {"side 2049 wide", "", EncodeImage(".png", Wide2049), 2, "不可使用超过 2K 的图片"},
        {"side 2049 tall", "", EncodeImage(".png", Tall2049), 2, "不可使用超过 2K 的图片"},
        {"2048 by 1", "", EncodeImage(".png", Thin2048), 1, "图片太窄或太矮，无法处理"},
        {"missing file", (Sandbox.Temp.Dir() / "none.png").string(), {}, 3, "无法读取文件: <in>"},
        {"empty file", "", {}, 3, "无法读取文件: <in>"},
        {"folder as input", Sandbox.Temp.Dir().string(), {}, 3, "无法读取文件: <in>"},
        {"TIFF", "", {0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8}, 3, "暂不支持 TIFF，请先转成 PNG 或 JPG"},
        {"garbage", "", {1, 2, 3, 4, 5, 6}, 3, "无法读取图像"},
        {"input path not UTF-8", "/tmp/\xC0\xAF.png", {}, 1, "参数不是合法的 UTF-8"},
    };
    int Index = 0;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // An empty InputText means that the case's bytes are written to a numbered file; otherwise
        // the text is used as the path without creating anything.
        const std::string InPath =
            Case.InputText.empty() ? Sandbox.Input("in" + std::to_string(Index) + ".bin", Case.Bytes).string()
                                   : Case.InputText;
        // Index moves on here, after the input name was built from it, so in0.bin goes with out0
        // and no case can see another's output.
        const std::filesystem::path Out = Sandbox.Output("out" + std::to_string(Index++));
        const FRun Run = Sandbox.Run(InPath, Out);
        EXPECT_EQ(Run.Code, Case.Code);
        std::string Expected = Case.Message;
        // 4 is the length of the token "<in>".
        if (const size_t At = Expected.find("<in>"); At != std::string::npos)
        {
            Expected.replace(At, 4, InPath);
        }
        EXPECT_EQ(Run.Message, Expected);
        // A refused call must not even create the output folder.
        EXPECT_FALSE(std::filesystem::exists(Out));
    }
}

// Two unusable output paths with a good input: one that is not UTF-8 gives code 1, one that names
// an existing file gives code 6.
TEST(PbrPipeline, OutputPathCheckedOnlyWhenWriting)
{
    const FPipelineSandbox Sandbox;
    const std::filesystem::path In = Sandbox.Input("in.png", EncodeImage(".png", MakeColourImage(8, 8)));
    const FRun BadUtf8 = Sandbox.Run(In, Sandbox.Temp.Dir() / "out\xFF");
    EXPECT_EQ(BadUtf8.Code, 1);
    EXPECT_EQ(BadUtf8.Message, "参数不是合法的 UTF-8");
    // The full listing shows that nothing was created, not even under a mangled form of the bad
    // name.
    EXPECT_EQ(ListFolder(Sandbox.Temp.Dir()), (std::vector<std::string>{"in.png", "lib"}));

    WriteBytes(Sandbox.Output("file"), std::string("x"));
    const FRun IntoFile = Sandbox.Run(In, Sandbox.Output("file"));
    EXPECT_EQ(IntoFile.Code, 6);
    EXPECT_EQ(IntoFile.Message, "输出路径不是目录");
}

// The longer side, 1500, is brought down to 1024, which takes 1000 to 682.67 and so to 683 rows.
TEST(PbrPipeline, LargeJpegIsReducedToTheGlobalSize)
{
    const FPipelineSandbox Sandbox;
    const std::filesystem::path In =
        Sandbox.Input("photo.jpg", EncodeImage(".jpg", MakeColourImage(1000, 1500)));
    // The quote and the control character in the texture type check that the report escapes free
    // text.
    const FRun Run = Sandbox.Run(In, Sandbox.Output(), {"--texture_type", "wo\"od\x01"});
    ASSERT_EQ(Run.Code, 0) << Run.Message;
    const std::string Report = ReadText(Sandbox.Output() / "pbr_info.json");
    // Both outer values are 96 here, although a quarter of 1024 or of 683 would be more. The
    // decoder entry stops after "2.1." so that the last part of the version may vary.
    for (const char* Line :
         {" \"input_size_wh\": [1500, 1000],\n", " \"global_hw\": [683, 1024],\n", " \"outer_x\": 96,\n",
          " \"inner_x\": 32,\n", " \"outer_y\": 96,\n", " \"texture_type\": \"wo\\\"od\\u0001\",\n",
          " \"input_decoder\": \"libjpeg-turbo 2.1."})
    {
        EXPECT_NE(Report.find(Line), std::string::npos) << Line;
    }
    // The maps come back at the input's size, not at the reduced one. cv::Size takes width before
    // height.
    const cv::Mat Normal = cv::imread((Sandbox.Output() / "normal.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(Normal.size(), cv::Size(1500, 1000));
}

TEST(PbrPipeline, WritesDebugDumpsWhereTheVariableSays)
{
    // Sets the variable for one scope. The destructor also runs when an ASSERT leaves the test
    // early, so later calls in this process do not write dumps by accident. It removes the
    // variable and does not bring back an earlier value.
    struct FScopedVariable
    {
        explicit FScopedVariable(const std::string& Value)
        {
            ::setenv("ORVANTIS_DEBUG_DUMP", Value.c_str(), 1);
        }
        ~FScopedVariable() { ::unsetenv("ORVANTIS_DEBUG_DUMP"); }
    };
    const FPipelineSandbox Sandbox;
    const std::filesystem::path In = Sandbox.Input("in.png", EncodeImage(".png", MakeColourImage(10, 12)));
    const std::filesystem::path Dumps = Sandbox.Output("dumps");
    // The dump folder must exist beforehand; the second block shows that a call pointed at an
    // absent one fails.
    std::filesystem::create_directories(Dumps);
    {
        const FScopedVariable Variable(Dumps.string());
        const FRun Run = Sandbox.Run(In, Sandbox.Output());
        ASSERT_EQ(Run.Code, 0) << Run.Message;
        // 10 by 12 makes 120 pixels, and the files hold bare values without a header: 3 bytes for
        // RGB, 5 floats or 20 bytes for the coarse planes, 3 floats or 12 bytes for the normal,
        // and one float for roughness and height.
        const std::pair<const char*, uintmax_t> Sizes[] = {{"small_rgb_u8.bin", 120 * 3},
                                                           {"coarse_hwc5_f32.bin", 120 * 20},
                                                           {"normal_hwc3_f32.bin", 120 * 12},
                                                           {"rough_f32.bin", 120 * 4},
                                                           {"height_f32.bin", 120 * 4}};
        for (const auto& [Name, Size] : Sizes)
        {
            EXPECT_EQ(std::filesystem::file_size(Dumps / Name), Size) << Name;
        }
    }
    {
        // This folder was not created, so the dump cannot be written. That fails the whole call
        // with code 6, and the output folder must not appear.
        const FScopedVariable Variable((Dumps / "missing").string());
        const FRun Run = Sandbox.Run(In, Sandbox.Output("second"));
        EXPECT_EQ(Run.Code, 6);
        EXPECT_EQ(Run.Message, "调试输出写入失败");
        EXPECT_FALSE(std::filesystem::exists(Sandbox.Output("second")));
    }
}
