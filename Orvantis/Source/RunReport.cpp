// Run report text, built by concatenation in a fixed member order.
#include "RunReport.h"

#include <cstdio>
#include <jconfig.h>

namespace Orvantis
{
namespace
{
// Writes the run report as JSON by hand, without a JSON library. BuildPbrInfoReport first prepares
// the composite values, namely timings, enabled parts and decoder text, then appends one member
// after another to a single string. Values must arrive there as finished JSON: numbers go through
// the formatters, texts through this quoting step, which escapes nothing, so text that may hold
// special characters passes JsonEscape first. The functions depend only on their arguments and
// build-time constants.
std::string Quoted(const std::string& Text)
{
    return "\"" + Text + "\"";
}

std::string FormatWith(const char* Format, double Value)
{
    // Ample for the formats used here: a double in %.17g takes at most 24 characters, as in
    // -1.2345678901234567e-308. snprintf would cut a longer text instead of overrunning.
    char Buffer[64];
    std::snprintf(Buffer, sizeof(Buffer), Format, Value);
    return Buffer;
}

// Two levels are needed because # does not expand its argument. With V defined as 1.2.3, the inner
// macro alone gives "V", while going through the outer one gives "1.2.3".
#define ORVANTIS_STRINGIFY_INNER(X) #X
#define ORVANTIS_STRINGIFY(X) ORVANTIS_STRINGIFY_INNER(X)
} // namespace

std::string JsonEscape(const std::string& Text)
{
    std::string Out;
    Out.reserve(Text.size());
    for (const char Ch : Text)
    {
        // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass the test for
        // control characters. As unsigned, 0xE4 is 228 and is copied unchanged.
        const auto Byte = static_cast<unsigned char>(Ch);
        switch (Ch)
        {
        case '\t':
            Out += "\\t";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        default:
            if (Byte < 0x20)
            {
                char Buffer[8];
                std::snprintf(Buffer, sizeof(Buffer), "\\u%04x", Byte);
                Out += Buffer;
            }
            else
            {
                Out += Ch;
            }
        }
    }
    return Out;
}

// Seventeen significant digits are enough to read back the identical double; the price is output
// such as 0.10000000000000001 for 0.1.
std::string FormatReal17(double Value)
{
    return FormatWith("%.17g", Value);
}

// Nine digits keep the text short, 0.1 stays 0.1, but a double may not read back exactly.
std::string FormatReal9(double Value)
{
    return FormatWith("%.9g", Value);
}

std::string JpegDecoderDescription()
{
    // The pieces join into one literal at compile time, so the version is the one in the jconfig.h
    // used for the build.
    return "libjpeg-turbo " ORVANTIS_STRINGIFY(
        LIBJPEG_TURBO_VERSION) " (TurboJPEG, accurate IDCT, fancy upsampling, stop on warning, no EXIF "
                               "rotation, no ICC)";
}

std::string OpenCvDecoderDescription(const std::string& OpenCvVersion)
{
    return "OpenCV " + OpenCvVersion + " imdecode";
}

std::string BuildPbrInfoReport(const PbrInfoReport& R)
{
    std::string Timings = "{";
    // The comma goes before each entry except the first, so an empty map yields {}. Keys are
    // quoted without escaping and must be plain text.
    for (auto It = R.timings.begin(); It != R.timings.end(); ++It)
    {
        if (It != R.timings.begin())
        {
            Timings += ",";
        }
        Timings += Quoted(It->first) + ":" + FormatReal9(It->second);
    }
    Timings += "}";

    // Built from the two flags, so g_n comes before g_h whatever order the calibration file used.
    std::string Enabled;
    if (R.g_n_enabled && R.g_h_enabled)
    {
        Enabled = "[\"g_n\",\"g_h\"]";
    }
    else if (R.g_n_enabled)
    {
        Enabled = "[\"g_n\"]";
    }
    else if (R.g_h_enabled)
    {
        Enabled = "[\"g_h\"]";
    }
    else
    {
        Enabled = "[\"\"]";
    }

    const auto Int = [](int32_t Value) { return std::to_string(Value); };
    const auto Bool = [](bool Value) { return std::string(Value ? "true" : "false"); };
    const std::string Decoder =
        R.bJpegDecoder ? JpegDecoderDescription() : OpenCvDecoderDescription(R.opencv_version);

    std::string Text = "{\n";
    // Appends to Text directly and inserts Value as it stands: Member("ao", "false") writes a bare
    // false, so a text value passed without Quoted would break the document.
    const auto Member = [&Text](const char* Key, const std::string& Value, bool bLast = false)
    {
        Text += " \"";
        Text += Key;
        Text += "\": ";
        Text += Value;
        Text += bLast ? "\n" : ",\n";
    };
    Member("dll", Quoted("Orvantis"));
    // Text from outside may contain quotes or backslashes, for instance in a path, and would end
    // the JSON string early if not escaped.
    Member("api_name", Quoted(JsonEscape(R.api_name)));
    Member("texture_img_path", Quoted(JsonEscape(R.texture_img_path)));
    Member("texture_type", Quoted(JsonEscape(R.texture_type)));
    Member("category", "8");
    Member("category_note", Quoted("一律按未知类别（8）处理；texture_type 只记录"));
    Member("model_version", Quoted(JsonEscape(R.model_version)));
    Member("g_onnx_sha256", Quoted(R.g_onnx_sha256));
    Member("calibration_sha256", Quoted(R.calibration_sha256));
    Member("calibration_enabled", Enabled);
    Member("onnxruntime_version", Quoted(JsonEscape(R.onnxruntime_version)));
    Member("onnxruntime_path", Quoted(JsonEscape(R.onnxruntime_path)));
    Member("opencv_version", Quoted(R.opencv_version));
    Member("opencv_path", Quoted(JsonEscape(R.opencv_path)));
    Member("threads", Int(R.threads));
    Member("normal_convention", Quoted(R.normal_convention));
    Member("normal_encoding", Quoted("RGB8 round-half-up(signed*0.5+0.5)"));
    Member("roughness_encoding", Quoted("gray8 perceptual no-square"));
    // Derived from the same flag as the next member, so the two cannot contradict each other.
    Member("height_source", Quoted(R.design_selected ? "albedo" : "ai"));
    Member("design_selected", Bool(R.design_selected));
    // These measures and the thresholds below use 17 digits, so a reader can repeat a comparison
    // with the same doubles.
    Member("design_C", FormatReal17(R.design_C));
    Member("design_M", FormatReal17(R.design_M));
    Member("design_S", FormatReal17(R.design_S));
    Member("design_thresholds",
           "{\"c_star\": " + FormatReal17(R.c_star) + ", \"m_star\": " + FormatReal17(R.m_star) + "}");
    Member("design_thresholds_sha256", Quoted(R.design_thresholds_sha256));
    Member("height_bits", Int(R.height_bits));
    Member("height_encoding", Quoted("percentile-stretched [0,1] (0.5%/99.5%)"));
    Member("ao", "false");
    // Width comes first here, but height comes first in global_hw: an input 1024 wide and 512 high
    // is written [1024, 512].
    Member("input_size_wh", "[" + Int(R.input_width) + ", " + Int(R.input_height) + "]");
    Member("input_channels", Int(R.input_channels));
    Member("input_bit_depth", Int(R.input_bit_depth));
    Member("input_decoder", Quoted(Decoder));
    Member("global_hw", "[" + Int(R.global_h) + ", " + Int(R.global_w) + "]");
    // The padded area is square, so one side length fills both places.
    Member("global_padded_hw", "[" + Int(R.padded_side) + ", " + Int(R.padded_side) + "]");
    Member("seam_mode", Quoted("offset_blend"));
    Member("passes", "4");
    Member("outer_x", Int(R.outer_x));
    Member("inner_x", FormatReal9(R.inner_x));
    Member("outer_y", Int(R.outer_y));
    Member("inner_y", FormatReal9(R.inner_y));
    Member("height_mean_offsets", "[" + FormatReal9(R.height_mean_offsets[0]) + ", " +
                                      FormatReal9(R.height_mean_offsets[1]) + ", " +
                                      FormatReal9(R.height_mean_offsets[2]) + "]");
    Member("tiles", "0");
    Member("height_mean", FormatReal9(R.height_mean));
    Member("height_std", FormatReal9(R.height_std));
    // The true flag leaves out the comma. A member added after this one must take the flag over,
    // otherwise the JSON becomes invalid.
    Member("timings_s", Timings, true);
    Text += "}\n";
    return Text;
}
} // namespace Orvantis
