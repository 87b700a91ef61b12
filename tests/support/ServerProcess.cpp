#include "ServerProcess.h"

#include "support/ProgramRun.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    const std::string program = args[0];
    const pid_t pid = startChild(std::move(args), o, {-1, out, out});
    if (out >= 0)
        ::close(out);
    if (pid < 0)
        throw std::runtime_error(program + ": cannot start");
    FPid = pid;
}

bool TServerProcess::WaitUntilReady(const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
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
    return in >> written && written == FPid;
}

void TServerProcess::Stop()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == 0) {
        ::kill(-FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
    }
    FPid = -1;
}
