#include "TinyproxyServer.h"
#include "LoopbackPort.h"
#include "ServerProcess.h"
#include "TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

const char TinyproxyBinary[] = "/usr/bin/tinyproxy";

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
    m_process.Stop();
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
    m_process.Start({TinyproxyBinary, "-d", "-c", m_dir + "/tinyproxy.conf"}, m_dir + "/tinyproxy.log");
    return m_process.WaitUntilReady(
        [&] { return m_process.WrotePidFile(pidFile) && acceptsOnLoopback(m_port); });
}
