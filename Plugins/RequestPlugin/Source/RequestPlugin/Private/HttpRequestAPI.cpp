/*
 * Sends an API request with a JSON content type, either waiting for the answer in place or
 * returning at once and finishing through a delegate. Both ways lead an answer to OnApiResponse,
 * which keeps the text, fires the events and retires the object. A successful response from a URL
 * ending in Login also stores its cookie in state shared by the whole process. Start attaches that
 * cookie to later requests for the same origin until ClearLoginCookie empties it.
 */
#include "HttpRequestAPI.h"

#include "HttpModule.h"
#include "String/StringUtils.h"
#include "UObject/ReflectionBuilder.h"
#include <chrono>
#include <thread>

VELMORA_REGISTER_ENUM(EHttpStatusCode, "RequestPlugin")
{
    Enum.Value("ECode_Process", EHttpStatusCode::ECode_Process)
        .Value("ECode_Succeed", EHttpStatusCode::ECode_Succeed)
        .Value("ECode_Error", EHttpStatusCode::ECode_Error);
}

VELMORA_REGISTER_STRUCT(FHttpOptions, "RequestPlugin")
{
    Struct.Property("headers", &FHttpOptions::headers).Property("bSync", &FHttpOptions::bSync);
}

VELMORA_REGISTER_CLASS(UHttpRequestAPI, "RequestPlugin")
{
    Class.Property("OnCompletedEvent", &UHttpRequestAPI::OnCompletedEvent)
        .Property("OnFailedEvent", &UHttpRequestAPI::OnFailedEvent)
        .Property("JsonContent", &UHttpRequestAPI::JsonContent, EPropertyFlags::Protected);
    // The defaults refer to parameters by the names in this list, so the spellings must match.
    Class.Function("Start", &UHttpRequestAPI::Start, {"_url", "opt", "method", "content"})
        .Default("method", "GET")
        .Default("content", "");
    Class.Function("ClearLoginCookie", &UHttpRequestAPI::ClearLoginCookie);
}

namespace
{
// The one login cookie of the process. Read and written on the game thread only.
struct FLoginCookieState
{
    FString Value;
    // Kept in the form OriginOf produces, so a plain string comparison is enough. While it is
    // empty, no cookie is sent.
    FString Origin;
};
FLoginCookieState& LoginCookie()
{
    static FLoginCookieState State;
    return State;
}

// 99 intervals of 500 ms put the limit of a synchronous call at 49.5 seconds.
constexpr int32 SyncPolls = 99;
constexpr auto SyncPollInterval = std::chrono::milliseconds(500);
// The response is looked for this often inside each interval, so a fast answer returns fast.
constexpr auto SyncCheckInterval = std::chrono::milliseconds(5);

// Judges the synchronous path only. The asynchronous one takes its success flag from the HTTP
// module.
bool IsSuccessCode(int32 Code)
{
    return Code >= 200 && Code <= 206;
}
} // namespace

FString HttpLoginCookie::GetValue()
{
    return LoginCookie().Value;
}

FString HttpLoginCookie::GetOrigin()
{
    return LoginCookie().Origin;
}

// Reduces a URL to lowercase scheme, lowercase host and explicit port, so that equal origins are
// equal strings: HTTPS with host Example.com and no port gives https, example.com and 443. The
// result is empty when the scheme or host is missing.
FString HttpLoginCookie::OriginOf(const FString& Url)
{
    const size_t SchemeEnd = Url.find("://");
    if (SchemeEnd == FString::npos || SchemeEnd == 0)
    {
        return FString();
    }
    const FString Scheme = StringUtils::ToLower(std::string_view(Url).substr(0, SchemeEnd));
    std::string_view Authority = std::string_view(Url).substr(SchemeEnd + 3);
    // The path and query are cut off first, since they may contain the @ and : searched for next.
    Authority = Authority.substr(0, Authority.find_first_of("/?#"));
    if (const size_t At = Authority.rfind('@'); At != std::string_view::npos)
    {
        // The host starts after the last @, and whatever precedes it is user information.
        Authority = Authority.substr(At + 1);
    }
    std::string_view Host = Authority;
    std::string_view Port;
    const size_t Colon = Authority.rfind(':');
    const size_t Bracket = Authority.rfind(']');
    // A colon inside brackets is part of an IPv6 address: [::1] has no port, while [::1]:8080 has
    // 8080.
    if (Colon != std::string_view::npos && (Bracket == std::string_view::npos || Colon > Bracket))
    {
        Host = Authority.substr(0, Colon);
        Port = Authority.substr(Colon + 1);
    }
    if (Host.empty())
    {
        return FString();
    }
    FString PortText(Port);
    if (PortText.empty())
    {
        // Other schemes get no default port and end in a bare colon, which still compares
        // consistently.
        PortText = Scheme == "https" ? "443" : Scheme == "http" ? "80" : "";
    }
    return Scheme + "://" + StringUtils::ToLower(Host) + ":" + PortText;
}

bool UHttpRequestAPI::Start(FString _url, FHttpOptions opt, FString method, FString content)
{
    FHttpRequestPtr Request = FHttpModule::Get().CreateRequest();
    Request->SetURL(_url);
    Request->SetVerb(method);
    if (!content.empty())
    {
        Request->SetContentAsString(content);
    }
    // The cookie goes back only to the origin that set it.
    const FLoginCookieState& Cookie = LoginCookie();
    if (!Cookie.Value.empty() && !Cookie.Origin.empty() && HttpLoginCookie::OriginOf(_url) == Cookie.Origin)
    {
        Request->AppendToHeader("Cookie", Cookie.Value);
    }
    Request->SetHeader("Content-Type", "application/json;charset=utf-8;");
    for (const auto& [Name, Value] : opt.headers)
    {
        // Applied after the defaults, so the caller's headers have the last word.
        Request->SetHeader(Name, Value);
    }

    if (opt.bSync)
    {
        // No delegate is bound on this path. OnApiResponse is called by hand below, so it runs
        // once.
        if (!Request->ProcessRequest())
        {
            return false;
        }
        // The response is published only once the exchange has ended, so what is seen here is whole.
        const auto Deadline = std::chrono::steady_clock::now() + SyncPolls * SyncPollInterval;
        while (std::chrono::steady_clock::now() < Deadline)
        {
            // The calling thread is blocked here, so the response has to arrive by way of another
            // thread.
            std::this_thread::sleep_for(SyncCheckInterval);
            if (FHttpResponsePtr Response = Request->GetResponse())
            {
                OnApiResponse(Request, Response, IsSuccessCode(Response->GetResponseCode()));
                // True means that an answer came, not that it was a success: a 404 returns true
                // after OnFailedEvent has fired.
                return true;
            }
        }
        // On a timeout neither event fires, and the return value is the only sign.
        return false;
    }

    Request->OnProcessRequestComplete().BindUObject(this, &UHttpRequestAPI::OnApiResponse);
    if (!Request->ProcessRequest())
    {
        return false;
    }
    // The caller may drop its reference once Start returns, so the object holds itself until
    // OnApiResponse.
    KeepAlive.Reset(this);
    return true;
}

void UHttpRequestAPI::ClearLoginCookie()
{
    LoginCookie() = FLoginCookieState();
}

void UHttpRequestAPI::OnApiResponse(FHttpRequestPtr Request, FHttpResponsePtr Response, bool bSucceeded)
{
    // Both pointers are checked here, so the branch below can use them freely.
    const bool bHandled = bSucceeded && Request && Response;
    if (bHandled)
    {
        JsonContent = Response->GetContentAsString();
        // The URL itself must end in the word, in any case. A query string after it prevents the
        // match.
        if (StringUtils::EndsWith(Request->GetURL(), "Login", ESearchCase::IgnoreCase))
        {
            // Value and origin are replaced together, so a cookie is never paired with the origin
            // of an earlier login.
            LoginCookie().Value = Response->GetHeader("Set-Cookie");
            LoginCookie().Origin = HttpLoginCookie::OriginOf(Request->GetURL());
        }
    }
    else
    {
        // A failure fires two events: this one first, then the completion with false and an empty
        // string.
        OnFailedEvent.ExecuteIfBound(false, "ECode_Error");
    }
    // The completion reports the real outcome: a failed exchange has no content to hand on.
    OnCompletedEvent.ExecuteIfBound(bHandled, bHandled ? JsonContent : FString());
    // Comes after the events because their arguments are read from this object. KeepAlive is
    // released last.
    ConditionalBeginDestroy();
    KeepAlive.Reset();
}
