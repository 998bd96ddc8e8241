// Data-folder lookup, configuration values and the integrity checks of the data files.
#include "PbrConfig.h"

#include "Failure.h"
#include "FileIo.h"
#include "JsonReader.h"
#include "Sha256.h"
#include "Utf8.h"

#include <cmath>
#include <dlfcn.h>
#include <limits>

namespace Orvantis
{
namespace
{
// Builds a PbrConfig from the JSON files around the library and refuses the whole load at the
// first problem. LoadPbrConfig runs the steps in order: plain settings, version data, calibration,
// then the manifest whose digests must match the calibration and threshold files. The small
// helpers treat a member of the wrong kind as absent, and their callers choose between keeping a
// default and refusing. Since refusal is an exception, a half-filled or unverified configuration
// is not returned.
[[noreturn]] void Refuse(const std::string& Message)
{
    throw Failure(ResultCode::LoadFailure, Message);
}

// Truncation toward zero; anything not representable becomes the most negative value, which no
// range check accepts.
int32_t ToInt32(double Value)
{
    // Casting a double outside the int32_t range is undefined, so it is tested first. The bounds
    // lie one beyond the limits because truncation brings fractions back: 2147483647.5 still gives
    // 2147483647, but 2147483648.0 is rejected.
    if (!std::isfinite(Value) || Value <= static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0 ||
        Value >= static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0)
    {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(Value);
}

// Null covers both a missing member and one of another kind, so callers cannot tell these apart.
const JsonValue* FindOfKind(const JsonValue& Object, const std::string& Name, JsonValue::EKind Kind)
{
    const JsonValue* Member = FindMember(Object, Name);
    return Member != nullptr && Member->kind == Kind ? Member : nullptr;
}

void ReadConfigJson(const std::filesystem::path& DataFolder, PbrConfig& Config)
{
    const JsonValue Root = ReadJsonFile(DataFolder / "config.json");
    // A missing or wrongly typed value keeps the default from PbrConfig: threads written as the
    // string "4" leaves 8. A fraction is cut, so 8.9 becomes 8.
    if (const JsonValue* Threads = FindOfKind(Root, "threads", JsonValue::EKind::Number))
    {
        Config.threads = ToInt32(Threads->number);
    }
    if (const JsonValue* Path = FindOfKind(Root, "ort_dll_path", JsonValue::EKind::String))
    {
        Config.ort_dll_path = Utf8ToWide(Path->string);
    }
    if (const JsonValue* Path = FindOfKind(Root, "opencv_dll_path", JsonValue::EKind::String))
    {
        Config.opencv_dll_path = Utf8ToWide(Path->string);
    }
    if (const JsonValue* Normal = FindOfKind(Root, "normal", JsonValue::EKind::String))
    {
        Config.normal = Normal->string;
    }
    if (const JsonValue* Bits = FindOfKind(Root, "height_bits", JsonValue::EKind::Number))
    {
        Config.height_bits = ToInt32(Bits->number);
    }
    // Tested after reading, so one check covers given values and defaults, and it also catches the
    // most negative value that ToInt32 returns for unusable numbers.
    if (Config.threads < 1 || Config.threads > 64 || (Config.normal != "DX" && Config.normal != "GL") ||
        (Config.height_bits != 8 && Config.height_bits != 16))
    {
        Refuse("config.json 的 threads / normal / height_bits 取值非法");
    }
    // These two paths have no default, so config.json must supply both.
    if (Config.ort_dll_path.empty() || Config.opencv_dll_path.empty())
    {
        Refuse("config.json 缺少 ort_dll_path 或 opencv_dll_path");
    }
}

void ReadCalibration(const JsonValue& Root, PbrConfig& Config)
{
    // Without this list both flags stay false. "q_r" is accepted but sets nothing in Config; other
    // unknown names are refused.
    if (const JsonValue* Enabled = FindOfKind(Root, "enabled", JsonValue::EKind::Array))
    {
        for (const JsonValue& Element : Enabled->array)
        {
            if (Element.kind != JsonValue::EKind::String)
            {
                Refuse("calibration.json 的 enabled 含非法值");
            }
            if (Element.string == "g_n")
            {
                Config.g_n_enabled = true;
            }
            else if (Element.string == "g_h")
            {
                Config.g_h_enabled = true;
            }
            else if (Element.string != "q_r")
            {
                Refuse("calibration.json 含未知部件: " + Element.string);
            }
        }
    }
    // Both gains are required and range-checked even when their flags are off.
    const JsonValue* Global = FindOfKind(Root, "global", JsonValue::EKind::Object);
    if (Global == nullptr)
    {
        Refuse("calibration.json 缺少 global 参数");
    }
    // The range check runs on the double; only afterwards is this gain narrowed to float, while
    // g_h keeps full precision.
    Config.g_n = static_cast<float>(GetCalibrationGain(*Global, "g_n"));
    Config.g_h = GetCalibrationGain(*Global, "g_h");
}

// The recorded digest of one manifest entry, or null when the entry is not an object.
const JsonValue* FindManifestEntry(const JsonValue& Files, const std::string& Name)
{
    // Returns the entry object itself; DigestMatches then takes the "sha256" member out of it.
    return FindOfKind(Files, Name, JsonValue::EKind::Object);
}

// An entry without a digest counts as a mismatch. The comparison is exact, so the recorded text
// must use the same letter case as Sha256Hex produces.
bool DigestMatches(const JsonValue& Entry, const std::string& Digest)
{
    const JsonValue* Recorded = FindOfKind(Entry, "sha256", JsonValue::EKind::String);
    return Recorded != nullptr && Recorded->string == Digest;
}
} // namespace

// Asks the loader which file contains this very function. The result is empty when the lookup
// fails, and also when the reported name has no folder part.
std::filesystem::path GetLibraryFolder()
{
    Dl_info Info{};
    // dladdr does not change the module's reference count.
    if (::dladdr(reinterpret_cast<const void*>(&GetLibraryFolder), &Info) == 0 || Info.dli_fname == nullptr)
    {
        return {};
    }
    return std::filesystem::path(Info.dli_fname).parent_path();
}

double GetCalibrationGain(const JsonValue& Global, const std::string& Name)
{
    const JsonValue* Member = FindOfKind(Global, Name, JsonValue::EKind::Number);
    // NaN would slip through both comparisons, as each is false for it, hence the isfinite test.
    // Both ends are allowed: 1.0 and 4.0 pass, 0.99 does not.
    if (Member == nullptr || !std::isfinite(Member->number) || Member->number < 1.0 || Member->number > 4.0)
    {
        Refuse("calibration.json 的 global." + Name + " 不在 [1,4]");
    }
    return Member->number;
}

double GetDesignThreshold(const JsonValue& Object, const std::string& Name)
{
    const JsonValue* Member = FindOfKind(Object, Name, JsonValue::EKind::Number);
    // Same pattern as GetCalibrationGain, with 0 and 255 both allowed.
    if (Member == nullptr || !std::isfinite(Member->number) || Member->number < 0.0 || Member->number > 255.0)
    {
        Refuse("invalid design threshold: " + Name);
    }
    return Member->number;
}

PbrConfig LoadPbrConfig(const std::filesystem::path& DataFolder)
{
    PbrConfig Config;
    ReadConfigJson(DataFolder, Config);

    const JsonValue Version = ReadJsonFile(DataFolder / "version.json");
    Config.model_version = GetStringMember(Version, "model_version");
    Config.g_onnx_sha256 = GetStringMember(Version, "g_onnx_sha256");
    // Only the length is tested, 64 being the hex digits of a SHA-256; the model file is not read
    // here.
    if (Config.g_onnx_sha256.size() != 64)
    {
        Refuse("version.json 缺少 g.onnx sha256");
    }

    // Each checked file is read once: the digest covers exactly the bytes that are parsed.
    const std::filesystem::path CalibrationPath = DataFolder / "calibration.json";
    std::vector<uint8_t> CalibrationBytes;
    if (!ReadFileBytes(CalibrationPath, CalibrationBytes))
    {
        Refuse("缺少或无法读取: " + WideToUtf8(CalibrationPath));
    }
    // Config takes these values before their digest is compared; a mismatch below throws, so they
    // are dropped with it.
    ReadCalibration(ParseJsonDocument(CalibrationBytes, WideToUtf8(CalibrationPath)), Config);
    Config.calibration_sha256 = Sha256Hex(CalibrationBytes);

    // The manifest lies one level above the data folder and names files from there, so the "data/"
    // prefix in the keys is fixed text and does not follow DataFolder's own name.
    const JsonValue Meta = ReadJsonFile(DataFolder.parent_path() / "meta.json");
    const JsonValue* Files = FindOfKind(Meta, "files", JsonValue::EKind::Object);
    if (Files == nullptr)
    {
        Refuse("meta.json 缺少 files");
    }
    const JsonValue* CalibrationEntry = FindManifestEntry(*Files, "data/calibration.json");
    if (CalibrationEntry == nullptr)
    {
        Refuse("meta.json 缺少 data/calibration.json");
    }
    if (!DigestMatches(*CalibrationEntry, Config.calibration_sha256))
    {
        Refuse("data/calibration.json 的 sha256 与 meta.json 不一致");
    }
    const std::string RecordedCalibration = GetStringMember(Version, "calibration_sha256");
    // This second record is optional: an empty one skips the comparison, whereas the manifest
    // entry above is mandatory.
    if (!RecordedCalibration.empty() && RecordedCalibration != Config.calibration_sha256)
    {
        Refuse("data/calibration.json 的 sha256 与 version.json 不一致");
    }

    const std::filesystem::path ThresholdsPath = DataFolder / "design_thresholds.json";
    std::vector<uint8_t> ThresholdBytes;
    if (!ReadFileBytes(ThresholdsPath, ThresholdBytes))
    {
        Refuse("无法读取文件: " + WideToUtf8(ThresholdsPath));
    }
    Config.design_thresholds_sha256 = Sha256Hex(ThresholdBytes);
    const JsonValue* ThresholdsEntry = FindManifestEntry(*Files, "data/design_thresholds.json");
    if (ThresholdsEntry == nullptr)
    {
        Refuse("meta.json missing data/design_thresholds.json");
    }
    // Compared before parsing, so a changed file is reported as a digest mismatch and not as a
    // JSON error.
    if (!DigestMatches(*ThresholdsEntry, Config.design_thresholds_sha256))
    {
        Refuse("design_thresholds.json sha256 differs from meta.json");
    }
    const JsonValue Thresholds = ParseJsonDocument(ThresholdBytes, WideToUtf8(ThresholdsPath));
    Config.c_star = GetDesignThreshold(Thresholds, "c_star");
    Config.m_star = GetDesignThreshold(Thresholds, "m_star");
    return Config;
}
} // namespace Orvantis
