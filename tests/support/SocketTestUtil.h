// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the socket tests: bounded waits in the message loop, a
// component connected to a scripted peer, a listener whose connects hang,
// and a resolver seam that answers as a test tells it.
#pragma once

#include "platform/Messages.h"
#include "platform/WinSock.h"
#include "socket/Psock.h"
#include "support/ScriptedPeer.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace socktest
{

// Runs the message loop until pred holds or ms have passed; a periodic timer
// wakes the loop so that the limit is seen even when nothing else happens.
inline bool pumpUntil(const std::function<bool()> &pred, int ms = 5000)
{
    QTimer tick;
    tick.start(20);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        platform::WaitMessage();
    }
    return true;
}

inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// A call that later() has scheduled; it is dropped when this goes, so that
// a timer a test did not need never fires into the next test.
class Later
{
public:
    Later() = default;
    Later(int ms, std::function<void()> f) : FTimer(std::make_unique<QTimer>())
    {
        FTimer->setSingleShot(true);
        QObject::connect(FTimer.get(), &QTimer::timeout, std::move(f));
        FTimer->start(ms);
    }

private:
    std::unique_ptr<QTimer> FTimer;
};

// Runs f from the message loop after ms (as a click handler would), unless
// the returned call has gone by then.
[[nodiscard]] inline Later later(int ms, std::function<void()> f)
{
    return Later(ms, std::move(f));
}

// A component connected to a peer that plays `script` (or, with connect
// false, pointed at it but not yet connected).
struct Connected {
    explicit Connected(PeerScript script, bool connect = true) : peer({std::move(script)}), sock(nullptr)
    {
        sock.Host = "127.0.0.1";
        sock.Port = peer.port();
        if (connect)
            sock.Connect();
    }
    // What the peer received, once it has `expected` bytes. The first socket
    // closes with a reset, which would discard what the peer has not read yet.
    std::string received(size_t expected)
    {
        EXPECT_TRUE(pumpUntil([&] { return peer.received().size() >= expected; }));
        sock.Disconnect();
        EXPECT_TRUE(peer.waitFinished(1));
        return peer.received();
    }
    ScriptedPeer peer;
    TPowersock sock;
};

// A loopback listener that never accepts, with its accept queue filled by
// connections of its own: further SYNs are dropped, so a connect to it
// neither completes nor fails while the test runs.
// With ipv6, on ::1 alone, so that the same port may serve IPv4 elsewhere.
class HangingListener
{
public:
    explicit HangingListener(bool ipv6 = false)
    {
        const int family = ipv6 ? AF_INET6 : AF_INET;
        FListen = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage addr{};
        socklen_t len = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (ipv6) {
            int one = 1;
            ::setsockopt(FListen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        ::bind(FListen, reinterpret_cast<sockaddr *>(&addr), len);
        ::listen(FListen, 0);
        ::getsockname(FListen, reinterpret_cast<sockaddr *>(&addr), &len);
        FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                           : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) <= 0) {
                ::close(fd);
                FFull = true;
                break;
            }
            FClients.push_back(fd);
        }
    }
    ~HangingListener()
    {
        for (int fd : FClients)
            ::close(fd);
        ::close(FListen);
    }
    HangingListener(const HangingListener &) = delete;
    HangingListener &operator=(const HangingListener &) = delete;
    uint16_t port() const { return FPort; }
    bool full() const { return FFull; }

private:
    int FListen = -1;
    uint16_t FPort = 0;
    bool FFull = false;
    std::vector<int> FClients;
};

// The resolver seam. Each lookup is logged; the answer follows the mode.
class Resolver
{
public:
    enum Mode { Answer, NotFound, Never, Hold };

    static Resolver &instance()
    {
        static Resolver r;
        return r;
    }

    // Installs the seam for the lifetime of the returned guard.
    struct Guard {
        explicit Guard(Mode mode, uint32_t address = htonl(INADDR_LOOPBACK))
        {
            auto &r = instance();
            std::lock_guard lock(r.FMutex);
            r.FMode = mode;
            r.FAddress = address;
            r.FReleased = false;
            r.FAnswered = 0;
            r.FNames.clear();
            ws::setResolverHook(&Resolver::hook);
        }
        ~Guard()
        {
            instance().release();
            ws::setResolverHook(nullptr);
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
    };

    // Lets held lookups answer.
    void release()
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FCv.notify_all();
    }
    std::vector<std::string> names()
    {
        std::lock_guard lock(FMutex);
        return FNames;
    }
    int answered()
    {
        std::lock_guard lock(FMutex);
        return FAnswered;
    }

private:
    static int hook(const char *name, uint32_t *address)
    {
        auto &r = instance();
        std::unique_lock lock(r.FMutex);
        r.FNames.push_back(name);
        switch (r.FMode) {
        case NotFound:
            ++r.FAnswered;
            return ws::WSAHOST_NOT_FOUND;
        case Never:
            return -1;
        case Hold:
            r.FCv.wait(lock, [&] { return r.FReleased; });
            [[fallthrough]];
        case Answer:
            break;
        }
        *address = r.FAddress;
        ++r.FAnswered;
        return 0;
    }

    std::mutex FMutex;
    std::condition_variable FCv;
    Mode FMode = Answer;
    uint32_t FAddress = 0;
    bool FReleased = false;
    int FAnswered = 0;
    std::vector<std::string> FNames;
};

// The seam of the lookups that give both families: while it lives, every
// name has the addresses of `answer` ("::1 127.0.0.1"); an empty answer
// means that the name does not exist.
class AddressList
{
public:
    explicit AddressList(std::string answer)
    {
        std::lock_guard lock(mutex());
        text() = std::move(answer);
        ws::setAddressListHook(&hook);
    }
    ~AddressList() { ws::setAddressListHook(nullptr); }
    AddressList(const AddressList &) = delete;
    AddressList &operator=(const AddressList &) = delete;

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string &text()
    {
        static std::string t;
        return t;
    }
    static int hook(const char *, std::string &answer)
    {
        std::lock_guard lock(mutex());
        answer = text();
        return answer.empty() ? ws::WSAHOST_NOT_FOUND : 0;
    }
};

} // namespace socktest
