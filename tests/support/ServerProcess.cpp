/*
 * Runs a server as a child and finds out when it can be used. Start() launches it through TChild,
 * then WaitUntilReady() polls a check supplied by the caller, for which acceptsOnLoopback() and
 * WrotePidFile() are building blocks.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

bool acceptsOnLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

void TServerProcess::Start(std::vector<std::string> args, const std::string &outputFile)
{
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    RunOptions o;
    o.ownGroup = true;
    // Copied before args is moved from, for the error message.
    const std::string program = args[0];
    const bool started = FChild.Start(std::move(args), o, {-1, out, out});
    if (out >= 0)
        ::close(out);
    if (!started)
        throw std::runtime_error(program + ": cannot start");
}

bool TServerProcess::WaitUntilReady(const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before ready(), so that a child already gone is not taken for ready because
        // another program answers on its port.
        if (!FChild.Running())
            return false;
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
}

bool TServerProcess::WrotePidFile(const std::string &path) const
{
    std::ifstream in(path);
    long written = 0;
    // A missing, empty or half-written file gives false, so the check can simply be repeated.
    return in >> written && written == FChild.Pid();
}
