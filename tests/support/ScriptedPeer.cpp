#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, const std::string &host, uint16_t port)
    : m_host(host), m_scripts(std::move(scripts))
{
    const bool six = host.find(':') != std::string::npos;
    m_listen = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // An IPv6 listener keeps to IPv6, so the same port may serve IPv4 elsewhere.
    if (six)
        ::setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (six) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    }
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("scripted peer: cannot listen on " + host);
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(six ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                       : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    if (::pipe(m_wake) != 0)
        throw std::runtime_error("scripted peer: no pipe");
    m_received.resize(m_scripts.size());
    m_thread = std::thread(&ScriptedPeer::run, this);
}

std::vector<PeerScript> ScriptedPeer::httpReplies(const std::vector<std::string> &responses)
{
    std::vector<PeerScript> scripts;
    for (const auto &r : responses)
        scripts.push_back({PeerStep::readRequest(), PeerStep::send(r), PeerStep::close()});
    return scripts;
}

ScriptedPeer::~ScriptedPeer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    char c = 'x';
    [[maybe_unused]] auto n = ::write(m_wake[1], &c, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

bool ScriptedPeer::waitFinished(size_t n, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_finished >= n; });
}

std::string ScriptedPeer::received(size_t i)
{
    std::lock_guard lock(m_mutex);
    return i < m_received.size() ? m_received[i] : std::string();
}

size_t ScriptedPeer::accepted()
{
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

bool ScriptedPeer::noConnectionWithin(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_accepted > 0; });
}

void ScriptedPeer::record(size_t index, const char *data, size_t n)
{
    std::lock_guard lock(m_mutex);
    if (index < m_received.size())
        m_received[index].append(data, n);
}

void ScriptedPeer::run()
{
    for (size_t index = 0;; ++index) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            ++m_accepted;
        }
        m_cv.notify_all();
        if (index < m_scripts.size())
            play(fd, m_scripts[index], index);
        ::close(fd);
        {
            std::lock_guard lock(m_mutex);
            ++m_finished;
        }
        m_cv.notify_all();
    }
}

void ScriptedPeer::play(int fd, const PeerScript &script, size_t index)
{
    char buf[65536];
    std::string request; // what ReadRequest has seen on this connection
    for (const auto &step : script) {
        switch (step.kind) {
        case PeerStep::Send: {
            size_t off = 0;
            while (off < step.data.size()) {
                const ssize_t n = ::send(fd, step.data.data() + off, step.data.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                off += static_cast<size_t>(n);
            }
            break;
        }
        case PeerStep::Pause:
        case PeerStep::Hold: {
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_for(lock, std::chrono::milliseconds(step.ms), [&] { return m_stopping; }))
                return;
            break;
        }
        case PeerStep::ReadRequest: {
            size_t headerEnd = std::string::npos;
            size_t want = std::string::npos;
            while (true) {
                if (headerEnd == std::string::npos) {
                    headerEnd = request.find("\r\n\r\n");
                    if (headerEnd != std::string::npos) {
                        headerEnd += 4;
                        want = headerEnd;
                        const std::string head = request.substr(0, headerEnd);
                        const auto p = head.find("Content-Length: ");
                        if (p != std::string::npos)
                            want += std::stoul(head.substr(p + 16));
                    }
                }
                if (want != std::string::npos && request.size() >= want)
                    break;
                if (!waitReadable(fd, 10000))
                    return;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                request.append(buf, static_cast<size_t>(n));
                record(index, buf, static_cast<size_t>(n));
            }
            request.erase(0, want);
            break;
        }
        case PeerStep::ReadBytes: {
            size_t got = 0;
            while (got < step.count && waitReadable(fd, 10000)) {
                const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, step.count - got), 0);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
                record(index, buf, static_cast<size_t>(n));
            }
            break;
        }
        case PeerStep::ReadUntilClosed:
        case PeerStep::Close: {
            if (step.kind == PeerStep::Close)
                ::shutdown(fd, SHUT_WR);
            const int limit = step.kind == PeerStep::Close ? 5000 : (step.ms ? step.ms : 10000);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                if (!waitReadable(fd, static_cast<int>(left.count())))
                    continue;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                record(index, buf, static_cast<size_t>(n));
            }
            if (step.kind == PeerStep::Close)
                return;
            break;
        }
        case PeerStep::Reset: {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return;
        }
        }
    }
    ::shutdown(fd, SHUT_WR);
}
