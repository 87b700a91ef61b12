// SPDX-License-Identifier: Apache-2.0
// A TLS client session over a non-blocking socket descriptor, for the WinSock
// layer only. It never blocks and never waits: every call does what it can at
// once and says which readiness of the descriptor it needs next, and the
// layer waits for that in the message loop.
#pragma once

#include <memory>
#include <string>

typedef struct ssl_st SSL;

namespace ws
{

struct TlsSettings;

class TlsSession
{
public:
    enum class Status {
        Done,      // finished, or data is there
        WantRead,  // needs the descriptor readable
        WantWrite, // needs the descriptor writable
        Closed,    // the peer ended the session (close_notify or end of stream)
        Failed,    // the session is broken for good
    };

    // A result of read or write: bytes > 0, or the reason there are none.
    struct Io {
        int bytes = 0;
        Status status = Status::Done;
        int sysError = 0; // errno when the descriptor itself failed
    };

    // Null, with the reason in failure, when the session cannot be set up
    // (e.g. a CA file that cannot be read).
    static std::unique_ptr<TlsSession> create(int fd, const TlsSettings &settings, std::string &failure);
    ~TlsSession();
    TlsSession(const TlsSession &) = delete;
    TlsSession &operator=(const TlsSession &) = delete;

    // Done, WantRead, WantWrite or Failed (then failure() and
    // certificateFailure() tell why).
    Status handshake();
    bool established() const { return m_established; }
    bool handshaking() const { return !m_established && !m_broken; }

    // Reads up to len decrypted bytes; a peek leaves them in the session.
    Io read(char *buffer, int len, bool peek);
    Io write(const char *data, int len);
    // Whether decrypted data waits (Done), the peer has closed (Closed), the
    // session broke (Failed), or nothing yet (WantRead). Takes in whatever
    // the descriptor holds, without blocking.
    Status probe();
    // The descriptor readiness the last call stopped for.
    bool wantsWrite() const { return m_wantsWrite; }

    // Tells the peer the session ends, when the session is healthy.
    void shutdown();

    const std::string &failure() const { return m_failure; }
    // errno of a failure of the descriptor itself, else 0.
    int sysError() const { return m_brokenErrno; }
    bool certificateFailure() const { return m_certificateFailure; }

private:
    TlsSession() = default;
    // Sorts out a result of an OpenSSL call that did not succeed.
    Io fault(int rc, int sysError);
    void failHandshake(int rc, int sysError);

    SSL *m_ssl = nullptr;
    bool m_established = false;
    bool m_broken = false;
    bool m_wantsWrite = false;
    int m_brokenErrno = 0;
    bool m_certificateFailure = false;
    std::string m_failure;
    std::string m_serverName;
};

} // namespace ws
