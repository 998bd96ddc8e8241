// The WebSocket library's side of the network benchmarks, behind plain standard types: a raw
// echo server polled like the product's, and a swarm of echo clients on a thread of their own.
// Its source file is built as C++17, which the library's headers need.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class FRawEchoServer
{
public:
    virtual ~FRawEchoServer() = default;
    // Listens on 127.0.0.1 at a free port; returns it (0 on failure).
    static std::unique_ptr<FRawEchoServer> Create();
    virtual int GetPort() const = 0;
    // Runs the ready handlers without blocking, as the product's server does once per frame.
    virtual void Poll() = 0;
};

class FEchoClientSwarm
{
public:
    virtual ~FEchoClientSwarm() = default;
    // Clients connections to ws://127.0.0.1:Port/, each sending a MessageBytes text message and the
    // next one as soon as the echo arrives.
    static std::unique_ptr<FEchoClientSwarm> Start(int Port, int Clients, std::size_t MessageBytes);
    virtual int GetOpenClients() const = 0;
    virtual std::uint64_t GetRoundTrips() const = 0;
};
