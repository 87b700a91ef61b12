// SPDX-License-Identifier: Apache-2.0
// A small HTTPS server on 127.0.0.1 that answers each connection it accepts
// with the next reply of its list, after the TLS handshake and one request,
// and then closes the TCP connection without TLS's closing alert, as many
// servers on the web do. Runs on a worker thread; records the requests.
#pragma once

#include "support/LoopbackListener.h"
#include "support/TestCertificates.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TlsPeer
{
public:
    TlsPeer(const CertificateFiles &certificate, std::vector<std::string> replies);
    // Connection i shows certificates[i], the last one from there on: one
    // server whose certificate changes between connections.
    TlsPeer(std::vector<CertificateFiles> certificates, std::vector<std::string> replies);
    ~TlsPeer();
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;

    uint16_t port() const { return FListener.Port(); }
    // The decrypted request of connection i (0-based), as far as it came.
    std::string received(size_t i = 0);

private:
    void run();
    void serve(int fd, size_t index);

    TLoopbackListener FListener;
    std::vector<CertificateFiles> FCertificates;
    std::vector<std::string> FReplies;
    std::mutex FMutex;
    std::vector<std::string> FReceived;
    std::thread FThread;
};
