// A TCP port on 127.0.0.1 that nothing listens on right now, for tests that start servers. Another
// process may take it before the test does; tests that need certainty retry on a bind failure.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline int FreeLocalPort()
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (Fd < 0)
        return 0;
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    const bool bBound = ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
                        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0;
    ::close(Fd);
    return bBound ? ntohs(Address.sin_port) : 0;
}
