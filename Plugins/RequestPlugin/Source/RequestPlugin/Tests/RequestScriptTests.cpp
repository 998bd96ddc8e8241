// The request classes as the scripts use them: one JavaScript module drives URequest,
// UHttpRequestAPI and UHttpRequest against the local test server.
#include "HttpRequestAPI.h"
#include "JsEnv.h"
#include "LocalHttpServer.h"
#include "Misc/Paths.h"
#include "RequestTestSupport.h"
#include "UObject/GarbageCollection.h"

#include <gtest/gtest.h>

using namespace RequestTests;

namespace
{
// A project folder for the script environment, made the engine's project folder while it lives.
class FScriptProject
{
public:
    // The script folder has to exist before WriteScript runs, since opening an output stream
    // creates no directories.
    FScriptProject()
    {
        std::filesystem::create_directories(Folder.Path("Project/Content/JavaScript"));
        FPaths::SetProjectDir(Folder.Path("Project"));
    }
    // This body runs before the Folder member is destroyed, so the engine stops using the folder
    // while it still exists.
    ~FScriptProject() { FPaths::SetProjectDir(""); }
    FString WriteScript(const FString& Name, const FString& Source) const
    {
        const FString Path = Folder.Path("Project/Content/JavaScript/" + Name);
        // The temporary stream closes at the end of this statement, so the script is completely
        // written when the path is returned.
        std::ofstream(Path, std::ios::binary) << Source;
        return Path;
    }
    FString Path(const FString& Relative) const { return Folder.Path(Relative); }

private:
    FTempFolder Folder;
};

// A JavaScript string literal of Text (the paths and URLs here hold no quotes or backslashes).
FString Quoted(const FString& Text)
{
    return "'" + Text + "'";
}
} // namespace

// Four request flows run side by side in one script and report only through console.log. The test
// pumps frames until each has reported, then checks the captured lines and the saved files.
TEST(RequestScripts, OneModuleUsesEveryRequestClass)
{
    FLocalHttpServer Server;
    ASSERT_TRUE(Server.IsRunning());
    FScriptProject Project;
    FScopedLogCapture Capture;
    // The login cookie is static state that outlives a request object, so it is cleared here and
    // again at the end to keep tests independent.
    UHttpRequestAPI::ClearLoginCookie();
    const FString Saved = Project.Path("saved.bin");
    const FString Folder = Project.Path("into");
    std::filesystem::create_directories(Folder);
    // The raw string is broken wherever a quoted URL or path is spliced in, and its \r\n stays an
    // escape for JavaScript to read. The second API request starts inside the login callback
    // because the cookie exists only once the login has completed; %3D in the login URL stands for
    // the equals sign of sid=js.
    const FString Script = R"(
const file = new UE.Request();
let sawProgress = false;
file.ProgressEvent.Add((per) => { if (per < 0 || per >= 1) console.log('bad progress ' + per); sawProgress = true; });
file.DownloadedEvent = () => {
    console.log('download ' + file.status_code + ' ' + file.downloadTotal_bytes + ' ' + sawProgress);
};
file.Download()" + Quoted(Server.Url("/file?size=200000")) +
                           ", " + Quoted(Saved) + R"(, true);

const text = new UE.Request();
text.Url = )" + Quoted(Server.Url("/echo/plain")) +
                           R"(;
text.DownloadedEvent = () => { console.log('get ' + text.status_code + ' ' + text.text.split('\r\n')[0]); };
text.Get();

const login = new UE.HttpRequestAPI();
login.OnCompletedEvent = (ok, data) => {
    console.log('login ' + ok);
    const next = new UE.HttpRequestAPI();
    next.OnCompletedEvent = (ok2, data2) => {
        console.log('cookie ' + (data2.indexOf('\r\nCookie: sid=js\r\n') >= 0));
    };
    next.Start()" + Quoted(Server.Url("/echo/after")) +
                           R"(, { headers: { 'X-From': 'script' }, bSync: false });
};
login.Start()" + Quoted(Server.Url("/echo/setcookie-sid%3Djs/Login")) +
                           R"(, { headers: {}, bSync: false }, 'POST', '{}');

const http = new UE.HttpRequest();
http.DownloadEvent = (ok) => { console.log('saved ' + ok); };
http.Download()" + Quoted(Server.Url("/file?size=33")) +
                           ", " + Quoted(Folder) + R"();
)";
    const FString ScriptPath = Project.WriteScript("RequestUse.js", Script);
    {
        // The inner scope destroys the script environment before CollectGarbage runs.
        puerts::FJsEnv Env;
        Env.Start(ScriptPath);
        // Only the start of each message is awaited, so a flow that reports false ends the wait
        // and fails its own check below instead of timing out. The cookie line also covers the
        // login, whose callback starts that request.
        auto Done = [&]
        {
            return AnyLineContains(Capture, "download ") && AnyLineContains(Capture, "get ") &&
                   AnyLineContains(Capture, "cookie ") && AnyLineContains(Capture, "saved ");
        };
        ASSERT_TRUE(PumpUntil(Done)) << "the script did not finish";
        PumpFor(50);
    }
    CollectGarbage();
    EXPECT_TRUE(Capture.Contains("download 200 200000 true"));
    EXPECT_TRUE(Capture.Contains("get 200 GET /echo/plain HTTP/1.1"));
    EXPECT_TRUE(Capture.Contains("login true"));
    EXPECT_TRUE(Capture.Contains("cookie true"));
    EXPECT_TRUE(Capture.Contains("saved true"));
    EXPECT_FALSE(AnyLineContains(Capture, "bad progress"));
    EXPECT_FALSE(AnyLineContains(Capture, "Uncaught exception"));
    EXPECT_EQ(ReadBytes(Saved), Pattern(200000));
    // The download was given a folder, so the file name comes from the URL path without its query:
    // /file?size=33 is saved as into/file.
    EXPECT_EQ(ReadBytes(Folder + "/file"), Pattern(33));
    UHttpRequestAPI::ClearLoginCookie();
}
