// Product code kept in the engine tree.
// All of the WebSocket library lives in this one translation unit: it is slow to compile.
#include "WebSocketEndpoint.h"

#define ASIO_STANDALONE
#define _WEBSOCKETPP_CPP11_STL_
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace
{
using FServer = websocketpp::server<websocketpp::config::asio>;
using FConnection = FServer::connection_type;

// Writes already queued when a stopped endpoint is let go get this many polls to go out.
constexpr int MaxFlushPolls = 64;

std::shared_ptr<FConnection> AsConnection(const std::shared_ptr<void>& Connection)
{
    return std::static_pointer_cast<FConnection>(Connection);
}

class FEndpointImpl final : public FWebSocketServerEndpoint
{
public:
    explicit FEndpointImpl(FHandlers InHandlers) : Handlers(std::move(InHandlers))
    {
        Endpoint.clear_access_channels(websocketpp::log::alevel::all);
        Endpoint.clear_error_channels(websocketpp::log::elevel::all);
        Endpoint.set_open_handler(
            [this](websocketpp::connection_hdl Handle)
            {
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
                if (const std::shared_ptr<void> Connection = Find(Handle); Connection && !bDetached)
                    Handlers.OnClose(Connection);
            });
        Endpoint.init_asio();
        Endpoint.set_reuse_addr(false);
        // IPv4 clients reach the IPv6 any-address whatever the system's default for v6-only.
        Endpoint.set_tcp_pre_bind_handler(
            [](FServer::transport_type::acceptor_ptr Acceptor)
            {
                asio::error_code Ignored;
                Acceptor->set_option(asio::ip::v6_only(false), Ignored);
                return websocketpp::lib::error_code();
            });
    }

    bool Listen(uint16_t Port, std::string& OutError) override
    {
        websocketpp::lib::error_code Error;
        if (HasIpv6())
        {
            Endpoint.listen(asio::ip::tcp::v6(), Port, Error);
        }
        else
        {
            Endpoint.listen(asio::ip::tcp::v4(), Port, Error);
        }
        if (!Error)
        {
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
        Endpoint.stop_listening(Ignored);
    }

    bool Close(const std::shared_ptr<void>& Connection, uint16_t Code, const std::string& Reason) override
    {
        try
        {
            websocketpp::lib::error_code Error;
            AsConnection(Connection)->close(Code, Reason, Error);
            return !Error;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    bool Send(const std::shared_ptr<void>& Connection, const std::string& Payload, bool bBinary) override
    {
        const websocketpp::lib::error_code Error =
            AsConnection(Connection)
                ->send(Payload,
                       bBinary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text);
        return !Error;
    }

    std::size_t Poll() override
    {
        try
        {
            return Endpoint.poll();
        }
        catch (const std::exception&)
        {
            return 0;
        }
    }

    void Flush() override
    {
        for (int Round = 0; Round < MaxFlushPolls && Poll() > 0; ++Round)
        {
        }
    }

    void Detach() override { bDetached = true; }

    int LocalPort() const override
    {
        asio::error_code Error;
        const asio::ip::tcp::endpoint Local = const_cast<FServer&>(Endpoint).get_local_endpoint(Error);
        return Error ? 0 : Local.port();
    }

private:
    std::shared_ptr<void> Find(websocketpp::connection_hdl Handle)
    {
        websocketpp::lib::error_code Error;
        FServer::connection_ptr Connection = Endpoint.get_con_from_hdl(Handle, Error);
        return Error ? nullptr : std::shared_ptr<void>(Connection);
    }

    bool HasIpv6()
    {
        asio::ip::tcp::socket Probe(Endpoint.get_io_service());
        asio::error_code Error;
        Probe.open(asio::ip::tcp::v6(), Error);
        return !Error;
    }

    FServer Endpoint;
    FHandlers Handlers;
    bool bDetached = false;
};
} // namespace

std::shared_ptr<FWebSocketServerEndpoint> FWebSocketServerEndpoint::Create(FHandlers Handlers)
{
    try
    {
        return std::make_shared<FEndpointImpl>(std::move(Handlers));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
