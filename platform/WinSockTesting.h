// SPDX-License-Identifier: Apache-2.0
// Sockets-layer calls that only tests make: the component itself never
// binds or listens.
#pragma once

#include "platform/WinSock.h"

namespace ws
{

int bind(SOCKET s, const sockaddr_in_rec *name, int namelen);
int listen(SOCKET s, int backlog);
int getsockname(SOCKET s, sockaddr_in_rec *name, int *namelen);

} // namespace ws
