/*
 * Runs a tinyproxy process for the life of the object. Each start() attempt picks a port, writes a
 * fresh configuration and waits until the proxy is ready. The configuration, pid file and log
 * share one temporary folder, which goes away after the process has been stopped.
 */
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
    FDir = pattern;
    bool started = false;
    // A port that was free when chosen can be taken before tinyproxy binds it, so each attempt
    // chooses another.
    for (int attempt = 0; attempt < 5 && !started; ++attempt)
        started = start();
    if (!started) {
        // The log lies in the folder, so it must be read before the folder is removed.
        const std::string log = this->log();
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
        throw std::runtime_error("tinyproxy fixture: tinyproxy did not start:\n" + log);
    }
}

TinyproxyServer::~TinyproxyServer()
{
    // Stop first: the process still uses files in the folder.
    FProcess.Stop();
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
}

std::string TinyproxyServer::log() const
{
    return readFile(FDir + "/tinyproxy.log");
}

bool TinyproxyServer::start()
{
    FPort = unusedLoopbackPort();
    // A pid file left by an earlier attempt would make this one look ready too soon.
    const std::string pidFile = FDir + "/tinyproxy.pid";
    ::unlink(pidFile.c_str());
    {
        // The inner block closes the stream, so the configuration is on file before tinyproxy
        // reads it.
        std::ofstream conf(FDir + "/tinyproxy.conf", std::ios::trunc);
        // No ConnectPort line: CONNECT may go to any port.
        conf << "Port " << FPort << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 60\n"
             << "MaxClients 50\n"
             << "Allow 127.0.0.1\n"
             << "LogLevel Info\n"
             << "PidFile \"" << pidFile << "\"\n";
    }
    FProcess.Start({TinyproxyBinary, "-d", "-c", FDir + "/tinyproxy.conf"}, FDir + "/tinyproxy.log");
    // An answering port alone could belong to another process, hence the pid file check as well.
    return FProcess.WaitUntilReady(
        [&] { return FProcess.WrotePidFile(pidFile) && acceptsOnLoopback(FPort); });
}
