// SPDX-License-Identifier: Apache-2.0
// httpget: one request of the HTTP client from the command line, with curl's
// options where they mean the same. The body is written out as it arrives
// and never held whole; the outcome is told by curl's exit codes.
#include "http/Address.h"
#include "http/NMHttp.h"
#include "httpget/Compression.h"
#include "httpget/ConfigFile.h"
#include "httpget/Credentials.h"
#include "httpget/Form.h"
#include "httpget/Meter.h"
#include "httpget/Retry.h"
#include "httpget/Trace.h"
#include "httpget/WriteOut.h"
#include "socket/HostName.h"
#include "text/NMURL.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef HTTPGET_VERSION
#define HTTPGET_VERSION "0"
#endif

namespace
{

// curl's numbers, where the meaning is the same.
enum ExitCode {
    ExitOk = 0,
    ExitUnsupportedScheme = 1,
    ExitNotHttp = 1,
    ExitUsage = 2,
    ExitMalformedAddress = 3,
    ExitBadProxy = 5,
    ExitHostNotFound = 6,
    ExitConnectFailed = 7,
    ExitWeirdReply = 8,
    ExitShortBody = 18,
    ExitHttpError = 22,
    ExitWriteError = 23,
    ExitReadError = 26,
    ExitTimeLimit = 28,
    ExitTlsHandshake = 35,
    ExitTooManyRedirects = 47,
    ExitEmptyReply = 52,
    ExitSendError = 55,
    ExitReceiveError = 56,
    ExitRangeError = 33,
    ExitCertificate = 60,
    ExitBadEncoding = 61,
    ExitBadContentEncoding = 61,
};

const char HelpText[] =
    "Usage: httpget [options] URL...\n"
    "Fetch each address in turn over HTTP/1.0 and write the body to standard output as it\n"
    "arrives.\n"
    "Options mean what they mean in curl; short options may be bundled (-sSL).\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE        write the body to FILE ('-' is standard output)\n"
    "  -O, --remote-name        write the body to a file named like the address's last part\n"
    "                           (each -o or -O goes with the next address, in order)\n"
    "      --remote-name-all    -O for every address without its own -o or -O\n"
    "      --create-dirs        create the folders that -o names\n"
    "  -C, --continue-at N|-    resume at byte N (-: the size of the -o file), appending\n"
    "  -i, --include            write the reply header before the body\n"
    "  -I, --head               send HEAD and write the reply header only\n"
    "  -D, --dump-header FILE   write the reply header to FILE ('-' is standard output)\n"
    "  -w, --write-out FORMAT   after each transfer, write FORMAT (@FILE: read it from FILE)\n"
    "                           with %{name} filled in: content_type, errormsg, exitcode,\n"
    "                           http_code, num_redirects, redirect_url, remote_ip,\n"
    "                           remote_port, response_code, size_download, size_header,\n"
    "                           size_upload, speed_download, time_appconnect, time_connect,\n"
    "                           time_namelookup, time_starttransfer, time_total,\n"
    "                           url_effective, json (all of them); %header{NAME} is a reply\n"
    "                           header's value (\\n, \\t and \\r work too)\n"
    "      --compressed         ask for gzip or deflate and decode the body as it arrives\n"
    "      --raw                keep the body exactly as the server sent it: its chunks,\n"
    "                           its coding, a Transfer-Encoding httpget cannot decode\n"
    "\n"
    "Request:\n"
    "  -X, --request KIND       GET, OPTIONS, HEAD, POST, PUT, PATCH, DELETE, TRACE, COPY,\n"
    "                           MOVE, LINK, UNLINK or BARE (no other words)\n"
    "  -d, --data DATA          send DATA as written; POST unless -X says otherwise;\n"
    "                           @FILE reads FILE, @- standard input, without CR and LF;\n"
    "                           for COPY and MOVE the destination, for LINK and UNLINK\n"
    "                           the link value\n"
    "      --data-binary DATA   like -d, but @FILE and @- keep every byte\n"
    "      --data-raw DATA      like -d, with no special meaning for @\n"
    "      --data-urlencode D   form-encode D: 'text', '=text', 'name=text', '@file',\n"
    "                           'name@file'; letters, digits and -._~ stay, a blank\n"
    "                           becomes +; several -d options are joined with '&'\n"
    "  -G, --get                send the -d data as the address's query, with GET\n"
    "      --json DATA          like --data-binary, with JSON Content-Type and Accept lines\n"
    "  -F, --form NAME=CONTENT  multipart/form-data field: text, @FILE (an upload, with\n"
    "                           ;type= and ;filename=) or <FILE (text from FILE); may repeat\n"
    "  -T, --upload-file FILE   PUT FILE ('-': standard input); an address ending in '/'\n"
    "                           gets the file's name\n"
    "  -H, --header LINE        add 'Name: value', replacing our line of that name;\n"
    "                           'Name:' removes our line; may repeat\n"
    "  -A, --user-agent TEXT    User-Agent (default httpget/" HTTPGET_VERSION "; '' sends none)\n"
    "  -e, --referer URL        Referer\n"
    "  -b, --cookie TEXT        Cookie line, as written (not a cookie file); several\n"
    "                           are joined with '; '; like -u it is not sent on to\n"
    "                           another server after a redirect\n"
    "      --from ADDRESS       From line (your mail address)\n"
    "  -u, --user USER[:PASSWORD]  Basic credentials; 'USER:' sends an empty password,\n"
    "                           'USER' asks for it on the terminal; also taken from\n"
    "                           http://USER:PASSWORD@HOST/\n"
    "  -K, --config FILE        read options from FILE in curl's syntax ('-': standard input)\n"
    "  -0, --http1.0            HTTP/1.0, which is all httpget speaks (--http1.1, --http2 and\n"
    "                           --http3 are refused)\n"
    "\n"
    "Connection:\n"
    "  -L, --location           follow redirects (without it a 3xx reply is shown as is);\n"
    "                           credentials (-u, -b, -H Authorization and Cookie) go\n"
    "                           only to the scheme, host and port first asked\n"
    "      --location-trusted   like -L, and send those credentials to every server\n"
    "      --max-redirs N       follow at most N redirects (20 at most)\n"
    "  -m, --max-time SECONDS   limit the whole operation\n"
    "      --connect-timeout SECONDS  limit the lookup, connect, tunnel and handshake\n"
    "  -x, --proxy [http://][USER:PASSWORD@]HOST[:PORT]  use this HTTP proxy (port\n"
    "                           1080 by default); otherwise http_proxy (https_proxy\n"
    "                           for https); chosen again after each redirect, and not\n"
    "                           for a host that no_proxy or NO_PROXY names\n"
    "  -U, --proxy-user USER:PASSWORD  Basic credentials for a proxy whose address\n"
    "                           holds none\n"
    "      --cacert FILE        trust the CA certificates in FILE (PEM) for https\n"
    "  -k, --insecure           do not check the server's certificate (warns)\n"
    "      --retry N            try again up to N times after a time limit, a refused or\n"
    "                           reset connection or a reply of 408, 429, 500, 502, 503 or\n"
    "                           504, after Retry-After or a wait of 1 s, doubling\n"
    "      --retry-delay SECONDS    wait this long between tries instead\n"
    "      --retry-max-time SECONDS no new try after this long\n"
    "\n"
    "Feedback:\n"
    "  -s, --silent             no progress meter and no error messages\n"
    "  -S, --show-error         with -s, still say what failed\n"
    "  -f, --fail               a reply of 400 or more fails (exit 22) and writes nothing\n"
    "      --fail-with-body     a reply of 400 or more fails (exit 22) after writing it\n"
    "  -#, --progress-bar       a bar of '#' in place of the meter's figures\n"
    "  -v, --verbose            show the request ('> ') and reply ('< ') header lines\n"
    "      --trace FILE         write what was sent and received to FILE as a hex dump\n"
    "                           ('-': standard output)\n"
    "      --trace-ascii FILE   the same as text\n"
    "      --trace-status       show the HTTP client's status reports\n"
    "  -h, --help               show this text\n"
    "      --version            show the version\n"
    "The progress meter goes to standard error when it is a terminal and the body does\n"
    "not go to that same terminal.\n"
    "\n"
    "Examples:\n"
    "  httpget http://example.org/ | less\n"
    "  httpget -sSfL -o page.html http://example.org/page\n"
    "  httpget -I http://example.org/\n"
    "  httpget -d 'name=value&x=1' -H 'X-Token: 7' http://example.org/form\n"
    "  httpget -w '%{http_code} %{time_total}\\n' -o /dev/null -s http://example.org/\n"
    "\n"
    "Where httpget differs from curl: HTTP/1.0 only; -X takes the thirteen kinds above;\n"
    "-b takes the cookie text only, joins several with '; ' (curl 7.88: ';'), and a\n"
    "redirect to another server does not carry it without --location-trusted (curl\n"
    "sends it everywhere, but a session cookie is a credential); -v hides the\n"
    "credentials of Authorization lines; redirects stop at 20; a reply whose\n"
    "Content-Length lines disagree fails with 8 (curl 7.88 takes the last); a reply\n"
    "header line of 64 KB or more fails with 56 (curl: 100 KB, 27); a Transfer-Encoding\n"
    "that is not chunked or identity fails with 61 even where curl could decode it\n"
    "(gzip, deflate, br, zstd), and so does one where chunked is not the last coding;\n"
    "\"<>\\^`{|}[] and a stray % in the address's path and query are percent-encoded;\n"
    "--url addresses come before the others; --retry also retries a refused or reset\n"
    "connection; -T - and -F read the data whole first (HTTP/1.0 has no chunked\n"
    "upload); --compressed asks for gzip and deflate only; no ~/.curlrc is read;\n"
    "--trace-status is ours; -d data from a file loses CR and LF like curl's.\n"
    "\n"
    "Exit codes: 0 success; 1 unsupported scheme, or a reply that is not HTTP/1.x;\n"
    "2 usage error; 3 malformed address; 5 bad proxy address or proxy not found;\n"
    "6 host not found; 7 connection failed (also an unsupported proxy scheme); 8 weird\n"
    "reply (a header line without a colon, a bad or contradicting Content-Length);\n"
    "18 body shorter than announced (what arrived is kept); 22 reply of 400 or more\n"
    "with -f or --fail-with-body; 23 write error; 26 local read error; 28 time limit;\n"
    "33 the server ignored -C's range; 35 TLS handshake failed; 47 too many redirects;\n"
    "52 empty reply; 55 send error; 56 connection reset while receiving, broken chunks,\n"
    "a reply header over 300 KB, or the proxy refused the tunnel; 60 certificate not\n"
    "accepted; 61 a Transfer-Encoding httpget cannot decode, or with --compressed a\n"
    "body that does not decode.\n";

struct Failure {
    int code;
    std::string message;
};

Failure usage(const std::string &message)
{
    return {ExitUsage, message};
}

// Each kind with the client's operation that sends it.
using KindCall = void (*)(TNMHTTP &http, const std::string &url, const std::string &data);

struct Kind {
    const char *name;
    bool takesData;
    KindCall call;
};

const Kind Kinds[] = {
    {"GET", false, [](TNMHTTP &h, const std::string &u, const std::string &) { h.Get(u); }},
    {"OPTIONS", false, [](TNMHTTP &h, const std::string &u, const std::string &) { h.Options(u); }},
    {"HEAD", false, [](TNMHTTP &h, const std::string &u, const std::string &) { h.Head(u); }},
    {"POST", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Post(u, d); }},
    {"PUT", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Put(u, d); }},
    {"PATCH", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Patch(u, d); }},
    {"DELETE", false, [](TNMHTTP &h, const std::string &u, const std::string &) { h.Delete(u); }},
    {"TRACE", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Trace(u, d); }},
    {"COPY", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Copy(u, d); }},
    {"MOVE", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Move(u, d); }},
    {"LINK", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Link(u, d); }},
    {"UNLINK", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.Unlink(u, d); }},
    {"BARE", true, [](TNMHTTP &h, const std::string &u, const std::string &d) { h.BareRequest(u, d); }},
};

struct Settings {
    const Kind *kind = nullptr;
    std::optional<std::string> data;
    // --data-binary @FILE of a regular file, alone: sent from the file.
    std::string dataFile;
    std::vector<std::string> headers;
    std::string agent = "httpget/" HTTPGET_VERSION;
    std::string referer;
    std::string cookie;
    std::string from;
    std::string userId;
    std::string password;
    bool follow = false;
    int maxRedirs = 20;
    int maxTimeMs = 0;
    int connectTimeoutMs = 0;
    bool locationTrusted = false;
    bool proxySet = false;
    std::string proxy; // as -x gave it
    bool proxyUserSet = false;
    std::string proxyUser;
    std::string proxyPassword;
    std::string caFile;
    bool insecure = false;
    bool include = false;
    bool headOnly = false;
    std::string outFile;
    bool remoteName = false;
    bool extraOutputs = false;
    std::string dumpHeader;
    std::optional<std::string> writeOut;
    bool raw = false;
    bool silent = false;
    bool showError = false;
    bool fail = false;
    bool verbose = false;
    bool trace = false;
    bool progressBar = false;
    std::string traceFile;
    bool traceAscii = false;
    std::string url;
    // Several addresses, fetched in turn; the i-th -o or -O is the i-th's.
    std::vector<std::string> urls;
    struct OutputChoice {
        bool remote = false;
        std::string file;
    };
    std::vector<OutputChoice> outputs;
    bool remoteNameAll = false;
    bool failWithBody = false;
    bool createDirs = false;
    bool compressed = false;
    // -G: the data goes into the address as its query.
    std::optional<std::string> query;
    int64_t uploadSize = 0;
    RetryPolicy retry;
    // -T FILE: an address ending in '/' gets the file's name.
    std::string uploadName;
    // -C: where the body resumes; -1 for "-", the size of the output file.
    std::optional<int64_t> continueAt;
    int64_t resumeFrom = 0;
};

bool holdsLineBreak(const std::string &text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string lower(std::string text)
{
    return LowerCase(std::move(text));
}

int seconds(const QString &text, const char *option)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < 0 || value > 2e6)
        throw usage(std::string(option) + " wants a number of seconds, not '" + text.toStdString() + "'");
    return std::max(1, static_cast<int>(value * 1000));
}

// Reads a whole file ("-": standard input) for -d @FILE.
std::string readLocal(const std::string &name)
{
    const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure{ExitReadError, "cannot read " + name + ": " + std::strerror(errno)};
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            if (fd != STDIN_FILENO)
                ::close(fd);
            throw Failure{ExitReadError, "cannot read " + (name == "-" ? "standard input" : name) + ": " +
                                             std::strerror(error)};
        }
        if (n == 0)
            break;
        text.append(block, static_cast<size_t>(n));
    }
    if (fd != STDIN_FILENO)
        ::close(fd);
    return text;
}

// curl's form encoding: RFC 3986's unreserved characters stay, a blank
// becomes '+', every other byte '%' and two upper-case hex digits. The
// client's own encoder keeps the original, narrower set.
std::string formEncode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else if (ch == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// One --data-urlencode argument, in curl's five forms.
std::string urlencodedPart(const std::string &arg)
{
    const size_t eq = arg.find('=');
    const size_t at = arg.find('@');
    if (eq != std::string::npos && (at == std::string::npos || eq < at)) {
        const std::string name = arg.substr(0, eq);
        const std::string value = formEncode(arg.substr(eq + 1));
        return name.empty() ? value : name + "=" + value;
    }
    if (at != std::string::npos) {
        const std::string name = arg.substr(0, at);
        const std::string value = formEncode(readLocal(arg.substr(at + 1)));
        return name.empty() ? value : name + "=" + value;
    }
    return formEncode(arg);
}

bool isRegularFile(const std::string &name)
{
    struct stat st {
    };
    return name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An unknown option named as it was typed: "--bogus", or "-j" of a bundle.
std::string unknownOption(const QStringList &arguments, const QString &name)
{
    QString typed = "--" + name;
    if (name.size() == 1)
        for (const QString &arg : arguments)
            if (arg.startsWith('-') && !arg.startsWith("--") && arg.contains(name))
                typed = "-" + name;
    return "option " + typed.toStdString() + ": is unknown";
}

// A line that an option implies, unless -H already names it.
void addUnlessNamed(std::vector<std::string> &headers, const std::string &line)
{
    const std::string name = lower(line.substr(0, line.find(':')));
    for (const std::string &header : headers)
        if (lower(header.substr(0, header.find_first_of(":;"))) == name)
            return;
    headers.insert(headers.begin(), line);
}

int64_t fileSize(const std::string &name)
{
    struct stat st {
    };
    return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The command line with the options of each -K file in its place.
QStringList withConfig(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    const auto takesValue = [&](const std::string &name) {
        for (const QCommandLineOption &option : options)
            if (option.names().contains(QString::fromStdString(name)))
                return !option.valueName().isEmpty();
        return false;
    };
    std::vector<std::string> plain;
    for (const QString &arg : arguments)
        plain.push_back(arg.toStdString());
    std::string error;
    const std::vector<std::string> expanded = expandConfig(plain, takesValue, readLocal, error);
    if (!error.empty())
        throw usage("-K " + error);
    QStringList out;
    for (const std::string &arg : expanded)
        out.push_back(QString::fromStdString(arg));
    return out;
}

Settings parse(QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const auto value = [](const QStringList &names, const char *valueName) {
        return QCommandLineOption(names, QString(), QString::fromLatin1(valueName));
    };
    const auto flag = [](const QStringList &names) { return QCommandLineOption(names); };
    const QList<QCommandLineOption> options = {
        flag({"h", "help"}),
        flag({"version"}),
        value({"o", "output"}, "FILE"),
        flag({"O", "remote-name"}),
        flag({"i", "include"}),
        flag({"I", "head"}),
        value({"D", "dump-header"}, "FILE"),
        value({"w", "write-out"}, "FORMAT"),
        flag({"raw"}),
        value({"X", "request"}, "KIND"),
        value({"d", "data", "data-ascii"}, "DATA"),
        value({"data-binary"}, "DATA"),
        value({"data-raw"}, "DATA"),
        value({"data-urlencode"}, "DATA"),
        value({"H", "header"}, "LINE"),
        value({"A", "user-agent"}, "TEXT"),
        value({"e", "referer"}, "URL"),
        value({"b", "cookie"}, "TEXT"),
        value({"from"}, "ADDRESS"),
        value({"u", "user"}, "USER:PASSWORD"),
        flag({"L", "location"}),
        flag({"location-trusted"}),
        value({"max-redirs"}, "N"),
        value({"m", "max-time"}, "SECONDS"),
        value({"connect-timeout"}, "SECONDS"),
        value({"x", "proxy"}, "HOST:PORT"),
        value({"U", "proxy-user"}, "USER:PASSWORD"),
        value({"cacert"}, "FILE"),
        flag({"k", "insecure"}),
        flag({"s", "silent"}),
        flag({"S", "show-error"}),
        flag({"f", "fail"}),
        flag({"v", "verbose"}),
        value({"trace"}, "FILE"),
        value({"trace-ascii"}, "FILE"),
        flag({"trace-status"}),
        flag({"0", "http1.0"}),
        flag({"http1.1"}),
        flag({"http2"}),
        flag({"http2-prior-knowledge"}),
        flag({"http3"}),
        value({"url"}, "URL"),
        flag({"remote-name-all"}),
        flag({"fail-with-body"}),
        flag({"G", "get"}),
        value({"json"}, "DATA"),
        flag({"create-dirs"}),
        flag({"compressed"}),
        value({"retry"}, "N"),
        value({"retry-delay"}, "SECONDS"),
        value({"retry-max-time"}, "SECONDS"),
        flag({"retry-connrefused"}),
        value({"T", "upload-file"}, "FILE"),
        value({"K", "config"}, "FILE"),
        value({"F", "form"}, "NAME=CONTENT"),
        value({"C", "continue-at"}, "OFFSET"),
        flag({"#", "progress-bar"}),
    };
    parser.addOptions(options);
    const QStringList arguments = withConfig(app.arguments(), options);
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            throw usage(unknownOption(arguments, parser.unknownOptionNames().constFirst()));
        throw usage(parser.errorText().toStdString());
    }

    Settings s;
    if (parser.isSet("help"))
        throw Failure{ExitOk, HelpText};
    if (parser.isSet("version"))
        throw Failure{ExitOk, "httpget " HTTPGET_VERSION " (Vellumo)\nProtocols: http https\n"};

    const auto last = [&](const char *name) { return parser.values(name).constLast().toStdString(); };
    for (const char *name : {"http1.1", "http2", "http2-prior-knowledge", "http3"})
        if (parser.isSet(name))
            throw usage(std::string("--") + name + ": httpget speaks HTTP/1.0 only (--http1.0)");

    // Data options join with '&' in the order given, as in curl, so walk the names.
    std::map<QString, qsizetype> seen;
    std::vector<std::pair<QString, std::string>> dataArgs;
    for (const QString &name : parser.optionNames()) {
        const qsizetype index = seen[name]++;
        if (name == "d" || name == "data" || name == "data-ascii" || name == "data-binary" ||
            name == "data-raw" || name == "data-urlencode" || name == "json")
            dataArgs.emplace_back(name, parser.values(name).value(index).toStdString());
    }
    if (dataArgs.size() == 1 && dataArgs[0].first == "data-binary" && dataArgs[0].second.starts_with("@") &&
        isRegularFile(dataArgs[0].second.substr(1))) {
        // A file is sent from the disk as it is, in constant memory.
        s.dataFile = dataArgs[0].second.substr(1);
        if (::access(s.dataFile.c_str(), R_OK) != 0)
            throw Failure{ExitReadError, "cannot read " + s.dataFile + ": " + std::strerror(errno)};
        s.data = s.dataFile;
    } else if (!dataArgs.empty()) {
        std::string joined;
        for (const auto &[name, arg] : dataArgs) {
            std::string part;
            if (name == "data-urlencode") {
                part = urlencodedPart(arg);
            } else if (name != "data-raw" && arg.starts_with("@")) {
                part = readLocal(arg.substr(1));
                if (name != "data-binary" && name != "json")
                    std::erase_if(part, [](char ch) { return ch == '\r' || ch == '\n'; });
            } else {
                part = arg;
            }
            if (&arg != &dataArgs.front().second && name != "json")
                joined += '&';
            joined += part;
        }
        s.data = joined;
    }

    if (parser.isSet("G") && s.data) {
        s.query = s.dataFile.empty() ? *s.data : readLocal(s.dataFile);
        s.data.reset();
        s.dataFile.clear();
    }
    std::string formType;
    if (parser.isSet("F")) {
        if (s.data)
            throw usage("-F and -d cannot go together");
        std::vector<std::string> fields;
        for (const QString &field : parser.values("F"))
            fields.push_back(field.toStdString());
        std::string error;
        const MultipartForm form = buildForm(fields, readLocal, error);
        if (!error.empty())
            throw usage(error);
        s.data = form.body;
        formType = form.contentType;
    }
    if (parser.isSet("T")) {
        const std::string upload = last("T");
        if (s.data)
            throw usage("-T and -d cannot go together");
        if (upload == "-") {
            s.data = readLocal("-");
        } else {
            errno = 0;
            if (!isRegularFile(upload) || ::access(upload.c_str(), R_OK) != 0)
                throw Failure{ExitReadError, "cannot read " + upload + ": " +
                                                 (errno ? std::strerror(errno) : "not a regular file")};
            s.dataFile = upload;
            s.data = upload;
            s.uploadName = upload.substr(upload.rfind('/') + 1);
        }
        s.kind = &Kinds[4];
    }
    if (s.data)
        s.uploadSize = s.dataFile.empty() ? static_cast<int64_t>(s.data->size()) : fileSize(s.dataFile);

    if (parser.isSet("X")) {
        const std::string word = UpperCase(last("X"));
        for (const Kind &k : Kinds)
            if (word == k.name)
                s.kind = &k;
        if (!s.kind)
            throw usage("unknown request kind '" + word +
                        "' (one of GET OPTIONS HEAD POST PUT PATCH DELETE "
                        "TRACE COPY MOVE LINK UNLINK BARE)");
    }
    s.headOnly = parser.isSet("I");
    if (!s.kind)
        s.kind = s.headOnly ? &Kinds[2] : s.data ? &Kinds[3] : &Kinds[0];
    if (s.data && !s.kind->takesData)
        throw usage(std::string("data cannot be sent with ") + s.kind->name);

    for (const QString &line : parser.values("H")) {
        const std::string text = line.toStdString();
        const size_t end = text.find_first_of(":;");
        if (end == 0 || end == std::string::npos ||
            text.substr(0, end).find_first_of(" \t") != std::string::npos)
            throw usage("-H wants 'Name: value', not '" + text + "'");
        if (holdsLineBreak(text))
            throw usage("-H value must not hold CR, LF or NUL: '" + text + "'");
        s.headers.push_back(text);
    }
    if (parser.isSet("json")) {
        addUnlessNamed(s.headers, "Content-Type: application/json");
        addUnlessNamed(s.headers, "Accept: application/json");
    }
    if (parser.isSet("T"))
        addUnlessNamed(s.headers, "Content-type:");
    if (!formType.empty())
        addUnlessNamed(s.headers, "Content-Type: " + formType);
    s.compressed = parser.isSet("compressed");
    if (s.compressed)
        addUnlessNamed(s.headers, "Accept-Encoding: gzip, deflate");
    const auto text = [&](const char *name, std::string &field) {
        if (!parser.isSet(name))
            return;
        field = last(name);
        if (holdsLineBreak(field))
            throw usage(std::string("the value of ") + name + " must not hold CR, LF or NUL");
    };
    text("A", s.agent);
    text("e", s.referer);
    // Several cookie texts make one Cookie line, as RFC 6265 joins them.
    for (const QString &cookie : parser.values("b")) {
        const std::string part = cookie.toStdString();
        if (holdsLineBreak(part))
            throw usage("the value of b must not hold CR, LF or NUL");
        s.cookie += (s.cookie.empty() ? "" : "; ") + part;
    }
    text("from", s.from);
    if (parser.isSet("u")) {
        const std::string credentials = last("u");
        const size_t colon = credentials.find(':');
        if (colon == 0)
            throw usage("-u wants USER[:PASSWORD], with a user name");
        s.userId = credentials.substr(0, colon);
        if (colon != std::string::npos) {
            s.password = credentials.substr(colon + 1);
        } else {
            const std::optional<std::string> answer = askPassword(s.userId);
            if (!answer)
                throw usage("-u " + s.userId + ": no terminal to ask the password on; give -u USER:PASSWORD");
            s.password = *answer;
        }
    }

    s.locationTrusted = parser.isSet("location-trusted");
    // As in curl, --location-trusted follows redirects by itself.
    s.follow = parser.isSet("L") || s.locationTrusted;
    if (parser.isSet("max-redirs")) {
        bool ok = false;
        s.maxRedirs = parser.values("max-redirs").constLast().toInt(&ok);
        if (!ok || s.maxRedirs < 0)
            throw usage("--max-redirs wants a whole number, not '" + last("max-redirs") + "'");
    }
    if (parser.isSet("m"))
        s.maxTimeMs = seconds(parser.values("m").constLast(), "-m");
    if (parser.isSet("connect-timeout"))
        s.connectTimeoutMs = seconds(parser.values("connect-timeout").constLast(), "--connect-timeout");
    s.proxySet = parser.isSet("x");
    if (s.proxySet)
        s.proxy = last("x");
    s.proxyUserSet = parser.isSet("U");
    if (s.proxyUserSet) {
        const std::string credentials = last("U");
        const size_t colon = credentials.find(':');
        if (colon == std::string::npos || colon == 0)
            throw usage("-U wants USER:PASSWORD");
        s.proxyUser = credentials.substr(0, colon);
        s.proxyPassword = credentials.substr(colon + 1);
    }

    if (parser.isSet("cacert")) {
        s.caFile = last("cacert");
        if (::access(s.caFile.c_str(), R_OK) != 0)
            throw Failure{ExitReadError, "cannot read " + s.caFile + ": " + std::strerror(errno)};
    }
    s.insecure = parser.isSet("k");

    s.include = parser.isSet("i");
    // One address takes one output: the first, as in curl.
    s.extraOutputs = parser.values("o").size() + (parser.isSet("O") ? 1 : 0) > 1;
    if (parser.isSet("o")) {
        s.outFile = parser.values("o").constFirst().toStdString();
        if (s.outFile.empty())
            throw usage("-o wants a file name");
    }
    s.remoteName = parser.isSet("O");
    if (parser.isSet("D"))
        s.dumpHeader = last("D");
    if (parser.isSet("w"))
        s.writeOut = last("w");
    if (s.writeOut && s.writeOut->starts_with("@"))
        s.writeOut = readLocal(s.writeOut->substr(1));
    s.remoteNameAll = parser.isSet("remote-name-all");
    s.failWithBody = parser.isSet("fail-with-body");
    s.createDirs = parser.isSet("create-dirs");
    s.progressBar = parser.isSet("progress-bar");
    if (parser.isSet("C")) {
        const std::string offset = last("C");
        if (offset == "-")
            s.continueAt = -1;
        else if (!offset.empty() && offset.size() < 19 &&
                 offset.find_first_not_of("0123456789") == std::string::npos)
            s.continueAt = std::stoll(offset);
        else
            throw usage("-C wants a byte offset or '-', not '" + offset + "'");
    }
    if (parser.isSet("retry")) {
        bool ok = false;
        s.retry.tries = parser.values("retry").constLast().toInt(&ok);
        if (!ok || s.retry.tries < 0)
            throw usage("--retry wants a whole number, not '" + last("retry") + "'");
    }
    if (parser.isSet("retry-delay"))
        s.retry.delayMs = seconds(parser.values("retry-delay").constLast(), "--retry-delay");
    if (parser.isSet("retry-max-time"))
        s.retry.maxTimeMs = seconds(parser.values("retry-max-time").constLast(), "--retry-max-time");
    {
        std::map<QString, qsizetype> taken;
        for (const QString &name : parser.optionNames()) {
            const qsizetype index = taken[name]++;
            if (name == "o" || name == "output")
                s.outputs.push_back({false, parser.values(name).value(index).toStdString()});
            else if (name == "O" || name == "remote-name")
                s.outputs.push_back({true, {}});
        }
    }
    s.raw = parser.isSet("raw");
    s.silent = parser.isSet("s");
    s.showError = parser.isSet("S");
    s.fail = parser.isSet("f");
    s.verbose = parser.isSet("v");
    s.trace = parser.isSet("trace-status");
    if (parser.isSet("trace"))
        s.traceFile = last("trace");
    if (parser.isSet("trace-ascii")) {
        s.traceFile = last("trace-ascii");
        s.traceAscii = true;
    }

    for (const QString &url : parser.values("url") + parser.positionalArguments())
        s.urls.push_back(url.toStdString());
    if (s.urls.empty())
        throw usage("no URL given");
    s.url = s.urls[0];
    return s;
}

// ---------------------------------------------------------------- addresses and proxy

std::string schemeOf(const std::string &url)
{
    const size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 ||
        url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") < mark)
        return {};
    return lower(url.substr(0, mark));
}

// A proxy value for messages: a password in it never reaches the screen.
std::string shownProxy(const std::string &value)
{
    const size_t hostStart = schemeOf(value).empty() ? 0 : value.find("://") + 3;
    const size_t at = value.rfind('@', std::min(value.find('/', hostStart), value.size()) - 1);
    if (at == std::string::npos || at < hostStart)
        return value;
    const size_t colon = value.find(':', hostStart);
    if (colon == std::string::npos || colon > at)
        return value;
    return value.substr(0, colon + 1) + "***" + value.substr(at);
}

// [http://][USER[:PASSWORD]@]HOST[:PORT][/], split by the address parser, port
// 1080 by default as in curl.
// Like curl: a value that is no proxy address is exit 5, another scheme 7.
TProxyChoice proxyAddress(const std::string &value, const std::string &origin)
{
    const std::string shown = origin + " " + shownProxy(value);
    const std::string scheme = schemeOf(value);
    if (!scheme.empty() && scheme != "http")
        throw Failure{ExitConnectFailed, "unsupported proxy scheme '" + scheme + "' in " + shown};
    TAddress a;
    try {
        a = ParseAddress(value);
    } catch (const Exception &) {
        // The parser's message would show the value, password and all.
        throw Failure{ExitBadProxy, "bad proxy address in " + shown};
    }
    TProxyChoice p;
    p.Host = a.Host;
    p.Port = a.PortGiven ? a.Port : 1080;
    p.UserId = a.User;
    p.Password = a.Password;
    return p;
}

bool noProxyFor(const std::string &host)
{
    const char *list = std::getenv("no_proxy");
    if (!list || !*list)
        list = std::getenv("NO_PROXY");
    if (!list)
        return false;
    const std::string name = lower(host);
    const std::string entries = list;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(',', start);
        if (end == std::string::npos)
            end = entries.size();
        std::string entry = entries.substr(start, end - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        entry = lower(entry);
        if (entry.starts_with("."))
            entry.erase(0, 1);
        if (entry == "*" || (!entry.empty() && (name == entry || name.ends_with("." + entry))))
            return true;
        start = end + 1;
    }
    return false;
}

// The proxy of one pass, chosen afresh for each (a redirect may lead to a
// host in no_proxy, or from http to https): -x, or else the variable of the
// pass's scheme; no_proxy applies to both, as in curl.
TProxyChoice chooseProxy(const Settings &s, const std::string &scheme, const std::string &host)
{
    std::string value;
    std::string origin = "-x";
    if (s.proxySet) {
        value = s.proxy;
    } else {
        const bool secure = scheme == "https";
        origin = secure ? "https_proxy" : "http_proxy";
        const char *env = std::getenv(origin.c_str());
        if (secure && (!env || !*env)) {
            origin = "HTTPS_PROXY";
            env = std::getenv(origin.c_str());
        }
        if (env)
            value = env;
    }
    if (value.empty() || noProxyFor(host))
        return {};
    TProxyChoice p = proxyAddress(value, origin);
    // As in curl, credentials in the proxy's address win over -U.
    if (s.proxyUserSet && p.UserId.empty() && p.Password.empty()) {
        p.UserId = s.proxyUser;
        p.Password = s.proxyPassword;
    }
    return p;
}

// ---------------------------------------------------------------- output

// Standard output or a file, opened at its first use so that a failed fetch
// leaves no empty file behind.
class Output
{
public:
    explicit Output(std::string name) : m_name(std::move(name)) {}
    ~Output()
    {
        if (m_fd > STDOUT_FILENO)
            ::close(m_fd);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void open()
    {
        if (m_fd >= 0)
            return;
        if (toStdout()) {
            m_fd = STDOUT_FILENO;
            // A larger pipe lets a block of the body go in one write and wakes
            // the reader less often; where the system refuses, nothing changes.
            struct stat st {
            };
            if (::fstat(m_fd, &st) == 0 && S_ISFIFO(st.st_mode))
                ::fcntl(m_fd, F_SETPIPE_SZ, 1 << 20);
            return;
        }
        m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0666);
        if (m_fd < 0)
            fail();
    }
    void write(const char *data, size_t size)
    {
        open();
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail();
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
    bool toStdout() const { return m_name.empty() || m_name == "-"; }
    // -C: the body goes after what the file holds.
    bool append = false;

private:
    [[noreturn]] void fail() const
    {
        const int error = errno ? errno : EIO;
        throw Failure{ExitWriteError, "cannot write " + (toStdout() ? std::string("the output") : m_name) +
                                          ": " + std::strerror(error)};
    }
    std::string m_name;
    int m_fd = -1;
};

// The reply header of a request whose data comes from a file goes to a file
// too; that one is private, under $TMPDIR, and removed whatever happens.
class HeaderFile
{
public:
    HeaderFile()
    {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/httpget-header-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw Failure{ExitWriteError,
                          "cannot create a file like " + pattern + ": " + std::strerror(errno)};
        ::close(fd);
        m_name = pattern;
    }
    ~HeaderFile() { ::unlink(m_name.c_str()); }
    HeaderFile(const HeaderFile &) = delete;
    HeaderFile &operator=(const HeaderFile &) = delete;
    const std::string &name() const { return m_name; }

private:
    std::string m_name;
};

std::string humanSize(double bytes)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// One line on standard error, redrawn at most ten times a second while a
// body arrives: received, of how much, the share, the rate and the time.
class Meter
{
public:
    explicit Meter(bool enabled) : m_enabled(enabled)
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { draw(); });
    }
    void begin(int64_t total)
    {
        if (!m_enabled)
            return;
        m_total = total;
        m_received = 0;
        m_clock.start();
        m_timer.start();
        draw();
    }
    void add(size_t n) { m_received += static_cast<int64_t>(n); }
    // -#: a bar of '#' and the share in place of the figures.
    bool bar = false;
    void finish()
    {
        if (!m_timer.isActive())
            return;
        m_timer.stop();
        draw();
        std::fputc('\n', stderr);
    }

private:
    void draw()
    {
        if (bar) {
            std::fputs(progressBar(m_received, m_total).c_str(), stderr);
            std::fflush(stderr);
            return;
        }
        const double elapsed = static_cast<double>(m_clock.elapsed()) / 1000.0;
        std::string line = humanSize(static_cast<double>(m_received));
        if (m_total >= 0) {
            line += " of " + humanSize(static_cast<double>(m_total));
            char share[16];
            std::snprintf(share, sizeof share, "  %3d%%",
                          m_total > 0 ? static_cast<int>(100 * m_received / m_total) : 100);
            line += share;
        }
        char tail[64];
        const int secs = static_cast<int>(elapsed);
        std::snprintf(tail, sizeof tail, "  %s/s  %d:%02d:%02d",
                      humanSize(elapsed > 0 ? static_cast<double>(m_received) / elapsed : 0).c_str(),
                      secs / 3600, secs / 60 % 60, secs % 60);
        line += tail;
        line += timeLeft(m_received, m_total, elapsed);
        const size_t width = line.size();
        if (line.size() < m_width)
            line.append(m_width - line.size(), ' ');
        m_width = width;
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
    }

    bool m_enabled;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int64_t m_total = -1;
    int64_t m_received = 0;
    size_t m_width = 0;
};

// ---------------------------------------------------------------- the fetch

std::string withoutLineEnd(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::vector<std::string> headerLines(const std::string &header)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find('\n', start);
        end = end == std::string::npos ? header.size() : end + 1;
        lines.push_back(header.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string nameOf(const std::string &line)
{
    return lower(line.substr(0, line.find_first_of(":;")));
}

// -v shows the credentials of an Authorization or Proxy-Authorization line
// as "[hidden]", keeping the scheme word: Basic is a password in plain sight.
std::string withoutSecret(const std::string &line)
{
    const std::string name = nameOf(line);
    const size_t colon = line.find(':');
    if ((name != "authorization" && name != "proxy-authorization") || colon == std::string::npos)
        return line;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    if (value == std::string::npos)
        return line;
    const size_t blank = line.find(' ', value);
    return (blank == std::string::npos ? line.substr(0, value) : line.substr(0, blank + 1)) + "[hidden]";
}

class Fetch : public TNMHTTP
{
public:
    enum class Phase { Address, Build, Connect, Send, Header, Body };

    Fetch(const Settings &s, Output &out, Output *dump, Meter &meter)
        : TNMHTTP(nullptr), m_s(s), m_out(out), m_dump(dump), m_meter(meter)
    {
        m_connectTimer.setSingleShot(true);
        QObject::connect(&m_connectTimer, &QTimer::timeout, [this] {
            connectTimedOut = true;
            Abort();
        });
        // Each block of the body is handed on as it arrives and kept
        // nowhere, so memory stays the same for a body of any size.
        OnBodyData = [this](const char *data, size_t size) {
            deliver(data, size);
            return true;
        };
        // Trailer lines follow the body with -i and the header with -D, as curl writes them.
        OnTrailer = [this](const std::string &lines) {
            if (m_s.include && m_showBody)
                m_out.write(lines);
            if (m_dump)
                m_dump->write(lines);
        };
        OnHostResolved = [this](TComponent *) { timeNamelookup = elapsed(); };
        OnRedirect = [this](bool &handled) {
            if (!m_following) {
                handled = true;
                return;
            }
            if (++redirects > m_s.maxRedirs) {
                tooManyRedirects = true;
                handled = true;
            }
        };
    }

    Phase phase = Phase::Address;
    bool timedOut = false;
    bool connectTimedOut = false;
    bool tooManyRedirects = false;
    int redirects = 0;
    int64_t expected = -1;
    int64_t received = 0;
    std::string effectiveUrl;
    std::string statusLine;
    // What -w tells, in seconds since the transfer began.
    QElapsedTimer started;
    double timeNamelookup = 0;
    double timeConnect = 0;
    double timeAppconnect = 0;
    double timeStarttransfer = 0;
    std::string lastHeader;
    int64_t headerBytes = 0;
    std::unique_ptr<BodyDecoder> decoder;
    TraceWriter *trace = nullptr;

    double elapsed() const
    {
        return started.isValid() ? static_cast<double>(started.nsecsElapsed()) / 1e9 : 0;
    }

    // The server itself, also behind a proxy: its certificate, its handshake.
    std::string server() const { return Host + " port " + std::to_string(Port); }
    // Where the connection goes, for messages.
    std::string where() const
    {
        return Proxy.empty() ? Host + " port " + std::to_string(Port)
                             : "proxy " + Proxy + " port " + std::to_string(ProxyPort);
    }

    void ParseURL() override
    {
        phase = Phase::Address;
        checkCancel();
        TNMHTTP::ParseURL();
        // The client has made the address absolute, without credentials.
        effectiveUrl = RequestURL;
    }

    void BuildRequest() override
    {
        phase = Phase::Build;
        TNMHTTP::BuildRequest();
        applyHeaders();
        // The client sends no password that is empty; curl does, to the
        // server asked only.
        if (redirects == 0) {
            m_originHost = Host;
            m_originPort = Port;
        }
        if (!m_s.userId.empty() && m_s.password.empty() && Host == m_originHost && Port == m_originPort)
            RequestLines->SetFieldValue("Authorization", "Basic " + base64(m_s.userId + ":"));
    }

    void Connect() override
    {
        phase = Phase::Connect;
        checkCancel();
        if (m_s.verbose)
            std::fprintf(stderr, "* Connecting to %s\n", where().c_str());
        if (trace)
            trace->info("Connecting to " + where());
        // The connect time limit goes on over the proxy's tunnel and the TLS
        // handshake: it ends when the request is sent or the connection closes.
        if (m_s.connectTimeoutMs > 0)
            m_connectTimer.start(m_s.connectTimeoutMs);
        timeNamelookup = elapsed();
        TNMHTTP::Connect();
        timeConnect = elapsed();
        timeAppconnect = 0;
    }

    void Disconnect() override
    {
        m_connectTimer.stop();
        TNMHTTP::Disconnect();
    }

    void SendRequest() override
    {
        m_connectTimer.stop();
        phase = Phase::Send;
        if (effectiveUrl.starts_with("https:"))
            timeAppconnect = elapsed();
        if (trace) {
            std::string lines;
            for (int i = 0; i < RequestLines->Count(); ++i)
                lines += RequestLines->Get(i) + "\r\n";
            trace->sendHeader(lines + "\r\n");
            if (!m_s.dataFile.empty())
                trace->info("the data is sent from " + m_s.dataFile);
            else if (!SendData.empty() && Command != cmdCopy && Command != cmdMove && Command != cmdLink &&
                     Command != cmdUnlink)
                trace->sendData(SendData);
        }
        if (m_s.verbose) {
            for (int i = 0; i < RequestLines->Count(); ++i)
                std::fprintf(stderr, "> %s\n", withoutSecret(RequestLines->Get(i)).c_str());
            std::fputs(">\n", stderr);
        }
        TNMHTTP::SendRequest();
    }

    void ReadResponseHeader() override
    {
        phase = Phase::Header;
        try {
            TNMHTTP::ReadResponseHeader();
        } catch (const EWeirdReply &) {
            // The lines before the weird one are shown, as curl shows them.
            const std::string partial = OutputFileMode ? readLocal(Header) : Header;
            if (m_s.include || m_s.headOnly)
                m_out.write(partial);
            if (m_dump)
                m_dump->write(partial);
            throw;
        }
        const std::string header = OutputFileMode ? readLocal(Header) : Header;
        if (header.empty())
            throw Failure{ExitEmptyReply, where() + " closed the connection without a reply"};
        statusLine = withoutLineEnd(header.substr(0, header.find('\n')));
        lastHeader = header;
        headerBytes += static_cast<int64_t>(header.size());
        if (trace)
            for (const std::string &line : headerLines(header))
                trace->receiveHeader(line);
        timeStarttransfer = elapsed();
        if (m_s.verbose)
            for (const std::string &line : headerLines(header))
                std::fprintf(stderr, "< %s\n", withoutLineEnd(line).c_str());
        if (m_dump)
            m_dump->write(header);

        const int code = ReplyNumber;
        // What the client follows by itself under today's rules: a 3xx with a
        // Location line, except 304, 305 and 306, which are answers in themselves.
        m_following = m_s.follow && code >= 300 && code <= 399 && code != 304 && code != 305 && code != 306 &&
                      !RedirectLocation.empty();
        if (m_s.fail && code >= 400)
            throw Failure{ExitHttpError, where() + " answered " + statusLine};
        // A whole body of just the size already held means the file is complete.
        m_resumeComplete = m_s.resumeFrom > 0 && code == 200 && ExpectedLength == m_s.resumeFrom;
        if (m_s.resumeFrom > 0 && code >= 200 && code <= 299 && code != 206 && !m_resumeComplete)
            throw Failure{ExitRangeError, where() + " does not resume (" + statusLine + "); " +
                                              (m_s.outFile.empty() ? "the output" : m_s.outFile) +
                                              " is left as it was"};
        if (m_s.include || m_s.headOnly)
            m_out.write(header);
        m_showBody = !m_following && !m_s.headOnly && !m_resumeComplete;
        expected = ExpectedLength;
        received = 0;
        decoder.reset();
        if (m_s.compressed && !m_s.raw && m_showBody) {
            bool unknown = false;
            const std::string coding = headerValue(header, "content-encoding");
            decoder = BodyDecoder::forEncoding(
                coding, [this](const char *data, size_t size) { m_out.write(data, size); }, unknown);
            if (unknown)
                throw Failure{ExitBadContentEncoding,
                              "unrecognized content encoding '" + coding + "' from " + where()};
        }
        if (m_showBody) {
            m_out.open();
            m_meter.begin(expected);
        }
        phase = Phase::Body;
    }

    void deliver(const char *data, size_t size)
    {
        received += static_cast<int64_t>(size);
        if (trace)
            trace->receiveData(data, size);
        if (!m_showBody)
            return;
        if (!decoder)
            m_out.write(data, size);
        else if (!decoder->feed(data, size))
            throw Failure{ExitBadContentEncoding,
                          "the body from " + where() + " does not decode: " + decoder->error()};
        m_meter.add(size);
    }

private:
    // The time limit may strike between two waits of the client, where its
    // cancel would be forgotten by the next connect.
    void checkCancel() const
    {
        if (timedOut)
            throw EAbortError("Time limit reached");
    }

    // A line of -H takes the place of the composed line of that name (the
    // first one; others of the name go), "Name:" only removes it, and a name
    // the request does not carry is added at the end.
    void applyHeaders()
    {
        if (m_s.headers.empty())
            return;
        std::vector<std::optional<std::string>> lines;
        for (int i = 0; i < RequestLines->Count(); ++i)
            lines.emplace_back(RequestLines->Get(i));
        const size_t composed = lines.size();
        const size_t first = Command == cmdBare ? 0 : 1; // the request line is no header
        std::vector<bool> taken(composed, false);
        bool hostGiven = false;
        for (const std::string &header : m_s.headers) {
            const size_t end = header.find_first_of(":;");
            const std::string name = nameOf(header);
            // A request has one Host line: the first -H of it counts, as in curl.
            if (name == "host") {
                if (hostGiven)
                    continue;
                hostGiven = true;
            }
            std::string value = header.substr(end + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            const bool remove = header[end] == ':' && value.empty();
            // Credentials of -H stay with their origin, as -u's do.
            if (!remove && !MaySendLine(name))
                continue;
            const std::string line = header.substr(0, end) + (value.empty() ? ":" : ": " + value);
            bool placed = false;
            for (size_t i = first; i < composed; ++i) {
                if (taken[i] || !lines[i] || nameOf(*lines[i]) != name)
                    continue;
                if (placed || remove) {
                    lines[i].reset();
                } else {
                    lines[i] = line;
                    taken[i] = true;
                    placed = true;
                }
            }
            if (!placed && !remove)
                lines.emplace_back(line);
        }
        RequestLines->Clear();
        for (const auto &line : lines)
            if (line)
                RequestLines->Add(*line);
    }

    const Settings &m_s;
    Output &m_out;
    Output *m_dump;
    Meter &m_meter;
    QTimer m_connectTimer;
    std::string m_originHost;
    int32_t m_originPort = 0;
    bool m_following = false;
    bool m_showBody = false;
    bool m_resumeComplete = false;
};

void runRequest(Fetch &http, const Settings &s)
{
    s.kind->call(http, s.url, s.data.value_or(std::string()));
}

std::string secondsText(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", ms / 1000.0);
    return text;
}

std::string shortBody(const Fetch &http)
{
    if (http.expected < 0)
        return "the chunked body from " + http.where() + " ended before its last chunk";
    return "the body from " + http.where() + " ended after " + std::to_string(http.received) + " of " +
           std::to_string(http.expected) + " bytes";
}

// What an error of the client means, told with where it happened. The kind
// of failure is the exception's type; where a socket error arose (connect,
// send or receive) tells its exit code apart.
Failure classify(const Fetch &http, const Settings &s, const Exception &e)
{
    const std::string &m = e.Message;
    const auto limit = [&](const std::string &doing) {
        const std::string which = http.connectTimedOut
                                      ? "--connect-timeout " + secondsText(s.connectTimeoutMs)
                                      : "-m " + secondsText(s.maxTimeMs);
        return Failure{ExitTimeLimit,
                       "time limit (" + which + " s) reached while " + doing + " " + http.where()};
    };
    // Addresses fail where they are read: the caller's, or a redirect's
    // after its reply.
    if (dynamic_cast<const EMalformedAddress *>(&e) || dynamic_cast<const EInvalidHostName *>(&e))
        return {ExitMalformedAddress, m};
    if (dynamic_cast<const EUnsupportedScheme *>(&e))
        return {ExitUnsupportedScheme,
                m == "HTTP Secure Socket is not supported" ? m + ": " + http.RequestURL : m};
    if (dynamic_cast<const ETooManyRedirects *>(&e))
        return {ExitTooManyRedirects, "too many redirects, the last to " + http.effectiveUrl};
    if (dynamic_cast<const EUnsupportedScheme *>(&e))
        return {ExitUnsupportedScheme, m + ": " + http.RequestURL};
    if (dynamic_cast<const EMalformedAddress *>(&e))
        return {ExitMalformedAddress, "malformed address " + http.RequestURL + ": " + m};
    if (http.timedOut || http.connectTimedOut) {
        switch (http.phase) {
        case Fetch::Phase::Address:
        case Fetch::Phase::Build:
            return limit("going on to");
        case Fetch::Phase::Connect:
            // The verb only: the socket layer publishes these texts for callers to tell apart.
            return limit(m == HostLookupCanceled || m == HostLookupTimedOut ? "looking up" : "connecting to");
        case Fetch::Phase::Send:
            return limit("sending to");
        case Fetch::Phase::Header:
        case Fetch::Phase::Body:
            return limit("receiving from");
        }
    }
    if (dynamic_cast<const ETimedOut *>(&e))
        return {ExitTimeLimit, "connection to " + http.where() + " timed out: " + m};
    // The certificate and the handshake are the server's, also through a tunnel.
    if (dynamic_cast<const ECertificateError *>(&e))
        return {ExitCertificate, "certificate of " + http.server() + " not accepted: " + m};
    if (dynamic_cast<const ETlsError *>(&e))
        return {ExitTlsHandshake, "TLS handshake with " + http.server() + " failed: " + m};
    if (dynamic_cast<const ETunnelRefused *>(&e))
        return {ExitReceiveError, m};
    if (dynamic_cast<const ELookupError *>(&e)) {
        if (!http.Proxy.empty())
            return {ExitBadProxy, "could not resolve proxy " + http.Proxy + ": " + m};
        return {ExitHostNotFound, "could not resolve host " + http.Host + ": " + m};
    }
    if (dynamic_cast<const ENotHttpReply *>(&e) || dynamic_cast<const EWeirdReply *>(&e))
        return {dynamic_cast<const ENotHttpReply *>(&e) ? ExitNotHttp : ExitWeirdReply,
                "bad reply from " + http.where() + ": " + m};
    if (dynamic_cast<const EHeaderTooLarge *>(&e) || dynamic_cast<const EBadChunk *>(&e))
        return {ExitReceiveError, "bad reply from " + http.where() + ": " + m};
    if (dynamic_cast<const EUnsupportedEncoding *>(&e))
        return {ExitBadEncoding, "bad reply from " + http.where() + ": " + m + " (--raw takes it as it is)"};
    if (dynamic_cast<const EIncompleteBody *>(&e))
        return {ExitShortBody, shortBody(http)};
    switch (http.phase) {
    case Fetch::Phase::Address:
        return {ExitMalformedAddress, "malformed address " + http.RequestURL + ": " + m};
    case Fetch::Phase::Build:
        return {ExitReadError, "cannot read the data for " + http.RequestURL + ": " + m};
    case Fetch::Phase::Connect:
        return {ExitConnectFailed, "connection to " + http.where() + " failed: " + m};
    case Fetch::Phase::Send:
        return {ExitSendError, "sending to " + http.where() + " failed: " + m};
    case Fetch::Phase::Header:
    case Fetch::Phase::Body:
        if (dynamic_cast<const EAbortError *>(&e))
            return limit("receiving from");
        // The sockets layer reads a line into its 64 KB buffer at most.
        if (http.phase == Fetch::Phase::Header && m == "Line too long")
            return {ExitReceiveError, "bad reply from " + http.where() + ": a header line longer than 64 KB"};
        if (dynamic_cast<const ESockError *>(&e))
            return {ExitReceiveError, "connection to " + http.where() + " broke while receiving: " + m};
        return {ExitWeirdReply, "bad reply from " + http.where() + ": " + m};
    }
    return {ExitWeirdReply, m};
}

// An unfollowed redirect's Location made absolute against the address it came from.
std::string redirectTarget(const std::string &from, const std::string &location)
{
    if (location.empty() || location.find("://") != std::string::npos)
        return location;
    const size_t mark = from.find("://");
    const std::string scheme = mark == std::string::npos ? "http" : from.substr(0, mark);
    const std::string rest = mark == std::string::npos ? from : from.substr(mark + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (location.starts_with("//"))
        return scheme + ":" + location;
    if (location.starts_with("/"))
        return scheme + "://" + authority + location;
    std::string path = rest.substr(authority.size());
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(0, path.rfind('/') + 1);
    return scheme + "://" + authority + (path.empty() ? "/" : path) + location;
}

TransferInfo transferInfo(const Fetch &http, const Settings &s, int code, const std::string &message)
{
    TransferInfo info;
    info.urlEffective = http.effectiveUrl.empty() ? s.url : http.effectiveUrl;
    const bool replied = !http.statusLine.empty();
    info.responseCode = replied ? http.ReplyNumber : 0;
    if (replied && info.responseCode >= 300 && info.responseCode <= 399)
        info.redirectUrl = redirectTarget(info.urlEffective, http.RedirectLocation);
    if (http.phase > Fetch::Phase::Connect) {
        char address[INET_ADDRSTRLEN] = {};
        in_addr raw{};
        raw.s_addr = http.RemoteAddress.sin_addr.s_addr;
        if (::inet_ntop(AF_INET, &raw, address, sizeof address))
            info.remoteIp = address;
        info.remotePort = http.Proxy.empty() ? http.Port : http.ProxyPort;
    }
    info.numRedirects = http.redirects;
    info.exitCode = code;
    info.errorMessage = message;
    info.header = http.lastHeader;
    info.sizeHeader = http.headerBytes;
    info.sizeDownload = http.received;
    info.sizeUpload = replied ? s.uploadSize : 0;
    info.timeNamelookup = http.timeNamelookup;
    info.timeConnect = http.timeConnect;
    info.timeAppconnect = http.timeAppconnect;
    info.timeStarttransfer = http.timeStarttransfer;
    info.timeTotal = http.elapsed();
    return info;
}

// -G: the data joins the address's query, before any fragment.
std::string withQuery(const std::string &url, const std::string &query)
{
    const size_t hash = std::min(url.find('#'), url.size());
    const std::string head = url.substr(0, hash);
    return head + (head.find('?') == std::string::npos ? "?" : "&") + query + url.substr(hash);
}

void createParents(const std::string &file)
{
    if (file.empty() || file == "-" || file.find('/') == std::string::npos)
        return;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    if (error)
        throw Failure{ExitWriteError,
                      "--create-dirs: cannot create the folders of " + file + ": " + error.message()};
}

// The last part of the address's path, for -O.
std::string remoteName(const TAddress &address)
{
    const std::string path = address.Target.substr(0, address.Target.find('?'));
    return path.substr(path.rfind('/') + 1);
}

// The caller's address as the client will read it, for the checks made
// before anything is looked up or sent.
TAddress checkAddress(const std::string &url)
{
    TAddress address;
    try {
        address = ParseAddress(url);
    } catch (const EMalformedAddress &e) {
        throw Failure{ExitMalformedAddress, e.Message};
    } catch (const EInvalidHostName &e) {
        throw Failure{ExitMalformedAddress, e.Message};
    }
    if (address.Scheme != "http" && address.Scheme != "https")
        throw Failure{ExitUnsupportedScheme, "unsupported scheme '" + address.Scheme + "' in " + url};
    return address;
}

} // namespace

// Told how a try ended (exit code, reply code, Retry-After), says whether
// another try follows; that try then takes the place of this one's report.
using RetryCheck = std::function<bool(int exitCode, int httpCode, const std::string &retryAfter)>;

// One address of the run, with the settings of the whole run.
int transfer(Settings s, const RetryCheck &retryCheck = {})
{
    try {
        if (s.query)
            s.url = withQuery(s.url, *s.query);
        if (!s.uploadName.empty() && s.url.ends_with("/"))
            s.url += s.uploadName;
        const TAddress address = checkAddress(s.url);
        // A -x value that is no proxy address fails before anything is sent,
        // whichever host the passes go to.
        if (s.proxySet && !s.proxy.empty())
            proxyAddress(s.proxy, "-x");
        if (s.remoteName) {
            s.outFile = remoteName(address);
            if (s.outFile.empty())
                throw Failure{ExitWriteError, "-O finds no file name in " + s.url};
        }
        if (s.createDirs)
            createParents(s.outFile);
        if (s.continueAt) {
            s.resumeFrom = *s.continueAt >= 0 ? *s.continueAt : fileSize(s.outFile.empty() ? "-" : s.outFile);
            if (s.resumeFrom > 0)
                s.headers.push_back("Range: bytes=" + std::to_string(s.resumeFrom) + "-");
        }
    } catch (const Failure &f) {
        if (f.code == ExitOk) {
            std::fputs(f.message.c_str(), stdout);
            return ExitOk;
        }
        std::fprintf(stderr, "httpget: %s\n", f.message.c_str());
        if (f.code == ExitUsage)
            std::fputs("Try 'httpget --help' for more information.\n", stderr);
        return f.code;
    }

    const bool quiet = s.silent && !s.showError;
    Output out(s.outFile);
    out.append = s.resumeFrom > 0;
    std::optional<Output> dump;
    if (!s.dumpHeader.empty())
        dump.emplace(s.dumpHeader);
    const bool bodyOnTerminal = out.toStdout() && ::isatty(STDOUT_FILENO);
    Meter meter(!s.silent && !s.verbose && !s.trace && ::isatty(STDERR_FILENO) && !bodyOnTerminal);
    meter.bar = s.progressBar;
    std::optional<TraceWriter> trace;
    if (!s.traceFile.empty()) {
        trace.emplace(s.traceFile, s.traceAscii);
        if (!trace->ok()) {
            std::fprintf(stderr, "httpget: cannot write the trace to %s: %s\n", s.traceFile.c_str(),
                         std::strerror(errno));
            return ExitWriteError;
        }
    }
    Fetch http(s, out, dump ? &*dump : nullptr, meter);
    http.trace = trace ? &*trace : nullptr;
    QElapsedTimer clock;
    clock.start();
    http.started.start();

    int code = ExitOk;
    std::string message;
    try {
        if (s.trace) {
            http.ReportLevel = 8;
            http.OnStatus = [](TComponent *, const std::string &status) {
                std::fprintf(stderr, "%s\n", status.c_str());
            };
        }
        http.OnChooseProxy = [&s](const std::string &scheme, const std::string &host, int32_t) {
            return chooseProxy(s, scheme, host);
        };
        http.LocationTrusted = s.locationTrusted;
        // -d sends the data as written; --data-urlencode has encoded its part.
        http.EncodePostData = false;
        http.ModernRules = true;
        http.AllowHttps = true;
        http.AllowIPv6 = true;
        http.TlsVerify = !s.insecure;
        http.TlsCAFile = s.caFile;
        if (s.insecure && !quiet)
            std::fputs("httpget: warning: -k: the server's certificate is not checked\n", stderr);
        http.RawBody = s.raw;
        THeaderInfo &info = *http.HeaderInfo();
        info.UserId = s.userId;
        info.Password = s.password;
        info.LocalProgram = s.agent;
        info.Referer = s.referer;
        info.Cookie = s.cookie;
        info.LocalMailAddress = s.from;

        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&http] {
            http.timedOut = true;
            http.Abort();
        });
        if (s.maxTimeMs > 0)
            limit.start(s.maxTimeMs);

        std::optional<HeaderFile> headerFile;
        if (!s.dataFile.empty()) {
            headerFile.emplace();
            http.OutputFileMode = true;
            http.Header = headerFile->name();
        }
        runRequest(http, s);
        if (http.tooManyRedirects)
            throw Failure{ExitTooManyRedirects, "more than " + std::to_string(s.maxRedirs) +
                                                    " redirects, the last to " + http.effectiveUrl};
        // The client goes on with an error reply or a redirect cut short;
        // curl ends with 18 whatever the code.
        if (http.IncompleteBody)
            throw Failure{ExitShortBody, shortBody(http)};
        if (s.failWithBody && !http.statusLine.empty() && http.ReplyNumber >= 400)
            throw Failure{ExitHttpError, http.where() + " answered " + http.statusLine};
    } catch (const Failure &f) {
        code = f.code;
        message = f.message;
    } catch (const Exception &e) {
        const Failure f = classify(http, s, e);
        code = f.code;
        message = f.message;
    }
    meter.finish();
    if (retryCheck && retryCheck(code, http.statusLine.empty() ? 0 : http.ReplyNumber,
                                 headerValue(http.lastHeader, "retry-after")))
        return code;
    if (code != ExitOk && !quiet)
        std::fprintf(stderr, "httpget: %s\n", message.c_str());
    if (s.extraOutputs && !s.silent)
        std::fputs("Warning: Got more output options than URLs\n", stderr);
    if (s.writeOut) {
        std::vector<std::string> warnings;
        const std::string text = expandWriteOut(*s.writeOut, transferInfo(http, s, code, message), warnings);
        for (const std::string &warning : warnings)
            std::fprintf(stderr, "httpget: %s\n", warning.c_str());
        if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()) &&
            code == ExitOk)
            code = ExitWriteError;
    }
    return code;
}

// --retry: a transient failure is tried again after a wait, the output
// file emptied first so that it never holds two tries' bytes.
int transferWithRetries(const Settings &s)
{
    QElapsedTimer since;
    since.start();
    for (int retry = 1;; ++retry) {
        int64_t wait = -1;
        const RetryCheck check = [&](int exitCode, int httpCode, const std::string &retryAfter) {
            if (retry > s.retry.tries || !isTransient(exitCode, httpCode))
                return false;
            wait = retryWaitMs(s.retry, retry, retryAfter, since.elapsed(), std::time(nullptr));
            if (wait < 0)
                return false;
            if (!s.silent || s.showError)
                std::fprintf(stderr, "httpget: warning: %s; will retry in %g seconds, %d %s left\n",
                             exitCode != ExitOk && exitCode != ExitHttpError
                                 ? ("exit code " + std::to_string(exitCode)).c_str()
                                 : ("reply " + std::to_string(httpCode)).c_str(),
                             static_cast<double>(wait) / 1000, s.retry.tries - retry + 1,
                             s.retry.tries - retry + 1 == 1 ? "retry" : "retries");
            return true;
        };
        const int code = transfer(s, s.retry.tries > 0 ? check : RetryCheck());
        if (wait < 0)
            return code;
        std::string file = s.outFile;
        if (s.remoteName) {
            try {
                file = remoteName(ParseAddress(s.url));
            } catch (const Exception &) {
                file.clear(); // the try itself has told what is wrong with the address
            }
        }
        if (isRegularFile(file))
            (void)!::truncate(file.c_str(), 0);
        waitMs(wait);
    }
}

int main(int argc, char **argv)
{
    // A reader that goes away early is a write error like a full disk (exit
    // 23), not a silent death in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    // The client waits in the event loop.
    QCoreApplication app(argc, argv);

    Settings run;
    try {
        run = parse(app);
    } catch (const Failure &f) {
        if (f.code == ExitOk) {
            std::fputs(f.message.c_str(), stdout);
            return ExitOk;
        }
        std::fprintf(stderr, "httpget: %s\n", f.message.c_str());
        if (f.code == ExitUsage)
            std::fputs("Try 'httpget --help' for more information.\n", stderr);
        return f.code;
    }
    // As curl: the addresses in turn, each with its own output, and the
    // outcome of the last one is the run's.
    int code = ExitOk;
    for (size_t i = 0; i < run.urls.size(); ++i) {
        Settings s = run;
        s.url = run.urls[i];
        if (i < run.outputs.size()) {
            s.remoteName = run.outputs[i].remote;
            s.outFile = run.outputs[i].file;
        } else {
            s.remoteName = run.remoteNameAll;
            s.outFile.clear();
        }
        code = transferWithRetries(s);
    }
    return code;
}
