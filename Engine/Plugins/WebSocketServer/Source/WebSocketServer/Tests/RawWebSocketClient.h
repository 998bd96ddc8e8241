// Product code kept in the engine tree.
// A WebSocket client written straight onto a socket, for tests and the fuzz target: it sends any
// handshake headers and any frame bytes, and reads what the server answers, without a library
// that would refuse to misbehave. Non-blocking reads let the caller tick the server meanwhile.
#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class FRawWebSocketClient
{
public:
    // Connects to Address (IPv4 text) at Port; IsConnected says whether it worked.
    FRawWebSocketClient(const std::string& Address, int Port)
    {
        Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Target{};
        Target.sin_family = AF_INET;
        Target.sin_port = htons(static_cast<uint16_t>(Port));
        if (Socket < 0 || ::inet_pton(AF_INET, Address.c_str(), &Target.sin_addr) != 1 ||
            ::connect(Socket, reinterpret_cast<sockaddr*>(&Target), sizeof(Target)) != 0)
        {
            Close();
            return;
        }
        ::fcntl(Socket, F_SETFL, ::fcntl(Socket, F_GETFL) | O_NONBLOCK);
    }
    ~FRawWebSocketClient() { Close(); }
    FRawWebSocketClient(const FRawWebSocketClient&) = delete;
    FRawWebSocketClient& operator=(const FRawWebSocketClient&) = delete;

    bool IsConnected() const { return Socket >= 0; }
    void Close()
    {
        if (Socket >= 0)
            ::close(Socket);
        Socket = -1;
    }

    // The opening handshake with ExtraHeaders ("Name: value\r\n" lines) added.
    void SendHandshake(const std::string& ExtraHeaders = "")
    {
        SendBytes("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                  ExtraHeaders + "\r\n");
    }

    // Pumps (ticks the server) until the response head has arrived; its status code, or 0.
    int ReadHandshakeStatus(const std::function<void()>& Pump, int TimeoutMs = 10000)
    {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (std::chrono::steady_clock::now() < Deadline)
        {
            const bool bOpen = Receive();
            const size_t End = Received.find("\r\n\r\n");
            if (End != std::string::npos)
            {
                const int Status = Received.size() > 12 ? std::atoi(Received.c_str() + 9) : 0;
                Received.erase(0, End + 4);
                return Status;
            }
            if (!bOpen)
                return 0;
            Pump();
            ::poll(nullptr, 0, 1);
        }
        return 0;
    }

    // One masked frame (mask key zero, so the payload goes out as it is).
    void SendFrame(uint8_t Opcode, const std::string& Payload, bool bFin = true)
    {
        std::string Frame(1, static_cast<char>((bFin ? 0x80 : 0) | Opcode));
        const uint64_t Size = Payload.size();
        if (Size < 126)
        {
            Frame += static_cast<char>(0x80 | Size);
        }
        else if (Size < 65536)
        {
            Frame += static_cast<char>(0x80 | 126);
            Frame += static_cast<char>(Size >> 8);
            Frame += static_cast<char>(Size);
        }
        else
        {
            Frame += static_cast<char>(0x80 | 127);
            for (int Shift = 56; Shift >= 0; Shift -= 8)
                Frame += static_cast<char>(Size >> Shift);
        }
        Frame.append(4, '\0');
        SendBytes(Frame + Payload);
    }

    void SendBytes(const std::string& Bytes)
    {
        size_t Sent = 0;
        while (IsConnected() && Sent < Bytes.size())
        {
            const ssize_t Now = ::send(Socket, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
            if (Now > 0)
                Sent += static_cast<size_t>(Now);
            else if (Now < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return;
        }
    }

    struct FFrame
    {
        uint8_t Opcode = 0;
        std::string Payload;
        // For a close frame: its status code, or 0 without one.
        int CloseCode() const
        {
            return Opcode == 8 && Payload.size() >= 2
                       ? (static_cast<uint8_t>(Payload[0]) << 8) | static_cast<uint8_t>(Payload[1])
                       : 0;
        }
    };

    // Pumps until one whole frame has arrived; false when the connection ended first.
    // TimeoutMs 0 takes only what has arrived.
    bool ReadFrame(FFrame& OutFrame, const std::function<void()>& Pump, int TimeoutMs = 10000)
    {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;)
        {
            if (TakeFrame(OutFrame))
                return true;
            if (!Receive())
                return TakeFrame(OutFrame);
            if (TakeFrame(OutFrame))
                return true;
            if (std::chrono::steady_clock::now() >= Deadline)
                return false;
            Pump();
            ::poll(nullptr, 0, 1);
        }
    }

    // Reads frames until a close frame; its code, or -1 when the connection ended without one.
    int ReadUntilClose(const std::function<void()>& Pump, uint64_t* OutDataBytes = nullptr)
    {
        FFrame Frame;
        while (ReadFrame(Frame, Pump))
        {
            if (Frame.Opcode == 8)
                return Frame.CloseCode();
            if (OutDataBytes)
                *OutDataBytes += Frame.Payload.size();
        }
        return -1;
    }

private:
    // Appends what the socket holds; false once the peer has closed.
    bool Receive()
    {
        if (!IsConnected())
            return false;
        char Buffer[65536];
        for (;;)
        {
            const ssize_t Now = ::recv(Socket, Buffer, sizeof(Buffer), 0);
            if (Now > 0)
            {
                Received.append(Buffer, static_cast<size_t>(Now));
                continue;
            }
            if (Now == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    bool TakeFrame(FFrame& OutFrame)
    {
        if (Received.size() < 2)
            return false;
        const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(Received.data());
        uint64_t Size = Bytes[1] & 0x7F;
        size_t Head = 2;
        if (Size == 126)
        {
            if (Received.size() < 4)
                return false;
            Size = (uint64_t(Bytes[2]) << 8) | Bytes[3];
            Head = 4;
        }
        else if (Size == 127)
        {
            if (Received.size() < 10)
                return false;
            Size = 0;
            for (int I = 0; I < 8; ++I)
                Size = (Size << 8) | Bytes[2 + I];
            Head = 10;
        }
        if (Received.size() - Head < Size)
            return false;
        OutFrame.Opcode = Bytes[0] & 0x0F;
        OutFrame.Payload = Received.substr(Head, static_cast<size_t>(Size));
        Received.erase(0, Head + static_cast<size_t>(Size));
        return true;
    }

    int Socket = -1;
    std::string Received;
};
