// A minimal client of the inspector endpoint: plain HTTP for /json/list and a WebSocket session
// that speaks the DevTools protocol as text frames. Blocking, with receive time-outs.
#pragma once
#include <string>

namespace puerts::Tests
{
// GET Path on 127.0.0.1:Port; false on any socket or protocol error.
bool InspectorHttpGet(int Port, const std::string& Path, std::string& OutBody);

class FInspectorWebSocket
{
public:
    FInspectorWebSocket() = default;
    ~FInspectorWebSocket();
    FInspectorWebSocket(const FInspectorWebSocket&) = delete;
    FInspectorWebSocket& operator=(const FInspectorWebSocket&) = delete;

    // Opens ws://127.0.0.1:Port<Path>; false when the upgrade is not accepted.
    bool Connect(int Port, const std::string& Path);
    bool SendText(const std::string& Text);
    // The next text frame; false on time-out, close or error.
    bool ReceiveText(std::string& OutText);
    // True when a frame (or the end of the stream) can be read without blocking.
    bool HasPendingInput() const;
    // True once the server has sent a close frame.
    bool WasClosedByServer() const { return bClosedByServer; }
    void Close();

private:
    bool ReadExact(char* Buffer, size_t Size);
    int Socket = -1;
    std::string Pending;
    bool bClosedByServer = false;
};
} // namespace puerts::Tests
