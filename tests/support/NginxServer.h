// SPDX-License-Identifier: Apache-2.0
// A real HTTP server for tests and benchmarks: Debian's nginx, started with its
// own configuration in a temporary folder on a free loopback port, run in the
// foreground as a child of this process and stopped by the destructor. It
// touches no system path: pid file, logs and temporary files stay in its folder.
//
// What it serves (paths on the server):
//   /index.html        a small page
//   /page.html         a page of exactly 1024 bytes
//   /moved             301 to the absolute address of /index.html, with
//                      "Set-Cookie: moved=yes; path=/"
//   /found             302 to "/page.html" (a path from the root), with
//                      "Set-Cookie: session=abc123; path=/"
//   /app/relative      302 to "../page.html" (a relative address)
//   /private/secret.html   behind Basic authentication (User, Password)
//   /headers           "Authorization: <value>\nCookie: <value>\n" as the
//                      request carried them (empty when it had none)
//   /to-http           302 to http://127.0.0.1:<port>/index.html
//   /to-https          302 to https://127.0.0.1:<tlsPort(0)>/index.html
//   /busy              503 with a short body
//   anything else      nginx's own 404 page
// and files added by addFile() and largeFile().
//
// With TLS sites, each also listens with TLS on a port of its own
// (tlsPort(i)) and serves the same. There, /to-http-here redirects (302) to
// plain http on that same TLS port, where any request is answered like
// /headers: the one place where a redirect changes only the scheme.
//
// Construction fails with std::runtime_error when nginx cannot be started.
#pragma once

#include "ServerProcess.h"
#include "TestCertificates.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct NginxTlsSite {
    CertificateFiles files;
    std::string protocols = "TLSv1.2 TLSv1.3"; // nginx's ssl_protocols
};

class NginxServer
{
public:
    static constexpr const char *User = "vellumo";
    static constexpr const char *Password = "open-sesame";

    // keepaliveSeconds: how long an idle kept connection stays open (nginx's
    // keepalive_timeout); 0 keeps nginx's own default.
    explicit NginxServer(std::vector<NginxTlsSite> tlsSites = {}, int keepaliveSeconds = 0);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    uint16_t port() const { return FPort; }
    // "127.0.0.1:<port>"
    std::string hostPort() const;
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    std::string url(const std::string &path) const;
    uint16_t tlsPort(size_t site = 0) const { return FTlsPorts.at(site); }
    // "https://<host>:<tlsPort(site)>" followed by path.
    std::string httpsUrl(const std::string &path, size_t site = 0,
                         const std::string &host = "127.0.0.1") const;
    // The folder served as "/".
    std::string docroot() const;

    // Writes content to the served file name (relative, e.g. "a/b.txt") and
    // returns its path on the server ("/a/b.txt").
    std::string addFile(const std::string &name, const std::string &content);
    // A file of size bytes whose byte i is largeFileByte(i), made on the first
    // call for that size; returns its path on the server.
    std::string largeFile(uint64_t size);
    static char largeFileByte(uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xFF); }

private:
    bool start();
    std::string configuration() const;
    std::string locations() const;

    std::string FDir;
    uint16_t FPort = 0;
    std::vector<NginxTlsSite> FTlsSites;
    int FKeepaliveSeconds = 0;
    std::vector<uint16_t> FTlsPorts;
    TServerProcess FProcess;
};
