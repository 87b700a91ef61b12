/*
 * Opens a TCP listening socket and pairs it with a pipe, so that a blocked wait can be ended from
 * another thread. Accept polls both descriptors, and a byte in the pipe takes precedence over a
 * waiting client. Stop writes that byte and nothing reads it, so waits begun later end too. The
 * destructor closes the descriptors, so the accepting thread must be done by then.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TLoopbackListener::TLoopbackListener(const std::string &host, uint16_t port, const std::string &owner)
{
    const bool six = host.find(':') != std::string::npos;
    FListen = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (six)
        ::setsockopt(FListen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (six) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    }
    // An exception out of a constructor skips the destructor, so both failure paths close the
    // socket themselves.
    if (::bind(FListen, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(FListen, 16) != 0) {
        ::close(FListen);
        throw std::runtime_error(owner + ": cannot listen on " + host);
    }
    ::getsockname(FListen, reinterpret_cast<sockaddr *>(&addr), &len);
    // With port 0 the system's choice is known only now, read back into addr.
    FPort = ntohs(six ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                      : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    if (::pipe(FWake) != 0) {
        ::close(FListen);
        throw std::runtime_error(owner + ": no pipe");
    }
}

TLoopbackListener::~TLoopbackListener()
{
    ::close(FListen);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

int TLoopbackListener::Accept()
{
    pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
        return -1;
    return ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
}

void TLoopbackListener::Stop()
{
    char c = 'x';
    [[maybe_unused]] auto n = ::write(FWake[1], &c, 1);
}
