// SPDX-License-Identifier: Apache-2.0
// TLS sessions over OpenSSL 3. Each session gets its own context, so a change
// of SSL_CERT_FILE, SSL_CERT_DIR or of the CA file is seen by the next
// connection. The descriptor is reached through a small BIO of our own: the
// socket BIO writes with write(), and a peer gone away would raise SIGPIPE.
#include "platform/Tls.h"
#include "platform/WinSock.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

namespace ws
{

namespace
{

// The read-ahead buffer: big enough for several full records, so a fast
// stream is taken in with few system calls.
constexpr size_t ReadBufferLength = 256 * 1024;

struct TBioData {
    int Fd = -1;
    int SysError = 0; // errno of the last failed send or recv
    bool Eof = false; // recv has seen the peer's end of stream
};

int bioWrite(BIO *bio, const char *data, int len)
{
    auto *d = static_cast<TBioData *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(d->Fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    d->SysError = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    return -1;
}

int bioRead(BIO *bio, char *buffer, int len)
{
    auto *d = static_cast<TBioData *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(d->Fd, buffer, static_cast<size_t>(len), 0);
    if (n == 0 && len > 0)
        d->Eof = true;
    if (n >= 0)
        return static_cast<int>(n);
    d->SysError = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    return -1;
}

long bioCtrl(BIO *bio, int cmd, long, void *)
{
    // Nothing is buffered here, so a flush is done at once. OpenSSL asks
    // for the end of stream to tell a peer that just left from a broken
    // read: without an answer SSL_OP_IGNORE_UNEXPECTED_EOF has no effect.
    // Every other request is one this BIO does not know.
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<const TBioData *>(BIO_get_data(bio))->Eof ? 1 : 0;
    default:
        return 0;
    }
}

int bioDestroy(BIO *bio)
{
    delete static_cast<TBioData *>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD *bioMethod()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vellumo socket");
        if (m) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_destroy(m, bioDestroy);
        }
        return m;
    }();
    return method;
}

BIO *newSocketBio(int fd)
{
    const BIO_METHOD *method = bioMethod();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (!bio)
        return nullptr;
    auto *d = new TBioData;
    d->Fd = fd;
    BIO_set_data(bio, d);
    BIO_set_init(bio, 1);
    return bio;
}

int lastSysError(SSL *ssl)
{
    const auto *d = static_cast<const TBioData *>(BIO_get_data(SSL_get_rbio(ssl)));
    return d ? d->SysError : 0;
}

void clearSysError(SSL *ssl)
{
    if (auto *d = static_cast<TBioData *>(BIO_get_data(SSL_get_rbio(ssl))))
        d->SysError = 0;
}

bool isIpLiteral(const std::string &name)
{
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// The reasons people meet, in words that say what is wrong; anything rarer in
// OpenSSL's own words.
std::string verifyReason(long code)
{
    const std::string openssl = X509_verify_cert_error_string(code);
    switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certificate is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certificate is for another name";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "unknown issuer (" + openssl + ")";
    case X509_V_ERR_CERT_REVOKED:
        return "certificate has been revoked";
    default:
        return openssl;
    }
}

// The first error OpenSSL queued names the cause; later ones only tell how
// it travelled up.
std::string queuedReason()
{
    const unsigned long code = ERR_peek_error();
    if (code == 0)
        return {};
    if (ERR_SYSTEM_ERROR(code))
        return std::strerror(ERR_GET_REASON(code));
    const char *reason = ERR_reason_error_string(code);
    if (reason)
        return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string nameText(const X509_NAME *name)
{
    BIO *out = BIO_new(BIO_s_mem());
    if (!out)
        return {};
    // RFC 2253 order and escapes, but UTF-8 left as it is for the reader.
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string text(data, n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(out);
    return text;
}

std::string timeText(const ASN1_TIME *time)
{
    std::tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts));
}

TTlsCertificate describe(X509 *certificate)
{
    TTlsCertificate shown;
    if (!certificate)
        return shown;
    shown.Subject = nameText(X509_get_subject_name(certificate));
    shown.Issuer = nameText(X509_get_issuer_name(certificate));
    shown.NotBefore = timeText(X509_get0_notBefore(certificate));
    shown.NotAfter = timeText(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        static const char HexDigits[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            if (i > 0)
                shown.Fingerprint += ':';
            shown.Fingerprint += HexDigits[digest[i] >> 4];
            shown.Fingerprint += HexDigits[digest[i] & 15];
        }
    }
    return shown;
}

int verifyChainCallback(X509_STORE_CTX *store, void *)
{
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *session = ssl ? static_cast<TTlsSession *>(SSL_get_app_data(ssl)) : nullptr;
    return session && session->VerifyChain(store) ? 1 : 0;
}

} // namespace

bool TTlsSession::VerifyChain(X509_STORE_CTX *store)
{
    X509 *leaf = X509_STORE_CTX_get0_cert(store);
    X509_free(FPeer);
    FPeer = leaf && X509_up_ref(leaf) == 1 ? leaf : nullptr;
    if (X509_verify_cert(store) == 1)
        return true;
    if (FPeer && FAccepted.count(describe(FPeer).Fingerprint)) {
        // The handshake's verify result is taken from here: the session
        // then counts as verified, and LookedPast says how.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        FLookedPast = true;
        return true;
    }
    return false;
}

TTlsCertificate TTlsSession::PeerCertificate() const
{
    return describe(FPeer ? FPeer : SSL_get0_peer_certificate(FSsl));
}

std::unique_ptr<TTlsSession> TTlsSession::Create(int fd, const TTlsSettings &settings, std::string &failure)
{
    ERR_clear_error();
    std::string name = settings.ServerName;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (settings.Verify && name.empty()) {
        failure = "TLS needs the server's name to verify its certificate";
        return nullptr;
    }

    // The session takes its own reference; this one goes when set-up ends.
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                    &SSL_CTX_free);
    SSL_CTX *const ctx = context.get();
    if (!ctx) {
        failure = "TLS cannot be set up: " + queuedReason();
        ERR_clear_error();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The layer above offers the same bytes again after "would block", but
    // not always from the same place in memory.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, ReadBufferLength);
    if (settings.Verify) {
        const bool loaded = settings.CAFile.empty()
                                ? SSL_CTX_set_default_verify_paths(ctx) == 1
                                : SSL_CTX_load_verify_locations(ctx, settings.CAFile.c_str(), nullptr) == 1;
        if (!loaded) {
            failure = settings.CAFile.empty() ? "TLS cannot load the system's trusted certificates"
                                              : "TLS cannot load the CA file " + settings.CAFile;
            const std::string reason = queuedReason();
            if (!reason.empty())
                failure += " (" + reason + ")";
            ERR_clear_error();
            return nullptr;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, verifyChainCallback, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }

    std::unique_ptr<TTlsSession> session(new TTlsSession);
    session->FServerName = name;
    session->FAccepted = settings.Accepted;
    session->FSsl = SSL_new(ctx);
    BIO *bio = session->FSsl ? newSocketBio(fd) : nullptr;
    if (!bio) {
        failure = "TLS cannot be set up: " + queuedReason();
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_bio(session->FSsl, bio, bio);
    SSL_set_app_data(session->FSsl, session.get());
    SSL_set_connect_state(session->FSsl);

    bool named = true;
    const bool ip = isIpLiteral(name);
    if (!name.empty() && !ip)
        named = SSL_set_tlsext_host_name(session->FSsl, name.c_str()) == 1;
    if (settings.Verify && named) {
        X509_VERIFY_PARAM *param = SSL_get0_param(session->FSsl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                   : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1;
    }
    if (!named) {
        failure = "TLS cannot use the server name " + name;
        ERR_clear_error();
        return nullptr;
    }
    return session;
}

TTlsSession::~TTlsSession()
{
    SSL_free(FSsl); // frees the BIO too
    X509_free(FPeer);
}

TTlsSession::TStatus TTlsSession::Handshake()
{
    if (FEstablished)
        return TStatus::Done;
    if (FBroken)
        return TStatus::Failed;
    ERR_clear_error();
    clearSysError(FSsl);
    const int rc = SSL_connect(FSsl);
    if (rc == 1) {
        FEstablished = true;
        FWantsWrite = false;
        // An HTTP/1.0 reply ends where the stream ends. Servers often skip
        // the closing alert, so a plain end of stream counts as the end, as
        // it does without TLS.
        SSL_set_options(FSsl, SSL_OP_IGNORE_UNEXPECTED_EOF);
        return TStatus::Done;
    }
    const int error = SSL_get_error(FSsl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        FWantsWrite = error == SSL_ERROR_WANT_WRITE;
        return FWantsWrite ? TStatus::WantWrite : TStatus::WantRead;
    }
    FailHandshake(error, lastSysError(FSsl));
    return TStatus::Failed;
}

void TTlsSession::FailHandshake(int error, int sysError)
{
    FBroken = true;
    FBrokenErrno = sysError;
    const long verified = SSL_get_verify_result(FSsl);
    if (SSL_get_verify_mode(FSsl) != SSL_VERIFY_NONE && verified != X509_V_OK) {
        FCertificateFailure = true;
        FFailure = "Certificate verification failed for " + FServerName + ": " + verifyReason(verified);
    } else {
        std::string reason = queuedReason();
        if (reason.empty() && error == SSL_ERROR_SYSCALL && sysError != 0)
            reason = std::strerror(sysError);
        if (reason.empty())
            reason = "the server closed the connection";
        FFailure = "TLS handshake failed: " + reason;
    }
    ERR_clear_error();
}

TTlsSession::TIo TTlsSession::Fault(int rc, int sysError)
{
    const int error = SSL_get_error(FSsl, rc);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        FWantsWrite = false;
        return {0, TStatus::WantRead, 0};
    case SSL_ERROR_WANT_WRITE:
        FWantsWrite = true;
        return {0, TStatus::WantWrite, 0};
    case SSL_ERROR_ZERO_RETURN:
        return {0, TStatus::Closed, 0};
    default:
        // After a fatal error OpenSSL must not be asked for more I/O on this
        // session; every later call reports the same failure.
        FBroken = true;
        FBrokenErrno = error == SSL_ERROR_SYSCALL ? sysError : 0;
        FFailure = queuedReason();
        ERR_clear_error();
        return {0, TStatus::Failed, FBrokenErrno};
    }
}

TTlsSession::TIo TTlsSession::Read(char *buffer, int len, bool peek)
{
    if (FBroken)
        return {0, TStatus::Failed, FBrokenErrno};
    if (!FEstablished)
        return {0, TStatus::WantRead, 0};
    if (len <= 0)
        return {};
    // OpenSSL hands out one record at a time; a read goes on while records
    // are there, so a 64 KB read is not four trips through the caller.
    int total = 0;
    for (;;) {
        ERR_clear_error();
        clearSysError(FSsl);
        const int rc = peek ? SSL_peek(FSsl, buffer, len) : SSL_read(FSsl, buffer + total, len - total);
        if (rc > 0) {
            total += rc;
            if (peek || total == len)
                return {total, TStatus::Done, 0};
            continue;
        }
        const TIo io = Fault(rc, lastSysError(FSsl));
        if (total > 0)
            return {total, TStatus::Done, 0};
        return io;
    }
}

TTlsSession::TIo TTlsSession::Write(const char *data, int len)
{
    if (FBroken)
        return {0, TStatus::Failed, FBrokenErrno};
    if (!FEstablished)
        return {0, TStatus::WantWrite, 0};
    if (len <= 0)
        return {};
    ERR_clear_error();
    clearSysError(FSsl);
    const int rc = SSL_write(FSsl, data, len);
    if (rc > 0)
        return {rc, TStatus::Done, 0};
    return Fault(rc, lastSysError(FSsl));
}

TTlsSession::TStatus TTlsSession::Probe()
{
    if (SSL_pending(FSsl) > 0)
        return TStatus::Done;
    char scratch;
    const TIo io = Read(&scratch, 1, true);
    return io.Bytes > 0 ? TStatus::Done : io.Status;
}

void TTlsSession::Shutdown()
{
    if (!FEstablished || FBroken || (SSL_get_shutdown(FSsl) & SSL_SENT_SHUTDOWN))
        return;
    ERR_clear_error();
    SSL_shutdown(FSsl);
    ERR_clear_error();
}

} // namespace ws
