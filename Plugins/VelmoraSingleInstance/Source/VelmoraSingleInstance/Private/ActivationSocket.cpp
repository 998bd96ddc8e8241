#include "ActivationSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
bool MakeAddress(const FString& Path, sockaddr_un& OutAddress)
{
    std::memset(&OutAddress, 0, sizeof(OutAddress));
    OutAddress.sun_family = AF_UNIX;
    if (Path.empty() || Path.size() >= sizeof(OutAddress.sun_path))
    {
        return false;
    }
    std::memcpy(OutAddress.sun_path, Path.data(), Path.size());
    return true;
}
} // namespace

bool IsActivationMessage(const uint8* Data, int64 Size)
{
    if (Size != ActivationMessageSize)
    {
        return false;
    }
    const uint32 Value = static_cast<uint32>(Data[0]) | (static_cast<uint32>(Data[1]) << 8) |
                         (static_cast<uint32>(Data[2]) << 16) | (static_cast<uint32>(Data[3]) << 24);
    return Value == ActivationMessageValue;
}

int32 CreateActivationListener(const FString& Path, int32& OutError)
{
    sockaddr_un Address;
    if (!MakeAddress(Path, Address))
    {
        OutError = ENAMETOOLONG;
        return -1;
    }
    struct stat Info;
    if (::lstat(Path.c_str(), &Info) == 0)
    {
        // Only a socket is ours to replace; anything else at that name is left alone.
        if (!S_ISSOCK(Info.st_mode))
        {
            OutError = EEXIST;
            return -1;
        }
        if (::unlink(Path.c_str()) != 0 && errno != ENOENT)
        {
            OutError = errno;
            return -1;
        }
    }
    const int Socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (Socket < 0)
    {
        OutError = errno;
        return -1;
    }
    if (::bind(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0 ||
        ::listen(Socket, 8) != 0)
    {
        OutError = errno;
        ::close(Socket);
        return -1;
    }
    return Socket;
}

bool ConnectToActivationSocket(const FString& Path, bool bSendMessage)
{
    sockaddr_un Address;
    if (!MakeAddress(Path, Address))
    {
        return false;
    }
    // Non-blocking: a full backlog of a listener that has stopped accepting must not hang the caller.
    const int Socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Socket < 0)
    {
        return false;
    }
    const bool bConnected =
        ::connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0;
    if (bConnected && bSendMessage)
    {
        const uint8 Message[ActivationMessageSize] = {ActivationMessageValue & 0xFF, 0, 0, 0};
        [[maybe_unused]] const ssize_t Written = ::send(Socket, Message, sizeof(Message), MSG_NOSIGNAL);
    }
    ::close(Socket);
    return bConnected;
}

bool ReceiveActivationMessage(int32 ClientSocket, int32 StopEvent, int32 TimeoutMs)
{
    // The folder is closed to others already; the peer check keeps the channel to this user even for
    // a configured folder.
    ucred Peer{};
    socklen_t PeerSize = sizeof(Peer);
    if (::getsockopt(ClientSocket, SOL_SOCKET, SO_PEERCRED, &Peer, &PeerSize) != 0 || Peer.uid != ::geteuid())
    {
        return false;
    }
    pollfd Waits[2] = {{ClientSocket, POLLIN, 0}, {StopEvent, POLLIN, 0}};
    if (::poll(Waits, 2, TimeoutMs) <= 0 || Waits[1].revents != 0 || (Waits[0].revents & POLLIN) == 0)
    {
        return false;
    }
    // One byte more than the message, so that a longer message reads as the wrong size.
    uint8 Buffer[ActivationMessageSize + 1];
    const ssize_t Received = ::recv(ClientSocket, Buffer, sizeof(Buffer), MSG_DONTWAIT);
    return IsActivationMessage(Buffer, Received);
}
