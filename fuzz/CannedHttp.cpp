#include "CannedHttp.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

[[noreturn]] void die(const char *what)
{
    std::perror(what);
    std::abort();
}

} // namespace

void EnsureCoreApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
}

CannedHttp::CannedHttp(TComponent *AOwner) : TNMHTTP(AOwner) {}

CannedHttp::~CannedHttp()
{
    DropPeer();
}

void CannedHttp::DropPeer()
{
    if (FPeer >= 0)
        ::close(FPeer);
    FPeer = -1;
}

std::string CannedHttp::LastRequest() const
{
    std::string request;
    if (FPeer < 0)
        return request;
    char block[4096];
    for (;;) {
        const ssize_t n = ::recv(FPeer, block, sizeof block, MSG_DONTWAIT);
        if (n <= 0)
            break;
        request.append(block, static_cast<size_t>(n));
    }
    return request;
}

void CannedHttp::Connect()
{
    if (Connected)
        throw ESockError("Already connected");
    if (BeforeConnect)
        BeforeConnect();
    DropPeer();

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        die("socketpair");
    // Room for the whole reply, so writing it never waits for a reader.
    const int room = static_cast<int>(Reply.size()) * 2 + 65536;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    for (size_t sent = 0; sent < Reply.size();) {
        const ssize_t n = ::send(pair[1], Reply.data() + sent, Reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            die("send");
        sent += static_cast<size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);
    FPeer = pair[1];

    // The sockets layer names a socket by its descriptor: the pair's end takes
    // the place of the component's own unconnected socket under the same
    // handle. Should the layer ever name sockets otherwise, stop loudly rather
    // than fuzz nothing.
    int domain = 0;
    socklen_t length = sizeof domain;
    if (SocketHandle == ws::INVALID_SOCKET ||
        ::getsockopt(SocketHandle, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_INET)
        die("the component's socket handle is not an IPv4 descriptor");
    if (::dup2(pair[0], SocketHandle) < 0)
        die("dup2");
    ::close(pair[0]);
    ::fcntl(SocketHandle, F_SETFL, ::fcntl(SocketHandle, F_GETFL) | O_NONBLOCK);
    Connected = true;
}
