/*
 * Runs an nginx on loopback for tests, out of a temporary folder that holds its pages, password
 * file, configuration and logs. The constructor fills the folder and calls start, which picks
 * ports, writes the configuration from them and waits until they accept; a failed start is
 * repeated with new ports. The URL methods use the ports of the latest start, and files added
 * later land in the same docroot. The destructor stops the process before it removes the folder.
 */
#include "NginxServer.h"
#include "LoopbackPort.h"
#include "ServerProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const char NginxBinary[] = "/usr/sbin/nginx";

// Makes the parent folders first, which is how the docroot and its private folder come to exist. A
// file already there is replaced.
void writeFile(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("nginx fixture: cannot write " + path);
}

std::string apr1Hash(const std::string &password)
{
    const std::string command = "openssl passwd -apr1 '" + password + "' 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("nginx fixture: cannot run openssl");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = ::pclose(pipe);
    // The line end printed by openssl must go, since the hash becomes part of a line in the
    // password file.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // popen succeeds even when the shell finds no openssl, so the failure shows only here, in the
    // exit status or the missing prefix.
    if (status != 0 || out.rfind("$apr1$", 0) != 0)
        throw std::runtime_error("nginx fixture: 'openssl passwd -apr1' failed (is openssl installed?)");
    return out;
}

// Fills the body with letters until the page is exactly 1024 bytes: 61 before the filler and 20
// after it leave 943 letters.
std::string pageOf1024Bytes()
{
    std::string page = "<html><head><title>Vellumo 1 KB page</title></head><body>\n<p>";
    const std::string tail = "</p>\n</body></html>\n";
    for (size_t i = 0; page.size() + tail.size() < 1024; ++i)
        page += static_cast<char>('a' + i % 26);
    return page + tail;
}

} // namespace

NginxServer::NginxServer(std::vector<NginxTlsSite> tlsSites, int keepaliveSeconds)
    : FTlsSites(std::move(tlsSites)), FKeepaliveSeconds(keepaliveSeconds)
{
    // mkdtemp replaces the X's in place, so afterwards the string holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "vellumo-nginx-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("nginx fixture: cannot make a temporary folder");
    FDir = pattern;
    // Workers of a root master run as an unprivileged user: they must read the docroot.
    ::chmod(FDir.c_str(), 0755);

    try {
        writeFile(
            docroot() + "/index.html",
            "<html><head><title>Vellumo test</title></head>\n<body><p>Hello from nginx.</p></body></html>\n");
        writeFile(docroot() + "/page.html", pageOf1024Bytes());
        writeFile(docroot() + "/private/secret.html", "<html><body>The secret page.</body></html>\n");
        writeFile(FDir + "/htpasswd", std::string(User) + ":" + apr1Hash(Password) + "\n");
        // The configuration puts the pid file, logs and temporary paths in these folders, so they
        // must exist before the first start.
        for (const char *sub : {"/logs", "/temp"})
            fs::create_directories(FDir + sub);
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt)
            started = start();
        if (!started)
            throw std::runtime_error("nginx fixture: nginx did not start; see " + FDir + "/logs/error.log");
    } catch (...) {
        // The destructor does not run when the constructor throws, so the process and the folder
        // are cleared away here. The error_code form keeps a failed removal from replacing the
        // error being passed on.
        FProcess.Stop();
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
        throw;
    }
}

NginxServer::~NginxServer()
{
    // SIGTERM is nginx's fast shutdown: the master ends its workers, and any
    // worker it leaves behind goes with its process group.
    FProcess.Stop();
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
}

std::string NginxServer::hostPort() const
{
    return "127.0.0.1:" + std::to_string(FPort);
}

std::string NginxServer::url(const std::string &path) const
{
    return "http://" + hostPort() + path;
}

// The port alone selects the site and so its certificate; host only changes the name the client
// asks for and checks.
std::string NginxServer::httpsUrl(const std::string &path, size_t site, const std::string &host) const
{
    return "https://" + host + ":" + std::to_string(tlsPort(site)) + path;
}

std::string NginxServer::docroot() const
{
    return FDir + "/www";
}

// Returns the path as url and httpsUrl take it, with its leading slash.
std::string NginxServer::addFile(const std::string &name, const std::string &content)
{
    writeFile(docroot() + "/" + name, content);
    return "/" + name;
}

std::string NginxServer::largeFile(uint64_t size)
{
    const std::string name = "large-" + std::to_string(size) + ".bin";
    const std::string path = docroot() + "/" + name;
    std::error_code ec;
    // The size is compared as well as the name, so a file cut short by a failed write is written
    // again, while a complete one is reused.
    if (fs::exists(path, ec) && fs::file_size(path, ec) == size)
        return "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Written a mebibyte at a time: the pattern is cheap to make but not to
    // hold whole for a file of a gigabyte.
    std::vector<char> block(1 << 20);
    // A size of 2500000 is written as two blocks of 1048576 bytes and one of 402848. Each byte
    // depends on its offset in the file, not in the block, so the pattern runs on across block
    // edges.
    for (uint64_t offset = 0; offset < size && out;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - offset));
        for (size_t i = 0; i < n; ++i)
            block[i] = largeFileByte(offset + i);
        out.write(block.data(), static_cast<std::streamsize>(n));
        offset += n;
    }
    // Closing flushes what is still buffered, so the check after it also catches an error in the
    // last write.
    out.close();
    if (!out)
        throw std::runtime_error("nginx fixture: cannot write " + path);
    return "/" + name;
}

// Shared by the plain server and every TLS server. Redirects built with url therefore lead to the
// plain port even when the request came over https.
std::string NginxServer::locations() const
{
    std::string c;
    c += "    server_name localhost;\n";
    c += "    root " + docroot() + ";\n";
    c += "    location = /moved {\n";
    c += "      add_header Set-Cookie \"moved=yes; path=/\" always;\n";
    c += "      return 301 " + url("/index.html") + ";\n";
    c += "    }\n";
    c += "    location = /found {\n";
    // Keeps the Location header as written; nginx would otherwise put scheme, host and port in
    // front of the path.
    c += "      absolute_redirect off;\n";
    c += "      add_header Set-Cookie \"session=abc123; path=/\" always;\n";
    c += "      return 302 /page.html;\n";
    c += "    }\n";
    c += "    location = /app/relative {\n";
    c += "      absolute_redirect off;\n";
    // Seen from /app/relative, this leads to /page.html.
    c += "      return 302 ../page.html;\n";
    c += "    }\n";
    c += "    location /private/ {\n";
    c += "      auth_basic \"Vellumo private\";\n";
    c += "      auth_basic_user_file " + FDir + "/htpasswd;\n";
    c += "    }\n";
    c += "    location = /headers {\n";
    c += "      return 200 \"Authorization: $http_authorization\\nCookie: $http_cookie\\n\";\n";
    c += "    }\n";
    c += "    location = /busy {\n";
    c += "      return 503 \"busy\\n\";\n";
    c += "    }\n";
    c += "    location = /to-http {\n";
    c += "      return 302 " + url("/index.html") + ";\n";
    c += "    }\n";
    if (!FTlsPorts.empty()) {
        c += "    location = /to-https {\n";
        c += "      return 302 " + httpsUrl("/index.html") + ";\n";
        c += "    }\n";
    }
    return c;
}

// Reads FPort and one entry of FTlsPorts for each site, so start must choose the ports first and
// build this text anew on each attempt.
std::string NginxServer::configuration() const
{
    const std::string d = FDir;
    std::string c;
    // In the foreground the started process stays the nginx master, so stopping it stops the
    // server.
    c += "daemon off;\n";
    c += "master_process on;\n";
    c += "worker_processes 1;\n";
    c += "pid " + d + "/logs/nginx.pid;\n";
    c += "error_log " + d + "/logs/error.log warn;\n";
    c += "events { worker_connections 512; }\n";
    c += "http {\n";
    c += "  access_log off;\n";
    c += "  client_body_temp_path " + d + "/temp/body;\n";
    c += "  proxy_temp_path " + d + "/temp/proxy;\n";
    c += "  fastcgi_temp_path " + d + "/temp/fastcgi;\n";
    c += "  uwsgi_temp_path " + d + "/temp/uwsgi;\n";
    c += "  scgi_temp_path " + d + "/temp/scgi;\n";
    c += "  types { text/html html; text/plain txt; }\n";
    c += "  default_type application/octet-stream;\n";
    c += "  sendfile on;\n";
    // With zero or less the line is left out and nginx's own default applies.
    if (FKeepaliveSeconds > 0)
        c += "  keepalive_timeout " + std::to_string(FKeepaliveSeconds) + "s;\n";
    c += "  server {\n";
    c += "    listen 127.0.0.1:" + std::to_string(FPort) + ";\n";
    c += locations();
    c += "  }\n";
    for (size_t i = 0; i < FTlsSites.size(); ++i) {
        const std::string port = std::to_string(FTlsPorts[i]);
        c += "  server {\n";
        c += "    listen 127.0.0.1:" + port + " ssl;\n";
        c += "    ssl_certificate " + FTlsSites[i].files.certificate + ";\n";
        c += "    ssl_certificate_key " + FTlsSites[i].files.key + ";\n";
        c += "    ssl_protocols " + FTlsSites[i].protocols + ";\n";
        // Uploads of any size, so a test can make a sender wait for room.
        c += "    client_max_body_size 0;\n";
        // A site that offers only protocols older than TLS 1.2 needs security level 0, as recent
        // OpenSSL refuses them at higher levels.
        if (FTlsSites[i].protocols.find("TLSv1.2") == std::string::npos &&
            FTlsSites[i].protocols.find("TLSv1.3") == std::string::npos)
            c += "    ssl_ciphers DEFAULT:@SECLEVEL=0;\n";
        // nginx answers plain http on a TLS port with its code 497.
        c += "    error_page 497 = /headers;\n";
        // Redirects to plain http on this same TLS port, where the error page above answers with
        // the headers the client sent.
        c += "    location = /to-http-here {\n";
        c += "      return 302 http://127.0.0.1:" + port + "/headers;\n";
        c += "    }\n";
        // A cookie set over https, which must not come back over plain http.
        c += "    location = /cookie-to-http-here {\n";
        c += "      add_header Set-Cookie \"tls=1\" always;\n";
        c += "      return 302 http://127.0.0.1:" + port + "/headers;\n";
        c += "    }\n";
        // What the TLS session and the request inside it carried.
        c += "    location = /tls-request {\n";
        // The first line is the server name the client sent in its TLS handshake, empty when it
        // sent none.
        c += "      return 200 \"$ssl_server_name\\nProxy-Authorization: $http_proxy_authorization\\n\";\n";
        c += "    }\n";
        c += locations();
        c += "  }\n";
    }
    c += "}\n";
    return c;
}

bool NginxServer::start()
{
    // nginx binds the port a moment later; when another process takes it
    // first, the constructor tries again.
    FPort = unusedLoopbackPort();
    // Without this a second attempt would append its ports behind the old ones, and configuration
    // would still read the old ones from the front.
    FTlsPorts.clear();
    for (size_t i = 0; i < FTlsSites.size(); ++i)
        FTlsPorts.push_back(unusedLoopbackPort());
    writeFile(FDir + "/nginx.conf", configuration());

    const std::string prefix = FDir + "/";
    const std::string conf = FDir + "/nginx.conf";
    const std::string errorLog = FDir + "/logs/error.log";
    FProcess.Start({NginxBinary, "-p", prefix, "-c", conf, "-e", errorLog}, FDir + "/logs/output.log");

    // nginx writes its pid file only once it has bound its port.
    const std::string pidFile = FDir + "/logs/nginx.pid";
    return FProcess.WaitUntilReady([&] {
        // The pid file is needed besides the open port, because a port that accepts could belong
        // to another process that took it first.
        if (!FProcess.WrotePidFile(pidFile) || !acceptsOnLoopback(FPort))
            return false;
        for (uint16_t port : FTlsPorts) {
            if (!acceptsOnLoopback(port))
                return false;
        }
        return true;
    });
}
