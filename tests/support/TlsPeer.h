// SPDX-License-Identifier: Apache-2.0
// A small HTTPS server on 127.0.0.1 that answers each connection it accepts
// with the next reply of its list, after the TLS handshake and one request,
// and then closes the TCP connection without TLS's closing alert, as many
// servers on the web do. Runs on a worker thread; records the requests.
#pragma once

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
    ~TlsPeer();
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;

    uint16_t port() const { return m_port; }
    // The decrypted request of connection i (0-based), as far as it came.
    std::string received(size_t i = 0);

private:
    void run();
    void serve(int fd, size_t index);

    std::string m_certificate;
    std::string m_key;
    std::vector<std::string> m_replies;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_received;
    std::thread m_thread;
};
