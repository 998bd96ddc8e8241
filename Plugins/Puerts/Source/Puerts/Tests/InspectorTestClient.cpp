/*
 * Talks to an inspector server on the loopback address over blocking sockets, with HTTP and
 * WebSocket framing written by hand. Both the HTTP request and the WebSocket upgrade send a
 * request, then read up to the blank line that ends the headers. Bytes that arrive behind those
 * headers are kept: as the start of the body, or in Pending, which ReadExact drains before it
 * touches the socket. Connect must succeed before text is sent or received.
 */
#include "InspectorTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace puerts::Tests
{
namespace
{
// Returns a connected descriptor that the caller must close, or -1. When connecting fails it
// closes the descriptor itself.
int ConnectLoopback(int Port)
{
    const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Socket < 0)
        return -1;
    // Ten seconds for each direction. A call that times out without moving data returns -1, which
    // the loops below treat like any other failure, so a silent server cannot hang a test.
    timeval Timeout{10, 0};
    ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
    ::setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof(Timeout));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0)
    {
        ::close(Socket);
        return -1;
    }
    return Socket;
}

bool SendAll(int Socket, const std::string& Data)
{
    size_t Sent = 0;
    while (Sent < Data.size())
    {
        // One send may accept just part of the data, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t Count = ::send(Socket, Data.data() + Sent, Data.size() - Sent, MSG_NOSIGNAL);
        if (Count <= 0)
            return false;
        Sent += static_cast<size_t>(Count);
    }
    return true;
}

// Reads until the header block is complete; leaves any bytes after it in OutRest.
bool ReadHeaders(int Socket, std::string& OutHeaders, std::string& OutRest)
{
    std::string Data;
    char Buffer[4096];
    // The whole text is searched each time because the four-byte terminator can be split between
    // two reads.
    while (Data.find("\r\n\r\n") == std::string::npos)
    {
        const ssize_t Count = ::recv(Socket, Buffer, sizeof(Buffer), 0);
        if (Count <= 0)
            return false;
        Data.append(Buffer, static_cast<size_t>(Count));
    }
    // The 4 keeps the blank line with the headers. One read may also have taken body bytes or a
    // first frame, which would be lost if they were not handed back.
    const size_t End = Data.find("\r\n\r\n") + 4;
    OutHeaders = Data.substr(0, End);
    OutRest = Data.substr(End);
    return true;
}
} // namespace

bool InspectorHttpGet(int Port, const std::string& Path, std::string& OutBody)
{
    const int Socket = ConnectLoopback(Port);
    if (Socket < 0)
        return false;
    std::string Headers;
    // "HTTP/1.1" is 8 characters long, so a status of 200 puts " 200 " at index 8; the same text
    // later in the headers does not count.
    bool bOk = SendAll(Socket, "GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) +
                                   "\r\nConnection: close\r\n\r\n") &&
               ReadHeaders(Socket, Headers, OutBody) && Headers.starts_with("HTTP/1.") &&
               Headers.find(" 200 ") == 8;
    if (bOk)
    {
        const size_t LengthAt = Headers.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end after the
        // digits. ReadHeaders may already have put part of the body in OutBody, so the loop
        // fetches just the remainder.
        const size_t Length = LengthAt == std::string::npos ? 0 : std::stoul(Headers.substr(LengthAt + 16));
        char Buffer[4096];
        while (OutBody.size() < Length)
        {
            const ssize_t Count = ::recv(Socket, Buffer, sizeof(Buffer), 0);
            if (Count <= 0)
                break;
            OutBody.append(Buffer, static_cast<size_t>(Count));
        }
        // A connection that ends early gives false, though OutBody still holds the part that came.
        bOk = OutBody.size() >= Length;
    }
    ::close(Socket);
    return bOk;
}

FInspectorWebSocket::~FInspectorWebSocket()
{
    Close();
}

// Resetting to -1 lets the destructor follow an explicit Close without closing a descriptor number
// that may since belong to something else. No close frame is sent.
void FInspectorWebSocket::Close()
{
    if (Socket >= 0)
        ::close(Socket);
    Socket = -1;
}

bool FInspectorWebSocket::Connect(int Port, const std::string& Path)
{
    Socket = ConnectLoopback(Port);
    if (Socket < 0)
        return false;
    // The key only has to be 16 bytes in base64; the server's accept value is not checked here.
    const std::string Request =
        "GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string Headers;
    // Frames sent right behind the upgrade response land in Pending. On failure the socket stays
    // open until Close or the destructor.
    return SendAll(Socket, Request) && ReadHeaders(Socket, Headers, Pending) &&
           Headers.starts_with("HTTP/1.") && Headers.find(" 101 ") == 8;
}

bool FInspectorWebSocket::SendText(const std::string& Text)
{
    // Client frames are masked (RFC 6455 5.3): FIN + text opcode, then the masked length.
    std::string Frame;
    Frame.push_back(static_cast<char>(0x81));
    if (Text.size() < 126)
    {
        // The high bit marks the payload as masked and the low seven bits hold the length: 5
        // characters give 0x85.
        Frame.push_back(static_cast<char>(0x80 | Text.size()));
    }
    else
    {
        Frame.push_back(static_cast<char>(0x80 | 126));
        // The marker 126 announces a 16-bit length, high byte first: 300 is sent as 0x01 0x2C.
        Frame.push_back(static_cast<char>((Text.size() >> 8) & 0xFF));
        Frame.push_back(static_cast<char>(Text.size() & 0xFF));
    }
    std::mt19937 Random(std::random_device{}());
    char Mask[4];
    for (char& Byte : Mask)
        Byte = static_cast<char>(Random() & 0xFF);
    Frame.append(Mask, 4);
    // XOR with the repeating four-byte mask; the server applies the same mask again to recover the
    // text.
    for (size_t Index = 0; Index < Text.size(); ++Index)
        Frame.push_back(static_cast<char>(Text[Index] ^ Mask[Index % 4]));
    return SendAll(Socket, Frame);
}

bool FInspectorWebSocket::HasPendingInput() const
{
    // Poll cannot see bytes that were already taken off the socket, so Pending has to be checked
    // first.
    if (!Pending.empty())
        return true;
    pollfd Poll{Socket, POLLIN, 0};
    return ::poll(&Poll, 1, 0) > 0;
}

// Fills Buffer completely or returns false. Bytes consumed before a failure are not put back, so
// the stream cannot be resumed at a frame boundary afterwards.
bool FInspectorWebSocket::ReadExact(char* Buffer, size_t Size)
{
    size_t Have = 0;
    while (Have < Size && !Pending.empty())
    {
        const size_t Take = std::min(Size - Have, Pending.size());
        std::memcpy(Buffer + Have, Pending.data(), Take);
        Pending.erase(0, Take);
        Have += Take;
    }
    while (Have < Size)
    {
        const ssize_t Count = ::recv(Socket, Buffer + Have, Size - Have, 0);
        if (Count <= 0)
            return false;
        Have += static_cast<size_t>(Count);
    }
    return true;
}

bool FInspectorWebSocket::ReceiveText(std::string& OutText)
{
    for (;;)
    {
        unsigned char Head[2];
        if (!ReadExact(reinterpret_cast<char*>(Head), 2))
            return false;
        // The low seven bits are the length itself up to 125. Server frames carry no mask, so the
        // payload follows the length directly.
        uint64_t Length = Head[1] & 0x7F;
        if (Length >= 126)
        {
            const size_t Extra = Length == 126 ? 2 : 8;
            unsigned char Bytes[8];
            if (!ReadExact(reinterpret_cast<char*>(Bytes), Extra))
                return false;
            Length = 0;
            // The extended length has its high byte first: 0x01 0x2C becomes 1 * 256 + 44 = 300.
            for (size_t Index = 0; Index < Extra; ++Index)
                Length = (Length << 8) | Bytes[Index];
        }
        std::string Payload(Length, '\0');
        // The payload is read before the opcode is examined, so a skipped frame, such as a ping,
        // leaves the stream at the next header.
        if (!ReadExact(Payload.data(), Length))
            return false;
        const int Opcode = Head[0] & 0x0F;
        if (Opcode == 0x8)
        {
            // Set for a close frame alone, so a caller can tell it from a time-out or a dropped
            // connection, which also return false.
            bClosedByServer = true;
            return false;
        }
        if (Opcode == 0x1)
        {
            OutText = std::move(Payload);
            return true;
        }
    }
}
} // namespace puerts::Tests
