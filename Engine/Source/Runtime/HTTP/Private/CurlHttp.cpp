/*
 * Runs HTTP requests through libcurl's multi interface on one background thread. ProcessRequest
 * queues a request with the manager, whose thread builds the libcurl handle, drives the transfer
 * and calls Finish, which posts the completion delegate to the game thread. While data arrives,
 * the libcurl callbacks fill a pending response that GetResponse does not show until Finish
 * publishes it. The manager's mutex guards the queue and the stop flag, and each request has its
 * own mutex for the published response.
 */
#include "CurlHttp.h"
#include "HAL/RunnableThread.h"

#include "Async/TaskGraphInterfaces.h"
#include "Logging/LogMacros.h"
#include "String/StringUtils.h"

DEFINE_LOG_CATEGORY_STATIC(LogHttp, Log, All);

namespace
{
// Connection set-up may take this long before the request fails.
constexpr long ConnectTimeoutMs = 30'000;
constexpr long MaxRedirects = 10;

// Joins the values of a repeated header in the order received, so "a" and "b" become "a, b". The
// name is matched without regard to case, and an absent header gives an empty string.
FString FindHeader(const std::vector<std::pair<FString, FString>>& Headers, const FString& Name)
{
    FString Joined;
    for (const auto& [Key, Value] : Headers)
    {
        if (StringUtils::Equals(Key, Name, ESearchCase::IgnoreCase))
        {
            Joined += Joined.empty() ? Value : ", " + Value;
        }
    }
    return Joined;
}

// Wraps libcurl's global set-up in a constructor, so that a static instance runs it once.
struct FCurlGlobal
{
    FCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
} // namespace

FString FCurlHttpResponse::GetContentAsString() const
{
    return FString(Content.begin(), Content.end());
}

FString FCurlHttpResponse::GetHeader(const FString& HeaderName) const
{
    return FindHeader(Headers, HeaderName);
}

// Keeps one entry per name, ignoring case. An existing entry gets the new value but keeps its
// place and the spelling of its name.
void FCurlHttpRequest::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
    for (auto& [Key, Value] : Headers)
    {
        if (StringUtils::Equals(Key, HeaderName, ESearchCase::IgnoreCase))
        {
            Value = HeaderValue;
            return;
        }
    }
    Headers.emplace_back(HeaderName, HeaderValue);
}

// Extends the existing entry with a comma, so the header still goes out as one line. If there is
// none, this works like SetHeader.
void FCurlHttpRequest::AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue)
{
    for (auto& [Key, Value] : Headers)
    {
        if (StringUtils::Equals(Key, HeaderName, ESearchCase::IgnoreCase))
        {
            Value = Value.empty() ? AdditionalHeaderValue : Value + ", " + AdditionalHeaderValue;
            return;
        }
    }
    Headers.emplace_back(HeaderName, AdditionalHeaderValue);
}

void FCurlHttpRequest::SetContentAsString(const FString& ContentString)
{
    Content.assign(ContentString.begin(), ContentString.end());
}

FString FCurlHttpRequest::GetHeader(const FString& HeaderName) const
{
    for (const auto& [Key, Value] : Headers)
    {
        if (StringUtils::Equals(Key, HeaderName, ESearchCase::IgnoreCase))
        {
            return Value;
        }
    }
    return FString();
}

// Takes the lock because Finish may store the response from the manager's thread at the same
// moment.
FHttpResponsePtr FCurlHttpRequest::GetResponse() const
{
    std::lock_guard Lock(ResponseMutex);
    return Response;
}

bool FCurlHttpRequest::HasSupportedScheme(const FString& InUrl)
{
    return StringUtils::StartsWith(InUrl, "http://") || StringUtils::StartsWith(InUrl, "https://");
}

// Returns false without calling the delegate if the request cannot start. A request runs only
// once, since nothing here clears bStarted again.
bool FCurlHttpRequest::ProcessRequest()
{
    if (bStarted || Url.empty() || !HasSupportedScheme(Url))
    {
        return false;
    }
    bStarted = true;
    // The manager shares ownership from here on, so the caller may drop its reference while the
    // transfer runs. This needs the request to be held by a shared_ptr already.
    FHttpModule::Get().GetManager().AddRequest(shared_from_this());
    return true;
}

size_t FCurlHttpRequest::OnBody(char* Data, size_t Size, size_t Count, void* User)
{
    auto* Self = static_cast<FCurlHttpRequest*>(User);
    const size_t Bytes = Size * Count;
    // A body of exactly the limit is accepted. With a limit of 10 and 8 bytes stored, a chunk of 2
    // fits, while a chunk of 3 makes 11 and ends the transfer.
    if (int64(Self->Pending->Content.size() + Bytes) > Self->MaxBodyBytes)
    {
        UE_LOG(LogHttp, Warning, "Response body of %s is over the in-memory limit of %lld bytes",
               Self->Url.c_str(), static_cast<long long>(Self->MaxBodyBytes));
        return 0; // libcurl ends the transfer with a write error
    }
    Self->Pending->Content.insert(Self->Pending->Content.end(), Data, Data + Bytes);
    return Bytes;
}

size_t FCurlHttpRequest::OnHeaderLine(char* Data, size_t Size, size_t Count, void* User)
{
    auto* Self = static_cast<FCurlHttpRequest*>(User);
    const size_t Bytes = Size * Count;
    const std::string_view Line = StringUtils::TrimEnd(std::string_view(Data, Bytes));
    if (Line.starts_with("HTTP/"))
    {
        // A new status line (after a redirect or an interim response) starts a new header set.
        Self->Pending->Headers.clear();
    }
    else if (const size_t Colon = Line.find(':'); Colon != std::string_view::npos)
    {
        // Splits at the first colon only, so a value such as "a:80" stays whole. The blank line
        // that ends the headers has no colon and is skipped.
        Self->Pending->Headers.emplace_back(FString(StringUtils::TrimEnd(Line.substr(0, Colon))),
                                            FString(StringUtils::TrimStart(Line.substr(Colon + 1))));
    }
    // libcurl takes any other count as an error and ends the transfer, so ignored lines are
    // reported as handled too.
    return Bytes;
}

CURL* FCurlHttpRequest::MakeEasyHandle()
{
    // Created before the handle, because Finish uses Pending even when curl_easy_init has failed.
    Pending = std::make_shared<FCurlHttpResponse>();
    Pending->Url = Url;
    Easy = curl_easy_init();
    if (!Easy)
    {
        return nullptr;
    }
    const FString TheVerb = GetVerb();
    curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
    // Keeps libcurl from using signals for timeouts, which do not work well in a program with
    // several threads.
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    const FHttpRequestLimits Limits = FHttpModule::GetRequestLimits();
    MaxBodyBytes = Limits.MaxInMemoryBodyBytes;
    curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    // Ends a transfer that stays below this speed for the time set on the next line. There is no
    // limit on total time, so a large download may go on as long as data keeps flowing.
    curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(Limits.LowSpeedLimitBytesPerSecond));
    curl_easy_setopt(Easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Limits.LowSpeedTimeSeconds));
    curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(Easy, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, on top of the chain check
    // above.
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &FCurlHttpRequest::OnBody);
    // libcurl keeps only a raw pointer to the request. The manager's map of running requests keeps
    // the object alive behind it.
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &FCurlHttpRequest::OnHeaderLine);
    curl_easy_setopt(Easy, CURLOPT_HEADERDATA, this);
    if (StringUtils::Equals(TheVerb, "GET", ESearchCase::IgnoreCase))
    {
        curl_easy_setopt(Easy, CURLOPT_HTTPGET, 1L);
    }
    else if (StringUtils::Equals(TheVerb, "HEAD", ESearchCase::IgnoreCase))
    {
        curl_easy_setopt(Easy, CURLOPT_NOBODY, 1L);
    }
    else
    {
        if (!StringUtils::Equals(TheVerb, "POST", ESearchCase::IgnoreCase))
        {
            // Replaces only the method word. PUT, DELETE and the like still send their body
            // through the POST options below.
            curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, TheVerb.c_str());
        }
        curl_easy_setopt(Easy, CURLOPT_POST, 1L);
        // libcurl does not copy this buffer, so Content must not change until the transfer ends.
        // The explicit size lets the body contain zero bytes.
        curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Content.data());
        curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Content.size()));
    }
    for (const auto& [Key, Value] : Headers)
    {
        // libcurl reads "Name:" with nothing after it as a request to remove that header. A
        // semicolon instead sends the header with an empty value.
        const FString Line = Value.empty() ? Key + ";" : Key + ": " + Value;
        HeaderList = curl_slist_append(HeaderList, Line.c_str());
    }
    // Without this libcurl waits for a "100 Continue" many servers never send.
    HeaderList = curl_slist_append(HeaderList, "Expect:");
    curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, HeaderList);
    return Easy;
}

// Frees the handle before the header list, since the handle still refers to the list. Both
// pointers are cleared, so a second call does nothing.
void FCurlHttpRequest::ReleaseHandle()
{
    if (Easy)
    {
        curl_easy_cleanup(Easy);
        Easy = nullptr;
    }
    curl_slist_free_all(HeaderList);
    HeaderList = nullptr;
}

void FCurlHttpRequest::Finish(CURLcode Result)
{
    long Code = 0;
    // The status has to be read while the handle still exists. An HTTP error such as 404 also
    // arrives as CURLE_OK and so counts as a success here; a failed transfer reports code 0.
    if (Result == CURLE_OK)
    {
        curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Code);
    }
    ReleaseHandle();
    std::shared_ptr<FCurlHttpResponse> Done = std::move(Pending);
    Done->ResponseCode = static_cast<int32>(Code);
    if (Result != CURLE_OK)
    {
        // Drops whatever arrived before the failure, so callers never see a partial body.
        Done->Content.clear();
        Done->Headers.clear();
    }
    {
        std::lock_guard Lock(ResponseMutex);
        Response = Done;
    }
    const bool bSucceeded = Result == CURLE_OK;
    // The task holds its own reference, so the request survives until the delegate has run, even
    // after the manager lets go of it.
    std::shared_ptr<FCurlHttpRequest> Self = shared_from_this();
    AsyncTask(ENamedThreads::GameThread,
              [Self, Done, bSucceeded]() { Self->CompleteDelegate.ExecuteIfBound(Self, Done, bSucceeded); });
}

// Ends a request during shutdown: no response is published and the delegate is not called.
void FCurlHttpRequest::Abandon()
{
    ReleaseHandle();
    Pending.reset();
}

FHttpManager::FHttpManager()
{
    // A local static is set up once, and safely across threads, however many managers are created.
    // It precedes any handle, since only a manager's thread makes them.
    static FCurlGlobal Global;
}

FHttpManager::~FHttpManager()
{
    Shutdown();
}

void FHttpManager::AddRequest(std::shared_ptr<FCurlHttpRequest> Request)
{
    std::lock_guard Lock(Mutex);
    ++ActiveRequests;
    Incoming.push_back(std::move(Request));
    // The thread starts with the first request. Shutdown moves the thread object away, so a
    // request added afterwards finds it not joinable and starts a new one.
    if (!Thread.joinable())
    {
        bStopping = false;
        Multi = curl_multi_init();
        Thread = StartNamedThread("HttpManager", [this]() { Run(); });
    }
    else if (Multi)
    {
        // Interrupts the poll in Run, so the new request is picked up at once and not after the
        // wait runs out.
        curl_multi_wakeup(Multi);
    }
}

void FHttpManager::Shutdown()
{
    std::thread Joining;
    {
        std::lock_guard Lock(Mutex);
        bStopping = true;
        if (Multi)
        {
            curl_multi_wakeup(Multi);
        }
        // Moves the thread out so it can be joined without the lock. Run needs the same mutex to
        // see bStopping, and joining while holding it would deadlock.
        Joining = std::move(Thread);
    }
    if (Joining.joinable())
    {
        Joining.join();
    }
    std::lock_guard Lock(Mutex);
    // These requests were never picked up. They leave the count and are dropped without a
    // callback.
    ActiveRequests -= static_cast<int32>(Incoming.size());
    Incoming.clear();
    if (Multi)
    {
        // Must come after the join, because Run uses Multi without holding the lock.
        curl_multi_cleanup(Multi);
        Multi = nullptr;
    }
}

// Repeats four steps until told to stop: take in new requests, let libcurl work, finish completed
// transfers, wait. The lock covers only the first step, so AddRequest is not held up by network
// work.
void FHttpManager::Run()
{
    std::map<CURL*, std::shared_ptr<FCurlHttpRequest>> Running;
    for (;;)
    {
        {
            std::lock_guard Lock(Mutex);
            if (bStopping)
            {
                break;
            }
            while (!Incoming.empty())
            {
                std::shared_ptr<FCurlHttpRequest> Request = std::move(Incoming.front());
                Incoming.pop_front();
                if (CURL* Easy = Request->MakeEasyHandle())
                {
                    curl_multi_add_handle(Multi, Easy);
                    // The map finds the request for a finished handle and holds the reference that
                    // keeps it alive.
                    Running.emplace(Easy, std::move(Request));
                }
                else
                {
                    --ActiveRequests;
                    Request->Finish(CURLE_FAILED_INIT);
                }
            }
        }
        int StillRunning = 0;
        curl_multi_perform(Multi, &StillRunning);
        int Queued = 0;
        while (CURLMsg* Message = curl_multi_info_read(Multi, &Queued))
        {
            if (Message->msg != CURLMSG_DONE)
            {
                continue;
            }
            // Copies what is needed out of the message first, since libcurl may free it once the
            // handle is removed.
            CURL* Easy = Message->easy_handle;
            const CURLcode Result = Message->data.result;
            // The handle must leave the multi handle before Finish destroys it.
            curl_multi_remove_handle(Multi, Easy);
            auto Found = Running.find(Easy);
            if (Found != Running.end())
            {
                std::shared_ptr<FCurlHttpRequest> Request = std::move(Found->second);
                Running.erase(Found);
                --ActiveRequests;
                Request->Finish(Result);
            }
        }
        // Sleeps until there is socket activity or a wakeup, for at most 100 ms.
        curl_multi_poll(Multi, nullptr, 0, 100, nullptr);
    }
    // Transfers still open at shutdown are detached first and then abandoned, so their delegates
    // do not run.
    for (auto& [Easy, Request] : Running)
    {
        curl_multi_remove_handle(Multi, Easy);
        Request->Abandon();
        --ActiveRequests;
    }
}
