// SPDX-License-Identifier: Apache-2.0
// Measures the socket component's waits and its bulk receive:
//  1. ReadLn waiting on a silent peer until a 5 s time limit ends it: process
//     CPU time over wall time (a wait must block, not spin).
//  2. CaptureString of 1 GB from a local sender writing as fast as it can,
//     against a bare blocking recv loop with a 64 KB buffer on the same data,
//     in the same run; beside them the same loop appending to a string, and
//     the cost of filling fresh memory without any network.
// Usage: bench_socket [megabytes] [rounds] [only]
//   only: run just one receiver, for profiling: bare, append, fresh or reused.
#include "socket/Psock.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A loopback listener whose one connection is served by `serve` on a thread.
class Server
{
public:
    template <typename F> explicit Server(F serve)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(FListen, 4) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(FListen, reinterpret_cast<sockaddr *>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this, serve] {
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd >= 0) {
                serve(fd);
                ::close(fd);
            }
        });
    }
    ~Server()
    {
        FThread.join();
        ::close(FListen);
    }
    uint16_t port() const { return FPort; }

private:
    int FListen = -1;
    uint16_t FPort = 0;
    std::thread FThread;
};

void sendAll(int fd, size_t total)
{
    std::vector<char> block(1 << 20, 'x');
    size_t sent = 0;
    while (sent < total) {
        const ssize_t n = ::send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// The bare blocking loop; with `keep`, each chunk is also appended to a fresh
// std::string (doubling capacity), the least that any receiver returning the
// data as a string has to pay.
double bareRecv(size_t total, bool keep)
{
    Server server([total](int fd) { sendAll(fd, total); });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    std::vector<char> buf(65536);
    std::string kept;
    size_t got = 0;
    const auto start = Clock::now();
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (keep)
            kept.append(buf.data(), static_cast<size_t>(n));
    }
    const double wall = seconds(Clock::now() - start);
    ::close(fd);
    if (got != total) {
        std::fprintf(stderr, "bare loop received %zu of %zu bytes\n", got, total);
        std::exit(1);
    }
    return wall;
}

// CaptureString into `text`: a fresh string, or one that still has the
// capacity of an earlier capture (Text is cleared, not freed, by a capture).
double captureString(size_t total, std::string &text)
{
    Server server([total](int fd) { sendAll(fd, total); });
    TPowersock sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = server.port();
    sock.Connect();
    const auto start = Clock::now();
    sock.CaptureString(text, -1);
    const double wall = seconds(Clock::now() - start);
    if (text.size() != total) {
        std::fprintf(stderr, "CaptureString received %zu of %zu bytes\n", text.size(), total);
        std::exit(1);
    }
    sock.Disconnect();
    return wall;
}

// No network at all: 64 KB chunks appended to a fresh string whose capacity
// was reserved exactly. The cost of putting the bytes into new memory, which
// no receiver that returns them in a string avoids.
double memoryFloor(size_t total)
{
    std::vector<char> chunk(65536, 'x');
    const auto start = Clock::now();
    std::string text;
    text.reserve(total);
    while (text.size() < total)
        text.append(chunk.data(), std::min(chunk.size(), total - text.size()));
    return seconds(Clock::now() - start);
}

void silentReadLn()
{
    Server server([](int fd) {
        // Silent: neither sends nor closes until the client goes.
        char c;
        [[maybe_unused]] auto n = ::recv(fd, &c, 1, 0);
    });
    TPowersock sock(nullptr);
    sock.Host = "127.0.0.1";
    sock.Port = server.port();
    sock.TimeOut = 5000;
    sock.Connect();
    std::string line;
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    std::string outcome = "returned";
    try {
        sock.ReadLn(line);
    } catch (const EAbortError &e) {
        outcome = e.Message;
    }
    const double wall = seconds(Clock::now() - start);
    const double cpu = cpuSeconds() - cpu0;
    sock.Disconnect();
    std::printf("ReadLn on a silent peer, TimeOut 5000 ms\n");
    std::printf("  %-12s %-12s %-12s %s\n", "wall s", "cpu s", "cpu/wall", "outcome");
    std::printf("  %-12.3f %-12.4f %-11.3f%% %s\n\n", wall, cpu, 100.0 * cpu / wall, outcome.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t total = megabytes << 20;
    const std::string only = argc > 3 ? argv[3] : "";
    if (!only.empty()) {
        std::string text;
        if (only == "reused")
            captureString(total, text);
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            if (only == "bare" || only == "append") {
                bareRecv(total, only == "append");
            } else {
                if (only == "fresh")
                    std::string().swap(text);
                captureString(total, text);
            }
        }
        std::printf("%s: %.3f s per round\n", only.c_str(), seconds(Clock::now() - start) / rounds);
        return 0;
    }

    silentReadLn();

    struct Column {
        const char *name;
        std::vector<double> walls;
    };
    Column columns[] = {
        {"bare recv", {}}, {"bare+append", {}}, {"Capture fresh", {}}, {"Capture reused", {}}};
    std::string reused;
    captureString(total, reused); // gives `reused` the capacity of a capture
    for (int i = 0; i < rounds; ++i) {
        columns[0].walls.push_back(bareRecv(total, false));
        columns[1].walls.push_back(bareRecv(total, true));
        std::string fresh;
        columns[2].walls.push_back(captureString(total, fresh));
        columns[3].walls.push_back(captureString(total, reused));
    }
    std::printf("Receiving %zu MB over loopback, %d rounds (interleaved), wall seconds\n", megabytes, rounds);
    std::printf("  %-7s", "round");
    for (const auto &c : columns)
        std::printf(" %-15s", c.name);
    std::printf("\n");
    for (int i = 0; i < rounds; ++i) {
        std::printf("  %-7d", i + 1);
        for (const auto &c : columns)
            std::printf(" %-15.3f", c.walls[static_cast<size_t>(i)]);
        std::printf("\n");
    }
    double median[4];
    std::printf("  %-7s", "median");
    for (int k = 0; k < 4; ++k) {
        auto walls = columns[k].walls;
        std::sort(walls.begin(), walls.end());
        median[k] = walls[walls.size() / 2];
        std::printf(" %-15.3f", median[k]);
    }
    std::vector<double> floors;
    for (int i = 0; i < rounds; ++i)
        floors.push_back(memoryFloor(total));
    std::sort(floors.begin(), floors.end());
    std::printf("\nWithout network: %zu MB appended in 64 KB chunks to a fresh string reserved exactly: "
                "%.3f s (median)\n",
                megabytes, floors[floors.size() / 2]);
    std::printf("\nRatios of medians\n");
    std::printf("  CaptureString (fresh string) / bare recv    %.3f\n", median[2] / median[0]);
    std::printf("  CaptureString (fresh string) / bare+append  %.3f\n", median[2] / median[1]);
    std::printf("  CaptureString (reused string) / bare recv   %.3f\n", median[3] / median[0]);
    return 0;
}
