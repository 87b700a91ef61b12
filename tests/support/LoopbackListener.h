// SPDX-License-Identifier: Apache-2.0
// The listening side of the test servers: a TCP socket listening on a numeric
// loopback address, and a way for the server's worker thread to wait for the
// next connection until the server stops.
#pragma once

#include <cstdint>
#include <string>

class TLoopbackListener
{
public:
    // port 0 lets the system choose. An IPv6 listener keeps to IPv6, so the
    // same port may serve IPv4 elsewhere. Raises std::runtime_error, naming
    // owner, when it cannot listen.
    TLoopbackListener(const std::string &host, uint16_t port, const std::string &owner);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener &) = delete;
    TLoopbackListener &operator=(const TLoopbackListener &) = delete;

    uint16_t Port() const { return FPort; }
    // Blocks until a client connects and returns its descriptor, for the
    // caller to close; -1 once Stop was called or the listener fails.
    int Accept();
    // Ends the wait of Accept, now or to come; for another thread than the
    // one that accepts.
    void Stop();

private:
    int FListen = -1;
    int FWake[2] = {-1, -1};
    uint16_t FPort = 0;
};
