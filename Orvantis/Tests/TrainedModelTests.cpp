// The committed map network: its contract as the runtime reads it, the relief it recovers from
// held-out procedural photographs (brick, stone), and refusal of damaged or foreign model files.
#include "DataFolderFixture.h"
#include "ModelSession.h"
#include "PbrConfig.h"
#include "RuntimeBinding.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Orvantis;
using namespace OrvantisTest;

namespace
{
// The shapes and element type of one input or output, as the session declares them.
struct FDeclared
{
    // A copy, so it outlives the string that the session's allocator returned.
    std::string Name;
    ONNXTensorElementDataType Type;
    // A symbolic dimension is reported as -1.
    std::vector<int64_t> Shape;
};

FDeclared Declared(const Ort::Session& Session, bool bInput, size_t Index)
{
    Ort::AllocatorWithDefaultOptions Allocator;
    const Ort::AllocatedStringPtr Name = bInput ? Session.GetInputNameAllocated(Index, Allocator)
                                                : Session.GetOutputNameAllocated(Index, Allocator);
    const Ort::TypeInfo Info = bInput ? Session.GetInputTypeInfo(Index) : Session.GetOutputTypeInfo(Index);
    // This is a view into Info, so Info has to stay alive until the type and shape have been
    // copied into the result.
    const auto Tensor = Info.GetTensorTypeAndShapeInfo();
    return {Name.get(), Tensor.GetElementType(), Tensor.GetShape()};
}

struct FMapQuality
{
    // Angle between true and written normal, from 0 (same direction) to 180 (opposite).
    double MedianNormalDegrees;
    // Pearson correlation, from -1 to 1. It ignores scale and offset, so heights of different bit
    // depth or range can be compared directly.
    double HeightCorrelation;
};

// Compares the maps pbr wrote (normal in the DX convention, 8- or 16-bit height) with the truth.
FMapQuality Compare(const std::filesystem::path& OutDir, const std::string& Material)
{
    const std::string Base = std::string(ORVANTIS_TEST_MATERIALS) + "/" + Material;
    // IMREAD_UNCHANGED keeps the stored depth. The default mode would reduce the 16-bit truth to 8
    // bits, and the at<cv::Vec3w> reads below would then use the wrong element type.
    const cv::Mat TrueNormal = cv::imread(Base + "_normal.png", cv::IMREAD_UNCHANGED);
    const cv::Mat TrueHeight = cv::imread(Base + "_height.png", cv::IMREAD_UNCHANGED);
    const cv::Mat Normal = cv::imread((OutDir / "normal.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Height = cv::imread((OutDir / "height.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(Normal.size(), TrueNormal.size());
    EXPECT_EQ(Height.size(), TrueHeight.size());
    // The EXPECT lines above record a mismatch but do not stop the function. Returning the worst
    // scores here avoids reading outside the smaller image and makes the caller's limits fail as
    // well.
    if (Normal.size() != TrueNormal.size() || Height.size() != TrueHeight.size())
        return {180.0, -1.0};
    std::vector<double> Angles, A, B;
    for (int Row = 0; Row < Normal.rows; ++Row)
        for (int Col = 0; Col < Normal.cols; ++Col)
        {
            // OpenCV reads B, G, R; the truth has y up (GL), the output green is -y (DX).
            const cv::Vec3w T = TrueNormal.at<cv::Vec3w>(Row, Col);
            // at<> does not convert, so this read requires an 8-bit, three-channel normal map,
            // while the truth has 16 bits per channel.
            const cv::Vec3b P = Normal.at<cv::Vec3b>(Row, Col);
            const double Tx = T[2] / 65535.0 * 2 - 1, Ty = T[1] / 65535.0 * 2 - 1,
                         Tz = T[0] / 65535.0 * 2 - 1;
            // Bytes 0 to 255 map to -1 to 1. A stored green of 255 becomes 1 and is then negated
            // to -1, which brings it into the y-up frame of the truth.
            const double Px = P[2] / 255.0 * 2 - 1, Py = -(P[1] / 255.0 * 2 - 1), Pz = P[0] / 255.0 * 2 - 1;
            // Dividing by both lengths turns the product into a cosine, since quantised normals
            // are not exactly of unit length. The floor of 1e-9 avoids dividing by zero for a zero
            // vector.
            const double Dot =
                (Tx * Px + Ty * Py + Tz * Pz) /
                std::max(1e-9, std::sqrt((Tx * Tx + Ty * Ty + Tz * Tz) * (Px * Px + Py * Py + Pz * Pz)));
            // Rounding can push the cosine slightly past 1, where acos gives NaN. A NaN would also
            // break the ordering that nth_element relies on.
            Angles.push_back(std::acos(std::clamp(Dot, -1.0, 1.0)) * 180.0 / M_PI);
            A.push_back(TrueHeight.at<uint16_t>(Row, Col));
            B.push_back(Height.depth() == CV_16U ? Height.at<uint16_t>(Row, Col)
                                                 : Height.at<uint8_t>(Row, Col));
        }
    // Puts the middle element in its sorted place without sorting the rest. For an even count this
    // is the upper of the two middle values: with 4 angles, index 2.
    std::nth_element(Angles.begin(), Angles.begin() + Angles.size() / 2, Angles.end());
    cv::Mat MeanA, SdA, MeanB, SdB;
    // These matrices share the vectors' memory, so A and B must not be resized while they are in
    // use.
    const cv::Mat MatA(A), MatB(B);
    cv::meanStdDev(MatA, MeanA, SdA);
    cv::meanStdDev(MatB, MeanB, SdB);
    const double Covariance = cv::mean((MatA - MeanA.at<double>(0)).mul(MatB - MeanB.at<double>(0)))[0];
    // Covariance over the product of the standard deviations. A completely flat height map has
    // deviation 0, and the floor makes its correlation 0 instead of NaN.
    return {Angles[Angles.size() / 2], Covariance / std::max(1e-12, SdA.at<double>(0) * SdB.at<double>(0))};
}
} // namespace

TEST(TrainedMapModel, ContractAsTheRuntimeReadsItWithAnySide)
{
    PbrConfig Config;
    Config.ort_dll_path = ORVANTIS_ORT_LIBRARY;
    // The runtime has to be bound before any Ort object is made, so this comes ahead of the
    // environment and the session.
    LoadOnnxRuntime(Config);
    RuntimeState& State = GetRuntimeState();
    if (!State.Environment)
        State.Environment = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "OrvantisTests");
    {
        // The enclosing block destroys the session before ReleaseOnnxRuntime runs. A session that
        // outlived the release would be destroyed through a runtime that is no longer bound.
        Ort::Session Session = CreateModelSession(ReadBytes(TestModel("trained")), 2);
        EXPECT_NO_THROW(CheckPadMultiple(Session));
        EXPECT_FALSE(CheckModelContract(Session, "g.onnx", 3)); // no category input
        // ASSERT rather than EXPECT, because index 0 is read right after and must exist.
        ASSERT_EQ(Session.GetInputCount(), 1u);
        ASSERT_EQ(Session.GetOutputCount(), 1u);
        const FDeclared In = Declared(Session, true, 0), Out = Declared(Session, false, 0);
        EXPECT_EQ(In.Name, "image");
        EXPECT_EQ(Out.Name, "maps");
        EXPECT_EQ(In.Type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        EXPECT_EQ(Out.Type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        // Height and width are symbolic (-1), so the one graph serves every padded side.
        EXPECT_EQ(In.Shape, (std::vector<int64_t>{1, 3, -1, -1}));
        EXPECT_EQ(Out.Shape, (std::vector<int64_t>{1, 5, -1, -1}));
        // Running one session at two sides shows that the symbolic height and width really work,
        // not just that they are declared.
        for (const int64_t Side : {64, 96})
        {
            SCOPED_TRACE(Side);
            std::vector<float> Input(size_t(3 * Side * Side));
            // Values run from -1 (remainder 0) to about 0.98 (remainder 96). The period of 97
            // divides neither 64 nor 96, so the rows differ from one another.
            for (size_t I = 0; I < Input.size(); ++I)
                Input[I] = float(I % 97) / 48.5f - 1.0f;
            const FMapBuffer<float> Maps = RunInference(Session, false, Input.data(), 3, Side);
            ASSERT_EQ(Maps.size(), size_t(5 * Side * Side));
            // Roughness is a sigmoid and the normal a unit vector, whatever the input.
            for (int64_t I = 0; I < Side * Side; ++I)
            {
                const float* M = Maps.data();
                const float X = M[I], Y = M[Side * Side + I], Z = M[2 * Side * Side + I];
                ASSERT_NEAR(X * X + Y * Y + Z * Z, 1.0f, 1e-3f);
                const float Rough = M[3 * Side * Side + I];
                ASSERT_TRUE(Rough >= 0.0f && Rough <= 1.0f) << Rough;
            }
        }
    }
    ReleaseOnnxRuntime();
}

TEST(TrainedMapModel, HeldOutBrickAndStoneGetTheirReliefNotTheirColour)
{
    for (const char* Material : {"brick", "stone"})
    {
        SCOPED_TRACE(Material);
        // Declared first and so destroyed last, after the library and the folder object that work
        // inside it.
        FTempFolder Temp;
        FLibraryFolder Folder(Temp.Dir());
        Folder.ModelVariant = "trained";
        // "DX" has to match Compare, which negates the green channel it reads. With GL output the
        // y component would be compared with the wrong sign.
        Folder.ConfigJson = FLibraryFolder::DefaultConfig(4, "DX", 16);
        Folder.Write();
        const FLoadedLibrary Library(Folder);
        const std::filesystem::path Out = Temp.Dir() / "out";
        // ASSERT, because Compare would otherwise read maps that a failed call may not have
        // written.
        ASSERT_EQ(Library.Pbr({"--texture_img_path",
                               std::string(ORVANTIS_TEST_MATERIALS) + "/" + Material + "_photo.png",
                               "--output_pbr_dir", Out.string()}),
                  0)
            << Library.LastError();
        const FMapQuality Quality = Compare(Out, Material);
        // Puts the scores into the test report even when they pass, so a slow drift towards the
        // limits can be seen.
        RecordProperty(std::string(Material) + "_median_normal_deg",
                       std::to_string(Quality.MedianNormalDegrees));
        RecordProperty(std::string(Material) + "_height_correlation",
                       std::to_string(Quality.HeightCorrelation));
        EXPECT_LE(Quality.MedianNormalDegrees, 15.0);
        EXPECT_GE(Quality.HeightCorrelation, 0.7);
    }
}

TEST(TrainedMapModel, TruncatedOrForeignModelFilesAreRefusedWithoutACrash)
{
    for (const char* Variant : {"trained_truncated", "not_onnx"})
    {
        SCOPED_TRACE(Variant);
        FTempFolder Temp;
        FLibraryFolder Folder(Temp.Dir());
        Folder.ModelVariant = Variant; // its digest is recorded, so only the runtime can refuse it
        Folder.Write();
        const FLoadedLibrary Library(Folder);
        const std::filesystem::path Input = Temp.Dir() / "in.png";
        WriteBytes(Input, EncodeImage(".png", MakeColourImage(8, 8)));
        EXPECT_EQ(Library.Pbr({"--texture_img_path", Input.string(), "--output_pbr_dir",
                               (Temp.Dir() / "out").string()}),
                  4);
        EXPECT_EQ(Library.LastError().rfind("模型加载失败: ", 0), 0u) << Library.LastError();
        EXPECT_FALSE(std::filesystem::exists(Temp.Dir() / "out" / "normal.png"));
    }
}
