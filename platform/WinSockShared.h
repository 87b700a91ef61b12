// SPDX-License-Identifier: Apache-2.0
// What the sockets layer's own files share; not for its users.
#pragma once

#include "platform/WinSock.h"

#include <netinet/in.h>

namespace ws
{

// Leaves code as the last error and returns SOCKET_ERROR.
int fail(int code);
// The same with errno's WinSock code.
int failErrno();
// A WinSock IPv4 address to the POSIX one; false, with the last error set,
// for a short or non-IPv4 address.
bool toPosix(const sockaddr_in_rec *name, int namelen, sockaddr_in &addr);
void fromPosix(const sockaddr_in &addr, sockaddr_in_rec *name);
// The descriptor of a registered socket; SOCKET_ERROR, with WSAENOTSOCK as
// the last error, for a handle that is no socket.
int descriptorOf(SOCKET s);
// After a listen: the accept notification of s is watched from now on.
void watchAccepts(SOCKET s);

} // namespace ws
