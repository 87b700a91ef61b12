// httpget: one request of the HTTP client from the command line, with curl's
// options where they mean the same. The body is written out as it arrives
// and never held whole; the outcome is told by curl's exit codes.
#include "http/NMHttp.h"
#include "httpget/Compression.h"
#include "httpget/ConfigFile.h"
#include "httpget/Credentials.h"
#include "httpget/Form.h"
#include "httpget/Meter.h"
#include "httpget/Retry.h"
#include "httpget/Trace.h"
#include "httpget/WriteOut.h"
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
    ExitUsage = 2,
    ExitMalformedAddress = 3,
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
    "      --raw                keep the body exactly as the server sent it (chunks, coding)\n"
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
    "                           'name@file'; several -d options are joined with '&'\n"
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
    "  -b, --cookie TEXT        Cookie line, as written (not a cookie file)\n"
    "      --from ADDRESS       From line (your mail address)\n"
    "  -u, --user USER[:PASSWORD]  Basic credentials; 'USER:' sends an empty password,\n"
    "                           'USER' asks for it on the terminal; also taken from\n"
    "                           http://USER:PASSWORD@HOST/\n"
    "  -K, --config FILE        read options from FILE in curl's syntax ('-': standard input)\n"
    "  -0, --http1.0            HTTP/1.0, which is all httpget speaks (--http1.1, --http2 and\n"
    "                           --http3 are refused)\n"
    "\n"
    "Connection:\n"
    "  -L, --location           follow redirects (without it a 3xx reply is shown as is)\n"
    "      --max-redirs N       follow at most N redirects (20 at most)\n"
    "  -m, --max-time SECONDS   limit the whole operation\n"
    "      --connect-timeout SECONDS  limit the host lookup and connect\n"
    "  -x, --proxy [http://]HOST[:PORT]  use this HTTP proxy (port 1080 by default);\n"
    "                           otherwise http_proxy (https_proxy for https), unless\n"
    "                           no_proxy names the host\n"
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
    "-b takes the cookie text only; redirects stop at 20; the Content-type line is\n"
    "application/x-www-form-urlencoded whatever the kind; --url addresses come before the\n"
    "others; --retry also retries a refused or reset connection; -T - and -F read the\n"
    "data whole first (HTTP/1.0 has no chunked upload); --compressed asks for gzip and\n"
    "deflate only; no ~/.curlrc is read; --trace-status is ours.\n"
    "\n"
    "Exit codes: 0 success; 1 unsupported scheme; 2 usage error; 3 malformed address;\n"
    "6 host not found; 7 connection failed; 18 body shorter than announced (what arrived\n"
    "is kept); 33 the server ignored -C's range; 61 a body that does not decode;\n"
    "22 reply of 400 or more with -f or --fail-with-body; 23 write error; 26 local read error;\n"
    "28 time limit; 35 TLS handshake failed; 47 too many redirects; 52 empty reply;\n"
    "55 send error; 56 connection reset while receiving; 60 certificate not accepted.\n";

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
    bool proxySet = false;
    std::string proxy;
    int32_t proxyPort = 0;
    std::string caFile;
    bool insecure = false;
    bool include = false;
    bool headOnly = false;
    std::string outFile;
    bool remoteName = false;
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

std::string formEncode(const std::string &text)
{
    TNMURL encoder(nullptr);
    return encoder.EncodeText(text);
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
        value({"max-redirs"}, "N"),
        value({"m", "max-time"}, "SECONDS"),
        value({"connect-timeout"}, "SECONDS"),
        value({"x", "proxy"}, "HOST:PORT"),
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
    text("b", s.cookie);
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

    s.follow = parser.isSet("L");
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

    if (parser.isSet("cacert")) {
        s.caFile = last("cacert");
        if (::access(s.caFile.c_str(), R_OK) != 0)
            throw Failure{ExitReadError, "cannot read " + s.caFile + ": " + std::strerror(errno)};
    }
    s.insecure = parser.isSet("k");

    s.include = parser.isSet("i");
    if (parser.isSet("o")) {
        s.outFile = last("o");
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

struct Address {
    std::string scheme; // lower case; empty when the address names none
    std::string host;
    int32_t port = 80;
};

std::string schemeOf(const std::string &url)
{
    const size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 ||
        url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") < mark)
        return {};
    return lower(url.substr(0, mark));
}

int portNumber(const std::string &text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? port : -1;
}

// The checks the client leaves to the server or makes late: an address is
// refused here before anything is looked up or sent.
Address checkAddress(const std::string &url)
{
    Address a;
    if (url.empty())
        throw Failure{ExitMalformedAddress, "empty address"};
    a.scheme = schemeOf(url);
    if (a.scheme == "https")
        a.port = 443;
    else if (!a.scheme.empty() && a.scheme != "http")
        throw Failure{ExitUnsupportedScheme, "unsupported scheme '" + a.scheme + "' in " + url};
    const std::string rest = a.scheme.empty() ? url : url.substr(url.find("://") + 3);
    const std::string hostPort = rest.substr(0, rest.find('/'));
    const size_t colon = hostPort.find(':');
    a.host = hostPort.substr(0, colon);
    if (a.host.empty())
        throw Failure{ExitMalformedAddress, "no host in address '" + url + "'"};
    if (colon != std::string::npos) {
        a.port = portNumber(hostPort.substr(colon + 1));
        if (a.port < 0)
            throw Failure{ExitMalformedAddress,
                          "bad port '" + hostPort.substr(colon + 1) + "' in address '" + url + "'"};
    }
    return a;
}

std::string percentDecoded(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// http://USER:PASSWORD@HOST/ as curl takes it: the credentials become those
// of -u (unless -u is given) and leave the address, which the client would
// otherwise read as a host with a strange port.
void takeUserInfo(Settings &s)
{
    const size_t mark = s.url.find("://");
    const size_t hostStart = schemeOf(s.url).empty() ? 0 : mark + 3;
    const size_t hostEnd = std::min(s.url.find('/', hostStart), s.url.size());
    const size_t at = s.url.rfind('@', hostEnd - 1);
    if (at == std::string::npos || at < hostStart || hostEnd == hostStart)
        return;
    const std::string userInfo = s.url.substr(hostStart, at - hostStart);
    s.url.erase(hostStart, at + 1 - hostStart);
    if (!s.userId.empty())
        return;
    const size_t colon = userInfo.find(':');
    s.userId = percentDecoded(userInfo.substr(0, colon));
    s.password = colon == std::string::npos ? std::string() : percentDecoded(userInfo.substr(colon + 1));
}

// [http://]HOST[:PORT][/], port 1080 by default as in curl.
void setProxy(Settings &s, const std::string &proxyAddress, const std::string &origin)
{
    std::string rest = proxyAddress;
    const std::string scheme = schemeOf(proxyAddress);
    if (!scheme.empty()) {
        if (scheme != "http")
            throw Failure{ExitUnsupportedScheme, "unsupported proxy scheme '" + scheme + "' in " + origin};
        rest = proxyAddress.substr(proxyAddress.find("://") + 3);
    }
    rest = rest.substr(0, rest.find('/'));
    const size_t colon = rest.rfind(':');
    s.proxy = rest.substr(0, colon);
    s.proxyPort = 1080;
    if (colon != std::string::npos) {
        s.proxyPort = portNumber(rest.substr(colon + 1));
        if (s.proxyPort < 0)
            throw usage("bad proxy port in " + origin);
    }
    if (s.proxy.empty())
        throw usage("no proxy host in " + origin);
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

// The announced body length, read afresh because the client keeps it in 32
// bits; -1 when there is none.
int64_t announcedLength(const std::string &header)
{
    int64_t length = -1;
    for (const std::string &line : headerLines(header)) {
        if (lower(line.substr(0, 15)) != "content-length:")
            continue;
        const std::string value = withoutLineEnd(line.substr(15));
        const size_t digits = value.find_first_of("0123456789");
        if (digits == std::string::npos || value.size() - digits > 18)
            continue;
        length = std::stoll(value.substr(digits));
    }
    return length;
}

std::string nameOf(const std::string &line)
{
    return lower(line.substr(0, line.find_first_of(":;")));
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

    // Where the connection goes, for messages.
    std::string where() const
    {
        return Proxy.empty() ? Host + " port " + std::to_string(Port)
                             : "proxy " + Proxy + " port " + std::to_string(ProxyPort);
    }
    std::string lookupName() const { return Proxy.empty() ? "host " + Host : "proxy " + Proxy; }

    void ParseURL() override
    {
        phase = Phase::Address;
        checkCancel();
        // A redirect may name any scheme; the client would send HTTP to it.
        const std::string scheme = schemeOf(RequestURL);
        if (!scheme.empty() && scheme != "http" && scheme != "https")
            throw Failure{ExitUnsupportedScheme, "unsupported scheme '" + scheme + "' in " + RequestURL};
        TNMHTTP::ParseURL();
        // A redirect to a path keeps the host and port of the pass before.
        // Built by appending: GCC 12 at -O3 takes ":" + std::to_string(Port)
        // for an overlapping copy (-Wrestrict).
        effectiveUrl = RequestURL;
        if (RequestURL.starts_with("/")) {
            effectiveUrl = "http://" + Host;
            if (Port != 80)
                effectiveUrl.append(":").append(std::to_string(Port));
            effectiveUrl += RequestURL;
        }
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
        if (m_s.connectTimeoutMs > 0)
            m_connectTimer.start(m_s.connectTimeoutMs);
        timeNamelookup = elapsed();
        try {
            TNMHTTP::Connect();
        } catch (...) {
            m_connectTimer.stop();
            throw;
        }
        m_connectTimer.stop();
        timeConnect = elapsed();
        timeAppconnect = 0;
    }

    void SendRequest() override
    {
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
                std::fprintf(stderr, "> %s\n", RequestLines->Get(i).c_str());
            std::fputs(">\n", stderr);
        }
        TNMHTTP::SendRequest();
    }

    void ReadResponseHeader() override
    {
        phase = Phase::Header;
        TNMHTTP::ReadResponseHeader();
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
        m_resumeComplete = m_s.resumeFrom > 0 && code == 200 && announcedLength(header) == m_s.resumeFrom;
        if (m_s.resumeFrom > 0 && code >= 200 && code <= 299 && code != 206 && !m_resumeComplete)
            throw Failure{ExitRangeError, where() + " does not resume (" + statusLine + "); " +
                                              (m_s.outFile.empty() ? "the output" : m_s.outFile) +
                                              " is left as it was"};
        if (m_s.include || m_s.headOnly)
            m_out.write(header);
        m_showBody = !m_following && !m_s.headOnly && !m_resumeComplete;
        const bool bodyless = Command == cmdHead || code == 204 || code == 304 || (code >= 100 && code < 200);
        expected = bodyless ? -1 : announcedLength(header);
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
        for (const std::string &header : m_s.headers) {
            const size_t end = header.find_first_of(":;");
            const std::string name = nameOf(header);
            std::string value = header.substr(end + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            const bool remove = header[end] == ':' && value.empty();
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

// What an error of the client means, told with where it happened.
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
    if (m == "Too many redirects")
        return {ExitTooManyRedirects, "too many redirects, the last to " + http.effectiveUrl};
    if (dynamic_cast<const ECertificateError *>(&e))
        return {ExitCertificate, "certificate of " + http.where() + " not accepted: " + m};
    if (dynamic_cast<const ETlsError *>(&e))
        return {ExitTlsHandshake, "TLS handshake with " + http.where() + " failed: " + m};
    switch (http.phase) {
    case Fetch::Phase::Address:
        if (http.timedOut)
            return limit("going on to");
        if (m == "HTTP Secure Socket is not supported")
            return {ExitUnsupportedScheme, m + ": " + http.RequestURL};
        return {ExitMalformedAddress, "malformed address " + http.RequestURL + ": " + m};
    case Fetch::Phase::Build:
        return {ExitReadError, "cannot read the data for " + http.RequestURL + ": " + m};
    case Fetch::Phase::Connect:
        if (http.timedOut || http.connectTimedOut)
            return limit(m.starts_with("Host Lookup") ? "looking up" : "connecting to");
        if (m == "Null Remote Address" || m == "Host Lookup Failed")
            return {ExitHostNotFound, "could not resolve " + http.lookupName() + ": " + m};
        if (LowerCase(m).find("timed out") != std::string::npos)
            return {ExitTimeLimit, "connection to " + http.where() + " timed out: " + m};
        return {ExitConnectFailed, "connection to " + http.where() + " failed: " + m};
    case Fetch::Phase::Send:
        if (http.timedOut)
            return limit("sending to");
        return {ExitSendError, "sending to " + http.where() + " failed: " + m};
    case Fetch::Phase::Header:
    case Fetch::Phase::Body:
        if (dynamic_cast<const EIncompleteBody *>(&e) && http.expected >= 0)
            return {ExitShortBody, "the body from " + http.where() + " ended after " +
                                       std::to_string(http.received) + " of " +
                                       std::to_string(http.expected) + " bytes"};
        if (http.timedOut || dynamic_cast<const EAbortError *>(&e))
            return limit("receiving from");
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
std::string remoteName(const std::string &url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t mark = path.find("://");
    if (mark != std::string::npos)
        path.erase(0, mark + 3);
    if (path.find('/') == std::string::npos)
        return {};
    return path.substr(path.rfind('/') + 1);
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
        takeUserInfo(s);
        const Address address = checkAddress(s.url);
        if (s.proxySet) {
            if (!s.proxy.empty())
                setProxy(s, s.proxy, "-x " + s.proxy);
        } else if (!noProxyFor(address.host)) {
            const bool secure = address.scheme == "https";
            const char *env = std::getenv(secure ? "https_proxy" : "http_proxy");
            if (secure && (!env || !*env))
                env = std::getenv("HTTPS_PROXY");
            if (env && *env)
                setProxy(s, env, std::string(secure ? "https_proxy " : "http_proxy ") + env);
        }
        if (s.remoteName) {
            s.outFile = remoteName(s.url);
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
        http.Proxy = s.proxy;
        http.ProxyPort = s.proxyPort;
        // -d sends the data as written; --data-urlencode has encoded its part.
        http.EncodePostData = false;
        http.ModernRules = true;
        http.AllowHttps = true;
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
        if (http.expected >= 0 && http.received < http.expected)
            throw Failure{ExitShortBody, "the body from " + http.where() + " ended after " +
                                             std::to_string(http.received) + " of " +
                                             std::to_string(http.expected) + " bytes"};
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
        const std::string file = s.remoteName ? remoteName(s.url) : s.outFile;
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
