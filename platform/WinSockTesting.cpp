// SPDX-License-Identifier: Apache-2.0
// The sockets-layer calls that only tests make, over the socket table of
// WinSock.cpp.
#include "platform/WinSockTesting.h"

#include "platform/WinSockShared.h"

#include <sys/socket.h>

namespace ws
{

// The handle and the address are checked before the system call, and each helper has already set
// the last error when it refuses. The leading :: reaches the system's function rather than this
// one.
int bind(SOCKET s, const sockaddr_in_rec *name, int namelen)
{
    const int fd = descriptorOf(s);
    if (fd == SOCKET_ERROR)
        return SOCKET_ERROR;
    sockaddr_in addr;
    if (!toPosix(name, namelen, addr))
        return SOCKET_ERROR;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        return failErrno();
    return 0;
}

int listen(SOCKET s, int backlog)
{
    const int fd = descriptorOf(s);
    if (fd == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (::listen(fd, backlog) != 0)
        return failErrno();
    // Accepts are watched only once the descriptor really listens; a failed listen leaves the
    // notifications as they were.
    watchAccepts(s);
    return 0;
}

int getsockname(SOCKET s, sockaddr_in_rec *name, int *namelen)
{
    const int fd = descriptorOf(s);
    if (fd == SOCKET_ERROR)
        return SOCKET_ERROR;
    // namelen is read as the room offered and later rewritten as the size filled in; on failure
    // neither output is touched.
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in_rec)))
        return fail(WSAEFAULT);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return failErrno();
    fromPosix(addr, name);
    *namelen = sizeof(sockaddr_in_rec);
    return 0;
}

} // namespace ws
