// SPDX-License-Identifier: Apache-2.0
// A TLS client session over a non-blocking socket descriptor, for the WinSock
// layer only. It never blocks and never waits: every call does what it can at
// once and says which readiness of the descriptor it needs next, and the
// layer waits for that in the message loop.
#pragma once

#include <memory>
#include <set>
#include <string>

typedef struct ssl_st SSL;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct x509_st X509;

namespace ws
{

struct TTlsSettings;
struct TTlsCertificate;

class TTlsSession
{
public:
    enum class TStatus {
        Done,      // finished, or data is there
        WantRead,  // needs the descriptor readable
        WantWrite, // needs the descriptor writable
        Closed,    // the peer ended the session (close_notify or end of stream)
        Failed,    // the session is broken for good
    };

    // A result of Read or Write: bytes > 0, or the reason there are none.
    struct TIo {
        int Bytes = 0;
        TStatus Status = TStatus::Done;
        int SysError = 0; // errno when the descriptor itself failed
    };

    // Null, with the reason in failure, when the session cannot be set up
    // (e.g. a CA file that cannot be read).
    static std::unique_ptr<TTlsSession> Create(int fd, const TTlsSettings &settings, std::string &failure);
    ~TTlsSession();
    TTlsSession(const TTlsSession &) = delete;
    TTlsSession &operator=(const TTlsSession &) = delete;

    // Done, WantRead, WantWrite or Failed (then Failure() and
    // CertificateFailure() tell why).
    TStatus Handshake();
    bool Established() const { return FEstablished; }
    bool Handshaking() const { return !FEstablished && !FBroken; }

    // Reads up to len decrypted bytes; a peek leaves them in the session.
    TIo Read(char *buffer, int len, bool peek);
    TIo Write(const char *data, int len);
    // Whether decrypted data waits (Done), the peer has closed (Closed), the
    // session broke (Failed), or nothing yet (WantRead). Takes in whatever
    // the descriptor holds, without blocking.
    TStatus Probe();
    // The descriptor readiness the last call stopped for.
    bool WantsWrite() const { return FWantsWrite; }

    // Tells the peer the session ends, when the session is healthy.
    void Shutdown();

    const std::string &Failure() const { return FFailure; }
    // errno of a failure of the descriptor itself, else 0.
    int SysError() const { return FBrokenErrno; }
    bool CertificateFailure() const { return FCertificateFailure; }
    // The server's certificate, also when it failed verification.
    TTlsCertificate PeerCertificate() const;
    // The certificate failed verification and was taken by its fingerprint.
    bool LookedPast() const { return FLookedPast; }

    // OpenSSL's verification of the server's chain, called back during the
    // handshake: the usual checks, then the accepted fingerprints.
    bool VerifyChain(X509_STORE_CTX *store);

private:
    TTlsSession() = default;
    // Sorts out a result of an OpenSSL call that did not succeed.
    TIo Fault(int rc, int sysError);
    void FailHandshake(int rc, int sysError);

    SSL *FSsl = nullptr;
    bool FEstablished = false;
    bool FBroken = false;
    bool FWantsWrite = false;
    int FBrokenErrno = 0;
    bool FCertificateFailure = false;
    std::string FFailure;
    std::string FServerName;
    std::set<std::string> FAccepted;
    bool FLookedPast = false;
    // The leaf the chain check saw: OpenSSL keeps a refused one nowhere.
    X509 *FPeer = nullptr;
};

} // namespace ws
