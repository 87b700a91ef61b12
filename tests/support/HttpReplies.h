// SPDX-License-Identifier: Apache-2.0
// What the HTTP client tests share: the shortest complete reply, and where a
// scripted peer is reached as the start of an address.
#pragma once

#include "support/ScriptedPeer.h"

#include <string>

// A whole reply with a two-byte body.
inline constexpr char Ok[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// "http://" and the peer's host and port; the path follows.
inline std::string base(const ScriptedPeer &peer)
{
    return "http://" + peer.address();
}
