#include "support/TlsPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

TlsPeer::TlsPeer(const CertificateFiles &certificate, std::vector<std::string> replies)
    : m_certificate(certificate.certificate), m_key(certificate.key), m_replies(std::move(replies))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0)
        throw std::runtime_error("TLS peer: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    if (::pipe(m_wake) != 0)
        throw std::runtime_error("TLS peer: no pipe");
    m_received.resize(m_replies.size());
    m_thread = std::thread(&TlsPeer::run, this);
}

TlsPeer::~TlsPeer()
{
    char c = 'x';
    [[maybe_unused]] auto n = ::write(m_wake[1], &c, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string TlsPeer::received(size_t i)
{
    std::lock_guard lock(m_mutex);
    return i < m_received.size() ? m_received[i] : std::string();
}

void TlsPeer::run()
{
    for (size_t index = 0;; ++index) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (index < m_replies.size())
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
    if (SSL_CTX_use_certificate_chain_file(ctx, m_certificate.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, m_key.c_str(), SSL_FILETYPE_PEM) == 1)
        ssl = SSL_new(ctx);
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        std::string request;
        char buf[16384];
        size_t want = std::string::npos;
        while (want == std::string::npos || request.size() < want) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0)
                break;
            request.append(buf, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            if (want == std::string::npos && end != std::string::npos) {
                want = end + 4;
                const size_t p = request.find("Content-Length: ");
                if (p != std::string::npos && p < end)
                    want += std::stoul(request.substr(p + 16));
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_received[index] = request;
        }
        const std::string &reply = m_replies[index];
        if (!reply.empty())
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    }
    // No SSL_shutdown: the connection ends with the TCP close alone.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
}
