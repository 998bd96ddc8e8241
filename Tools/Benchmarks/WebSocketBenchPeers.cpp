/*
 * Runs both ends of a WebSocket echo exchange over loopback. The server accepts and echoes inside
 * Poll, on the caller's thread, while the swarm drives its clients on a thread it starts itself. A
 * client sends one message when its connection opens and another for each echo, so it has one
 * message in flight and the server's echoes set the pace. The factories return null when setup
 * reports an error.
 */
#include "WebSocketBenchPeers.h"

#define ASIO_STANDALONE
#define _WEBSOCKETPP_CPP11_STL_
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/server.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace
{
using FServer = websocketpp::server<websocketpp::config::asio>;
using FClient = websocketpp::client<websocketpp::config::asio_client>;

class FRawEchoServerImpl final : public FRawEchoServer
{
public:
    bool Listen()
    {
        Endpoint.clear_access_channels(websocketpp::log::alevel::all);
        Endpoint.clear_error_channels(websocketpp::log::elevel::all);
        // The handler keeps a pointer to this object, so the object must stay at one address; the
        // factory holds it on the heap.
        Endpoint.set_message_handler(
            [this](websocketpp::connection_hdl Handle, FServer::message_ptr Message)
            {
                // Passing an error code keeps a failed send, for example to a peer that has gone,
                // from throwing out of Poll.
                websocketpp::lib::error_code Error;
                Endpoint.send(Handle, Message->get_payload(), Message->get_opcode(), Error);
            });
        Endpoint.init_asio();
        websocketpp::lib::error_code Error;
        // Port 0 lets the system choose a free port, which GetPort reads back from the bound
        // socket.
        Endpoint.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), Error);
        if (!Error)
            Endpoint.start_accept(Error);
        return !Error;
    }
    int GetPort() const override
    {
        asio::error_code Error;
        return const_cast<FServer&>(Endpoint).get_local_endpoint(Error).port();
    }
    void Poll() override { Endpoint.poll(); }

private:
    FServer Endpoint;
};

class FEchoClientSwarmImpl final : public FEchoClientSwarm
{
public:
    ~FEchoClientSwarmImpl() override
    {
        // Stopping makes run() return so that the join can finish. The thread is not joinable if
        // Start failed before creating it.
        Endpoint.stop();
        if (Thread.joinable())
            Thread.join();
    }
    bool Start(int Port, int Clients, std::size_t MessageBytes)
    {
        // Filled before the thread starts and only read afterwards, so the handlers share it
        // without a lock.
        Message.assign(MessageBytes, 'x');
        Endpoint.clear_access_channels(websocketpp::log::alevel::all);
        Endpoint.clear_error_channels(websocketpp::log::elevel::all);
        Endpoint.init_asio();
        Endpoint.set_open_handler(
            [this](websocketpp::connection_hdl Handle)
            {
                ++Open;
                websocketpp::lib::error_code Error;
                Endpoint.send(Handle, Message, websocketpp::frame::opcode::text, Error);
            });
        Endpoint.set_message_handler(
            [this](websocketpp::connection_hdl Handle, FClient::message_ptr)
            {
                ++RoundTrips;
                websocketpp::lib::error_code Error;
                Endpoint.send(Handle, Message, websocketpp::frame::opcode::text, Error);
            });
        const std::string Url = "ws://127.0.0.1:" + std::to_string(Port) + "/";
        for (int Index = 0; Index < Clients; ++Index)
        {
            websocketpp::lib::error_code Error;
            FClient::connection_ptr Connection = Endpoint.get_connection(Url, Error);
            if (Error)
                return false;
            Endpoint.connect(Connection);
        }
        // The connections are queued first because run() returns as soon as it has no work left.
        Thread = std::thread([this] { Endpoint.run(); });
        return true;
    }
    int GetOpenClients() const override { return Open.load(); }
    std::uint64_t GetRoundTrips() const override { return RoundTrips.load(); }

private:
    FClient Endpoint;
    std::string Message;
    std::thread Thread;
    // Both counters are raised on the swarm's thread and read from the caller's, hence atomic.
    std::atomic<int> Open{0};
    std::atomic<std::uint64_t> RoundTrips{0};
};
} // namespace

std::unique_ptr<FRawEchoServer> FRawEchoServer::Create()
{
    auto Server = std::make_unique<FRawEchoServerImpl>();
    if (!Server->Listen())
        return nullptr;
    return Server;
}

std::unique_ptr<FEchoClientSwarm> FEchoClientSwarm::Start(int Port, int Clients, std::size_t MessageBytes)
{
    auto Swarm = std::make_unique<FEchoClientSwarmImpl>();
    if (!Swarm->Start(Port, Clients, MessageBytes))
        return nullptr;
    return Swarm;
}
