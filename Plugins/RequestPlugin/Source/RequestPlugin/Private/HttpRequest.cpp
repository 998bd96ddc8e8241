/*
 * Downloads and uploads files over HTTP, holding each one whole in memory, and reports the outcome
 * through delegates. UHttpRequest creates a transfer object, binds OnTemplateFinished to it and
 * starts it; the transfer's response handler sets status_code and calls Complete, which leads back
 * to OnTemplateFinished, where a download is saved and the event fired. status_code also tells the
 * caller whether the start worked, since it becomes ECode_Process only then. FileSavePaths carries
 * the target path from Download to the finish, and each object sets KeepAlive to itself while work
 * is in flight.
 */
#include "HttpRequest.h"

#include "HttpModule.h"
#include "Logging/LogMacros.h"
#include "Misc/DateTime.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "String/StringUtils.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"

VELMORA_REGISTER_CLASS(UHttpRequestTemplate, "RequestPlugin")
{
    Class.Property("status_code", &UHttpRequestTemplate::status_code)
        .Property("Url", &UHttpRequestTemplate::Url)
        .Property("Verb", &UHttpRequestTemplate::Verb);
}

VELMORA_REGISTER_CLASS(UHttpRequestDown, "RequestPlugin")
{
    Class.Property("DownContent", &UHttpRequestDown::DownContent, EPropertyFlags::Protected);
}

VELMORA_REGISTER_CLASS(UHttpRequestUpload, "RequestPlugin") {}

VELMORA_REGISTER_CLASS(UHttpRequest, "RequestPlugin")
{
    Class.Property("DownloadEvent", &UHttpRequest::DownloadEvent)
        .Property("uploadEvent", &UHttpRequest::uploadEvent)
        .Property("FileSavePaths", &UHttpRequest::FileSavePaths, EPropertyFlags::Protected);
    // The names are listed in the order of the C++ parameters.
    Class.Function("Download", &UHttpRequest::Download, {"Url", "SavePath"});
    Class.Function("Upload", &UHttpRequest::Upload, {"Url", "FilePaths"});
}

namespace
{
// Both ends count: 204 passes, while 207 and the redirects do not.
bool IsSuccessCode(int32 Code)
{
    return Code >= 200 && Code <= 206;
}

void AppendText(std::vector<uint8>& Body, std::string_view Text)
{
    Body.insert(Body.end(), Text.begin(), Text.end());
}

// The last path segment of a URL, without its query and fragment.
FString UrlFileName(const FString& Url)
{
    std::string_view Text = Url;
    // The query goes first because it may contain slashes: files/b.zip?from=x/y must give b.zip,
    // not y.
    Text = Text.substr(0, Text.find_first_of("?#"));
    return FPaths::GetCleanFilename(Text);
}
} // namespace

// The delegate runs before KeepAlive is dropped, because its handler still reads this object's
// status, URL and content.
void UHttpRequestTemplate::Complete()
{
    OnRequestComplete.ExecuteIfBound(this);
    KeepAlive.Reset();
}

void UHttpRequestDown::StartDownload(const FString& InUrl)
{
    Url = InUrl;
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Url);
    Request->SetVerb(Verb);
    Request->SetHeader("Content-Type", "application/x-www-form-urlencoded");
    // Bound before the request starts, so that the completion has a receiver however early it
    // comes.
    Request->OnProcessRequestComplete().BindUObject(this, &UHttpRequestDown::OnDownResponse);
    // When the start is refused, status_code keeps its earlier value and no completion follows.
    // UHttpRequest::Download detects the refusal from that.
    if (Request->ProcessRequest())
    {
        status_code = EHttpStatusCode::ECode_Process;
        KeepAlive.Reset(this);
    }
}

void UHttpRequestDown::OnDownResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded)
{
    // A finished exchange is not enough: a 404 also delivers content, and it must not be saved as
    // the file.
    if (Request && Response && bSucceeded && IsSuccessCode(Response->GetResponseCode()))
    {
        status_code = EHttpStatusCode::ECode_Succeed;
        // Has to be filled before Complete, which leads straight to the code that saves it.
        DownContent = Response->GetContent();
    }
    else
    {
        status_code = EHttpStatusCode::ECode_Error;
    }
    Complete();
}

FString MakeMultipartBoundary(int64 Ticks)
{
    // Keeps the low 32 bits and reads them as signed: 4294967301 gives 5. A pattern of all ones
    // gives -1, whose minus sign merely adds a dash to the boundary.
    const int32 Low = static_cast<int32>(static_cast<uint32>(static_cast<uint64>(Ticks) & 0xFFFFFFFFull));
    return "---------------------------" + std::to_string(Low);
}

// Builds one part for each readable file, then the closing line. An unreadable file is left out
// without an error, so with none readable the body is the closing line alone.
std::vector<uint8> BuildMultipartBody(const FString& Boundary, const std::vector<FString>& FilePaths)
{
    std::vector<uint8> Body;
    for (const FString& FilePath : FilePaths)
    {
        std::vector<uint8> Bytes;
        if (!FFileHelper::LoadFileToArray(Bytes, FilePath.c_str()))
        {
            continue;
        }
        // The line break in front belongs to the delimiter and not to the preceding file, which is
        // why nothing is appended after the file's bytes.
        AppendText(Body, "\r\n--" + Boundary + "\r\n");
        AppendText(Body, "Content-Disposition: form-data;name=\"file[]\";filename=\"" +
                             FPaths::GetCleanFilename(FilePath) + "\"\r\nContent-Type: \r\n\r\n");
        Body.insert(Body.end(), Bytes.begin(), Bytes.end());
    }
    // The two extra dashes after the boundary mark the end of the body.
    AppendText(Body, "\r\n--" + Boundary + "--\r\n");
    return Body;
}

void UHttpRequestUpload::StartUpload(const FString& InUrl, const std::vector<FString>& FilePaths)
{
    Url = InUrl;
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(Url);
    // Made once and used for both the header and the body. The two must agree, or the server
    // cannot find the parts.
    const FString Boundary = MakeMultipartBoundary(FDateTime::Now().GetTicks());
    Request->SetHeader("Content-Type", "multipart/form-data; boundary =" + Boundary);
    Request->SetVerb(Verb);
    // All the files are read here, on the calling thread, before the request starts.
    Request->SetContent(BuildMultipartBody(Boundary, FilePaths));
    Request->OnProcessRequestComplete().BindUObject(this, &UHttpRequestUpload::OnUploadResponse);
    if (Request->ProcessRequest())
    {
        status_code = EHttpStatusCode::ECode_Process;
        KeepAlive.Reset(this);
    }
}

void UHttpRequestUpload::OnUploadResponse(FHttpRequestPtr, FHttpResponsePtr, bool bSucceeded)
{
    status_code = bSucceeded ? EHttpStatusCode::ECode_Succeed : EHttpStatusCode::ECode_Error;
    Complete();
}

void UHttpRequest::Download(FString Url, FString SavePath)
{
    UHttpRequestDown* Transfer = NewObject<UHttpRequestDown>(GetTransientPackage());
    // Must precede the start, since this delegate is the only way the result gets back here.
    Transfer->OnRequestComplete.BindUObject(this, &UHttpRequest::OnTemplateFinished);
    Transfer->StartDownload(Url);
    // A refused start records no path and fires no event.
    if (Transfer->status_code == EHttpStatusCode::ECode_Process)
    {
        // Removes entries that differ from the URL only in case, because OnTemplateFinished looks
        // them up the same way. Each URL thus has one entry, and a later download of it replaces
        // the path.
        for (auto It = FileSavePaths.begin(); It != FileSavePaths.end();)
        {
            It = StringUtils::Equals(It->first, Url, ESearchCase::IgnoreCase) ? FileSavePaths.erase(It)
                                                                              : std::next(It);
        }
        FileSavePaths[Url] = SavePath;
        KeepAlive.Reset(this);
    }
}

void UHttpRequest::Upload(FString Url, std::vector<FString> FilePaths)
{
    UHttpRequestUpload* Transfer = NewObject<UHttpRequestUpload>(GetTransientPackage());
    Transfer->OnRequestComplete.BindUObject(this, &UHttpRequest::OnTemplateFinished);
    Transfer->StartUpload(Url, FilePaths);
    if (Transfer->status_code == EHttpStatusCode::ECode_Process)
    {
        // No path needs remembering for an upload, so keeping this object alive is all that is
        // left to do.
        KeepAlive.Reset(this);
    }
}

void UHttpRequest::OnTemplateFinished(UHttpRequestTemplate* Transfer)
{
    // The verb tells the two kinds of transfer apart, and the cast to UHttpRequestDown below
    // depends on it.
    if (Transfer->Verb == "GET")
    {
        bool bResult = Transfer->status_code == EHttpStatusCode::ECode_Succeed;
        if (bResult)
        {
            auto Entry = FileSavePaths.end();
            for (auto It = FileSavePaths.begin(); It != FileSavePaths.end(); ++It)
            {
                if (StringUtils::Equals(It->first, Transfer->Url, ESearchCase::IgnoreCase))
                {
                    Entry = It;
                }
            }
            if (Entry != FileSavePaths.end())
            {
                // Taken as a copy, because a file name may be added to it and the entry is erased
                // before the end.
                FString SavePath = Entry->second;
                bool bPathOk = true;
                // A last segment without a dot is taken as a folder: out/maps is one, out/maps.pak
                // is a file.
                if (FPaths::GetCleanFilename(SavePath).find('.') == FString::npos)
                {
                    // A folder: the file keeps the URL's name, which must name a file inside it.
                    const FString Name = UrlFileName(Transfer->Url);
                    // A URL that ends in a slash yields an empty name, and the dot names would
                    // point at the folder itself or its parent.
                    bPathOk = !Name.empty() && Name != "." && Name != "..";
                    SavePath += "/" + Name;
                }
                const std::vector<uint8>& Content =
                    static_cast<UHttpRequestDown*>(Transfer)->GetDownContent();
                // With a bad name the save is not attempted, and the download is reported as
                // failed.
                bResult = bPathOk && FFileHelper::SaveArrayToFile(Content, SavePath.c_str());
                if (!bResult)
                {
                    UE_LOG(LogTemp, Warning, "下载成功%s，保存失败%s", Transfer->Url, SavePath);
                }
                // Erased whether or not the save worked.
                FileSavePaths.erase(Entry);
            }
        }
        DownloadEvent.ExecuteIfBound(bResult);
    }
    else if (Transfer->Verb == "POST")
    {
        uploadEvent.ExecuteIfBound(Transfer->status_code == EHttpStatusCode::ECode_Succeed);
    }
    // The object retires after a finished transfer, whatever the outcome. This comes after the
    // events, and KeepAlive goes last because members are still in use until then.
    ConditionalBeginDestroy();
    KeepAlive.Reset();
}
