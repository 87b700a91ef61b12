#include "TinyproxyServer.h"
#include "LoopbackPort.h"
#include "TempFiles.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const char TinyproxyBinary[] = "/usr/bin/tinyproxy";

bool accepts(uint16_t port)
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

} // namespace

TinyproxyServer::TinyproxyServer()
{
    std::string pattern = (fs::temp_directory_path() / "vellumo-tinyproxy-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("tinyproxy fixture: cannot make a temporary folder");
    m_dir = pattern;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt)
        started = start();
    if (!started) {
        const std::string log = this->log();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        throw std::runtime_error("tinyproxy fixture: tinyproxy did not start:\n" + log);
    }
}

TinyproxyServer::~TinyproxyServer()
{
    stop();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::string TinyproxyServer::log() const
{
    return readFile(m_dir + "/tinyproxy.log");
}

bool TinyproxyServer::start()
{
    m_port = unusedLoopbackPort();
    const std::string pidFile = m_dir + "/tinyproxy.pid";
    ::unlink(pidFile.c_str());
    {
        std::ofstream conf(m_dir + "/tinyproxy.conf", std::ios::trunc);
        // No ConnectPort line: CONNECT may go to any port.
        conf << "Port " << m_port << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 60\n"
             << "MaxClients 50\n"
             << "Allow 127.0.0.1\n"
             << "LogLevel Info\n"
             << "PidFile \"" << pidFile << "\"\n";
    }
    const std::string conf = m_dir + "/tinyproxy.conf";
    const std::string output = m_dir + "/tinyproxy.log";
    std::vector<std::string> args = {TinyproxyBinary, "-d", "-c", conf};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("tinyproxy fixture: fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setpgid(0, 0);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    m_pid = pid;

    // The pid file with our child's pid says the port is tinyproxy's and not
    // another program's that took it first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::ifstream pidIn(pidFile);
        long written = 0;
        if (pidIn >> written && written == m_pid && accepts(m_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void TinyproxyServer::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}
