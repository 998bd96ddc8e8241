/*
 * Turns image files into an H.264 movie, one file per frame, in the order they are added. Open
 * creates the encoder on a partial file and roots the object against garbage collection;
 * AddImageFile decodes each image to BGRA and hands it on. A bad image is counted and left out
 * without ending the movie. Finalize publishes the partial file under the final name, while Abort
 * deletes it. Whichever comes first sets bClosed and unroots the object, so every successful Open
 * needs one of the two.
 */
#include "Video/ImageSequenceMuxer.h"
#include "ImageExporter.h"
#include "RenderExportLog.h"
#include "Video/VideoFilePaths.h"

#include "HAL/FileManager.h"
#include "IImageWrapperModule.h"
#include "Misc/FileHelper.h"
#include "Misc/Guid.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "String/Printf.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cctype>

// Open is registered as static because it is the factory; the other functions need the object it
// returns.
VELMORA_REGISTER_CLASS(URenderExportImageSequenceMuxer, "RenderExport")
{
    constexpr EFunctionFlags Member = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    constexpr EFunctionFlags Static = Member | EFunctionFlags::Static | EFunctionFlags::Native;
    Class.Function("Abort", &URenderExportImageSequenceMuxer::Abort, Member);
    Class.Function("AddImageFile", &URenderExportImageSequenceMuxer::AddImageFile, {"ImagePath"}, Member);
    Class.Function("Finalize", &URenderExportImageSequenceMuxer::Finalize, Member);
    Class.Function("GetFramesWritten", &URenderExportImageSequenceMuxer::GetFramesWritten, Member);
    Class.Function("GetLastError", &URenderExportImageSequenceMuxer::GetLastError, Member);
    Class.Function("GetOutputPath", &URenderExportImageSequenceMuxer::GetOutputPath, Member);
    Class.Function("IsOpen", &URenderExportImageSequenceMuxer::IsOpen, Member);
    // These strings repeat the default arguments of the C++ declaration and have to change with
    // them. A MeanBitRate of 0 lets the encoder derive the rate from size and frame rate.
    Class
        .Function("Open", &URenderExportImageSequenceMuxer::Open,
                  {"OutputPath", "Width", "Height", "FrameRate", "MeanBitRate"}, Static)
        .Default("FrameRate", "30")
        .Default("MeanBitRate", "0");
}

namespace
{
// Rounds down to an even side of at least 2: 1081 becomes 1080, while 1, 0 and negative values
// become 2.
int32 EvenSide(int32 Side)
{
    return Side < 2 ? 2 : Side - Side % 2;
}

bool IsMp4Extension(const FString& Path)
{
    FString Extension = FPaths::GetExtension(Path);
    // Goes through unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be.
    std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    return Extension == "mp4";
}

// The container comes from the bytes, never from the file name.
EImageFormat RecogniseImage(const std::vector<uint8>& Bytes)
{
    // Each length test stands before the bytes it guards, so an empty or very short file falls
    // through to Invalid.
    const size_t N = Bytes.size();
    if (N >= 8 && Bytes[0] == 0x89 && Bytes[1] == 'P' && Bytes[2] == 'N' && Bytes[3] == 'G')
        return EImageFormat::PNG;
    if (N >= 3 && Bytes[0] == 0xFF && Bytes[1] == 0xD8 && Bytes[2] == 0xFF)
        return EImageFormat::JPEG;
    if (N >= 2 && Bytes[0] == 'B' && Bytes[1] == 'M')
        return EImageFormat::BMP;
    return EImageFormat::Invalid;
}
} // namespace

// Returns null on failure, with the reason only in the log, since there is no object left to ask
// for GetLastError.
URenderExportImageSequenceMuxer* URenderExportImageSequenceMuxer::Open(const FString& InOutputPath,
                                                                       int32 InWidth, int32 InHeight,
                                                                       int32 FrameRate, int32 MeanBitRate)
{
    if (InOutputPath.empty())
    {
        UE_LOG(LogRenderExport, Error, "[SeqMux] Open: 输出路径是空的。");
        return nullptr;
    }
    // The rounded size is the one images must match. Nothing is rescaled: after asking for 1921 x
    // 1080, the movie is 1920 wide and images 1921 wide are skipped.
    const int32 UseWidth = EvenSide(InWidth);
    const int32 UseHeight = EvenSide(InHeight);
    if (UseWidth != InWidth || UseHeight != InHeight)
        UE_LOG(LogRenderExport, Warning, "[SeqMux] Open: 尺寸 %dx%d 落到偶数 %dx%d。", InWidth, InHeight,
               UseWidth, UseHeight);
    FString Full = FPaths::ConvertRelativePathToFull(InOutputPath);
    FPaths::NormalizeFilename(Full);
    // The ending test ignores case, so "clip.MP4" keeps its spelling.
    if (!IsMp4Extension(Full))
        Full = FPaths::SetExtension(Full, "mp4");
    const FString Folder = FPaths::GetPath(Full);
    if (!Folder.empty() && !IFileManager::Get().MakeDirectory(Folder.c_str(), true))
    {
        UE_LOG(LogRenderExport, Error, "[SeqMux] Open: 建不出目录 '%s'。", Folder.c_str());
        return nullptr;
    }
    URenderExportImageSequenceMuxer* Muxer =
        NewObject<URenderExportImageSequenceMuxer>(GetTransientPackage());
    Muxer->OutputPath = Full;
    Muxer->TempPath = MakePartialMoviePath(Full);
    Muxer->Encoder = std::make_unique<FMp4Encoder>();
    const int32 Rate = std::max(FrameRate, 1);
    if (!Muxer->Encoder->Open({Muxer->TempPath, UseWidth, UseHeight, Rate, MeanBitRate}))
    {
        UE_LOG(LogRenderExport, Error, "[SeqMux] Open: 开不起来 —— %s",
               Muxer->Encoder->GetLastError().c_str());
        // The encoder goes first so that no handle is open on the partial file when it is deleted.
        // This object was never rooted and is left to garbage collection.
        Muxer->Encoder.reset();
        DeleteFileIfPresent(Muxer->TempPath);
        Muxer->bClosed = true;
        return nullptr;
    }
    Muxer->Width = UseWidth;
    Muxer->Height = UseHeight;
    // Keeps the object alive while a script works through its images, even if nothing else
    // references it. Finalize and Abort undo this.
    Muxer->AddToRoot();
    UE_LOG(LogRenderExport, Log, "[SeqMux] 开封装 %dx%d @%dfps -> %s", UseWidth, UseHeight, Rate,
           Full.c_str());
    return Muxer;
}

// Records a frame that stays out of the movie. It returns false so AddImageFile can return it
// directly, and the encoder is left untouched for the next image.
bool URenderExportImageSequenceMuxer::Skip(const FString& Text)
{
    ++SkippedFrames;
    LastError = Text;
    UE_LOG(LogRenderExport, Warning, "[SeqMux] %s", LastError.c_str());
    return false;
}

// False means this image is not in the movie. Only problems with the image itself go through Skip
// and raise SkippedFrames; a closed muxer or a failed encoder write sets LastError alone.
bool URenderExportImageSequenceMuxer::AddImageFile(const FString& ImagePath)
{
    if (!Encoder || !Encoder->IsOpen())
    {
        LastError = "封装器已经关了（Finalize/Abort 之后不能再喂）。";
        UE_LOG(LogRenderExport, Warning, "[SeqMux] %s", LastError.c_str());
        return false;
    }
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, ImagePath.c_str()))
        return Skip(Printf("读不到文件 '%s'。", ImagePath.c_str()));
    const EImageFormat Format = RecogniseImage(Bytes);
    if (Format == EImageFormat::Invalid)
        return Skip(Printf("认不出图片格式（只支持 PNG/JPEG/BMP）：'%s'。", ImagePath.c_str()));
    IImageWrapperModule& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    const std::shared_ptr<IImageWrapper> Wrapper = Codecs.CreateImageWrapper(Format);
    if (!Wrapper)
        return Skip(Printf("建不出 image wrapper：'%s'。", ImagePath.c_str()));
    if (!Wrapper->SetCompressed(Bytes.data(), int64(Bytes.size())))
        return Skip(Printf("SetCompressed 失败（文件坏了？）：'%s'。", ImagePath.c_str()));
    // Checked before GetRaw, so an image of the wrong size costs no full decode.
    if (Wrapper->GetWidth() != Width || Wrapper->GetHeight() != Height)
        return Skip(Printf("尺寸不符：'%s' 是 %dx%d，封装器要 %dx%d。", ImagePath.c_str(),
                           Wrapper->GetWidth(), Wrapper->GetHeight(), Width, Height));
    // A member and not a local, so its storage can be reused from one frame to the next.
    DecodeBuffer.clear();
    if (!Wrapper->GetRaw(ERGBFormat::BGRA, 8, DecodeBuffer))
        return Skip(Printf("GetRaw(BGRA8) 失败：'%s'。", ImagePath.c_str()));
    const int64 Needed = int64(Width) * Height * 4;
    if (int64(DecodeBuffer.size()) < Needed)
        return Skip(Printf("解出来的字节数不够：'%s' 给了 %lld，要 %lld。", ImagePath.c_str(),
                           (long long)DecodeBuffer.size(), (long long)Needed));
    if (!Encoder->WriteFrame(DecodeBuffer.data(), int64(DecodeBuffer.size())))
    {
        LastError = Printf("写帧失败：%s", Encoder->GetLastError().c_str());
        UE_LOG(LogRenderExport, Warning, "[SeqMux] %s", LastError.c_str());
        return false;
    }
    return true;
}

// Later calls return the first result without repeating any work; after Abort that result is
// false.
bool URenderExportImageSequenceMuxer::Finalize()
{
    if (bClosed)
        return bSucceeded;
    bClosed = true;
    int64 Frames = 0;
    if (Encoder)
    {
        // Count and error text are fetched now because the encoder is destroyed below, before the
        // summary is logged.
        Frames = Encoder->GetFramesWritten();
        bSucceeded = Encoder->Finalize();
        if (!bSucceeded)
        {
            LastError = Encoder->GetLastError();
            UE_LOG(LogRenderExport, Error, "[SeqMux] Finalize 失败（这个 mp4 播不了）：%s",
                   LastError.c_str());
        }
    }
    else
    {
        bSucceeded = false;
        LastError = "封装器压根没开起来。";
    }
    const bool bFinalized = bSucceeded;
    // The encoder has to be gone before publishing, as Windows can refuse to move a file that
    // still has an open handle.
    Encoder.reset();
    if (bFinalized && !PublishFileAtomically(TempPath, OutputPath))
    {
        // A complete movie that cannot take its final name still counts as failed, and the cleanup
        // below then removes the partial file too.
        bSucceeded = false;
        LastError = Printf("MP4 已封装，但无法提交到最终路径（文件是否正被占用？）：%s", OutputPath.c_str());
        UE_LOG(LogRenderExport, Error, "[SeqMux] %s", LastError.c_str());
    }
    if (!bSucceeded)
        DeleteFileIfPresent(TempPath);
    if (SkippedFrames > 0)
        UE_LOG(LogRenderExport, Warning,
               "[SeqMux] 有 %d 帧没进去（读不到 / 解不开 / 尺寸不符），成片会短这么多帧。", SkippedFrames);
    UE_LOG(LogRenderExport, Log, "[SeqMux] 收尾 %s：封进 %d 帧，丢 %d 帧 -> %s", bSucceeded ? "成功" : "失败",
           int32(Frames), SkippedFrames, OutputPath.c_str());
    // Comes last, since from here on garbage collection may take the object once nothing else
    // references it.
    RemoveFromRoot();
    return bSucceeded;
}

// Does nothing after Finalize, so a published movie is not affected. The encoder is closed before
// its partial file is deleted, and OutputPath is never touched.
void URenderExportImageSequenceMuxer::Abort()
{
    if (bClosed)
        return;
    bClosed = true;
    int64 Frames = 0;
    if (Encoder)
    {
        Frames = Encoder->GetFramesWritten();
        Encoder->Close();
        Encoder.reset();
    }
    DeleteFileIfPresent(TempPath);
    UE_LOG(LogRenderExport, Warning, "[SeqMux] 放弃封装（临时文件已清理）：已写 %d 帧 -> %s", int32(Frames),
           OutputPath.c_str());
    RemoveFromRoot();
}

// Falls back to 0 once Finalize or Abort has dropped the encoder, so read the count before
// closing.
int32 URenderExportImageSequenceMuxer::GetFramesWritten() const
{
    return Encoder ? int32(Encoder->GetFramesWritten()) : 0;
}

bool URenderExportImageSequenceMuxer::IsOpen() const
{
    return Encoder && Encoder->IsOpen();
}
