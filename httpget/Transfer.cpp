#include "httpget/Transfer.h"

#include "http/Address.h"
#include "httpget/CookieJar.h"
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
#include "platform/Classes.h"
#include "socket/HostName.h"
#include "socket/Psock.h"
#include "text/Shown.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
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
// before anything is looked up or sent. A scheme other than http and https
// goes whole to a proxy, so it needs one.
TAddress checkAddress(const TSettings &s)
{
    const std::string &url = s.Url;
    TAddress address;
    try {
        address = parseAddress(url);
    } catch (const EMalformedAddress &e) {
        throw TFailure{ExitMalformedAddress, e.Message};
    } catch (const EInvalidHostName &e) {
        throw TFailure{ExitMalformedAddress, e.Message};
    }
    // As curl: a host name of 64 KiB or more is no host name at all.
    if (address.Host.size() > 65535)
        throw TFailure{ExitMalformedAddress, "the host name in " + shownAddress(url).substr(0, 80) +
                                                 "... is longer than 65535 bytes"};
    if (address.Scheme != "http" && address.Scheme != "https" &&
        chooseProxy(s, address.Scheme, address.Host).Host.empty())
        throw TFailure{ExitUnsupportedProtocol,
                       "unsupported scheme '" + shownText(address.Scheme) + "' in " + shownAddress(url)};
    return address;
}

// The settings made whole for this address (its query, upload name, output
// file, range), after the checks that need nothing sent.
void prepare(TSettings &s)
{
    // "http:/host" and "http:///host" as curl reads them.
    s.Url = withTwoSlashes(s.Url);
    if (s.Query)
        s.Url = withQuery(s.Url, *s.Query);
    if (!s.UploadName.empty() && s.Url.ends_with("/"))
        s.Url += s.UploadName;
    const TAddress address = checkAddress(s);
    // A -x value that is no proxy address fails before anything is sent,
    // whichever host the passes go to.
    if (s.ProxySet && !s.Proxy.empty())
        proxyAddress(s.Proxy, "-x");
    if (s.RemoteName) {
        s.OutFile = remoteName(address);
        if (s.OutFile.empty())
            throw TFailure{ExitWriteError, "-O finds no file name in " + shownAddress(s.Url)};
    }
    if (s.CreateDirs)
        createParents(s.OutFile);
    if (!s.EtagCompare.empty()) {
        // A missing file is an error unless --etag-save will make it, as in curl.
        std::string etag;
        if (s.EtagSave.empty() || isRegularFile(s.EtagCompare))
            etag = readLocal(s.EtagCompare);
        // Its lines make one value, as curl joins them: nothing ends the request line early.
        std::erase_if(etag, [](char c) { return c == '\r' || c == '\n'; });
        std::string line = "If-None-Match: ";
        line += etag.empty() ? "\"\"" : etag;
        s.Headers.push_back(line);
    }
    if (s.ContinueAt) {
        s.ResumeFrom = *s.ContinueAt >= 0 ? *s.ContinueAt : fileSize(s.OutFile.empty() ? "-" : s.OutFile);
        if (s.ResumeFrom > 0) {
            s.Headers.push_back("Range: bytes=" + std::to_string(s.ResumeFrom) + "-");
            s.ImpliedHeaders.push_back("range");
        }
    }
}

// The client's switches and the request's identity lines from the settings.
void configure(TFetch &http, const TSettings &s, bool quiet)
{
    if (s.TraceStatus) {
        http.ReportLevel = StatusDetail;
        http.OnStatus = [](TComponent *, const std::string &status) {
            std::fprintf(stderr, "%s\n", status.c_str());
        };
    }
    http.OnChooseProxy = [&s](const std::string &scheme, const std::string &host, int32_t) {
        return chooseProxy(s, scheme, host);
    };
    http.LocationTrusted = s.LocationTrusted;
    // What curl sends and does: servers that negotiate answer both alike,
    // an HTTP proxy is sent an ftp:// address whole, and a PUT stays a PUT
    // on a 301 or 302.
    http.AcceptTypes = "*/*";
    http.ForeignSchemesViaProxy = true;
    http.RedirectKeepsMethod = true;
    http.MethodWord = s.MethodWord;
    http.LenientSlashes = true;
    // -d sends the data as written; --data-urlencode has encoded its part.
    http.EncodePostData = false;
    http.ModernRules = true;
    // A script needs an exit code for a reply that is not HTTP, as curl gives one.
    http.StrictReplies = true;
    http.AllowHttps = true;
    http.AllowIPv6 = true;
    http.FixedAddresses = s.Resolve;
    http.ConnectTo = s.ConnectTo;
    http.TlsVerify = !s.Insecure;
    http.TlsCAFile = s.CaFile;
    if (s.Insecure && !quiet)
        std::fputs("httpget: warning: -k: the server's certificate is not checked\n", stderr);
    http.RawBody = s.Raw;
    http.SkipRedirectBodyToClose = true;
    // As curl: a Transfer-Encoding: chunked of -H frames the body so.
    http.ChunkedRequest =
        s.Data && std::any_of(s.Headers.begin(), s.Headers.end(), [](const std::string &line) {
            const size_t colon = line.find(':');
            return colon != std::string::npos &&
                   CompareText(trimmed(line.substr(0, colon)), "Transfer-Encoding") == 0 &&
                   LowerCase(line.substr(colon + 1)).find("chunked") != std::string::npos;
        });
    // As curl: -H "Transfer-Encoding:" sends it as it comes, framed by the
    // caller's Content-Length if any.
    http.SourceAsIs = std::any_of(s.Headers.begin(), s.Headers.end(), [](const std::string &line) {
        const size_t colon = line.find(':');
        return colon != std::string::npos &&
               CompareText(trimmed(line.substr(0, colon)), "Transfer-Encoding") == 0 &&
               trimmed(line.substr(colon + 1)).empty();
    });
    if (s.UploadStdin)
        http.OnBodySource = [&http](char *buffer, size_t size) {
            const size_t n = readInput(buffer, size);
            http.UploadedBytes += static_cast<int64_t>(n);
            return n;
        };
    // HTTP/1.1 with its connections kept, as curl speaks; -0 speaks as the
    // client always did.
    http.Http11 = !s.Http10;
    http.KeepConnection = !s.Http10;
    // As curl asks before a body: an upload of any size, other data above 1 MB.
    http.ExpectContinueAbove = s.Http10 ? -1 : s.Upload ? 0 : 1024 * 1024;
    THeaderInfo &info = *http.HeaderInfo();
    info.UserId = s.UserId;
    info.Password = s.Password;
    info.LocalProgram = s.Agent;
    info.Referer = s.Referer;
    info.Cookie = s.Cookie;
    info.LocalMailAddress = s.From;
    // Assigned with or without a jar: as in curl, a reply's cookie goes on to
    // the next hop only through a jar, and -b text stays through the redirects.
    http.OnCookies = [&s, &http](const std::string &scheme, const std::string &, int32_t,
                                 const std::string &path) {
        return s.Jar ? s.Jar->CookieLine({http.CookieHost(), path, scheme == "https"}, std::time(nullptr))
                     : std::string();
    };
}

// Sends the request under -m's limit; what the client takes for a finished
// transaction may still fail here (too many redirects, a short body,
// --fail-with-body).
void run(TFetch &http, const TSettings &s)
{
    TLimit limit([&http] {
        http.MaxTimeReached = true;
        http.Abort();
    });
    if (s.MaxTimeMs > 0)
        limit.Start(s.MaxTimeMs);

    std::optional<THeaderFile> headerFile;
    if (!s.DataFile.empty()) {
        headerFile.emplace();
        http.OutputFileMode = true;
        http.Header = headerFile->Name();
    }
    s.Kind->Call(http, s.Url, s.Data.value_or(std::string()));
    if (http.TooManyRedirects)
        throw TFailure{ExitTooManyRedirects, "more than " + std::to_string(s.MaxRedirs) +
                                                 " redirects, the last to " +
                                                 shownAddress(http.EffectiveUrl)};
    // The client goes on with an error reply or a redirect cut short;
    // curl ends with 18 whatever the code.
    if (http.IncompleteBody)
        throw TFailure{ExitShortBody, shortBody(http)};
    if (s.FailWithBody && !http.StatusLine.empty() && http.ReplyNumber >= 400)
        throw TFailure{ExitHttpError, http.Where() + " answered " + shownText(http.StatusLine)};
}

// An unfollowed redirect's Location as the client would follow it (made
// absolute, dot segments resolved, blanks trimmed, spaces encoded), with the
// Location's fragment kept as curl keeps it there. One the client would refuse
// is shown as sent.
std::string redirectTarget(const std::string &from, const std::string &location)
{
    if (location.empty())
        return location;
    try {
        std::string target = resolveAddress(from, withTwoSlashes(location));
        const size_t hash = location.find('#');
        if (hash != std::string::npos) {
            const size_t end = location.find_last_not_of(" \t\r\n");
            target += location.substr(hash, end + 1 - hash);
        }
        return target;
    } catch (const Exception &) {
        return location;
    }
}

// What -w tells of an address that was never sent, and the start of what it
// tells of one that was.
TTransferInfo settingsInfo(const TSettings &s, int code, const std::string &message)
{
    TTransferInfo info;
    info.Url = s.Url;
    info.UrlEffective = s.Url;
    info.UrlNum = static_cast<int>(s.UrlIndex);
    info.Method = s.Kind ? s.Kind->Method : "";
    info.FilenameEffective = s.OutFile == "-" ? "" : s.OutFile;
    info.ExitCode = code;
    info.ErrorMessage = message;
    return info;
}

// "1.1" of "HTTP/1.1 200 OK", "1" of HTTP/1.0, as curl writes them.
std::string replyVersion(const std::string &statusLine)
{
    if (!statusLine.starts_with("HTTP/"))
        return "0";
    const std::string version = statusLine.substr(5, statusLine.find(' ') - 5);
    return version == "1.0" ? "1" : version;
}

// An international host name as the address gave it, where the client put
// its ASCII form: curl's %{url_effective} shows the name as typed.
std::string givenHostName(std::string effective, const std::string &given)
{
    const size_t scheme = given.find("://");
    if (scheme == std::string::npos)
        return effective;
    size_t start = scheme + 3;
    const size_t end = std::min(given.find_first_of("/?#", start), given.size());
    const size_t at = given.rfind('@', end - 1);
    if (at != std::string::npos && at >= start)
        start = at + 1;
    const std::string host = given.substr(start, std::min(given.find(':', start), end) - start);
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return effective;
    std::string ascii;
    try {
        ascii = asciiHostName(host);
    } catch (const EInvalidHostName &) {
        return effective;
    }
    const size_t from = effective.find("://");
    if (from == std::string::npos)
        return effective;
    const size_t hostEnd = std::min(effective.find_first_of(":/?#", from + 3), effective.size());
    if (LowerCase(effective.substr(from + 3, hostEnd - from - 3)) == LowerCase(ascii))
        effective.replace(from + 3, hostEnd - from - 3, host);
    return effective;
}

TTransferInfo transferInfo(const TFetch &http, const TSettings &s, int code, const std::string &message)
{
    TTransferInfo info = settingsInfo(s, code, message);
    if (!http.EffectiveUrl.empty())
        info.UrlEffective = http.EffectiveUrl;
    if (!http.LastMethod.empty())
        info.Method = http.LastMethod;
    info.Referer = http.LastReferer;
    info.NumConnects = http.NumConnects;
    info.SizeRequest = http.RequestBytes;
    const bool replied = !http.StatusLine.empty();
    // A document outside -z's condition counts as not modified, as curl tells it.
    info.ResponseCode = !replied ? 0 : http.TimeConditionUnmet ? 304 : http.ReplyNumber;
    if (replied) {
        info.HttpVersion = replyVersion(http.StatusLine);
        if (info.ResponseCode >= 300 && info.ResponseCode <= 399)
            info.RedirectUrl = redirectTarget(info.UrlEffective, http.RedirectLocation);
    }
    if (http.Phase > TFetch::TPhase::Connect) {
        // The address connected to, of either family: RemoteAddress holds
        // IPv4 alone.
        info.RemoteIp = http.PeerAddress;
        info.RemotePort = http.Proxy.empty() ? http.Port : http.ProxyPort;
        info.LocalIp = http.LocalAddress;
        info.LocalPort = http.LocalPort;
        info.Scheme = UpperCase(info.UrlEffective.substr(0, info.UrlEffective.find(':')));
    }
    info.UrlEffective = givenHostName(info.UrlEffective, s.Url);
    // The redirect refused under --max-redirs is not one followed.
    info.NumRedirects = http.TooManyRedirects ? std::max(s.MaxRedirs, 0) : http.RedirectCount;
    info.Header = http.LastHeader;
    info.SizeHeader = http.HeaderBytes;
    info.SizeDownload = http.Received;
    info.SizeUpload = !replied ? 0 : s.UploadStdin ? http.UploadedBytes : s.UploadSize;
    info.TimeNamelookup = http.TimeNamelookup;
    info.TimeConnect = http.TimeConnect;
    info.TimeAppconnect = http.TimeAppconnect;
    info.TimeStarttransfer = http.TimeStarttransfer;
    info.TimeTotal = http.Elapsed();
    return info;
}

bool writeAll(int fd, const std::string &text)
{
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// -w's text where the format sends it (standard output unless it says
// otherwise); gives the exit code, which a write that fails turns to 23 when
// it was 0. A file that cannot be written gets a warning, and its text goes
// to standard output so that nothing is lost.
int writeOut(const TSettings &s, const TTransferInfo &info)
{
    std::vector<std::string> warnings;
    const std::vector<TWriteOutPiece> pieces = writeOutPieces(*s.WriteOut, info, warnings);
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "httpget: %s\n", warning.c_str());
    bool ok = true;
    for (const TWriteOutPiece &piece : pieces) {
        switch (piece.Target) {
        case TWriteOutPiece::TTarget::Stdout:
            ok = writeAll(STDOUT_FILENO, piece.Text) && ok;
            break;
        case TWriteOutPiece::TTarget::Stderr:
            (void)writeAll(STDERR_FILENO, piece.Text);
            break;
        case TWriteOutPiece::TTarget::File: {
            std::FILE *file = std::fopen(piece.File.c_str(), piece.Append ? "ab" : "wb");
            bool written =
                file && std::fwrite(piece.Text.data(), 1, piece.Text.size(), file) == piece.Text.size();
            written = file && std::fclose(file) == 0 && written;
            if (!written) {
                std::fprintf(stderr,
                             "httpget: warning: -w: cannot write %s (%s); its text goes to standard output\n",
                             shownText(piece.File).c_str(), std::strerror(errno));
                ok = writeAll(STDOUT_FILENO, piece.Text) && ok;
            }
            break;
        }
        }
    }
    return !ok && info.ExitCode == ExitOk ? ExitWriteError : info.ExitCode;
}

// The connection a transfer leaves open goes to kept, for the next one.
void keepConnection(TFetch &http, TKeptConnection &kept)
{
    if (!http.ConnectionKept())
        return;
    http.TellKept();
    try {
        if (!kept.Holder)
            kept.Holder = std::make_unique<TNMHTTP>(nullptr);
        kept.Holder->TakeKeptConnection(http);
        kept.Number = http.ConnectionNumber;
    } catch (const Exception &) {
        // Without a holder the connection closes with this transfer.
    }
}

// What a try did to its output file, so that a retry takes back only that.
struct TTry {
    std::string File;   // the output file, empty for standard output
    bool Wrote = false; // the try opened it (a try without -C empties it then)
    int64_t SizeBefore = 0;
    // No body went out, only what -i wrote of the header: kept, as curl
    // keeps it, and the next try writes after it.
    bool HeaderOnly = false;
    bool AppendOutput = false; // set by the caller: the try before kept its header
};

// One try at the address, with the settings of the whole run.
int transfer(TSettings s, const TRetryCheck &retryCheck, TTry &attempt, TKeptConnection &kept)
{
    try {
        prepare(s);
    } catch (const TFailure &f) {
        // As curl: -s keeps the message back, and -w still tells of the
        // address (http_code 000).
        const int code = s.Silent && !s.ShowError ? f.Code : reportFailure(f);
        return s.WriteOut ? writeOut(s, settingsInfo(s, code, shownText(f.Message))) : code;
    }
    if (isRegularFile(s.OutFile)) {
        attempt.File = s.OutFile;
        attempt.SizeBefore = fileSize(s.OutFile);
    }

    const bool quiet = s.Silent && !s.ShowError;
    TOutput out(s.OutFile);
    out.Append = s.ResumeFrom > 0 || attempt.AppendOutput;
    std::optional<TOutput> dump;
    if (!s.DumpHeader.empty()) {
        dump.emplace(s.DumpHeader);
        dump->Append = s.DumpAppend;
    }
    const bool bodyOnTerminal = out.ToStdout() && ::isatty(STDOUT_FILENO);
    // What curl looks at: the first block it is handed, 16 KiB at most.
    if (bodyOnTerminal && s.OutFile.empty())
        out.RefuseBinaryWithin = 16384;
    TMeter meter(!s.Silent && !s.Verbose && !s.TraceStatus && ::isatty(STDERR_FILENO) && !bodyOnTerminal);
    meter.Bar = s.ProgressBar;
    std::optional<TTraceWriter> trace;
    if (!s.TraceFile.empty()) {
        trace.emplace(s.TraceFile, s.TraceAscii);
        if (!trace->Ok()) {
            std::fprintf(stderr, "httpget: cannot write the trace to %s: %s\n", s.TraceFile.c_str(),
                         std::strerror(errno));
            return ExitWriteError;
        }
    }
    // Made before anything is sent, and empty when no reply has an ETag.
    std::optional<TOutput> etags;
    if (!s.EtagSave.empty()) {
        etags.emplace(s.EtagSave);
        try {
            etags->Open();
        } catch (const TFailure &f) {
            if (!quiet)
                std::fprintf(stderr, "httpget: %s\n", f.Message.c_str());
            return ExitReadError;
        }
    }
    TFetch http(s, out, dump ? &*dump : nullptr, meter);
    http.TraceTo = trace ? &*trace : nullptr;
    http.EtagTo = etags ? &*etags : nullptr;
    http.Started.start();

    int code = ExitOk;
    std::string message;
    try {
        configure(http, s, quiet);
        if (kept.Holder && kept.Holder->ConnectionKept()) {
            http.TakeKeptConnection(*kept.Holder);
            http.ConnectionNumber = kept.Number;
        }
        run(http, s);
    } catch (const TFailure &f) {
        code = f.Code;
        message = f.Message;
    } catch (const Exception &e) {
        const TFailure f = classify(http, s, e);
        code = f.Code;
        message = f.Message;
    }
    keepConnection(http, kept);
    // The net under the quoting sites: a server's text in a client message
    // (a reply's HTTP version, its Transfer-Encoding) reaches neither the
    // terminal nor -w's %{errormsg} raw. Text already shown passes unchanged.
    message = shownText(message);
    meter.Finish();
    s.OutFile = out.Name(); // -J may have named it after the reply
    attempt.Wrote = out.Opened();
    attempt.HeaderOnly = http.BodyWritten == 0;
    if (attempt.Wrote && attempt.File.empty() && isRegularFile(s.OutFile))
        attempt.File = s.OutFile; // made by this try
    if (retryCheck && retryCheck(code, http.StatusLine.empty() ? 0 : http.ReplyNumber,
                                 headerValue(http.LastHeader, "retry-after")))
        return code;
    if (code != ExitOk && !quiet)
        std::fprintf(stderr, "httpget: %s\n", message.c_str());
    if (s.ExtraOutputs && !s.Silent)
        std::fputs("Warning: Got more output options than URLs\n", stderr);
    if (s.WriteOut)
        code = writeOut(s, transferInfo(http, s, code, message));
    return code;
}

} // namespace

// A transient failure is tried again after a wait. A try takes back only
// what it wrote itself: the bytes it put in the output file, or, without -C,
// the file it emptied. Under -C - it keeps what it appended, and the next try
// resumes from the file's new length.
TKeptConnection::TKeptConnection() = default;
TKeptConnection::~TKeptConnection() = default;

int transferWithRetries(const TSettings &s, TKeptConnection &kept)
{
    QElapsedTimer since;
    since.start();
    bool keptHeader = false;
    for (int retry = 1;; ++retry) {
        int64_t wait = -1;
        const TRetryCheck check = [&](int exitCode, int httpCode, const std::string &retryAfter) {
            if (retry > s.Retry.Tries || !isTransient(exitCode, httpCode))
                return false;
            wait = retryWaitMs(s.Retry, retry, retryAfter, since.elapsed(), std::time(nullptr));
            if (wait == RetryAfterPastLimit && !s.Silent)
                std::fprintf(stderr,
                             "httpget: warning: the reply's Retry-After (%s) ends past --retry-max-time: "
                             "no retry\n",
                             shownText(retryAfter).c_str());
            if (wait < 0)
                return false;
            // A warning, not an error: -S does not bring it back under -s, as in curl.
            if (!s.Silent)
                std::fprintf(stderr, "httpget: warning: %s; will retry in %g seconds, %d %s left\n",
                             exitCode != ExitOk && exitCode != ExitHttpError
                                 ? ("exit code " + std::to_string(exitCode)).c_str()
                                 : ("reply " + std::to_string(httpCode)).c_str(),
                             static_cast<double>(wait) / 1000, s.Retry.Tries - retry + 1,
                             s.Retry.Tries - retry + 1 == 1 ? "retry" : "retries");
            return true;
        };
        TTry attempt;
        attempt.AppendOutput = keptHeader;
        const int code = transfer(s, s.Retry.Tries > 0 ? check : TRetryCheck(), attempt, kept);
        if (wait < 0)
            return code;
        const bool resumesFromEnd = s.ContinueAt && *s.ContinueAt < 0;
        keptHeader = keptHeader || (attempt.Wrote && attempt.HeaderOnly);
        if (attempt.Wrote && !attempt.HeaderOnly && !attempt.File.empty() && !resumesFromEnd) {
            (void)!::truncate(attempt.File.c_str(), s.ContinueAt ? attempt.SizeBefore : 0);
            keptHeader = false;
        }
        waitMs(wait);
    }
}
