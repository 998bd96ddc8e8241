// The run report's text: escaping, number formats and the byte-exact document.
#include "RunReport.h"

#include <gtest/gtest.h>

using namespace Orvantis;

TEST(JsonEscape, EscapesControlsQuotesAndBackslashesOnly)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"C:\\in\\a.jpg", "C:\\\\in\\\\a.jpg"},
        {"say \"wood\"\n", "say \\\"wood\\\"\\n"},
        {"\t\r", "\\t\\r"},
        {std::string("\x01\x08\x1f", 3), "\\u0001\\u0008\\u001f"},
        {"/木纹/图.png", "/木纹/图.png"},
        {"\x7f\xff", "\x7f\xff"},
    };
    for (const auto& [In, Expected] : Cases)
    {
        EXPECT_EQ(JsonEscape(In), Expected);
    }
}

// The two functions keep at most 17 and 9 significant digits. Trailing zeros and a bare decimal
// point are dropped, so 12.0 gives "12", and small values switch to an exponent of at least two
// digits, as in 1e-07. With 17 digits a double can be read back exactly, which is why 0.1 shows
// its full tail.
TEST(FormatReal, UsesTheCLibraryConversions)
{
    EXPECT_EQ(FormatReal17(0.1), "0.10000000000000001");
    EXPECT_EQ(FormatReal17(12.0), "12");
    EXPECT_EQ(FormatReal9(1e-7), "1e-07");
    EXPECT_EQ(FormatReal9(32.0), "32");
    EXPECT_EQ(FormatReal9(1.0 / 3.0), "0.333333333");
    EXPECT_EQ(FormatReal9(-0.0025), "-0.0025");
}

namespace
{
// A filled report shared by the tests below. The three digests use different letters and most
// numbers differ, so swapped fields show up in the text. A change here must be matched in the
// expected document.
PbrInfoReport SampleReport()
{
    PbrInfoReport R;
    R.api_name = "mat_pbr";
    R.texture_img_path = "C:\\in\\木.jpg";
    R.texture_type = "wo\"od";
    R.model_version = "v1";
    R.g_onnx_sha256 = std::string(64, 'a');
    R.calibration_sha256 = std::string(64, 'b');
    // g_h_enabled is left at its default, and the expected document then lists "g_n" alone.
    R.g_n_enabled = true;
    R.onnxruntime_version = "1.20.1";
    R.onnxruntime_path = "/x/libonnxruntime.so.1.20.1";
    R.opencv_version = "4.6.0";
    R.opencv_path = "/lib/libopencv_core.so.406";
    R.threads = 8;
    R.normal_convention = "GL";
    // Makes the report name "albedo" as height source; the last test sets it to false and expects
    // "ai".
    R.design_selected = true;
    // Printed with 17 digits as 0.10000000000000001, whereas height_std below is cut to 9.
    R.design_C = 0.1;
    R.design_M = 200.0;
    R.design_S = 2.5;
    R.c_star = 12.0;
    R.m_star = 199.5;
    R.design_thresholds_sha256 = std::string(64, 'c');
    R.height_bits = 16;
    R.input_width = 1500;
    R.input_height = 1000;
    R.input_channels = 3;
    R.input_bit_depth = 8;
    // With false the decoder text is built around opencv_version.
    R.bJpegDecoder = false;
    R.global_h = 683;
    R.global_w = 1024;
    // One value that the report prints twice, as [1024, 1024].
    R.padded_side = 1024;
    R.outer_x = 96;
    R.inner_x = 32.0;
    R.outer_y = 96;
    R.inner_y = 32.0;
    R.height_mean_offsets = {0.0, -1e-7, 0.25};
    R.height_mean = 0.5;
    R.height_std = 1.0 / 3.0;
    // Listed out of order on purpose of the check: the document must show the timings sorted by
    // name.
    R.timings = {{"total_before_write", 1.5}, {"albedo_height", 0.125}, {"png_decode", 2e-9}};
    return R;
}
} // namespace

// Compares the whole text, so a change in member order, spacing or number format fails it.
// Category, passes, tiles and ao have no field in the sample and are fixed text. The timings are
// written without spaces, unlike the other members, and the text ends with a newline after the
// brace.
TEST(BuildPbrInfoReport, WritesTheFixedDocumentByteForByte)
{
    const std::string Expected =
        "{\n"
        " \"dll\": \"Orvantis\",\n"
        " \"api_name\": \"mat_pbr\",\n"
        " \"texture_img_path\": \"C:\\\\in\\\\木.jpg\",\n"
        " \"texture_type\": \"wo\\\"od\",\n"
        " \"category\": 8,\n"
        " \"category_note\": \"一律按未知类别（8）处理；texture_type 只记录\",\n"
        " \"model_version\": \"v1\",\n"
        " \"g_onnx_sha256\": \"" +
        std::string(64, 'a') +
        "\",\n"
        " \"calibration_sha256\": \"" +
        std::string(64, 'b') +
        "\",\n"
        " \"calibration_enabled\": [\"g_n\"],\n"
        " \"onnxruntime_version\": \"1.20.1\",\n"
        " \"onnxruntime_path\": \"/x/libonnxruntime.so.1.20.1\",\n"
        " \"opencv_version\": \"4.6.0\",\n"
        " \"opencv_path\": \"/lib/libopencv_core.so.406\",\n"
        " \"threads\": 8,\n"
        " \"normal_convention\": \"GL\",\n"
        " \"normal_encoding\": \"RGB8 round-half-up(signed*0.5+0.5)\",\n"
        " \"roughness_encoding\": \"gray8 perceptual no-square\",\n"
        " \"height_source\": \"albedo\",\n"
        " \"design_selected\": true,\n"
        " \"design_C\": 0.10000000000000001,\n"
        " \"design_M\": 200,\n"
        " \"design_S\": 2.5,\n"
        " \"design_thresholds\": {\"c_star\": 12, \"m_star\": 199.5},\n"
        " \"design_thresholds_sha256\": \"" +
        std::string(64, 'c') +
        "\",\n"
        " \"height_bits\": 16,\n"
        " \"height_encoding\": \"percentile-stretched [0,1] (0.5%/99.5%)\",\n"
        " \"ao\": false,\n"
        " \"input_size_wh\": [1500, 1000],\n"
        " \"input_channels\": 3,\n"
        " \"input_bit_depth\": 8,\n"
        " \"input_decoder\": \"OpenCV 4.6.0 imdecode\",\n"
        " \"global_hw\": [683, 1024],\n"
        " \"global_padded_hw\": [1024, 1024],\n"
        " \"seam_mode\": \"offset_blend\",\n"
        " \"passes\": 4,\n"
        " \"outer_x\": 96,\n"
        " \"inner_x\": 32,\n"
        " \"outer_y\": 96,\n"
        " \"inner_y\": 32,\n"
        " \"height_mean_offsets\": [0, -1e-07, 0.25],\n"
        " \"tiles\": 0,\n"
        " \"height_mean\": 0.5,\n"
        " \"height_std\": 0.333333333,\n"
        " \"timings_s\": {\"albedo_height\":0.125,\"png_decode\":2e-09,\"total_before_write\":1.5}\n"
        "}\n";
    EXPECT_EQ(BuildPbrInfoReport(SampleReport()), Expected);
}

// Covers the flag combinations that the full document does not show, by looking for single lines.
TEST(BuildPbrInfoReport, EnabledGainsAndDecoderForms)
{
    struct FCase
    {
        bool bGn, bGh;
        const char* Line;
    };
    // With both gains off the list holds one empty string; it is not an empty array.
    const FCase Cases[] = {{true, true, " \"calibration_enabled\": [\"g_n\",\"g_h\"],\n"},
                           {false, true, " \"calibration_enabled\": [\"g_h\"],\n"},
                           {false, false, " \"calibration_enabled\": [\"\"],\n"}};
    for (const FCase& Case : Cases)
    {
        // A fresh sample per case, so flags set for one case do not carry over to the next.
        PbrInfoReport R = SampleReport();
        R.g_n_enabled = Case.bGn;
        R.g_h_enabled = Case.bGh;
        EXPECT_NE(BuildPbrInfoReport(R).find(Case.Line), std::string::npos) << Case.Line;
    }
    // Changes two independent switches at once; they affect different lines, so each can still be
    // checked alone.
    PbrInfoReport Jpeg = SampleReport();
    Jpeg.bJpegDecoder = true;
    Jpeg.design_selected = false;
    const std::string Text = BuildPbrInfoReport(Jpeg);
    // The decoder line is checked in two parts, before and after the end of the version number, so
    // that the test does not depend on the exact library release.
    EXPECT_NE(Text.find(" \"input_decoder\": \"libjpeg-turbo 2.1."), std::string::npos);
    EXPECT_NE(
        Text.find(
            "(TurboJPEG, accurate IDCT, fancy upsampling, stop on warning, no EXIF rotation, no ICC)\",\n"),
        std::string::npos);
    EXPECT_NE(Text.find(" \"height_source\": \"ai\",\n"), std::string::npos);
}
