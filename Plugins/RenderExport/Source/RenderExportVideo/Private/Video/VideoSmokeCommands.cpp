/*
 * Holds the parts of the MP4 smoke test that need no running session: argument parsing, the camera
 * turn, the cut frames and the check of the finished file. ParseVideoSmokeArgs and
 * ValidateSmokeMovie return an empty string on success and otherwise a short reason code that the
 * run reports. Output paths are made absolute in one way, so the folder chosen at the start can be
 * compared with the path saved at the end.
 */
#include "Video/VideoSmokeCommands.h"

#include "HAL/FileManager.h"
#include "HAL/ProcessTemporaries.h"
#include "Misc/Paths.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace
{
FString Lower(FString Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    return Text;
}

FString Trim(const FString& Text)
{
    const size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == FString::npos)
        return FString();
    const size_t Last = Text.find_last_not_of(" \t\r\n");
    return Text.substr(First, Last - First + 1);
}

bool ParseInt(const FString& Text, int32& Out)
{
    const char* Begin = Text.data();
    const char* End = Begin + Text.size();
    // from_chars does not accept a leading plus, so it is skipped here. The whole text must be
    // used up: "+30" gives 30, "12x" fails.
    if (Begin != End && *Begin == '+')
        ++Begin;
    const auto [Ptr, Error] = std::from_chars(Begin, End, Out);
    return Begin != End && Error == std::errc() && Ptr == End;
}

bool ParseYaw(const FString& Text, double& Out)
{
    if (Text.empty())
        return false;
    char* End = nullptr;
    Out = std::strtod(Text.c_str(), &End);
    // Trailing characters are refused, and so are infinity and NaN, which strtod accepts as words.
    if (End != Text.c_str() + Text.size() || !std::isfinite(Out))
        return false;
    if (Out != 0.0)
        return true;
    // A zero must be written as one ("-0.0", ".0"), not produced by a parser quirk.
    size_t I = 0;
    // "1e-999" underflows to 0 in strtod; the scan meets the 1 before any 0 and refuses it. "-0.0"
    // and ".0" reach a 0 and pass.
    while (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t' || Text[I] == '+' || Text[I] == '-'))
        ++I;
    for (; I < Text.size(); ++I)
    {
        if (Text[I] == '0')
            return true;
        if (Text[I] != '.')
            return false;
    }
    return false;
}

FString NormalisedAbsolute(const FString& Path)
{
    FString Full = FPaths::ConvertRelativePathToFull(FPaths::BaseDir(), Path);
    FPaths::NormalizeFilename(Full);
    // Trailing slashes go so that two spellings of one folder compare equal; a lone "/" stays.
    while (Full.size() > 1 && Full.back() == '/')
        Full.pop_back();
    return Full;
}
} // namespace

FString ResolveSmokeOutputDirectory(const FString& Argument)
{
    const FString Trimmed = Trim(Argument);
    // Blank input gives an empty result, which ParseVideoSmokeArgs reports as invalid_output.
    if (Trimmed.empty())
        return FString();
    FString Path = Trimmed;
    FPaths::NormalizeFilename(Path);
    if (FPaths::IsRelative(Path))
        Path = FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "VideoSmoke", Path);
    return NormalisedAbsolute(Path);
}

FString ParseVideoSmokeArgs(const std::vector<FString>& Words, FVideoSmokeArgs& Out)
{
    // Word order is sink, technique, width, height, frame count, frame rate, yaw change, output
    // folder and an optional cancel count. Out is reset first and may be partly filled when an
    // error is returned.
    Out = FVideoSmokeArgs();
    if (Words.size() != 8 && Words.size() != 9)
        return "invalid_args";
    if (Lower(Words[0]) != "mp4")
        return "unsupported_sink";
    if (Lower(Words[1]) != "lumen")
        return "unsupported_tech";
    if (!ParseInt(Words[2], Out.Width) || !ParseInt(Words[3], Out.Height) ||
        !ParseInt(Words[4], Out.FrameCount) || !ParseInt(Words[5], Out.Fps) ||
        !ParseYaw(Words[6], Out.YawDeltaDeg))
        return "invalid_args";
    if (Words.size() == 9 && !ParseInt(Words[8], Out.CancelAfterFrames))
        return "invalid_args";
    const bool bSize = Out.Width >= 64 && Out.Width <= 3840 && Out.Height >= 64 && Out.Height <= 2160 &&
                       Out.Width % 2 == 0 && Out.Height % 2 == 0;
    const bool bFrames = Out.FrameCount >= 1 && Out.FrameCount <= 1000;
    const bool bFps = Out.Fps == 30 || Out.Fps == 60;
    // -1 means no cancel and 0 cancels right after the start. The count must stay below the frame
    // count: with 10 frames, 9 is the highest.
    const bool bCancel = Out.CancelAfterFrames >= -1 && Out.CancelAfterFrames < Out.FrameCount;
    // A sequence of two or more frames must turn the camera; a single frame never uses the yaw
    // change.
    const bool bYaw = Out.FrameCount < 2 || std::fabs(Out.YawDeltaDeg) > 1e-8;
    if (!bSize || !bFrames || !bFps || !bCancel || !bYaw)
        return "invalid_args";
    Out.OutputDirectory = ResolveSmokeOutputDirectory(Words[7]);
    if (Out.OutputDirectory.empty())
        return "invalid_output";
    return FString();
}

bool HasPartialMovieFiles(const FString& MoviePath)
{
    const FString Folder = FPaths::GetPath(MoviePath);
    const FString Base = FPaths::GetBaseFilename(MoviePath);
    const FString Suffix = ".partial.mp4";
    // A killed run's partial movie must not block the folder for good.
    ProcessTemporaries::RemoveStale(Folder);
    std::error_code Error;
    // A folder that cannot be opened yields no entries, and the answer is false.
    for (const auto& Entry :
         std::filesystem::directory_iterator(Folder.empty() ? FString(".") : Folder, Error))
    {
        const FString Name = Entry.path().filename().string();
        if (Name == Base + Suffix)
            return true;
        // The length test keeps prefix and suffix from sharing characters. For VideoSmoke it asks
        // for at least 10 + 1 + 12 = 23, so VideoSmoke.12.partial.mp4 matches.
        if (Name.size() >= Base.size() + 1 + Suffix.size() &&
            Name.compare(0, Base.size() + 1, Base + ".") == 0 &&
            Name.compare(Name.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            return true;
    }
    return false;
}

FString ValidateSmokeMovie(const FString& SavedPath, const FString& MoviePath)
{
    if (SavedPath.empty() || Lower(NormalisedAbsolute(SavedPath)) != Lower(NormalisedAbsolute(MoviePath)))
        return "saved_path_mismatch";
    if (HasPartialMovieFiles(MoviePath))
        return "partial_file_left_behind";
    FILE* File = std::fopen(SavedPath.c_str(), "rb");
    if (!File)
        return "movie_open_failed";
    // Closes the file on every return below.
    struct FCloser
    {
        FILE* F;
        ~FCloser() { std::fclose(F); }
    } Closer{File};
    if (std::fseek(File, 0, SEEK_END) != 0)
        return "movie_open_failed";
    const int64 FileSize = int64(std::ftell(File));
    if (FileSize < 32)
        return "movie_too_small";
    bool bFtyp = false, bMoov = false, bMdat = false;
    int64 Offset = 0;
    auto BigEndian = [](const uint8* B, int32 N)
    {
        uint64 V = 0;
        for (int32 I = 0; I < N; ++I)
            V = (V << 8) | B[I];
        return V;
    };
    // Walks the top-level boxes. Each starts with a 4-byte big-endian size, header included, and a
    // 4-byte type: size bytes 00 00 00 18 mean the next box is 24 bytes on. Fewer than 8 bytes
    // left at the end are ignored.
    while (FileSize - Offset >= 8)
    {
        uint8 Header[8];
        if (std::fseek(File, long(Offset), SEEK_SET) != 0 || std::fread(Header, 1, 8, File) != 8)
            return "box_read_failed";
        uint64 Size = BigEndian(Header, 4);
        int64 HeaderSize = 8;
        // Size 1 means that the real size follows as 64 bits; size 0 means that the box runs to
        // the end of the file.
        if (Size == 1)
        {
            uint8 Large[8];
            if (std::fread(Large, 1, 8, File) != 8)
                return "large_box_read_failed";
            Size = BigEndian(Large, 8);
            HeaderSize = 16;
        }
        else if (Size == 0)
        {
            Size = uint64(FileSize - Offset);
        }
        // The lower bound makes every step move forward, and the upper bound keeps it inside the
        // file.
        if (Size < uint64(HeaderSize) || Size > uint64(FileSize - Offset))
            return "invalid_box_size";
        const FString Type(reinterpret_cast<const char*>(Header + 4), 4);
        bFtyp |= Type == "ftyp";
        bMoov |= Type == "moov";
        bMdat |= Type == "mdat";
        Offset += int64(Size);
    }
    if (bFtyp && bMoov && bMdat)
        return FString();
    // A missing moov is named first, whatever else is absent.
    return bMoov ? "missing_required_mp4_box" : "missing_moov";
}

double SmokeFrameYaw(double ViewYaw, int32 FrameIndex, int32 FrameCount, double YawDeltaDeg)
{
    // The first frame has the view's yaw and the last the full change. From 170 with a change of
    // 40 over 5 frames, frame 2 is at 190, returned as -170, and frame 4 at 210, returned as -150.
    // Results lie above -180 and up to 180.
    const double T = FrameCount <= 1 ? 0.0 : double(FrameIndex) / double(FrameCount - 1);
    double Yaw = std::fmod(ViewYaw + T * YawDeltaDeg, 360.0);
    if (Yaw < 0.0)
        Yaw += 360.0;
    if (Yaw > 180.0)
        Yaw -= 360.0;
    return Yaw;
}

std::vector<int32> SmokeCutFrames(int32 FrameCount)
{
    // Ten frames give one cut, at frame 5; three or fewer give none.
    if (FrameCount > 3)
        return {FrameCount / 2};
    return {};
}
