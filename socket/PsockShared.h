// SPDX-License-Identifier: Apache-2.0
// What the socket component's own files share; not for its users.
#pragma once

#include "socket/Psock.h"

// Raises the last WinSock error unless it is "would block", which only means
// that the socket is not ready yet.
void raiseUnlessWouldBlock(TPowersock &sock);
