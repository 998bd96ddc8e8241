// Product code kept in the engine tree.
// All of the WebSocket library lives in this one translation unit: it is slow to compile.
#include "WebSocketEndpoint.h"

#define ASIO_STANDALONE
#define _WEBSOCKETPP_CPP11_STL_
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <cctype>

namespace
{
using FServer = websocketpp::server<websocketpp::config::asio>;
using FConnection = FServer::connection_type;

// Writes already queued when a stopped endpoint is let go get this many polls to go out.
constexpr int MaxFlushPolls = 64;

// The cast is unchecked, so the pointer must be one that Find made from a connection of this
// library.
std::shared_ptr<FConnection> AsConnection(const std::shared_ptr<void>& Connection)
{
    return std::static_pointer_cast<FConnection>(Connection);
}

// Wraps one WebSocket server that has no thread of its own: network work and callbacks run while
// the owner calls Poll, so its state needs no lock as long as one thread uses it.
class FEndpointImpl final : public FWebSocketServerEndpoint
{
public:
    FEndpointImpl(FHandlers InHandlers, FLimits InLimits)
        : Handlers(std::move(InHandlers)), Limits(std::move(InLimits))
    {
        Endpoint.clear_access_channels(websocketpp::log::alevel::all);
        Endpoint.clear_error_channels(websocketpp::log::elevel::all);
        Endpoint.set_max_message_size(Limits.MaxMessageBytes);
        // Runs during the handshake, before the open handler; returning false rejects the client.
        Endpoint.set_validate_handler([this](websocketpp::connection_hdl Handle)
                                      { return Validate(Handle); });
        Endpoint.set_open_handler(
            [this](websocketpp::connection_hdl Handle)
            {
                // Counted before the detached check, so the number stays right even when the owner
                // no longer gets events.
                ++OpenConnections;
                if (const std::shared_ptr<void> Connection = Find(Handle); Connection && !bDetached)
                    Handlers.OnOpen(Connection);
            });
        Endpoint.set_message_handler(
            [this](websocketpp::connection_hdl Handle, FServer::message_ptr Message)
            {
                if (const std::shared_ptr<void> Connection = Find(Handle); Connection && !bDetached)
                    Handlers.OnMessage(Connection, Message->get_payload());
            });
        Endpoint.set_close_handler(
            [this](websocketpp::connection_hdl Handle)
            {
                // The library calls this only for connections that had opened, so each decrement
                // pairs with an increment.
                --OpenConnections;
                if (const std::shared_ptr<void> Connection = Find(Handle); Connection && !bDetached)
                    Handlers.OnClose(Connection);
            });
        // Must come before listening and before the IPv6 probe, which use the service it creates.
        // A failure throws, and Create turns that into null.
        Endpoint.init_asio();
        Endpoint.set_reuse_addr(false);
        // IPv4 clients reach the IPv6 any-address whatever the system's default for v6-only.
        Endpoint.set_tcp_pre_bind_handler(
            [](FServer::transport_type::acceptor_ptr Acceptor)
            {
                // The option fails on an IPv4 socket. The error is dropped and success returned so
                // that binding goes on there too.
                asio::error_code Ignored;
                Acceptor->set_option(asio::ip::v6_only(false), Ignored);
                return websocketpp::lib::error_code();
            });
    }

    bool Listen(uint16_t Port, std::string& OutError) override
    {
        websocketpp::lib::error_code Error;
        // Local-only servers bind to the IPv4 loopback address. Otherwise one IPv6 socket serves
        // both families, with plain IPv4 as the fallback on systems without IPv6.
        if (!Limits.bAllInterfaces)
        {
            Endpoint.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), Port), Error);
        }
        else if (HasIpv6())
        {
            Endpoint.listen(asio::ip::tcp::v6(), Port, Error);
        }
        else
        {
            Endpoint.listen(asio::ip::tcp::v4(), Port, Error);
        }
        if (!Error)
        {
            // Accepting can begin only on a listening socket, so both steps share one error and
            // one way out.
            Endpoint.start_accept(Error);
        }
        if (Error)
        {
            OutError = Error.message();
            return false;
        }
        return Endpoint.is_listening();
    }

    bool IsListening() const override { return Endpoint.is_listening(); }

    void StopListening() override
    {
        websocketpp::lib::error_code Ignored;
        // Only new clients are turned away; open connections live on until they are closed.
        Endpoint.stop_listening(Ignored);
    }

    bool Close(const std::shared_ptr<void>& Connection, uint16_t Code, const std::string& Reason) override
    {
        try
        {
            websocketpp::lib::error_code Error;
            AsConnection(Connection)->close(Code, Reason, Error);
            // Starts the closing handshake, which later polls complete. False also covers a
            // connection that is no longer open.
            return !Error;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    bool Send(const std::shared_ptr<void>& Connection, const std::string& Payload, bool bBinary) override
    {
        // The limit covers the bytes already queued plus this payload: with a limit of 1000 and
        // 900 queued, 100 more are accepted, while 101 close the connection.
        const std::shared_ptr<FConnection> Target = AsConnection(Connection);
        // A client that does not read would otherwise make the queue grow without bound.
        if (Target->get_buffered_amount() + Payload.size() > Limits.MaxQueuedOutputBytes)
        {
            websocketpp::lib::error_code Ignored;
            Target->close(websocketpp::close::status::policy_violation, "send queue full", Ignored);
            return false;
        }
        const websocketpp::lib::error_code Error = Target->send(
            Payload, bBinary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text);
        // True means queued, not delivered; the bytes go out during later polls.
        return !Error;
    }

    std::size_t Poll() override
    {
        try
        {
            // Runs what is ready without waiting and returns how many handlers ran. An exception
            // ends the round with 0, which Flush takes as nothing left to do.
            return Endpoint.poll();
        }
        catch (const std::exception&)
        {
            return 0;
        }
    }

    void Flush() override
    {
        // Stops at the first poll that finds no work, or after 64 rounds, so a busy client cannot
        // hold up the shutdown.
        for (int Round = 0; Round < MaxFlushPolls && Poll() > 0; ++Round)
        {
        }
    }

    // Final, since nothing sets the flag back. Polling still moves data and keeps the count, but
    // the owner's handlers are no longer called.
    void Detach() override { bDetached = true; }

    int LocalPort() const override
    {
        // The library's getter is not const, hence the cast. After listening on port 0 this tells
        // which port the system chose; it is 0 when there is none.
        asio::error_code Error;
        const asio::ip::tcp::endpoint Local = const_cast<FServer&>(Endpoint).get_local_endpoint(Error);
        return Error ? 0 : Local.port();
    }

private:
    bool Validate(websocketpp::connection_hdl Handle)
    {
        websocketpp::lib::error_code Error;
        FServer::connection_ptr Connection = Endpoint.get_con_from_hdl(Handle, Error);
        if (Error)
            return false;
        // With a limit of 2 and two connections open, a third client gets status 503.
        if (OpenConnections >= Limits.MaxConnections)
        {
            Connection->set_status(websocketpp::http::status_code::service_unavailable);
            return false;
        }
        // Browsers send the page's origin; any web page could otherwise drive the server.
        const std::string& Origin = Connection->get_request_header("Origin");
        // Clients that send no Origin header, such as native programs, are not held to the list.
        if (!Origin.empty() && !IsOriginAllowed(Origin, Limits.AllowedOrigins))
        {
            Connection->set_status(websocketpp::http::status_code::forbidden);
            return false;
        }
        return true;
    }

    // A handle does not keep its connection alive, so the lookup can fail and give null. The
    // returned pointer does own a share, and its void type hides the library from the owner.
    std::shared_ptr<void> Find(websocketpp::connection_hdl Handle)
    {
        websocketpp::lib::error_code Error;
        FServer::connection_ptr Connection = Endpoint.get_con_from_hdl(Handle, Error);
        return Error ? nullptr : std::shared_ptr<void>(Connection);
    }

    bool HasIpv6()
    {
        // Opening a socket is enough to learn whether the system has IPv6; it is closed when the
        // function returns.
        asio::ip::tcp::socket Probe(Endpoint.get_io_service());
        asio::error_code Error;
        Probe.open(asio::ip::tcp::v6(), Error);
        return !Error;
    }

    FServer Endpoint;
    FHandlers Handlers;
    FLimits Limits;
    std::size_t OpenConnections = 0;
    bool bDetached = false;
};
} // namespace

bool FWebSocketServerEndpoint::IsOriginAllowed(const std::string& Origin,
                                               const std::vector<std::string>& AllowedOrigins)
{
    const auto EqualNoCase = [](const std::string& A, const std::string& B, std::size_t Count)
    {
        // Both strings must hold at least Count characters, which the size check before the call
        // ensures. The casts matter because tolower is undefined for negative values.
        for (std::size_t I = 0; I < Count; ++I)
            if (std::tolower(static_cast<unsigned char>(A[I])) !=
                std::tolower(static_cast<unsigned char>(B[I])))
                return false;
        return true;
    };
    for (const std::string& Allowed : AllowedOrigins)
    {
        if (Allowed == "*")
            return true;
        // An empty entry matches nothing. Otherwise the entry must be a prefix of the origin, and
        // the checks below decide what may follow it.
        if (Allowed.empty() || Origin.size() < Allowed.size() ||
            !EqualNoCase(Origin, Allowed, Allowed.size()))
            continue;
        if (Origin.size() == Allowed.size())
            return true;
        // Any port of an allowed host; "http://localhost" must not let "http://localhost.evil" in.
        if (Origin[Allowed.size()] == ':' && Origin.size() > Allowed.size() + 1 &&
            Origin.find_first_not_of("0123456789", Allowed.size() + 1) == std::string::npos)
            return true;
    }
    return false;
}

// Gives null when setting up the library throws, so callers must check the result before they
// listen.
std::shared_ptr<FWebSocketServerEndpoint> FWebSocketServerEndpoint::Create(FHandlers Handlers, FLimits Limits)
{
    try
    {
        return std::make_shared<FEndpointImpl>(std::move(Handlers), std::move(Limits));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
