// The local HTTP test server (Scripts/LocalHttpServer.py) as a child process on 127.0.0.1; see the
// script for the paths it serves. The destructor stops it.
#pragma once
#include "TestProcess.h"
#include <memory>
#include <string>
#include <unistd.h>

class FLocalHttpServer
{
public:
    // With bTls the server speaks HTTPS with a self-signed certificate that no client trusts.
    explicit FLocalHttpServer(bool bTls = false)
        : Process(std::make_unique<FTestProcess>(
              "/usr/bin/python3",
              bTls ? std::vector<std::string>{VELMORA_TEST_SUPPORT_SCRIPTS_DIR "/LocalHttpServer.py",
                                              std::to_string(::getpid()), "--tls"}
                   : std::vector<std::string>{VELMORA_TEST_SUPPORT_SCRIPTS_DIR "/LocalHttpServer.py",
                                              std::to_string(::getpid())},
              std::vector<std::string>{})),
          Scheme(bTls ? "https" : "http")
    {
        if (Process->IsStarted() && Process->WaitForText("\n", 10000))
        {
            const std::string& Output = Process->GetOutput();
            const std::size_t At = Output.find("PORT ");
            if (At != std::string::npos)
                Port = std::stoi(Output.substr(At + 5));
        }
    }
    bool IsRunning() const { return Port > 0; }
    int GetPort() const { return Port; }
    // "http://127.0.0.1:<port>" (or https) followed by PathAndQuery.
    std::string Url(const std::string& PathAndQuery) const
    {
        return Scheme + "://127.0.0.1:" + std::to_string(Port) + PathAndQuery;
    }

private:
    std::unique_ptr<FTestProcess> Process;
    std::string Scheme;
    int Port = 0;
};
