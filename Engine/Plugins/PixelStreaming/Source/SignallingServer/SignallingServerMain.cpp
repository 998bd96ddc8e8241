// The local signalling server of the pixel-streaming stand-in: a status page on --HttpPort and a
// port that streamers connect to on --StreamerPort, both on 127.0.0.1. It speaks no signalling
// protocol (there is no WebRTC here); it accepts streamer connections and counts them. Runs until
// it is killed.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
// The first match wins: for "--HttpPort=8080" the prefix is 11 characters long and atoi reads
// "8080". Text that is not a number gives 0, not the default.
int ParsePort(int ArgC, char** ArgV, const char* Name, int Default)
{
    const std::string Prefix = std::string("--") + Name + "=";
    for (int Index = 1; Index < ArgC; ++Index)
    {
        if (std::strncmp(ArgV[Index], Prefix.c_str(), Prefix.size()) == 0)
        {
            return std::atoi(ArgV[Index] + Prefix.size());
        }
    }
    return Default;
}

// Returns a listening socket that the caller owns, or -1 when a step fails.
int Listen(int Port)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
    {
        return -1;
    }
    // Lets a restarted server bind its port while old connections still linger in the TIME_WAIT
    // state.
    const int One = 1;
    ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || ::listen(Fd, 16) != 0)
    {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

void AnswerStatus(int Client, size_t Streamers, int HttpPort, int StreamerPort)
{
    // The request itself does not matter: every path gets the status page.
    char Request[2048];
    // One thread serves all clients, so a client that sends nothing may hold up the loop for one
    // second at most.
    pollfd Wait{Client, POLLIN, 0};
    if (::poll(&Wait, 1, 1000) > 0)
    {
        // The request is read although it is not used: closing a socket with unread data can reset
        // the connection and lose the reply.
        [[maybe_unused]] const ssize_t Ignored = ::recv(Client, Request, sizeof(Request), 0);
    }
    const std::string Body = "Velmora signalling server\nhttp port: " + std::to_string(HttpPort) +
                             "\nstreamer port: " + std::to_string(StreamerPort) +
                             "\nstreamers connected: " + std::to_string(Streamers) + "\n";
    // The length is taken from the finished body, so changing its text needs no other edit.
    const std::string Response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
    // Without MSG_NOSIGNAL a client that has already left would kill the server with SIGPIPE.
    [[maybe_unused]] const ssize_t Sent = ::send(Client, Response.data(), Response.size(), MSG_NOSIGNAL);
    ::close(Client);
}
} // namespace

int main(int ArgC, char** ArgV)
{
    const int HttpPort = ParsePort(ArgC, ArgV, "HttpPort", 80);
    const int StreamerPort = ParsePort(ArgC, ArgV, "StreamerPort", 8888);
    const int Http = Listen(HttpPort);
    const int Streamer = Listen(StreamerPort);
    // Both ports are required; exiting at once also lets a launcher see the failure without
    // waiting for its timeout.
    if (Http < 0 || Streamer < 0)
    {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d and 127.0.0.1:%d: %s\n", HttpPort, StreamerPort,
                     std::strerror(errno));
        return 1;
    }
    std::printf("signalling server listening: http 127.0.0.1:%d, streamers 127.0.0.1:%d\n", HttpPort,
                StreamerPort);
    // Output to a pipe is buffered, and a killed process would lose this line if it were not
    // flushed.
    std::fflush(stdout);
    std::vector<int> Streamers;
    for (;;)
    {
        // Rebuilt each round with fixed places: 0 is the status port, 1 the streamer port, and
        // streamers follow. Two streamers give four entries, at 2 and 3 for the streamers.
        std::vector<pollfd> Waits{{Http, POLLIN, 0}, {Streamer, POLLIN, 0}};
        for (int Fd : Streamers)
        {
            Waits.push_back({Fd, POLLIN, 0});
        }
        // Waits without a time limit. A signal merely restarts the round, while other errors end
        // the program.
        if (::poll(Waits.data(), Waits.size(), -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return 1;
        }
        if (Waits[0].revents & POLLIN)
        {
            const int Client = ::accept4(Http, nullptr, nullptr, SOCK_CLOEXEC);
            if (Client >= 0)
            {
                // The count covers streamers accepted in earlier rounds, because new ones are
                // taken in below.
                AnswerStatus(Client, Streamers.size(), HttpPort, StreamerPort);
            }
        }
        if (Waits[1].revents & POLLIN)
        {
            const int Client = ::accept4(Streamer, nullptr, nullptr, SOCK_CLOEXEC);
            if (Client >= 0)
            {
                // The new client is polled from the next round on; Waits does not hold it yet.
                Streamers.push_back(Client);
            }
        }
        // Walks Waits rather than Streamers, so erasing a streamer does not disturb the loop.
        for (size_t Index = 2; Index < Waits.size(); ++Index)
        {
            if (Waits[Index].revents & (POLLIN | POLLHUP | POLLERR))
            {
                char Buffer[4096];
                // Received data is thrown away. Zero means the streamer closed the connection and
                // a negative count that reading failed; both remove it.
                if (::recv(Waits[Index].fd, Buffer, sizeof(Buffer), 0) <= 0)
                {
                    ::close(Waits[Index].fd);
                    std::erase(Streamers, Waits[Index].fd);
                }
            }
        }
    }
}
