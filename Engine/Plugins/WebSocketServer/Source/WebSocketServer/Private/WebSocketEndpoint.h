// Product code kept in the engine tree.
// The WebSocket library behind a small interface of plain standard types. Its one source file is
// built as C++17, which the library's headers need; this header stays valid in both standards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One plain (non-TLS) server endpoint with its own I/O context. Connections are handed out as
// opaque strong references. Single-threaded: every call and handler runs on the polling thread.
class FWebSocketServerEndpoint
{
public:
    struct FHandlers
    {
        std::function<void(const std::shared_ptr<void>&)> OnOpen;
        std::function<void(const std::shared_ptr<void>&, const std::string&)> OnMessage;
        std::function<void(const std::shared_ptr<void>&)> OnClose;
    };

    // Who may connect and how much each connection may cost.
    struct FLimits
    {
        bool bAllInterfaces = false; // else the IPv4 loopback address only
        // Origins a browser handshake may come from ("scheme://host", any port; "*" for all). A
        // handshake without an Origin, as native clients send, is always let in.
        std::vector<std::string> AllowedOrigins;
        std::size_t MaxConnections = 0;       // open at once; more handshakes get 503
        std::size_t MaxMessageBytes = 0;      // a larger incoming message closes with 1009
        std::size_t MaxQueuedOutputBytes = 0; // a send past this closes with 1008
    };

    // An endpoint with its library logging switched off; null when it cannot be made.
    static std::shared_ptr<FWebSocketServerEndpoint> Create(FHandlers Handlers, FLimits Limits);
    // Whether Origin passes the allow-list (the exact text, or it followed by ":<port>").
    static bool IsOriginAllowed(const std::string& Origin, const std::vector<std::string>& AllowedOrigins);
    virtual ~FWebSocketServerEndpoint() = default;

    // Listens, without address reuse, on the IPv4 loopback address, or with bAllInterfaces on the
    // IPv6 any-address as a dual-stack socket (the IPv4 any-address where IPv6 is missing), and
    // starts accepting. False with OutError on failure.
    virtual bool Listen(uint16_t Port, std::string& OutError) = 0;
    virtual bool IsListening() const = 0;
    virtual void StopListening() = 0;
    // Starts a close; false when the library refused it.
    virtual bool Close(const std::shared_ptr<void>& Connection, uint16_t Code, const std::string& Reason) = 0;
    // Queues one message; false when the library refused it, or when the connection's queued output
    // would pass the limit (the connection is then closed with 1008).
    virtual bool Send(const std::shared_ptr<void>& Connection, const std::string& Payload, bool bBinary) = 0;
    // Runs the ready handlers without blocking; returns how many ran.
    virtual std::size_t Poll() = 0;
    // Polls a bounded number of times while handlers are ready, to let queued writes out.
    virtual void Flush() = 0;
    // From now on no handler is called.
    virtual void Detach() = 0;
    virtual int LocalPort() const = 0;
};
