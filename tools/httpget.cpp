// httpget: one request of the HTTP client from the command line. It prints
// the reply as it arrived, byte for byte, and tells the outcome by its exit
// status: 0 success (below 299), 1 failure (400 and above), 2 an error,
// 64 a usage error.
#include "http/NMHttp.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitError = 2;
constexpr int ExitUsage = 64;

const char UsageText[] = "Usage: httpget [options] URL\n"
                         "  -X KIND          GET (default), OPTIONS, HEAD, POST, PUT, PATCH, DELETE, TRACE,\n"
                         "                   COPY, MOVE, LINK, UNLINK or BARE\n"
                         "  -d TEXT          the data (POST, PUT, PATCH, TRACE, BARE), the destination\n"
                         "                   (COPY, MOVE) or the link value (LINK, UNLINK)\n"
                         "  -f               the data names a file to send\n"
                         "  --raw            POST the data as written, without URL-encoding\n"
                         "  -x HOST:PORT     use this proxy\n"
                         "  -u USER:PASSWORD Basic credentials\n"
                         "  -A TEXT          User-Agent\n"
                         "  -e TEXT          Referer\n"
                         "  -b TEXT          Cookie\n"
                         "  --from TEXT      From (mail address)\n"
                         "  -t MS            time limit in milliseconds (0: none)\n"
                         "  -i               print the header, then the body\n"
                         "  -I               print the header only\n"
                         "  -o FILE          write the body to FILE\n"
                         "  -v               print every status report to stderr\n";

struct UsageError {
    std::string message;
};

enum class Output { Body, HeaderAndBody, HeaderOnly };

struct Kind {
    const char *name;
    CmdType command;
    bool takesData;
};

const Kind Kinds[] = {
    {"GET", cmdGet, false},       {"OPTIONS", cmdOptions, false}, {"HEAD", cmdHead, false},
    {"POST", cmdPost, true},      {"PUT", cmdPut, true},          {"PATCH", cmdPatch, true},
    {"DELETE", cmdDelete, false}, {"TRACE", cmdTrace, true},      {"COPY", cmdCopy, true},
    {"MOVE", cmdMove, true},      {"LINK", cmdLink, true},        {"UNLINK", cmdUnlink, true},
    {"BARE", cmdBare, true},
};

struct Settings {
    const Kind *kind = &Kinds[0];
    std::optional<std::string> data;
    bool dataIsFile = false;
    bool raw = false;
    std::string proxy;
    int32_t proxyPort = 0;
    std::string userId;
    std::string password;
    std::string agent;
    std::string referer;
    std::string cookie;
    std::string from;
    int32_t timeOut = 0;
    Output output = Output::Body;
    std::string outFile;
    bool verbose = false;
    std::string url;
};

int32_t number(const std::string &text, const char *option, int32_t max)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10 ||
        std::stoll(text) > max)
        throw UsageError{std::string(option) + " wants a number from 0 to " + std::to_string(max) +
                         ", not '" + text + "'"};
    return static_cast<int32_t>(std::stoll(text));
}

Settings parse(const std::vector<std::string> &args)
{
    Settings s;
    bool haveUrl = false;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (haveUrl)
                throw UsageError{"only one URL, please: '" + arg + "'"};
            s.url = arg;
            haveUrl = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Short options that take a value accept it attached too: -XPOST.
        std::string name = arg;
        std::optional<std::string> attached;
        if (arg.size() > 2 && arg[1] != '-') {
            name = arg.substr(0, 2);
            attached = arg.substr(2);
        }
        const auto value = [&]() -> std::string {
            if (attached)
                return *attached;
            if (i + 1 >= args.size())
                throw UsageError{name + " wants a value"};
            return args[++i];
        };
        const auto flag = [&]() {
            if (attached)
                throw UsageError{"unknown option '" + arg + "'"};
        };

        if (name == "-X") {
            const std::string word = UpperCase(value());
            const Kind *found = nullptr;
            for (const Kind &k : Kinds)
                if (word == k.name)
                    found = &k;
            if (!found)
                throw UsageError{"unknown request kind '" + word + "'"};
            s.kind = found;
        } else if (name == "-d") {
            s.data = value();
        } else if (name == "-f") {
            flag();
            s.dataIsFile = true;
        } else if (name == "--raw") {
            s.raw = true;
        } else if (name == "-x") {
            const std::string hostPort = value();
            const size_t colon = hostPort.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw UsageError{"-x wants HOST:PORT"};
            s.proxy = hostPort.substr(0, colon);
            s.proxyPort = number(hostPort.substr(colon + 1), "-x", 65535);
        } else if (name == "-u") {
            const std::string credentials = value();
            const size_t colon = credentials.find(':');
            if (colon == std::string::npos)
                throw UsageError{"-u wants USER:PASSWORD"};
            s.userId = credentials.substr(0, colon);
            s.password = credentials.substr(colon + 1);
        } else if (name == "-A") {
            s.agent = value();
        } else if (name == "-e") {
            s.referer = value();
        } else if (name == "-b") {
            s.cookie = value();
        } else if (name == "--from") {
            s.from = value();
        } else if (name == "-t") {
            s.timeOut = number(value(), "-t", INT32_MAX);
        } else if (name == "-i") {
            flag();
            if (s.output != Output::HeaderOnly)
                s.output = Output::HeaderAndBody;
        } else if (name == "-I") {
            flag();
            s.output = Output::HeaderOnly;
        } else if (name == "-o") {
            s.outFile = value();
            if (s.outFile.empty())
                throw UsageError{"-o wants a file name"};
        } else if (name == "-v") {
            flag();
            s.verbose = true;
        } else {
            throw UsageError{"unknown option '" + arg + "'"};
        }
    }
    if (!haveUrl)
        throw UsageError{"no URL given"};
    if (s.data && !s.kind->takesData)
        throw UsageError{std::string("-d does not apply to ") + s.kind->name};
    return s;
}

// Writes all of text to stdout as it is; false on a write error.
bool writeOut(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string readFile(const std::string &name)
{
    TFileStream file(name, fmOpenRead);
    std::string text(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

// With -f the component writes the reply header to a file; it goes to a
// private temporary file, not to the working directory.
class HeaderFile
{
public:
    HeaderFile()
    {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/httpget-header-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            throw Exception("Cannot create file " + pattern);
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

void run(TNMHTTP &http, const Settings &s)
{
    const std::string data = s.data.value_or(std::string());
    switch (s.kind->command) {
    case cmdGet:
        http.Get(s.url);
        break;
    case cmdOptions:
        http.Options(s.url);
        break;
    case cmdHead:
        http.Head(s.url);
        break;
    case cmdPost:
        http.Post(s.url, data);
        break;
    case cmdPut:
        http.Put(s.url, data);
        break;
    case cmdPatch:
        http.Patch(s.url, data);
        break;
    case cmdDelete:
        http.Delete(s.url);
        break;
    case cmdTrace:
        http.Trace(s.url, data);
        break;
    case cmdCopy:
        http.Copy(s.url, data);
        break;
    case cmdMove:
        http.Move(s.url, data);
        break;
    case cmdLink:
        http.Link(s.url, data);
        break;
    case cmdUnlink:
        http.Unlink(s.url, data);
        break;
    case cmdBare:
        http.BareRequest(s.url, data);
        break;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help")) {
        std::fputs(UsageText, stdout);
        return ExitSuccess;
    }
    Settings settings;
    try {
        settings = parse(args);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "httpget: %s\n%s", e.message.c_str(), UsageText);
        return ExitUsage;
    }

    // A reader that goes away early is a write error like a full disk: it is
    // reported with status 2 and the header file is removed, instead of the
    // process dying in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);

    // The socket layer waits in the event loop.
    QCoreApplication app(argc, argv);

    bool succeeded = false;
    bool failed = false;
    try {
        TNMHTTP http(nullptr);
        http.OnSuccess = [&](CmdType) { succeeded = true; };
        http.OnFailure = [&](CmdType) { failed = true; };
        if (settings.verbose) {
            http.ReportLevel = 8;
            http.OnStatus = [](TComponent *, const std::string &status) {
                std::fprintf(stderr, "%s\n", status.c_str());
            };
        }
        http.TimeOut = settings.timeOut;
        http.Proxy = settings.proxy;
        http.ProxyPort = settings.proxyPort;
        http.EncodePostData = !settings.raw;
        THeaderInfo &info = *http.HeaderInfo();
        info.UserId = settings.userId;
        info.Password = settings.password;
        info.LocalProgram = settings.agent;
        info.Referer = settings.referer;
        info.Cookie = settings.cookie;
        info.LocalMailAddress = settings.from;

        std::optional<HeaderFile> headerFile;
        if (settings.dataIsFile) {
            headerFile.emplace();
            http.OutputFileMode = true;
            http.Header = headerFile->name();
        }
        if (!settings.outFile.empty()) {
            http.InputFileMode = true;
            http.Body = settings.outFile;
        }

        run(http, settings);

        bool written = true;
        if (settings.output != Output::Body)
            written = writeOut(headerFile ? readFile(headerFile->name()) : http.Header);
        if (written && settings.output != Output::HeaderOnly && !http.InputFileMode)
            written = writeOut(http.Body);
        if (!written) {
            std::fprintf(stderr, "httpget: cannot write the output: %s\n", std::strerror(errno));
            return ExitError;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "httpget: %s\n", e.what());
        return ExitError;
    }
    if (succeeded)
        return ExitSuccess;
    return failed ? ExitFailure : ExitError;
}
