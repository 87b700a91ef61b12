#include "httpget/Transfer.h"

#include "http/Address.h"
#include "httpget/ExitCodes.h"
#include "httpget/Fetch.h"
#include "httpget/LocalFiles.h"
#include "httpget/Meter.h"
#include "httpget/Options.h"
#include "httpget/Output.h"
#include "httpget/Proxy.h"
#include "httpget/Retry.h"
#include "httpget/Trace.h"
#include "httpget/WriteOut.h"
#include "socket/HostName.h"
#include "socket/Psock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <unistd.h>

namespace
{

// Told how a try ended (exit code, reply code, Retry-After), says whether
// another try follows; that try then takes the place of this one's report.
using TRetryCheck = std::function<bool(int exitCode, int httpCode, const std::string &retryAfter)>;

// -G: the data joins the address's query, before any fragment.
std::string withQuery(const std::string &url, const std::string &query)
{
    const size_t hash = std::min(url.find('#'), url.size());
    const std::string head = url.substr(0, hash);
    return head + (head.find('?') == std::string::npos ? "?" : "&") + query + url.substr(hash);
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
        address = parseAddress(url);
    } catch (const EMalformedAddress &e) {
        throw Failure{ExitMalformedAddress, e.Message};
    } catch (const EInvalidHostName &e) {
        throw Failure{ExitMalformedAddress, e.Message};
    }
    if (address.Scheme != "http" && address.Scheme != "https")
        throw Failure{ExitUnsupportedScheme, "unsupported scheme '" + address.Scheme + "' in " + url};
    return address;
}

// The settings made whole for this address (its query, upload name, output
// file, range), after the checks that need nothing sent.
void prepare(Settings &s)
{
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
}

// The client's switches and the request's identity lines from the settings.
void configure(TFetch &http, const Settings &s, bool quiet)
{
    if (s.trace) {
        http.ReportLevel = StatusDetail;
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
}

// Sends the request under -m's limit; what the client takes for a finished
// transaction may still fail here (too many redirects, a short body, -f's
// --fail-with-body).
void run(TFetch &http, const Settings &s)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&http] {
        http.MaxTimeReached = true;
        http.Abort();
    });
    if (s.maxTimeMs > 0)
        limit.start(s.maxTimeMs);

    std::optional<THeaderFile> headerFile;
    if (!s.dataFile.empty()) {
        headerFile.emplace();
        http.OutputFileMode = true;
        http.Header = headerFile->Name();
    }
    s.kind->call(http, s.url, s.data.value_or(std::string()));
    if (http.TooManyRedirects)
        throw Failure{ExitTooManyRedirects, "more than " + std::to_string(s.maxRedirs) +
                                                " redirects, the last to " + http.EffectiveUrl};
    // The client goes on with an error reply or a redirect cut short;
    // curl ends with 18 whatever the code.
    if (http.IncompleteBody)
        throw Failure{ExitShortBody, shortBody(http)};
    if (s.failWithBody && !http.StatusLine.empty() && http.ReplyNumber >= 400)
        throw Failure{ExitHttpError, http.Where() + " answered " + http.StatusLine};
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

TransferInfo transferInfo(const TFetch &http, const Settings &s, int code, const std::string &message)
{
    TransferInfo info;
    info.urlEffective = http.EffectiveUrl.empty() ? s.url : http.EffectiveUrl;
    const bool replied = !http.StatusLine.empty();
    info.responseCode = replied ? http.ReplyNumber : 0;
    if (replied && info.responseCode >= 300 && info.responseCode <= 399)
        info.redirectUrl = redirectTarget(info.urlEffective, http.RedirectLocation);
    if (http.Phase > TFetch::TPhase::Connect) {
        char address[INET_ADDRSTRLEN] = {};
        in_addr raw{};
        raw.s_addr = http.RemoteAddress.sin_addr.s_addr;
        if (::inet_ntop(AF_INET, &raw, address, sizeof address))
            info.remoteIp = address;
        info.remotePort = http.Proxy.empty() ? http.Port : http.ProxyPort;
    }
    info.numRedirects = http.RedirectCount;
    info.exitCode = code;
    info.errorMessage = message;
    info.header = http.LastHeader;
    info.sizeHeader = http.HeaderBytes;
    info.sizeDownload = http.Received;
    info.sizeUpload = replied ? s.uploadSize : 0;
    info.timeNamelookup = http.TimeNamelookup;
    info.timeConnect = http.TimeConnect;
    info.timeAppconnect = http.TimeAppconnect;
    info.timeStarttransfer = http.TimeStarttransfer;
    info.timeTotal = http.Elapsed();
    return info;
}

// -w's text on standard output; gives the exit code, which a write that
// fails turns to 23 when it was 0.
int writeOut(const TFetch &http, const Settings &s, int code, const std::string &message)
{
    std::vector<std::string> warnings;
    const std::string text = expandWriteOut(*s.writeOut, transferInfo(http, s, code, message), warnings);
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "httpget: %s\n", warning.c_str());
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()) &&
        code == ExitOk)
        return ExitWriteError;
    return code;
}

// One try at the address, with the settings of the whole run.
int transfer(Settings s, const TRetryCheck &retryCheck)
{
    try {
        prepare(s);
    } catch (const Failure &f) {
        return reportFailure(f);
    }

    const bool quiet = s.silent && !s.showError;
    TOutput out(s.outFile);
    out.Append = s.resumeFrom > 0;
    std::optional<TOutput> dump;
    if (!s.dumpHeader.empty())
        dump.emplace(s.dumpHeader);
    const bool bodyOnTerminal = out.ToStdout() && ::isatty(STDOUT_FILENO);
    TMeter meter(!s.silent && !s.verbose && !s.trace && ::isatty(STDERR_FILENO) && !bodyOnTerminal);
    meter.Bar = s.progressBar;
    std::optional<TTraceWriter> trace;
    if (!s.traceFile.empty()) {
        trace.emplace(s.traceFile, s.traceAscii);
        if (!trace->Ok()) {
            std::fprintf(stderr, "httpget: cannot write the trace to %s: %s\n", s.traceFile.c_str(),
                         std::strerror(errno));
            return ExitWriteError;
        }
    }
    TFetch http(s, out, dump ? &*dump : nullptr, meter);
    http.TraceTo = trace ? &*trace : nullptr;
    http.Started.start();

    int code = ExitOk;
    std::string message;
    try {
        configure(http, s, quiet);
        run(http, s);
    } catch (const Failure &f) {
        code = f.code;
        message = f.message;
    } catch (const Exception &e) {
        const Failure f = classify(http, s, e);
        code = f.code;
        message = f.message;
    }
    meter.Finish();
    if (retryCheck && retryCheck(code, http.StatusLine.empty() ? 0 : http.ReplyNumber,
                                 headerValue(http.LastHeader, "retry-after")))
        return code;
    if (code != ExitOk && !quiet)
        std::fprintf(stderr, "httpget: %s\n", message.c_str());
    if (s.extraOutputs && !s.silent)
        std::fputs("Warning: Got more output options than URLs\n", stderr);
    if (s.writeOut)
        code = writeOut(http, s, code, message);
    return code;
}

} // namespace

// A transient failure is tried again after a wait, the output file emptied
// first so that it never holds two tries' bytes.
int transferWithRetries(const Settings &s)
{
    QElapsedTimer since;
    since.start();
    for (int retry = 1;; ++retry) {
        int64_t wait = -1;
        const TRetryCheck check = [&](int exitCode, int httpCode, const std::string &retryAfter) {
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
        const int code = transfer(s, s.retry.tries > 0 ? check : TRetryCheck());
        if (wait < 0)
            return code;
        std::string file = s.outFile;
        if (s.remoteName) {
            try {
                file = remoteName(parseAddress(s.url));
            } catch (const Exception &) {
                file.clear(); // the try itself has told what is wrong with the address
            }
        }
        if (isRegularFile(file))
            (void)!::truncate(file.c_str(), 0);
        waitMs(wait);
    }
}
