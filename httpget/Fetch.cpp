#include "httpget/Fetch.h"

#include "http/HttpRules.h"
#include "httpget/Compression.h"
#include "httpget/CookieJar.h"
#include "httpget/Credentials.h"
#include "httpget/HeaderName.h"
#include "httpget/LocalFiles.h"
#include "httpget/Meter.h"
#include "httpget/Options.h"
#include "httpget/Output.h"
#include "httpget/TimeCond.h"
#include "httpget/Trace.h"
#include "httpget/WriteOut.h"
#include "platform/Classes.h"
#include "platform/Messages.h"
#include "socket/HostName.h"
#include "socket/Psock.h"
#include "text/Decimal.h"
#include "text/Shown.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace
{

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
    return LowerCase(line.substr(0, line.find_first_of(":;")));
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

// The first byte of a reply's Content-Range ("bytes 20-33/34"), or -1.
int64_t rangeStart(const std::string &header)
{
    const std::string value = headerValue(header, "content-range");
    if (LowerCase(value.substr(0, 6)) != "bytes ")
        return -1;
    const size_t first = value.find_first_not_of(' ', 6);
    size_t digits = 0;
    const std::optional<uint64_t> start =
        first == std::string::npos ? std::nullopt : parseDecimal(value.substr(first), INT64_MAX, &digits);
    return start && digits > 0 && value.substr(first + digits).starts_with('-') ? static_cast<int64_t>(*start)
                                                                                : -1;
}

// Connections made in this run, which numbers them.
int connectionsMade = 0;

std::string secondsText(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(ms) / 1000.0);
    return text;
}

} // namespace

TLimit::TLimit(std::function<void()> reached) : FReached(std::move(reached))
{
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (FDeadline.hasExpired())
            FReached();
        else
            Arm();
    });
}

void TLimit::Start(int64_t ms)
{
    FDeadline.setRemainingTime(ms);
    Arm();
}

void TLimit::Arm()
{
    FTimer.start(static_cast<int>(std::min<int64_t>(FDeadline.remainingTime(), INT32_MAX)));
}

TFetch::TFetch(const TSettings &s, TOutput &out, TOutput *dump, TMeter &meter)
    : TNMHTTP(nullptr), FSettings(s), FOut(out), FDump(dump), FMeter(meter), FConnectTimer([this] {
          ConnectTimeReached = true;
          Abort();
      })
{
    // Each block of the body is handed on as it arrives and kept
    // nowhere, so memory stays the same for a body of any size.
    OnBodyData = [this](const char *data, size_t size) {
        Deliver(data, size);
        return true;
    };
    // Trailer lines follow the body with -i and the header with -D, as curl
    // writes them: each ends in CR LF, whichever end the server gave it.
    OnTrailer = [this](const std::string &received) {
        std::string lines;
        for (const std::string &line : headerLines(received))
            lines += withoutTrailingBreaks(line) + "\r\n";
        if (FSettings.Include && FShowBody)
            FOut.Write(lines);
        if (FDump)
            FDump->Write(lines);
    };
    OnHostResolved = [this](TComponent *) { TimeNamelookup = Elapsed(); };
    OnRetryFresh = [this](TObject *) {
        RequestBytes -= FLastRequestBytes;
        const std::string line = "Connection died, retrying a fresh connect (retry count: 1)";
        if (FSettings.Verbose)
            std::fprintf(stderr, "* %s\n", line.c_str());
        if (TraceTo)
            TraceTo->Info(line);
    };
    OnReuse = [this](TObject *) {
        std::string line = "Re-using existing connection #";
        line += std::to_string(ConnectionNumber);
        line += " with host ";
        line += ConnectionHost();
        if (FSettings.Verbose)
            std::fprintf(stderr, "* %s\n", line.c_str());
        if (TraceTo)
            TraceTo->Info(line);
    };
    OnRedirect = [this](bool &handled) {
        if (!FFollowing) {
            handled = true;
            return;
        }
        if (++RedirectCount > FSettings.MaxRedirs) {
            TooManyRedirects = true;
            handled = true;
        } else if (FSettings.AutoReferer) {
            // The address just answered, without its credentials or fragment, as curl sends it.
            HeaderInfo()->Referer = EffectiveUrl;
        }
        // curl tells of the connection left open after each hop too.
        if (!handled && ConnectionKept())
            TellKept();
    };
}

void TFetch::TellKept() const
{
    std::string line = "Connection #";
    line += std::to_string(ConnectionNumber);
    line += " to host ";
    line += ConnectionHost();
    line += " left intact";
    if (FSettings.Verbose)
        std::fprintf(stderr, "* %s\n", line.c_str());
    if (TraceTo)
        TraceTo->Info(line);
}

TFetch::~TFetch() = default;

double TFetch::Elapsed() const
{
    return Started.isValid() ? static_cast<double>(Started.nsecsElapsed()) / 1e9 : 0;
}

std::string TFetch::Server() const
{
    return Host + " port " + std::to_string(Port);
}

std::string TFetch::CookieHost() const
{
    if (!MaySendLine("host"))
        return Host;
    for (const std::string &header : FSettings.Headers) {
        if (nameOf(header) != "host")
            continue;
        // The first -H Host counts, as for the line itself; its port is no
        // part of a cookie's scope.
        std::string value = header.substr(header.find_first_of(":;") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (value.starts_with("[")) {
            const size_t close = value.find(']');
            value = close == std::string::npos ? std::string() : value.substr(1, close - 1);
        } else if (value.find(':') == value.rfind(':')) {
            value = value.substr(0, value.find(':'));
        }
        return value.empty() ? Host : value;
    }
    return Host;
}

std::string TFetch::ConnectionHost() const
{
    return Proxy.empty() ? Host : Proxy;
}

std::string TFetch::Where() const
{
    return Proxy.empty() ? Host + " port " + std::to_string(Port)
                         : "proxy " + Proxy + " port " + std::to_string(ProxyPort);
}

void TFetch::ParseURL()
{
    Phase = TPhase::Address;
    CheckCancel();
    TNMHTTP::ParseURL();
    // The client has made the address absolute, without credentials.
    EffectiveUrl = RequestURL;
}

void TFetch::BuildRequest()
{
    Phase = TPhase::Build;
    TNMHTTP::BuildRequest();
    // Before -H's lines, which may replace it.
    if (FSettings.TimeCondition)
        RequestLines->Add(
            std::string(FSettings.TimeCondition->Older ? "If-Unmodified-Since: " : "If-Modified-Since: ") +
            httpDate(FSettings.TimeCondition->Seconds));
    ApplyHeaders();
    // The client sends no password that is empty; curl does, to where the
    // client's own origin rule lets credentials go.
    if (!FSettings.UserId.empty() && FSettings.Password.empty() && CredentialsAllowed())
        RequestLines->SetFieldValue("Authorization", "Basic " + base64(FSettings.UserId + ":"));
    CurlOrder();
}

void TFetch::CurlOrder()
{
    // curl's order of the lines it makes; a line of -H goes with the other
    // -H lines in their order (after the lines of no rank here), except Host,
    // which stays first. Servers and scripts that compare requests see ours
    // as curl's.
    static const std::pair<const char *, int> Ranks[] = {
        {"host", 1},
        {"proxy-authorization", 2},
        {"authorization", 3},
        {"range", 4},
        {"user-agent", 5},
        {"accept", 6},
        {"accept-encoding", 7},
        {"referer", 8},
        {"proxy-connection", 9},
        {"cookie", 10},
        {"if-modified-since", 11},
        {"if-unmodified-since", 11},
        {"content-length", 13},
        {"content-type", 14},
        {"expect", 15},
    };
    const auto typed = [this](const std::string &name) -> int {
        const std::vector<std::string> &implied = FSettings.ImpliedHeaders;
        if (std::find(implied.begin(), implied.end(), name) != implied.end())
            return -1;
        for (size_t i = 0; i < FSettings.Headers.size(); ++i)
            if (nameOf(FSettings.Headers[i]) == name)
                return static_cast<int>(i);
        return -1;
    };
    const size_t first = *requestKind(Command).Method ? 1 : 0;
    struct TRanked {
        int Rank;
        int Typed;
        std::string Line;
    };
    std::vector<TRanked> lines;
    for (int i = static_cast<int>(first); i < RequestLines->Count(); ++i) {
        const std::string line = RequestLines->Get(i);
        const std::string name = nameOf(line);
        int rank = 12;
        for (const auto &[known, r] : Ranks)
            if (name == known)
                rank = r;
        const int at = typed(name);
        if (at >= 0 && name != "host")
            rank = 12;
        lines.push_back({rank, rank == 12 ? at : -1, line});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const TRanked &a, const TRanked &b) {
        return a.Rank != b.Rank ? a.Rank < b.Rank : a.Typed < b.Typed;
    });
    const std::string requestLine = first ? RequestLines->Get(0) : std::string();
    RequestLines->Clear();
    if (first)
        RequestLines->Add(requestLine);
    for (const TRanked &line : lines)
        RequestLines->Add(line.Line);
}

void TFetch::Connect()
{
    Phase = TPhase::Connect;
    CheckCancel();
    if (FSettings.Verbose)
        std::fprintf(stderr, "* Connecting to %s\n", Where().c_str());
    if (TraceTo)
        TraceTo->Info("Connecting to " + Where());
    // The connect time limit goes on over the proxy's tunnel and the TLS
    // handshake: it ends when the request is sent or the connection closes.
    if (FSettings.ConnectTimeoutMs > 0)
        FConnectTimer.Start(FSettings.ConnectTimeoutMs);
    TimeNamelookup = Elapsed();
    TNMHTTP::Connect();
    ++NumConnects;
    ConnectionNumber = connectionsMade++;
    TimeConnect = Elapsed();
    TimeAppconnect = 0;
}

void TFetch::Disconnect()
{
    FConnectTimer.Stop();
    TNMHTTP::Disconnect();
}

void TFetch::SendRequest()
{
    FConnectTimer.Stop();
    Phase = TPhase::Send;
    // The proxy's answer to CONNECT is a reply header too: curl writes it
    // before the server's under -i and -D, and shows it under -v.
    if (!TunnelReply.empty()) {
        if (FSettings.Include || FSettings.HeadOnly)
            FOut.Write(TunnelReply);
        if (FDump)
            FDump->Write(TunnelReply);
        if (FSettings.Verbose)
            for (const std::string &line : headerLines(TunnelReply))
                std::fprintf(stderr, "< %s\n", shownText(withoutTrailingBreaks(line)).c_str());
    }
    if (EffectiveUrl.starts_with("https:"))
        TimeAppconnect = Elapsed();
    const bool body = requestKind(Command).CarriesBody;
    FLastRequestBytes = static_cast<int64_t>(RequestLines->Text().size()) + 2 +
                        (!body            ? 0
                         : OutputFileMode ? fileSize(SendData)
                                          : static_cast<int64_t>(SendData.size()));
    RequestBytes += FLastRequestBytes;
    if (*requestKind(Command).Method && RequestLines->Count() > 0) {
        const std::string line = RequestLines->Get(0);
        LastMethod = line.substr(0, line.find(' '));
    }
    LastReferer = headerValue(RequestLines->Text(), "referer");
    if (TraceTo) {
        std::string lines;
        for (int i = 0; i < RequestLines->Count(); ++i)
            lines += RequestLines->Get(i) + "\r\n";
        TraceTo->SendHeader(lines + "\r\n");
        if (!FSettings.DataFile.empty())
            TraceTo->Info("the data is sent from " + FSettings.DataFile);
        else if (!SendData.empty() && !requestKind(Command).TargetField)
            TraceTo->SendData(SendData);
    }
    if (FSettings.Verbose) {
        for (int i = 0; i < RequestLines->Count(); ++i)
            std::fprintf(stderr, "> %s\n", withoutSecret(RequestLines->Get(i)).c_str());
        std::fputs(">\n", stderr);
    }
    // --limit-rate paces an upload from a file too, block by block as it
    // leaves; the last block is not waited after.
    if (FSettings.LimitRate > 0 && body && (OutputFileMode || OnBodySource)) {
        FSentBefore = static_cast<uint32_t>(BytesSent);
        FUploadClock.start();
        // A stream's end is not known ahead: every block is waited after.
        const int64_t size = OnBodySource ? INT64_MAX : fileSize(SendData);
        OnPacketSent = [this, size](TObject *) {
            const int64_t sent = static_cast<uint32_t>(BytesSent) - FSentBefore;
            if (sent < size)
                WaitForRate(sent, FUploadClock);
        };
    }
    struct TPacing {
        TNotifyEvent &Event;
        ~TPacing() { Event = nullptr; }
    } pacing{OnPacketSent};
    TNMHTTP::SendRequest();
}

void TFetch::ReadResponseHeader()
{
    Phase = TPhase::Header;
    try {
        TNMHTTP::ReadResponseHeader();
    } catch (const EWeirdReply &) {
        // The lines before the weird one are shown, as curl shows them.
        const std::string partial = OutputFileMode ? readLocal(Header) : Header;
        if (FSettings.Include || FSettings.HeadOnly)
            FOut.Write(partial);
        if (FDump)
            FDump->Write(partial);
        throw;
    }
    const std::string header = OutputFileMode ? readLocal(Header) : Header;
    if (header.empty())
        throw TFailure{ExitEmptyReply, Where() + " closed the connection without a reply"};
    // Before the redirect step, so that the next hop is sent what this one set.
    if (FSettings.Jar)
        FSettings.Jar->TakeReply(SetCookies, {CookieHost(), RequestPath, EffectiveUrl.starts_with("https:")},
                                 std::time(nullptr));
    StatusLine = withoutTrailingBreaks(header.substr(0, header.find('\n')));
    LastHeader = header;
    HeaderBytes += static_cast<int64_t>(header.size());
    if (TraceTo)
        for (const std::string &line : headerLines(header))
            TraceTo->ReceiveHeader(line);
    TimeStarttransfer = Elapsed();
    if (FSettings.Verbose)
        for (const std::string &line : headerLines(header))
            std::fprintf(stderr, "< %s\n", withoutTrailingBreaks(line).c_str());
    // -D - with -i: curl writes each line twice in a row, once for either.
    bool dumpPending =
        FDump && FDump->ToStdout() && FOut.ToStdout() && (FSettings.Include || FSettings.HeadOnly);
    if (FDump && !dumpPending)
        FDump->Write(header);
    const auto show = [&](bool include) {
        if (dumpPending && include) {
            for (const std::string &line : headerLines(header))
                FOut.Write(line + line);
        } else {
            if (dumpPending)
                FDump->Write(header);
            if (include)
                FOut.Write(header);
        }
        dumpPending = false;
    };
    if (EtagTo)
        for (const std::string &line : headerLines(header)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos || LowerCase(line.substr(0, colon)) != "etag")
                continue;
            // A blank ETag is none, as curl leaves it out (its case 347).
            const std::string etag = trimmed(withoutTrailingBreaks(line.substr(colon + 1)));
            if (!etag.empty())
                EtagTo->Write(etag + "\n");
        }

    // A 417 to the wait for a 100: the client asks again without it. curl
    // shows this header with -i, never its body.
    if (ExpectRefused) {
        show(FSettings.Include || FSettings.HeadOnly);
        FShowBody = false;
        Expected = ExpectedLength;
        Received = 0;
        FDecoder.reset();
        Phase = TPhase::Body;
        return;
    }
    const int code = ReplyNumber;
    // What the client follows by itself under today's rules.
    FFollowing = FSettings.Follow && isFollowedRedirect(code, !RedirectLocation.empty());
    const bool resuming = FSettings.ResumeFrom > 0 && !FFollowing;
    // 416 says the range starts at or past the end: the file is complete.
    // -f lets it pass as curl does; --fail-with-body does not.
    FResumeComplete = resuming && code == 416 && !FSettings.FailWithBody;
    if (resuming && code == 416 && FSettings.FailWithBody) {
        show(false);
        throw TFailure{ExitHttpError, Where() + " answered " + shownText(StatusLine)};
    }
    if (FSettings.Fail && code >= 400 && !FResumeComplete) {
        // -i still writes the header of the reply that fails, as curl.
        show(FSettings.Include && !FFollowing);
        throw TFailure{ExitHttpError, Where() + " answered " + shownText(StatusLine)};
    }
    // A whole body of just the size already held means the file is complete too.
    FResumeComplete = FResumeComplete || (resuming && code == 200 && ExpectedLength == FSettings.ResumeFrom);
    // Only the rest of the file goes after it: an error page, a redirect
    // or another range would make a file that never was.
    // A 200 whose Content-Range starts at the point asked for is the rest too,
    // as curl takes it (its case 188).
    if (resuming && !FResumeComplete &&
        ((code != 206 && code != 200) || rangeStart(header) != FSettings.ResumeFrom)) {
        show(false);
        throw TFailure{ExitRangeError, Where() + " does not resume at byte " +
                                           std::to_string(FSettings.ResumeFrom) + " (" +
                                           shownText(StatusLine) + "); " +
                                           (FSettings.OutFile.empty() ? "the output" : FSettings.OutFile) +
                                           " is left as it was"};
    }
    show(FSettings.Include || FSettings.HeadOnly);
    FShowBody = !FFollowing && !FSettings.HeadOnly && !FResumeComplete;
    // A server that ignores the condition sends the document anyway; its
    // Last-Modified tells, as curl reads it.
    if (FSettings.TimeCondition && !FFollowing &&
        (code == 304 || (code >= 200 && code <= 299 &&
                         outsideCondition(*FSettings.TimeCondition, headerValue(header, "last-modified"))))) {
        TimeConditionUnmet = true;
        FShowBody = false;
        if (FSettings.Verbose && code != 304)
            std::fputs("* The requested document is not new enough\n", stderr);
    }
    // The copy held is still good: --etag-compare leaves it as it is.
    if (code == 304 && !FSettings.EtagCompare.empty())
        FShowBody = false;
    if (FShowBody && FSettings.RemoteName && FSettings.RemoteHeaderName)
        if (const auto name = dispositionName(headerValue(header, "content-disposition")))
            FOut.UseServerName(*name);
    Expected = ExpectedLength;
    // Before the output is opened: nothing of a body too large is written.
    // A length past 64 bits (curl case 393) is larger than any limit, though
    // the client reads such a body until the close.
    size_t lengthDigits = 0;
    const std::string length = headerValue(header, "content-length");
    const bool lengthTooLarge =
        !parseDecimal(length, INT64_MAX, &lengthDigits) && lengthDigits > 0 && lengthDigits == length.size();
    if (FShowBody && FSettings.MaxFileSize > 0 && (Expected > FSettings.MaxFileSize || lengthTooLarge))
        throw TFailure{ExitFileTooLarge, Where() + " announced " + shownText(length) +
                                             " bytes, more than --max-filesize " +
                                             std::to_string(FSettings.MaxFileSize)};
    FBodyClock.start();
    Received = 0;
    FDecoder.reset();
    if (FSettings.Compressed && !FSettings.Raw && FShowBody) {
        TBodyDecoder::TChoice choice =
            TBodyDecoder::ForEncodings(headerValues(header, "content-encoding"),
                                       [this](const char *data, size_t size) { FOut.Write(data, size); });
        if (!choice.Unknown.empty())
            throw TFailure{ExitBadEncoding, "unrecognized content encoding '" + shownText(choice.Unknown) +
                                                "' from " + Where()};
        if (choice.TooMany)
            throw TFailure{ExitBadEncoding, Where() + " sent more than " +
                                                std::to_string(TBodyDecoder::MaxCodings) +
                                                " content encodings; the body is not decoded"};
        FDecoder = std::move(choice.Decoder);
    }
    if (FShowBody) {
        FOut.Open();
        FMeter.Begin(Expected);
    }
    Phase = TPhase::Body;
}

void TFetch::Deliver(const char *data, size_t size)
{
    Received += static_cast<int64_t>(size);
    // A body without a length stops at the limit too: the block that
    // crosses it is not written.
    if (FShowBody && FSettings.MaxFileSize > 0 && Received > FSettings.MaxFileSize)
        throw TFailure{ExitFileTooLarge, "the body from " + Where() + " grew past --max-filesize " +
                                             std::to_string(FSettings.MaxFileSize) + " bytes"};
    if (TraceTo)
        TraceTo->ReceiveData(data, size);
    if (!FShowBody)
        return;
    BodyWritten += static_cast<int64_t>(size);
    if (!FDecoder)
        FOut.Write(data, size);
    else if (!FDecoder->Feed(data, size))
        throw TFailure{ExitBadEncoding,
                       "the body from " + Where() + " does not decode: " + FDecoder->Error()};
    FMeter.Add(size);
    if (FSettings.LimitRate > 0)
        Pace();
}

void TFetch::Pace()
{
    // The wait holds back the next read: after the last byte of a body of
    // known length there is none.
    if (Expected >= 0 && Received >= Expected)
        return;
    WaitForRate(Received, FBodyClock);
}

void TFetch::WaitForRate(int64_t bytes, const QElapsedTimer &clock)
{
    const int64_t dueMs = bytes * 1000 / FSettings.LimitRate;
    const int64_t waitMs = dueMs - clock.elapsed();
    if (waitMs <= 0)
        return;
    // The message loop sleeps until the timer fires; -m's timer still
    // reaches Abort, which ends the wait.
    bool due = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&due] { due = true; });
    timer.start(static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)));
    while (!due && !FAborted)
        platform::WaitMessage();
    if (FAborted)
        throw EAbortError("Time limit reached");
}

void TFetch::Abort()
{
    FAborted = true;
    TNMHTTP::Abort();
}

// The time limit may strike between two waits of the client, where its
// cancel would be forgotten by the next connect.
void TFetch::CheckCancel() const
{
    if (MaxTimeReached)
        throw EAbortError("Time limit reached");
}

// A line of -H takes the place of the composed line of that name (the
// first one; others of the name go), "Name:" only removes it, and a name
// the request does not carry is added at the end.
void TFetch::ApplyHeaders()
{
    if (FSettings.Headers.empty())
        return;
    std::vector<std::optional<std::string>> lines;
    for (int i = 0; i < RequestLines->Count(); ++i)
        lines.emplace_back(RequestLines->Get(i));
    const size_t composed = lines.size();
    const size_t first = *requestKind(Command).Method ? 1 : 0; // the request line is no header
    std::vector<bool> taken(composed, false);
    bool hostGiven = false;
    for (const std::string &header : FSettings.Headers) {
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

std::string shortBody(const TFetch &http)
{
    if (http.Expected < 0)
        return "the chunked body from " + http.Where() + " ended before its last chunk";
    return "the body from " + http.Where() + " ended after " + std::to_string(http.Received) + " of " +
           std::to_string(http.Expected) + " bytes";
}

// The kind of failure is the exception's type; where a socket error arose
// (connect, send or receive) tells its exit code apart.
TFailure classify(const TFetch &http, const TSettings &s, const Exception &e)
{
    using TPhase = TFetch::TPhase;
    const std::string &m = e.Message;
    const auto limit = [&](const std::string &doing) {
        const std::string which = http.ConnectTimeReached
                                      ? "--connect-timeout " + secondsText(s.ConnectTimeoutMs)
                                      : "-m " + secondsText(s.MaxTimeMs);
        return TFailure{ExitTimeLimit,
                        "time limit (" + which + " s) reached while " + doing + " " + http.Where()};
    };
    // Addresses fail where they are read: the caller's, or a redirect's
    // after its reply.
    if (dynamic_cast<const EMalformedAddress *>(&e) || dynamic_cast<const EInvalidHostName *>(&e))
        return {ExitMalformedAddress, m};
    if (dynamic_cast<const EHttpsNotAllowed *>(&e))
        return {ExitUnsupportedProtocol, m + ": " + shownAddress(http.RequestURL)};
    if (dynamic_cast<const EUnsupportedScheme *>(&e))
        return {ExitUnsupportedProtocol, m};
    if (dynamic_cast<const ETooManyRedirects *>(&e))
        return {ExitTooManyRedirects, "too many redirects, the last to " + shownAddress(http.EffectiveUrl)};
    if (http.MaxTimeReached || http.ConnectTimeReached) {
        switch (http.Phase) {
        case TPhase::Address:
        case TPhase::Build:
            return limit("going on to");
        case TPhase::Connect:
            return limit(dynamic_cast<const ELookupTimedOut *>(&e) ||
                                 dynamic_cast<const ELookupCanceled *>(&e)
                             ? "looking up"
                             : "connecting to");
        case TPhase::Send:
            return limit("sending to");
        case TPhase::Header:
        case TPhase::Body:
            return limit("receiving from");
        }
    }
    if (dynamic_cast<const ETimedOut *>(&e))
        return {ExitTimeLimit, "connection to " + http.Where() + " timed out: " + m};
    // The certificate and the handshake are the server's, also through a tunnel.
    if (dynamic_cast<const ECertificateError *>(&e))
        return {ExitCertificate, "certificate of " + http.Server() + " not accepted: " + m};
    if (dynamic_cast<const ETlsError *>(&e))
        return {ExitTlsHandshake, "TLS handshake with " + http.Server() + " failed: " + m};
    if (dynamic_cast<const ETunnelRefused *>(&e))
        return {ExitReceiveError, m};
    if (dynamic_cast<const ELookupError *>(&e)) {
        if (!http.Proxy.empty())
            return {ExitBadProxy, "could not resolve proxy " + http.Proxy + ": " + m};
        return {ExitHostNotFound, "could not resolve host " + http.Host + ": " + m};
    }
    if (dynamic_cast<const ENotHttpReply *>(&e) || dynamic_cast<const EWeirdReply *>(&e))
        return {dynamic_cast<const ENotHttpReply *>(&e) ? ExitUnsupportedProtocol : ExitWeirdReply,
                "bad reply from " + http.Where() + ": " + m};
    if (dynamic_cast<const EHeaderTooLarge *>(&e) || dynamic_cast<const EBadChunk *>(&e))
        return {ExitReceiveError, "bad reply from " + http.Where() + ": " + m};
    if (dynamic_cast<const EUnframedBody *>(&e))
        return {ExitUploadFailed, "Chunky upload is not supported by HTTP 1.0"};
    if (dynamic_cast<const EBodySpent *>(&e))
        return {ExitRewindFailed,
                "the upload from standard input cannot be sent again to " + shownAddress(http.RequestURL)};
    if (dynamic_cast<const EUnsupportedEncoding *>(&e))
        return {ExitBadEncoding, "bad reply from " + http.Where() + ": " + m + " (--raw takes it as it is)"};
    if (dynamic_cast<const EIncompleteBody *>(&e))
        return {ExitShortBody, shortBody(http)};
    switch (http.Phase) {
    case TPhase::Address:
        return {ExitMalformedAddress, "malformed address " + shownAddress(http.RequestURL) + ": " + m};
    case TPhase::Build:
        return {ExitReadError, "cannot read the data for " + shownAddress(http.RequestURL) + ": " + m};
    case TPhase::Connect:
        return {ExitConnectFailed, "connection to " + http.Where() + " failed: " + m};
    case TPhase::Send:
        return {ExitSendError, "sending to " + http.Where() + " failed: " + m};
    case TPhase::Header:
    case TPhase::Body:
        if (dynamic_cast<const EAbortError *>(&e))
            return limit("receiving from");
        // The sockets layer reads a line into its 64 KB buffer at most.
        if (http.Phase == TPhase::Header && dynamic_cast<const ELineTooLong *>(&e))
            return {ExitReceiveError, "bad reply from " + http.Where() + ": a header line longer than 64 KB"};
        if (dynamic_cast<const ESockError *>(&e))
            return {ExitReceiveError, "connection to " + http.Where() + " broke while receiving: " + m};
        return {ExitWeirdReply, "bad reply from " + http.Where() + ": " + m};
    }
    return {ExitWeirdReply, m};
}
