// SPDX-License-Identifier: Apache-2.0
// A real HTTP proxy for tests: Debian's tinyproxy, started in the foreground
// with its own configuration in a temporary folder on a free loopback port,
// and stopped by the destructor. It forwards plain requests and tunnels
// CONNECT to any port; it serves 127.0.0.1 only.
//
// Construction fails with std::runtime_error when tinyproxy cannot be started.
#pragma once

#include "ServerProcess.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

class TinyproxyServer
{
public:
    TinyproxyServer();
    ~TinyproxyServer();
    TinyproxyServer(const TinyproxyServer &) = delete;
    TinyproxyServer &operator=(const TinyproxyServer &) = delete;

    uint16_t port() const { return FPort; }
    // What tinyproxy logged so far; each request it took appears as
    // "Request (file descriptor N): <request line>".
    std::string log() const;

private:
    bool start();

    std::string FDir;
    uint16_t FPort = 0;
    TServerProcess FProcess;
};
