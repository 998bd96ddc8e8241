/*
 * Carries one texture generation from a script call to a finished result on the game thread. Start
 * roots the task, chooses between a source file and a PNG read back from the texture, and submits
 * a request to the module's generator. The completion callback runs on another thread and posts
 * back, where ParseRouteReport fills the route fields and FinishGenerationTask stores the outcome,
 * unroots the task and fires OnCompleted. Failures before submission reach the same end through a
 * posted call, so the script side sees a single way of finishing. The library functions start
 * tasks, report on the generator and compare two PNG files by pixel.
 */
#include "QMAIGenerationTask.h"

#include "QMAIGenerationWorker.h"
#include "QMAILog.h"
#include "QMAIModule.h"

#include "Async/TaskGraphInterfaces.h"
#include "CanvasTypes.h"
#include "Dom/JsonObject.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "IImageWrapperModule.h"
#include "ImageUtils.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "RenderingThread.h"
#include "Serialization/JsonSerializer.h"
#include "String/Printf.h"
#include "TextureResource.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

VELMORA_REGISTER_CLASS(UQMAIGenerationTask, "QMAI")
{
    // Results are read-only for scripts, while OnCompleted is writable so that a script can bind
    // its handler. The strings are the names scripts use, so changing one breaks its callers even
    // if the member stays the same.
    constexpr EPropertyFlags Visible = EPropertyFlags::Public | EPropertyFlags::ReadOnly;
    Class.Property("OnCompleted", &UQMAIGenerationTask::OnCompleted,
                   EPropertyFlags::Public | EPropertyFlags::ScriptReadWrite);
    Class.Property("bFinished", &UQMAIGenerationTask::bFinished, Visible)
        .Property("bSuccess", &UQMAIGenerationTask::bSuccess, Visible)
        .Property("Code", &UQMAIGenerationTask::Code, Visible)
        .Property("Message", &UQMAIGenerationTask::Message, Visible)
        .Property("bCacheHit", &UQMAIGenerationTask::bCacheHit, Visible)
        .Property("Key", &UQMAIGenerationTask::Key, Visible)
        .Property("Route", &UQMAIGenerationTask::Route, Visible)
        .Property("TypeCode", &UQMAIGenerationTask::TypeCode, Visible)
        .Property("Blocked", &UQMAIGenerationTask::Blocked, Visible)
        .Property("Fallback", &UQMAIGenerationTask::Fallback, Visible)
        .Property("bLooksLikeWood", &UQMAIGenerationTask::bLooksLikeWood, Visible)
        .Property("AlgoVersion", &UQMAIGenerationTask::AlgoVersion, Visible)
        .Property("StageSeconds", &UQMAIGenerationTask::StageSeconds, Visible)
        .Property("NormalPath", &UQMAIGenerationTask::NormalPath, Visible)
        .Property("RoughnessPath", &UQMAIGenerationTask::RoughnessPath, Visible)
        .Property("HeightPath", &UQMAIGenerationTask::HeightPath, Visible)
        .Property("AlbedoPath", &UQMAIGenerationTask::AlbedoPath, Visible);
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("Start", &UQMAIGenerationTask::Start, {"BaseColor", "SourcePath", "MaterialType"},
                   Callable);
    Class.Function("Cancel", &UQMAIGenerationTask::Cancel, Callable);
}

VELMORA_REGISTER_CLASS(UQMAIBlueprintLibrary, "QMAI")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("GenerateAITextures", &UQMAIBlueprintLibrary::GenerateAITextures,
                   {"BaseColor", "SourcePath", "MaterialType"}, Callable);
    Class.Function("GetAITextureCacheDir", &UQMAIBlueprintLibrary::GetAITextureCacheDir, Callable);
    Class.Function("IsAITextureGenerating", &UQMAIBlueprintLibrary::IsAITextureGenerating, Callable);
    Class.Function("ComparePngPixels", &UQMAIBlueprintLibrary::ComparePngPixels, {"PathA", "PathB"},
                   Callable);
}

namespace
{
// A null texture and one without platform data both give 0, which the read-back rejects as an
// invalid size.
int32 TextureSide(const UTexture2D* Texture, bool bWidth)
{
    const FTexturePlatformData* Data = Texture ? Texture->GetPlatformData() : nullptr;
    return Data ? (bWidth ? Data->SizeX : Data->SizeY) : 0;
}

// Gives null when the module is not loaded, so each caller has to check before using the
// generator.
FQMAIGenerator* LoadedGenerator()
{
    FQMAIModule* Module = FQMAIModule::Get();
    return Module ? Module->GetGenerator() : nullptr;
}

// Reads members in order; false at the first that is missing or of another kind.
bool ReadRouteFields(const FJsonObject& Report, UQMAIGenerationTask& Task)
{
    FString Text;
    // Values go straight into the task, so fields read before a failure keep their new values even
    // though the task then ends with an error.
    if (!Report.TryGetStringField("type_code", Task.TypeCode) ||
        !Report.TryGetStringField("route", Task.Route))
        return false;
    const FJsonValueArrayType* Blocked = nullptr;
    if (!Report.TryGetArrayField("blocked", Blocked))
        return false;
    // The list is built aside and moved in once every element proved to be a string, so the task
    // does not receive half of it.
    std::vector<FString> Names;
    for (const std::shared_ptr<FJsonValue>& Value : *Blocked)
    {
        if (!Value || !Value->TryGetString(Text))
            return false;
        Names.push_back(Text);
    }
    Task.Blocked = std::move(Names);
    return Report.TryGetStringField("fallback", Task.Fallback) &&
           Report.TryGetBoolField("looks_like_wood", Task.bLooksLikeWood) &&
           Report.TryGetStringField("algo_version", Task.AlgoVersion);
}

// An empty Error means success, and then Bgra holds exactly Width * Height * 4 bytes. After an
// error the other fields must not be relied on.
struct FDecodedPng
{
    FString Error;
    int64 Width = 0;
    int64 Height = 0;
    std::vector<uint8> Bgra;
};

FDecodedPng DecodePng(const FString& Path)
{
    FDecodedPng Image;
    std::ifstream Stream(Path, std::ios::binary);
    if (!Stream)
    {
        Image.Error = Printf("读不了 %s", Path);
        return Image;
    }
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    const std::vector<uint8> Bytes((std::istreambuf_iterator<char>(Stream)),
                                   std::istreambuf_iterator<char>());
    if (Stream.bad())
    {
        Image.Error = Printf("读不了 %s", Path);
        return Image;
    }
    IImageWrapperModule& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    const std::shared_ptr<IImageWrapper> Wrapper = Codecs.CreateImageWrapper(EImageFormat::PNG);
    if (!Wrapper || !Wrapper->SetCompressed(Bytes.data(), static_cast<int64>(Bytes.size())))
    {
        Image.Error = Printf("不是有效的 PNG：%s", Path);
        return Image;
    }
    // Deeper images are refused instead of reduced, because converting 16 bits to 8 could make
    // different files look equal.
    if (Wrapper->GetBitDepth() != 8)
    {
        Image.Error = Printf("不是 8 位 PNG（%d 位）：%s", Wrapper->GetBitDepth(), Path);
        return Image;
    }
    Image.Width = Wrapper->GetWidth();
    Image.Height = Wrapper->GetHeight();
    // The size check is what lets ComparePngPixels index without bounds tests: a 2x2 image must
    // yield 16 bytes.
    if (!Wrapper->GetRaw(ERGBFormat::BGRA, 8, Image.Bgra) ||
        Image.Bgra.size() != static_cast<size_t>(Image.Width * Image.Height * 4))
        Image.Error = Printf("PNG 解码失败：%s", Path);
    return Image;
}
} // namespace

// Maps the interface's labels by exact match onto three groups. Anything unknown, the empty string
// included, becomes "other", so a bad label is not an error.
FString QMAIMaterialTypeFor(const FString& MaterialType)
{
    if (MaterialType == "木纹")
        return "wood";
    if (MaterialType == "大理石" || MaterialType == "混凝土" || MaterialType == "粗糙石材")
        return "stone";
    return "other";
}

int32 QMAIThreadCountFor(int32 LogicalProcessors)
{
    // Half of the processors, at least 1 and at most 12: 16 gives 8, 64 gives 12, and 1 gives 1.
    // The lower bound also covers hardware_concurrency returning 0 when the count is unknown.
    return std::clamp(LogicalProcessors / 2, 1, 12);
}

// Draws the texture into a render target of the same size and reads that back, so the stored
// format of the texture need not be readable by the CPU. Must run on the game thread. Every false
// return leaves OutPng empty and OutError set.
bool ReadBackBaseColorPng(UTexture2D* Texture, std::vector<uint8>& OutPng, FString& OutError)
{
    OutPng.clear();
    if (!Texture || Texture->IsGarbage())
    {
        OutError = "贴图无效";
        return false;
    }
    const int32 Width = TextureSide(Texture, true);
    const int32 Height = TextureSide(Texture, false);
    if (Width < 1 || Height < 1)
    {
        OutError = "贴图尺寸无效";
        return false;
    }
    // A streamed texture may have just its small mips loaded. Without the request and the wait,
    // the draw could sample a blurred version and the PNG would hold that.
    Texture->SetForceMipLevelsToBeResident(30.f);
    Texture->WaitForStreaming();
    if (!Texture->GetResource())
    {
        OutError = "贴图没有渲染资源";
        return false;
    }
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
    Target->ClearColor = FLinearColor::Black;
    Target->bAutoGenerateMips = false;
    // Gamma 1.0: the target keeps the texture's own encoding, so the bytes round-trip.
    Target->RenderTargetFormat = Texture->SRGB ? RTF_RGBA8_SRGB : RTF_RGBA8;
    Target->bForceLinearGamma = !Texture->SRGB;
    Target->InitAutoFormat(Width, Height);
    Target->UpdateResourceImmediate(true);

    std::vector<FColor> Pixels;
    bool bRead = false;
    if (FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource())
    {
        FCanvas Canvas(Resource);
        Canvas.DrawTile(0.f, 0.f, float(Width), float(Height), Texture, FLinearColor::White, true);
        // The tile is only queued until this flush hands it to the renderer, and the next call
        // waits until the rendering thread has worked through it. Reading earlier could return the
        // target without the drawing.
        Canvas.Flush_GameThread();
        FlushRenderingCommands();
        bRead = Resource->ReadPixels(Pixels);
    }
    // The target is released before the result is judged, so the failure path frees it as well.
    Target->ReleaseResource();
    Target->MarkAsGarbage();
    // A 1024x512 texture must give 524288 pixels. The cast comes before the multiplication so that
    // it is done in size_t instead of 32 bits.
    if (!bRead || Pixels.size() != static_cast<size_t>(Width) * Height)
    {
        OutError = "贴图读回失败";
        return false;
    }
    // Makes each pixel opaque, so whatever the texture keeps in its alpha channel does not reach
    // the PNG.
    for (FColor& Pixel : Pixels)
        Pixel.A = 255;
    FImageUtils::PNGCompressImageArray(Width, Height, Pixels, OutPng);
    if (OutPng.empty())
    {
        OutError = "PNG 编码失败";
        return false;
    }
    return true;
}

void UQMAIGenerationTask::Start(UTexture2D* BaseColor, FString SourcePath, FString MaterialType)
{
    // A task is good for one run. A second Start is ignored without a message, even after the
    // first has finished.
    if (bStarted)
        return;
    bStarted = true;
    // Keeps the task alive while no script holds it. FinishGenerationTask undoes this, so every
    // early return below goes through FailToStart, which leads there.
    AddToRoot();

    FQMAIGenerator* Generator = LoadedGenerator();
    if (!Generator)
        return FailToStart(4, "QMAI 模块未加载");
    // Asked before the read-back to spare its cost when the generator is occupied. Submit can
    // still refuse later, and that gives the same code.
    if (Generator->IsBusy())
        return FailToStart(8, FString());

    QMAIGenerationRequest Request;
    Request.MaterialType = QMAIMaterialTypeFor(MaterialType);
    // A path that names no existing file is not an error: the request stays without a source and
    // the texture is used instead.
    if (!SourcePath.empty())
    {
        const FString Full = FPaths::ConvertRelativePathToFull(SourcePath);
        if (FPaths::FileExists(Full))
            Request.SourcePath = Full;
    }
    if (Request.SourcePath.empty())
    {
        if (!BaseColor || BaseColor->IsGarbage())
            return FailToStart(3, "没有基础色贴图");
        const int32 Width = TextureSide(BaseColor, true);
        const int32 Height = TextureSide(BaseColor, false);
        // The longer side decides, so 2048x2048 passes and 4096x1024 ends with code 2. The limit
        // applies to the read-back alone; a source file is not measured here.
        if (std::max(Width, Height) > 2048)
            return FailToStart(2, FString());
        FString Error;
        if (!ReadBackBaseColorPng(BaseColor, Request.PngBytes, Error))
            return FailToStart(3, Error);
        UE_LOG(LogQMAI, Log, "[QMAI] 基础色读回 %dx%d png=%lld 字节", Width, Height,
               static_cast<long long>(Request.PngBytes.size()));
    }
    Request.ThreadCount = QMAIThreadCountFor(static_cast<int32>(std::thread::hardware_concurrency()));
    // Both values are copied out for the log line at the end, because the request has been moved
    // away by then.
    const bool bFromSource = !Request.SourcePath.empty();
    const int32 Threads = Request.ThreadCount;

    // The callback holds no strong reference, so it does nothing to a task destroyed before the
    // result arrives. The pointer is resolved inside the posted function, on the game thread,
    // where the task is used.
    TWeakObjectPtr<UQMAIGenerationTask> Weak(this);
    // Runs on the generation thread: it only converts and posts to the game thread.
    auto OnComplete = [Weak](QMAIWorkerResult Result)
    {
        // The order normal, roughness, height, albedo must match the indices in
        // FinishGenerationTask. The list is built before Result is moved into the posted function.
        std::vector<FString> Paths = {Result.NormalPath, Result.RoughnessPath, Result.HeightPath,
                                      Result.AlbedoPath};
        AsyncTask(ENamedThreads::GameThread,
                  [Weak, Result = std::move(Result), Paths = std::move(Paths)]()
                  {
                      // Logged before the task is looked up, so the detail is recorded even when
                      // the task is gone.
                      if (!Result.Detail.empty())
                          UE_LOG(LogQMAI, Warning, "[QMAI] 生成失败 code=%d detail=%s", Result.Code,
                                 Result.Detail);
                      if (UQMAIGenerationTask* Task = Weak.Get())
                          Task->ParseRouteReport(Result.Code, Result.Message, Result.bCacheHit, Result.Key,
                                                 Paths, Result.RouteText);
                  });
    };
    if (!Generator->Submit(std::move(Request), std::move(OnComplete)))
        return FailToStart(8, FString());
    UE_LOG(LogQMAI, Log, "[QMAI] 开始生成 source=%s threads=%d", bFromSource ? "原图" : "贴图读回", Threads);
}

// Passes the wish on to the generator and changes nothing in the task, which stays unfinished
// until FinishGenerationTask runs. Before Start and after the end it does nothing.
void UQMAIGenerationTask::Cancel()
{
    if (!bStarted || bFinished)
        return;
    if (FQMAIGenerator* Generator = LoadedGenerator())
        Generator->RequestCancel();
}

void UQMAIGenerationTask::FailToStart(int32 InCode, const FString& Detail)
{
    if (!Detail.empty())
        UE_LOG(LogQMAI, Warning, "[QMAI] 未开始生成 code=%d detail=%s", InCode, Detail);
    const FString UserMessage = QMAIUserMessage(InCode, Detail);
    TWeakObjectPtr<UQMAIGenerationTask> Weak(this);
    // Posted even though Start is on the game thread already. A direct call would fire OnCompleted
    // before GenerateAITextures has returned the task, when no script could have bound a handler
    // yet.
    AsyncTask(ENamedThreads::GameThread,
              [Weak, InCode, UserMessage]()
              {
                  if (UQMAIGenerationTask* Task = Weak.Get())
                      Task->FinishGenerationTask(InCode, UserMessage, false, FString(), {});
              });
}

void UQMAIGenerationTask::ParseRouteReport(int32 InCode, const FString& InMessage, bool bInCacheHit,
                                           const FString& InKey, const std::vector<FString>& MapPaths,
                                           const FString& RouteText)
{
    // A failed generation skips the report and keeps its own code and message.
    if (InCode == 0)
    {
        std::shared_ptr<FJsonObject> Report;
        // Generated maps with an incomplete report count as a failure: the task ends with code 3,
        // without key, paths or cache flag.
        if (!FJsonSerializer::Deserialize(RouteText, Report) || !Report || !ReadRouteFields(*Report, *this))
            return FinishGenerationTask(3, "qmai_route.json 元数据不完整", false, FString(), {});
        // The timings are optional, so their absence does not fail the task. Entries that are no
        // numbers are skipped: {"a": 0.5, "b": "x"} stores just the value of a.
        const std::shared_ptr<FJsonObject>* Seconds = nullptr;
        if (Report->TryGetObjectField("seconds", Seconds) && Seconds && *Seconds)
        {
            for (const FJsonField& Field : (*Seconds)->Values())
            {
                double Value = 0.0;
                if (Field.Value && Field.Value->TryGetNumber(Value))
                    StageSeconds[Field.Key] = Value;
            }
        }
    }
    FinishGenerationTask(InCode, InMessage, bInCacheHit, InKey, MapPaths);
}

void UQMAIGenerationTask::FinishGenerationTask(int32 InCode, const FString& InMessage, bool bInCacheHit,
                                               const FString& InKey, const std::vector<FString>& MapPaths)
{
    // Ensures that the results are written, the root reference dropped and the delegate fired once
    // at most.
    if (bFinished)
        return;
    Code = InCode;
    bFinished = true;
    bSuccess = InCode == 0;
    Message = InMessage;
    bCacheHit = bInCacheHit;
    Key = InKey;
    // Paths are stored as a full set of four or not at all, and after a failure they keep their
    // previous values.
    if (bSuccess && MapPaths.size() == 4)
    {
        NormalPath = MapPaths[0];
        RoughnessPath = MapPaths[1];
        HeightPath = MapPaths[2];
        AlbedoPath = MapPaths[3];
    }
    if (bSuccess)
        UE_LOG(LogQMAI, Log, "[QMAI] %s key=%s", "生成完成", Key);
    else
        UE_LOG(LogQMAI, Log, "[QMAI] 结束 code=%d message=%s", Code, Message);
    // The delegate comes last because a handler may read any of the fields set above, or let go of
    // the last reference now that the task is no longer rooted.
    RemoveFromRoot();
    OnCompleted.ExecuteIfBound(bSuccess);
}

UQMAIGenerationTask* UQMAIBlueprintLibrary::GenerateAITextures(UTexture2D* BaseColor, FString SourcePath,
                                                               FString MaterialType)
{
    // The returned task is not yet marked finished even when Start failed, because FailToStart
    // posts its ending. The caller can therefore bind OnCompleted right after this call.
    UQMAIGenerationTask* Task = NewObject<UQMAIGenerationTask>(GetTransientPackage());
    Task->Start(BaseColor, std::move(SourcePath), std::move(MaterialType));
    return Task;
}

FString UQMAIBlueprintLibrary::GetAITextureCacheDir()
{
    const FQMAIModule* Module = FQMAIModule::Get();
    // An empty text means that the module is not loaded.
    return Module ? Module->GetCacheRoot() : FString();
}

bool UQMAIBlueprintLibrary::IsAITextureGenerating()
{
    const FQMAIGenerator* Generator = LoadedGenerator();
    return Generator && Generator->IsBusy();
}

// Returns an empty text when the images match, otherwise a message. A problem in the first file is
// reported before the second is opened.
FString UQMAIBlueprintLibrary::ComparePngPixels(FString PathA, FString PathB)
{
    const FDecodedPng A = DecodePng(PathA);
    if (!A.Error.empty())
        return A.Error;
    const FDecodedPng B = DecodePng(PathB);
    if (!B.Error.empty())
        return B.Error;
    // Equal sizes guarantee equally long buffers, so the loop below can use the first one's length
    // to index both.
    if (A.Width != B.Width || A.Height != B.Height)
        return Printf("尺寸不同 %lldx%lld / %lldx%lld", static_cast<long long>(A.Width),
                      static_cast<long long>(A.Height), static_cast<long long>(B.Width),
                      static_cast<long long>(B.Height));
    long long Differing = 0;
    int32 Largest = 0;
    for (size_t Pixel = 0; Pixel < A.Bgra.size(); Pixel += 4)
    {
        // A pixel counts once, by its largest channel difference. Channels 10, 20, 30, 255 against
        // 10, 25, 28, 255 differ by 0, 5, 2 and 0, so this adds one pixel with a difference of 5.
        // Alpha takes part like the colours.
        int32 PixelLargest = 0;
        for (size_t Channel = 0; Channel < 4; ++Channel)
            PixelLargest = std::max(
                PixelLargest, std::abs(int32(A.Bgra[Pixel + Channel]) - int32(B.Bgra[Pixel + Channel])));
        if (PixelLargest > 0)
        {
            ++Differing;
            Largest = std::max(Largest, PixelLargest);
        }
    }
    return Differing > 0 ? Printf("%lld 个像素不同，最大差 %d", Differing, Largest) : FString();
}
