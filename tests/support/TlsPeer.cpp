/*
 * Plays back scripted replies over TLS, one connection at a time, on a single worker thread. run()
 * accepts and numbers the connections; serve() does the handshake, reads one request, records it
 * and answers. That number selects the certificate, the reply and the slot for the request. FMutex
 * guards the recorded requests, which the test's thread reads through received().
 */
#include "support/TlsPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

TlsPeer::TlsPeer(const CertificateFiles &certificate, std::vector<std::string> replies)
    : TlsPeer(std::vector<CertificateFiles>{certificate}, std::move(replies))
{
}

TlsPeer::TlsPeer(std::vector<CertificateFiles> certificates, std::vector<std::string> replies)
    : FListener("127.0.0.1", 0, "TLS peer"), FCertificates(std::move(certificates)),
      FReplies(std::move(replies))
{
    // Sized before the thread starts, so serve() can assign by index.
    FReceived.resize(FReplies.size());
    FThread = std::thread(&TlsPeer::run, this);
}

TlsPeer::~TlsPeer()
{
    // run() returns only once Accept() gives a negative descriptor, so stopping the listener has
    // to come before the join.
    FListener.Stop();
    FThread.join();
}

std::string TlsPeer::received(size_t i)
{
    std::lock_guard lock(FMutex);
    return i < FReceived.size() ? FReceived[i] : std::string();
}

void TlsPeer::run()
{
    for (size_t index = 0;; ++index) {
        const int fd = FListener.Accept();
        if (fd < 0)
            return;
        // Connections beyond the last reply are closed without a handshake.
        if (index < FReplies.size())
            serve(fd, index);
        ::close(fd);
    }
}

void TlsPeer::serve(int fd, size_t index)
{
    // A client that stops talking must not keep the thread for ever.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return;
    SSL *ssl = nullptr;
    // With two certificates, connections 0, 1 and 2 show numbers 0, 1 and 1. The list must not be
    // empty.
    const CertificateFiles &shown = FCertificates.at(std::min(index, FCertificates.size() - 1));
    if (SSL_CTX_use_certificate_chain_file(ctx, shown.certificate.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, shown.key.c_str(), SSL_FILETYPE_PEM) == 1)
        ssl = SSL_new(ctx);
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        std::string request;
        char buf[16384];
        // npos means that the end of the headers has not been seen yet, so the total length is
        // unknown.
        size_t want = std::string::npos;
        while (want == std::string::npos || request.size() < want) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                // With the blank line found at 60 and a Content-Length of 5, want is 64 and then
                // 69. Without that header the request ends at 64.
                want = end + 4;
                const size_t p = request.find("Content-Length: ");
                if (p != std::string::npos && p < end)
                    want += std::stoul(request.substr(p + 16));
            }
        }
        {
            // Stored before the reply is sent, so a client that has its answer finds the request
            // recorded.
            std::lock_guard lock(FMutex);
            FReceived[index] = request;
        }
        const std::string &reply = FReplies[index];
        if (!reply.empty())
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    }
    // No SSL_shutdown: the connection ends with the TCP close alone.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
}
